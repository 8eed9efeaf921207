// Runs registered commands headless, one after the other in one process:
//   qv-invoke [--user ID] [--pick PATH ...] NAME 'JSON' [NAME 'JSON' ...]
// --pick stands for choosing PATH in the window's open dialog: commands that
// take media only from the user's own choices then accept it.
// Events go to stderr as JSON lines, each answer to stdout (an error as
// "ERROR: text"). The exit status is 1 when any command failed.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app/command_table.h"
#include "host/shell/dispatcher.h"
#include "host/shell/support_log.h"
#include "host/shell/system_info.h"

namespace {

class HeadlessHost : public qv::HostServices {
public:
    void emit(std::string_view event, const qv::Json& payload) override {
        qv::Json line = qv::Json::object();
        line["event"] = event;
        line["payload"] = payload;
        std::lock_guard lock(mutex_);
        std::cerr << line.dump() << std::endl;
    }
    void exit_app(int code) override {
        std::lock_guard lock(mutex_);
        exit_code = code;
    }
    std::optional<int> exit_code;

private:
    std::mutex mutex_;
};

int usage() {
    std::cerr << "usage: qv-invoke [--user ID] [--pick PATH ...] NAME 'JSON' [NAME 'JSON' ...]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    qv::AppState state;
    state.support.logger = qv::resolve_support_log_dir(qv::product_name);
    size_t i = 0;
    for (; i + 1 < args.size() && (args[i] == "--user" || args[i] == "--pick"); i += 2) {
        const auto& value = args[i + 1];
        if (args[i] == "--user")
            (void)state.user.active_user_id.with([&](auto& id) { id = value; });
        else
            (void)state.grants.opened_files.with([&](auto& files) { files.insert(value); });
    }
    if (i >= args.size() || (args.size() - i) % 2 != 0)
        return usage();

    HeadlessHost host;
    qv::Dispatcher dispatcher(qv::command_table(), state, host);
    int status = 0;
    for (; i < args.size(); i += 2) {
        // Strictly when it reads so, which keeps the keys given twice for
        // the argument readers.
        auto strict = qv::parse_request_document(args[i + 1]);
        qv::Json request;
        if (!strict) {
            try {
                request = qv::Json::parse(args[i + 1]);
            } catch (const std::exception& e) {
                std::cerr << "qv-invoke: arguments of " << args[i] << " are not JSON: " << e.what() << "\n";
                return 2;
            }
        }
        std::mutex mutex;
        std::condition_variable done;
        std::optional<qv::Result<std::string>> answer;
        auto sink = [&](qv::Result<std::string> result) {
            std::lock_guard lock(mutex);
            answer.emplace(std::move(result));
            done.notify_one();
        };
        if (strict)
            dispatcher.invoke(args[i], strict, strict->root(), sink);
        else
            dispatcher.invoke(args[i], std::move(request), sink);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return answer.has_value(); });
        if (answer->ok()) {
            std::cout << answer->value() << std::endl;
        } else {
            std::cout << "ERROR: " << answer->error() << std::endl;
            status = 1;
        }
        if (host.exit_code)
            return *host.exit_code;
    }
    return status;
}
