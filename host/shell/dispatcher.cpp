/*
 * Looks a command up by name, runs its body and hands the reply sink either JSON text or one error
 * text. The public overloads wrap the arguments in a Request, which passes through dispatch to
 * run_body; inline commands run right there, others in a task spawned on the runtime. A task holds
 * a pointer into the table and the dispatcher's own this, so the dispatcher, table, state and host
 * must outlive every task still running.
 */
#include "host/shell/dispatcher.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

namespace qv {

// A request's arguments: a value of their own, or a value inside the strict
// parse of the request.
struct Dispatcher::Request {
    Json value;
    std::shared_ptr<const JsonDocument> document;
    // Points into *document; null when value holds the arguments.
    const Json* node = nullptr;

    // Moves value out, so a Request without a document yields its arguments only once; dispatch
    // calls this once per request.
    CommandArgs args(const std::string& command) {
        if (document && node)
            return CommandArgs(command, document, *node);
        return CommandArgs(command, std::move(value));
    }
};

namespace {

Result<std::string> run_body(const Command& command, CommandArgs decoded, AppState& state, HostServices& host) {
    CommandCall call{decoded, state, host};
    try {
        auto value = command.body(call);
        if (!value.ok())
            return std::move(value).take_error();
        // Looked at only after the body succeeded, so an error wins over text already written.
        // When text is set, the returned value is ignored.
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
        // dump throws on a string that is not UTF-8, such as a lone 0xFF byte.
        return value.dump();
    } catch (const std::exception& e) {
        return Error{fmt::format("JSON error: {}", e.what())};
    }
}

std::shared_ptr<const JsonDocument> parse_request_document(std::string_view text) {
    auto document = parse_json_document(text);
    if (!document.ok())
        return nullptr;
    return std::make_shared<const JsonDocument>(std::move(document).value());
}

bool Dispatcher::dispatch(const std::string& name, std::shared_ptr<Request> request, ReplySink reply) {
    const Command* command = table_.find(name);
    if (!command)
        return false;
    if (command->runs_inline) {
        reply(run_body(*command, request->args(command->name), state_, host_));
        return true;
    }
    runtime_.spawn([command, request, reply = std::move(reply), this]() mutable {
        reply(run_body(*command, request->args(command->name), state_, host_));
    });
    return true;
}

void Dispatcher::invoke_request(const std::string& name, std::shared_ptr<Request> request, ReplySink reply) {
    // The sink is moved only when the name matched, so it is still ours here.
    auto shared = std::make_shared<ReplySink>(std::move(reply));
    // The lambda and this function both hold the sink through shared, so the not-found answer can
    // still be sent after dispatch has taken the lambda.
    if (!dispatch(name, std::move(request), [shared](Result<std::string> answer) { (*shared)(std::move(answer)); }))
        (*shared)(Error{fmt::format("Command {} not found", name)});
}

bool Dispatcher::dispatch_invoke(const std::string& name, Json args, ReplySink reply) {
    return dispatch(name, std::make_shared<Request>(Request{std::move(args), nullptr, nullptr}), std::move(reply));
}

void Dispatcher::invoke(const std::string& name, Json args, ReplySink reply) {
    invoke_request(name, std::make_shared<Request>(Request{std::move(args), nullptr, nullptr}), std::move(reply));
}

std::shared_ptr<Dispatcher::Request> Dispatcher::with_document(std::shared_ptr<const JsonDocument> document,
                                                               const Json& args) {
    // Without a document the value is copied: nothing would keep it alive.
    if (!document)
        return std::make_shared<Request>(Request{args, nullptr, nullptr});
    // args must lie inside *document: the Request keeps the document alive but stores only the
    // address of args.
    return std::make_shared<Request>(Request{Json(), std::move(document), &args});
}

bool Dispatcher::dispatch_invoke(const std::string& name, std::shared_ptr<const JsonDocument> request,
                                 const Json& args, ReplySink reply) {
    return dispatch(name, with_document(std::move(request), args), std::move(reply));
}

void Dispatcher::invoke(const std::string& name, std::shared_ptr<const JsonDocument> request, const Json& args,
                        ReplySink reply) {
    invoke_request(name, with_document(std::move(request), args), std::move(reply));
}

}  // namespace qv
