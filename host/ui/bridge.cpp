/*
 * Turns message text from the page into a command or plugin call and carries answers and events
 * back as text. A message passes from handle_message, which guards the reply, to route_message,
 * which parses it and picks handle_plugin or the attached dispatcher by the name's prefix.
 * Listening fills the table that emit reads, and mutex_ guards that table, the id counter and the
 * deep link. attach() must run before ordinary commands can succeed. The script from bridge_script
 * is the page's half: the callback numbers it hands out come back here as listener handlers.
 */
#include "host/ui/bridge.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace qv {

namespace {

// A value that dump() cannot serialise becomes the text null, so a reply or an event script still
// holds well-formed JSON. The receiver cannot tell this from a real null.
std::string json_text(const Json& value) {
    try {
        return value.dump();
    } catch (const std::exception&) {
        return "null";
    }
}

// Records what the user picked so path-taking commands can accept it.
void grant_paths(Guarded<std::set<std::string>>& grants, const Json& answer) {
    // Anything but a string is passed over, so the null a dialog may answer with grants nothing.
    auto add = [&](const Json& path) {
        if (path.is_string())
            (void)grants.with([&](auto& set) { set.insert(path.get<std::string>()); });
    };
    // A list of two paths adds two entries; picking a path again leaves the set as it was.
    if (answer.is_array())
        for (const auto& p : answer)
            add(p);
    else
        add(answer);
}

}  // namespace

// context and state are kept as references and must outlive the bridge. The dispatcher is not
// among the arguments because it arrives later through attach().
Bridge::Bridge(const AppContext& context, AppState& state, PluginServices plugins,
               std::function<void(std::string)> run_script, std::function<void(int)> exit)
    : context_(context), state_(state), plugins_(std::move(plugins)), run_script_(std::move(run_script)),
      exit_(std::move(exit)) {}

void Bridge::handle_message(const std::string& text, PageReply reply) {
    // Whatever a message holds or a plugin service does, the page gets one
    // answer and the host keeps running.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // exchange() returns the old flag, so if two answers race, the first sees false and goes out
    // and the second is dropped. The flag is shared because std::function copies this lambda into
    // callbacks, and those copies must agree on whether an answer was sent.
    PageReply once = [answered, reply = std::move(reply)](bool ok, std::string payload) {
        if (!answered->exchange(true))
            reply(ok, std::move(payload));
    };
    try {
        route_message(text, once);
    } catch (const std::exception& e) {
        // If a service answered before it threw, this second answer is dropped by the flag.
        once(false, fmt::format("Message failed unexpectedly: {}", e.what()));
    } catch (...) {
        once(false, "Message failed unexpectedly");
    }
}

void Bridge::route_message(const std::string& text, const PageReply& reply) {
    // The strict parse also remembers keys given twice, which argument
    // readers refuse; text it cannot read goes through the plain parser.
    auto strict = parse_request_document(text);
    Json parsed;
    if (!strict) {
        try {
            parsed = Json::parse(text);
        } catch (const std::exception& e) {
            reply(false, fmt::format("Malformed message: {}", e.what()));
            return;
        }
    }
    const Json& message = strict ? strict->root() : parsed;
    // The order matters: cmd is looked up only once the message is known to be an object that has
    // it.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply(false, "Malformed message: no command name");
        return;
    }
    std::string command = message["cmd"].get<std::string>();
    auto args_it = message.find("args");
    // Missing args become an empty object, so a command reports the key it lacks rather than
    // failing on absent arguments.
    Json args = args_it != message.end() ? *args_it : Json::object();
    // Plugin names branch off before the dispatcher test, so they work even when nothing is
    // attached yet.
    if (command.starts_with("plugin:")) {
        handle_plugin(command, args, reply);
        return;
    }
    if (!dispatcher_) {
        reply(false, "Host is not ready");
        return;
    }
    // Holds its own copy of reply, so it stays usable after this function returns. A success
    // carries JSON text, an error a plain sentence.
    auto answer_page = [reply](Result<std::string> answer) {
        if (answer.ok())
            reply(true, std::move(answer).value());
        else
            reply(false, answer.error());
    };
    // The strict route hands over the document with its own args node instead of the copy, so a
    // reader can refuse {"a":"x","a":"y"}. Without a strict document, or without args in the
    // message, the copy goes alone.
    if (strict && args_it != message.end())
        dispatcher_->invoke(command, strict, *args_it, std::move(answer_page));
    else
        dispatcher_->invoke(command, std::move(args), std::move(answer_page));
}

