// translate: offline translation of transcripts and subtitle segment files
// with apertium and the language pairs installed on this machine. Usage:
//   translate list-pairs
//   translate list-available
//   translate install --from A --to B
//   translate translate-segments IN OUT --from A --to B
//   translate translate TRANSCRIPT OUT --from A --to B
// The lists print one JSON array on standard output; progress goes to
// standard error as "PROGRESS:<percent>:<message>" lines, errors as one
// "translate: ..." line. Exit status 0 is success, 1 a failure, 2 bad
// arguments.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "programs/translate/translate.h"

namespace {

namespace tr = qv::translation;

int usage() {
    std::fputs("usage: translate list-pairs | list-available | install --from A --to B |\n"
               "       translate-segments IN OUT --from A --to B | translate TRANSCRIPT OUT --from A --to B\n",
               stderr);
    return 2;
}

void print(const nlohmann::ordered_json& answer) {
    std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int finish(const qv::Status& status) {
    if (status.ok())
        return 0;
    std::fprintf(stderr, "translate: %s\n", status.error().c_str());
    return 1;
}

// "--from A --to B" exactly, at args[at..].
bool read_codes(const std::vector<std::string>& args, size_t at, std::string& from, std::string& to) {
    if (args.size() != at + 4 || args[at] != "--from" || args[at + 2] != "--to")
        return false;
    from = args[at + 1];
    to = args[at + 3];
    return true;
}

int run(const std::vector<std::string>& args) {
    if (args.empty())
        return usage();
    const std::string& command = args[0];
    auto data_dir = tr::apertium_data_dir();
    qv::programs::Markers markers(stderr);
    std::string from, to;
    if (command == "list-pairs" && args.size() == 1) {
        print(tr::list_pairs(data_dir));
        return 0;
    }
    if (command == "list-available" && args.size() == 1) {
        print(tr::list_available(data_dir));
        return 0;
    }
    if (command == "install" && read_codes(args, 1, from, to))
        return finish(tr::install_pair(data_dir, from, to, markers));
    if (command == "translate-segments" && read_codes(args, 3, from, to))
        return finish(tr::translate_segment_file(data_dir, args[1], args[2], from, to, markers));
    if (command == "translate" && read_codes(args, 3, from, to))
        return finish(tr::translate_transcript_file(data_dir, args[1], args[2], from, to, markers));
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // apertium may stop reading early; its exit status tells what happened.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "translate: %s\n", e.what());
        return 1;
    }
}
