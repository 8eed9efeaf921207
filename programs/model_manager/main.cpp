// model_manager: checks, lists, deletes and downloads the speech and summary
// models. Usage:
//   model_manager check <id>
//   model_manager list
//   model_manager delete <id>
//   model_manager download <id> [--progress-file <path>]
// Each prints one JSON document on standard output and exits 0; diagnostics
// go to standard error. Bad arguments exit 2.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "programs/model_manager/model_store.h"
#ifdef QV_MODEL_CATALOGUE_OVERRIDE
#include "programs/model_manager/catalogue_override.h"
#endif

namespace {

int usage() {
    std::fputs(
        "usage: model_manager check <id> | list | delete <id> | download <id> [--progress-file <path>]\n", stderr);
    return 2;
}

// The replace handler turns invalid UTF-8, for example from a file name, into U+FFFD; by default
// dump would throw and no answer would be printed.
void print(const qv::models::Json& answer) {
    std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Picks the command by name and exact argument count, and anything else ends in usage. The exit
// code is 0 once an answer is printed, whatever it says, so callers must read the JSON to learn
// the result.
int run(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string_view command = argv[1];
    qv::models::Settings settings = qv::models::settings_from_environment();
#ifdef QV_MODEL_CATALOGUE_OVERRIDE
    // An empty variable counts as unset. The catalogue is replaced before any command runs, so all
    // of them see the same entries.
    if (const char* file = std::getenv("QUORVANE_MODEL_CATALOGUE"); file && *file) {
        auto catalogue = qv::models::apply_catalogue_override(settings.catalogue, file);
        if (!catalogue.ok()) {
            std::fprintf(stderr, "model_manager: %s\n", catalogue.error().c_str());
            return 1;
        }
        settings.catalogue = std::move(*catalogue);
    }
#endif
    if (command == "list" && argc == 2) {
        print(qv::models::list_models(settings));
        return 0;
    }
    if (command == "check" && argc == 3) {
        print(qv::models::check_model(settings, argv[2]));
        return 0;
    }
    if (command == "delete" && argc == 3) {
        print(qv::models::delete_model(settings, argv[2]));
        return 0;
    }
    // Four arguments, meaning --progress-file without a path, match neither count and end in
    // usage.
    if (command == "download" && (argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--progress-file"))) {
        // An empty path stands for no progress file.
        std::filesystem::path progress = argc == 5 ? argv[4] : "";
        print(qv::models::download_model(settings, argv[2], progress));
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // With the signal ignored, writing to a closed pipe or socket returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // An exception that gets this far becomes a line on standard error and exit code 1, apart from
    // the 2 for bad arguments.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_manager: %s\n", e.what());
        return 1;
    }
}
