#include "host/ui/app_context.h"

#include <string>

#include "host/shell/system_info.h"
#include "host/ui/app_icon.h"

namespace qv {

namespace {

struct PluginGrant {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The grant to window "main": the plugins the program chose, then the
// shell's default set of read-only queries and handles.
const std::vector<PluginGrant>& grants() {
    static const std::vector<PluginGrant> table = {
        {"clipboard-manager", {"read_text", "write_text"}},
        {"deep-link", {"get_current"}},
        {"dialog", {"ask", "message", "open", "save"}},
        {"fs",
         {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
        {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
          "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
          "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
          "theme", "title"}},
    };
    return table;
}

}  // namespace

Result<AppContext> build_app_context() {
    AppContext context;
    context.window_icon = app_icon_rgba();
    for (const auto& grant : grants())
        for (auto command : grant.commands)
            context.granted_plugin_commands.insert("plugin:" + std::string(grant.plugin) + "|" + std::string(command));
    return context;
}

PluginCheck check_plugin_command(const AppContext& context, std::string_view command, std::string_view window_label,
                                 bool from_app_origin) {
    if (!from_app_origin || window_label != context.main_window.label)
        return PluginCheck::NotOurPage;
    if (!context.granted_plugin_commands.contains(command))
        return PluginCheck::NotGranted;
    // Running programs and reading arbitrary files from the page are never
    // allowed, whatever the grant lists.
    if (command.starts_with("plugin:fs|") || command == "plugin:shell|execute" || command == "plugin:shell|spawn" ||
        command == "plugin:shell|kill" || command == "plugin:shell|stdin_write")
        return PluginCheck::AlwaysRefused;
    return PluginCheck::Allowed;
}

bool shell_open_allowed(std::string_view address) {
    // A store build's update action opens the software centre on this app's
    // own page, and on no other.
    if (address == "appstream:" + std::string(app_identifier))
        return true;
    // The rule ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ without a regex
    // engine, whose backtracking overflows the stack on a long address: a
    // scheme, a word character, and then any character but a line break.
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!address.starts_with(scheme))
            continue;
        std::string_view rest = address.substr(scheme.size());
        if (rest.size() >= 2 && word(rest[0]) && rest[1] != '\n' && rest[1] != '\r')
            return true;
    }
    return false;
}

}  // namespace qv
