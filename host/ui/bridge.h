#pragma once
// The host's end of the page bridge: routes each page message to the
// dispatcher or to a plugin, keeps the page's event listeners and delivers
// events to them in order.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/dispatcher.h"
#include "host/ui/app_context.h"

namespace qv {

// What the desktop offers the page's plugins; faked in tests.
struct PluginServices {
    std::function<void(std::function<void(std::optional<std::string>)> done)> read_clipboard;
    std::function<void(const std::string& text)> write_clipboard;
    // Options as the page sent them; done gets a path, a list of paths or null.
    std::function<void(const Json& options, std::function<void(Json)> done)> open_dialog;
    std::function<void(const Json& options, std::function<void(Json)> done)> save_dialog;
    std::function<Status(const std::string& address)> open_external;
};

using PageReply = std::function<void(bool ok, std::string payload)>;

class Bridge : public HostServices {
public:
    Bridge(const AppContext& context, AppState& state, PluginServices plugins,
           std::function<void(std::string script)> run_script, std::function<void(int)> exit);

    void attach(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

    // One message from the page: {"cmd": name, "args": {...}}.
    void handle_message(const std::string& text, PageReply reply);

    // HostServices
    void emit(std::string_view event, const Json& payload) override;
    void exit_app(int code) override;

    void set_current_deep_link(std::string url);
    std::optional<std::string> current_deep_link() const;

private:
    void route_message(const std::string& text, const PageReply& reply);
    void handle_plugin(const std::string& command, const Json& args, PageReply reply);

    struct Listener {
        uint64_t event_id;
        int64_t handler;
    };

    const AppContext& context_;
    AppState& state_;
    PluginServices plugins_;
    std::function<void(std::string)> run_script_;
    std::function<void(int)> exit_;
    Dispatcher* dispatcher_ = nullptr;

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    uint64_t next_event_id_ = 1;
    std::optional<std::string> deep_link_;
};

// The page side of the bridge: a script function the shell calls in our top
// frame at document start with post(text), its only way to the host.
std::string bridge_script(std::string_view media_base);

}  // namespace qv
