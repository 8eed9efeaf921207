#include "host/shell/dispatcher.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

namespace qv {

namespace {

Result<std::string> run_body(const Command& command, Json args, AppState& state, HostServices& host) {
    CommandArgs decoded(command.name, std::move(args));
    CommandCall call{decoded, state, host};
    try {
        auto value = command.body(call);
        if (!value.ok())
            return std::move(value).take_error();
        if (call.encoded_answer)
            return std::move(*call.encoded_answer);
        return encode_command_result(*value);
    } catch (const std::exception& e) {
        // A faulty body still answers, so the page's call never hangs.
        return Error{fmt::format("Command {} failed unexpectedly: {}", command.name, e.what())};
    } catch (...) {
        return Error{fmt::format("Command {} failed unexpectedly", command.name)};
    }
}

}  // namespace

Result<std::string> encode_command_result(const Json& value) {
    try {
        return value.dump();
    } catch (const std::exception& e) {
        return Error{fmt::format("JSON error: {}", e.what())};
    }
}

bool Dispatcher::dispatch_invoke(const std::string& name, Json args, ReplySink reply) {
    const Command* command = table_.find(name);
    if (!command)
        return false;
    if (command->runs_inline) {
        reply(run_body(*command, std::move(args), state_, host_));
        return true;
    }
    auto shared_args = std::make_shared<Json>(std::move(args));
    runtime_.spawn([command, shared_args, reply = std::move(reply), this]() mutable {
        reply(run_body(*command, std::move(*shared_args), state_, host_));
    });
    return true;
}

void Dispatcher::invoke(const std::string& name, Json args, ReplySink reply) {
    // The sink is moved only when the name matched, so it is still ours here.
    auto shared = std::make_shared<ReplySink>(std::move(reply));
    if (!dispatch_invoke(name, std::move(args), [shared](Result<std::string> answer) { (*shared)(std::move(answer)); }))
        (*shared)(Error{fmt::format("Command {} not found", name)});
}

}  // namespace qv
