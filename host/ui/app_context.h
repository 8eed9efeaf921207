#pragma once
// The immutable application configuration: identity, the main window, the
// plugin settings and the permission grant for plugin commands.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv {

struct WindowDefinition {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Quorvane - Audio & Video Transcription";
    double width = 1200;
    double height = 800;
    double min_width = 900;
    double min_height = 600;
    bool center = true;
    bool visible = false;
};

struct AppContext {
    std::string product_name = "Quorvane";
    std::string version = "1.5.7";
    std::string identifier = "com.quorvane.transcription";
    std::string description = "Brevin - Audio Transcription App";
    WindowDefinition main_window;
    // The main window's icon, compiled in: 64 x 64 pixels of 8-bit RGBA.
    std::span<const unsigned char> window_icon;
    std::vector<std::string> deep_link_schemes{"brevin", "quorvane"};
    // "plugin:<id>|<command>" names the page may send from window "main".
    std::set<std::string, std::less<>> granted_plugin_commands;
};

// Holds nothing but constants; run once at start-up on its own thread.
Result<AppContext> build_app_context();

enum class PluginCheck { Allowed, NotGranted, NotOurPage, AlwaysRefused };

// The permission rule for one plugin command from a page.
PluginCheck check_plugin_command(const AppContext& context, std::string_view command, std::string_view window_label,
                                 bool from_app_origin);

// The open command's address rule: mailto:, tel:, http:// or https://, and
// the software centre's page of this app (appstream:<app id>).
bool shell_open_allowed(std::string_view address);

}  // namespace qv
