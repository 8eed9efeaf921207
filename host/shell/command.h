#pragma once
// What a command body sees: its decoded arguments, the shared state and the
// host's services. Bodies are plain C++; nothing here touches GTK.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/json_reader.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"

namespace qv {

// Answers and event payloads. Records keep their field order; objects built
// at run time from nlohmann::json keep its ascending key order.
using Json = nlohmann::ordered_json;

// An optional text in an answer record: the text, or null.
inline Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// What the running host offers command bodies. The desktop window and the
// headless qv-invoke tool each implement it.
class HostServices {
public:
    virtual ~HostServices() = default;
    // Broadcast to every listener of the event in the page, in order.
    // Callable from any thread.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Ends the event loop with this exit code.
    virtual void exit_app(int code) = 0;
};

// The arguments object of one request, decoded by key with the dispatcher's
// error texts.
class CommandArgs {
public:
    CommandArgs(std::string command, Json raw) : command_(std::move(command)), raw_(std::move(raw)) {}
    // Arguments that are the value `args` inside a strictly parsed request,
    // which this keeps alive: the parsed value alone has lost which keys
    // were given twice, the document has not.
    CommandArgs(std::string command, std::shared_ptr<const JsonDocument> request, const Json& args)
        : command_(std::move(command)), request_(std::move(request)), args_(&args) {}

    const std::string& command() const { return command_; }
    const Json& raw() const { return args_ ? *args_ : raw_; }
    // The strict parse the arguments lie in; none when the caller had only
    // the parsed value.
    const JsonDocument* document() const { return request_.get(); }

    // The value under key, converted to T; a missing key, or arguments that
    // are not an object, give "command {} missing required key {}".
    template <class T>
    Result<T> required(std::string_view key) const;

    // Absent or null counts as not given.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const;

    // Decodes the value under key with a reader of the caller's own; its
    // error text becomes the cause of the invalid-args text. A reader that
    // also takes a `const JsonDocument*` gets document() with a value that
    // lies inside it, so it can refuse keys given twice.
    template <class T, class Reader>
    Result<T> required_with(std::string_view key, Reader&& reader) const {
        const Json* value = find(key);
        if (!value)
            return invalid(key, "command " + command_ + " missing required key " + std::string(key));
        Result<T> decoded = [&]() -> Result<T> {
            if constexpr (std::is_invocable_v<Reader&, const Json&, const JsonDocument*>)
                return reader(*value, document());
            else
                return reader(*value);
        }();
        if (!decoded.ok())
            return invalid(key, decoded.error());
        return std::move(decoded).value();
    }

    // "invalid args `{key}` for command `{command}`: {cause}"
    Error invalid(std::string_view key, std::string_view cause) const;

private:
    const Json* find(std::string_view key) const;

    std::string command_;
    Json raw_;
    std::shared_ptr<const JsonDocument> request_;
    const Json* args_ = nullptr;  // inside *request_ when set
};

// Converts one JSON value, or describes the mismatch.
template <class T>
Result<T> decode_json_value(const Json& value);
template <> Result<Json> decode_json_value<Json>(const Json&);
template <> Result<std::string> decode_json_value<std::string>(const Json&);
template <> Result<bool> decode_json_value<bool>(const Json&);
template <> Result<int64_t> decode_json_value<int64_t>(const Json&);
template <> Result<int32_t> decode_json_value<int32_t>(const Json&);
template <> Result<uint32_t> decode_json_value<uint32_t>(const Json&);
template <> Result<uint64_t> decode_json_value<uint64_t>(const Json&);
template <> Result<double> decode_json_value<double>(const Json&);
template <> Result<std::vector<std::string>> decode_json_value<std::vector<std::string>>(const Json&);

template <class T>
Result<T> CommandArgs::required(std::string_view key) const {
    const Json* value = find(key);
    if (!value)
        return invalid(key, "command " + command_ + " missing required key " + std::string(key));
    auto decoded = decode_json_value<T>(*value);
    if (!decoded.ok())
        return invalid(key, decoded.error());
    return std::move(decoded).value();
}

template <class T>
Result<std::optional<T>> CommandArgs::optional(std::string_view key) const {
    const Json* value = find(key);
    if (!value || value->is_null())
        return std::optional<T>{};
    auto decoded = decode_json_value<T>(*value);
    if (!decoded.ok())
        return invalid(key, decoded.error());
    return std::optional<T>(std::move(decoded).value());
}

// One request as a body sees it.
struct CommandCall {
    const CommandArgs& args;
    AppState& state;
    HostServices& host;
    // A body with a large answer may hand it over already written as
    // compact JSON text; the dispatcher then sends it unchanged.
    std::optional<std::string> encoded_answer = std::nullopt;
};

using CommandBody = std::function<Result<Json>(CommandCall&)>;

struct Command {
    std::string name;
    bool runs_inline = false;
    CommandBody body;
};

// Every command the dispatcher knows, matched by exact name.
class CommandTable {
public:
    // The five system-fact commands answered on the main thread.
    void add_inline(std::string name, CommandBody body);
    // Every other command runs as a task of the shared runtime.
    void add(std::string name, CommandBody body);

    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace qv