void Bridge::handle_plugin(const std::string& command, const Json& args, PageReply reply) {
    // The permission check comes before any service is touched. A message names neither window nor
    // origin, so these are fixed here, and the caller must pass on messages from the main window's
    // own page only.
    switch (check_plugin_command(context_, command, "main", true)) {
    case PluginCheck::Allowed:
        break;
    case PluginCheck::NotGranted:
    case PluginCheck::NotOurPage:
        reply(false, fmt::format("{} not allowed. Command not found", command));
        return;
    case PluginCheck::AlwaysRefused:
        reply(false, fmt::format("{} not allowed by the application's permissions", command));
        return;
    }
    // Gives null for a missing key and for args that are not an object, so the type checks below
    // cover both absent and wrong values.
    auto arg = [&](const char* key) -> Json { return args.is_object() && args.contains(key) ? args[key] : Json(); };

    if (command == "plugin:event|listen") {
        Json event = arg("event");
        Json handler = arg("handler");
        if (!event.is_string() || !handler.is_number_integer()) {
            reply(false, "invalid args for plugin:event|listen");
            return;
        }
        std::lock_guard lock(mutex_);
        // One counter serves all events: the first listener gets 1 and the next 2, even for
        // another event. An id alone therefore identifies a listener.
        uint64_t id = next_event_id_++;
        listeners_[event.get<std::string>()].push_back({id, handler.get<int64_t>()});
        reply(true, std::to_string(id));
        return;
    }
    if (command == "plugin:event|unlisten") {
        Json event = arg("event");
        Json id = arg("eventId");
        // Unknown or malformed ids remove nothing and still get null, so unlistening twice does no
        // harm.
        if (event.is_string() && id.is_number_integer()) {
            std::lock_guard lock(mutex_);
            auto it = listeners_.find(event.get<std::string>());
            if (it != listeners_.end())
                std::erase_if(it->second, [&](const Listener& l) { return l.event_id == id.get<uint64_t>(); });
        }
        reply(true, "null");
        return;
    }
    if (command == "plugin:deep-link|get_current") {
        auto link = current_deep_link();
        reply(true, link ? json_text(Json::array({*link})) : "null");
        return;
    }
    if (command == "plugin:clipboard-manager|read_text" && plugins_.read_clipboard) {
        plugins_.read_clipboard([reply](std::optional<std::string> text) {
            if (text)
                reply(true, json_text(Json(*text)));
            else
                reply(false, "The clipboard contents were not available or were in an unsupported format");
        });
        return;
    }
    if (command == "plugin:clipboard-manager|write_text" && plugins_.write_clipboard) {
        Json text = arg("text");
        if (!text.is_string()) {
            reply(false, "invalid args `text` for command `write_text`: expected a string");
            return;
        }
        plugins_.write_clipboard(text.get<std::string>());
        reply(true, "null");
        return;
    }
    if (command == "plugin:dialog|open" && plugins_.open_dialog) {
        // The path is granted before the page learns it, so a command sent in response finds the
        // grant in place. The callback uses this, so the bridge must still exist when the dialog
        // closes.
        plugins_.open_dialog(arg("options"), [this, reply](Json answer) {
            grant_paths(state_.grants.opened_files, answer);
            reply(true, json_text(answer));
        });
        return;
    }
    if (command == "plugin:dialog|save" && plugins_.save_dialog) {
        plugins_.save_dialog(arg("options"), [this, reply](Json answer) {
            // Save targets go into a set of their own, apart from the files picked for opening.
            grant_paths(state_.grants.save_targets, answer);
            reply(true, json_text(answer));
        });
        return;
    }
    if (command == "plugin:shell|open" && plugins_.open_external) {
        // The page may not choose the program: "with" is ignored.
        Json path = arg("path");
        if (!path.is_string() || !shell_open_allowed(path.get<std::string>())) {
            reply(false, "Not allowed to open path");
            return;
        }
        auto opened = plugins_.open_external(path.get<std::string>());
        if (opened.ok())
            reply(true, "null");
        else
            reply(false, opened.error());
        return;
    }
    // Reached by granted names that have no branch above, such as plugin:window|title, and by
    // those whose service was left empty.
    reply(false, fmt::format("{} is not available on this platform", command));
}

void Bridge::emit(std::string_view event, const Json& payload) {
    std::vector<Listener> targets;
    uint64_t sequence = 0;
    {
        // Copies the listeners so that run_script_ runs without mutex_, and a listen or unlisten
        // it leads to cannot deadlock. A listener removed after the copy may still get this event.
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(event);
        if (it != listeners_.end())
            targets = it->second;
        sequence = next_event_id_;
    }
    (void)sequence;
    // Encoding the name as JSON escapes quotes in it before it is pasted into the script.
    std::string event_json = json_text(Json(std::string(event)));
    std::string payload_json = json_text(payload);
    // Listeners are called in the order they registered. For handler 7 the script calls
    // __deliver(7, {...}), and it does nothing on a page that lacks the bridge object.
    for (const auto& listener : targets)
        run_script_(fmt::format("window.__QV_IPC__&&window.__QV_IPC__.__deliver({},{{\"event\":{},\"id\":{},\"payload\":{}}})",
                                listener.handler, event_json, listener.event_id, payload_json));
}

void Bridge::exit_app(int code) { exit_(code); }

void Bridge::set_current_deep_link(std::string url) {
    std::lock_guard lock(mutex_);
    deep_link_ = std::move(url);
}

// Returns a copy made under the lock, since another thread may replace the link. Reading does not
// clear it.
std::optional<std::string> Bridge::current_deep_link() const {
    std::lock_guard lock(mutex_);
    return deep_link_;
}

// In the script, invoke posts the command as text and throws a plain string on failure. An
// existing bridge object makes it return at once, which keeps the callbacks already registered.
std::string bridge_script(std::string_view media_base) {
    std::string script = R"JS((post) => {
  if (window.__QV_IPC__) return;
  const callbacks = new Map();
  let nextCallback = 1;
  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function __deliver(id, message) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(message); } catch (e) { setTimeout(() => { throw e; }); }
  }
  async function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      throw 'Arguments are not serialisable: ' + String(e);
    }
    const answer = await post(text);
    if (answer && answer.ok === true) return answer.value;
    throw (answer && typeof answer.error === 'string') ? answer.error : 'No answer from the host';
  }
  const mediaBase = MEDIA_BASE;
  function convertFileSrc(path) { return mediaBase + encodeURIComponent(String(path)); }
  Object.defineProperty(window, '__QV_IPC__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, convertFileSrc, __deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})JS";
    // Swaps the 10 letters of the placeholder for a quoted JSON string, which is also a valid
    // script literal. If the placeholder were renamed in the script alone, find() would fail and
    // replace() would throw.
    auto at = script.find("MEDIA_BASE");
    script.replace(at, 10, json_text(Json(std::string(media_base))));
    return script;
}

}  // namespace qv
