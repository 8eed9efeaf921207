#pragma once
// Matches a command name exactly and runs the command: the five inline
// commands on the caller's thread, every other one as a task.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/task_runtime.h"
#include "host/shell/command.h"

namespace qv {

// Receives exactly one answer: the compact JSON text, or one error text.
using ReplySink = std::function<void(Result<std::string>)>;

// The answer's JSON text in compact form, or "JSON error: {}".
Result<std::string> encode_command_result(const Json& value);

// The strict parse of a request's text (it remembers keys given twice), or
// none when the text does not read strictly; callers then parse it their
// own way and pass the value alone.
std::shared_ptr<const JsonDocument> parse_request_document(std::string_view text);

class Dispatcher {
public:
    Dispatcher(const CommandTable& table, AppState& state, HostServices& host,
               TaskRuntime& runtime = TaskRuntime::shared())
        : table_(table), state_(state), host_(host), runtime_(runtime) {}

    // False when the name matches nothing (reply is not called; the caller
    // answers "Command {} not found"). Otherwise the reply is called once,
    // before returning for inline commands, later from a worker otherwise.
    bool dispatch_invoke(const std::string& name, Json args, ReplySink reply);

    // dispatch_invoke, answering unknown names with "Command {} not found".
    void invoke(const std::string& name, Json args, ReplySink reply);

    // The same for arguments that lie inside a strictly parsed request, so
    // the bodies' readers can refuse keys given twice.
    bool dispatch_invoke(const std::string& name, std::shared_ptr<const JsonDocument> request, const Json& args,
                         ReplySink reply);
    void invoke(const std::string& name, std::shared_ptr<const JsonDocument> request, const Json& args,
                ReplySink reply);

    const CommandTable& table() const { return table_; }

private:
    struct Request;
    static std::shared_ptr<Request> with_document(std::shared_ptr<const JsonDocument> document, const Json& args);
    bool dispatch(const std::string& name, std::shared_ptr<Request> request, ReplySink reply);
    void invoke_request(const std::string& name, std::shared_ptr<Request> request, ReplySink reply);

    const CommandTable& table_;
    AppState& state_;
    HostServices& host_;
    TaskRuntime& runtime_;
};

}  // namespace qv
