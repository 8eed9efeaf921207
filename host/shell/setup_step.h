#pragma once
// The shell's setup step, run once when the hidden main window exists, and
// the main window's close-request handler.

#include <functional>

#include "host/platform/rgba_icon.h"
#include "host/platform/window_ops.h"
#include "host/shell/command.h"
#include "host/shell/window_placement.h"

namespace qv {

struct SetupServices {
    AppState& state;
    HostServices& host;
    // Registers the URL schemes with the desktop; register_app_url_schemes
    // when empty.
    std::function<Status()> register_url_schemes;
    // The icon the desktop entry names, for register_app_url_schemes.
    platform::RgbaIcon icon;
    // Moves the data of older layouts into the current one; nothing when empty.
    std::function<void()> migrate_storage;
    // The window-state gate's clock; steady_clock when empty.
    SteadyClock clock;
};

// In order: the "app.startup" support event, the URL schemes ("brevin"
// then "quorvane"), the storage migration, then, when there is a window,
// the start-up placement saved into the settings, the window-state
// listener, the close-request listener, and showing the window. Nothing
// here fails the start: failures become warning diagnostics. The window,
// the state and the host must outlive the window's listeners.
void on_setup(SetupServices& services, WindowOps* window);

enum class CloseDecision { Proceed, Hold };

// While an installer download runs: emits "confirm-close-during-download"
// (payload null) and holds the close. Otherwise writes "app.shutdown" to
// the support log and lets the close proceed.
CloseDecision handle_close_requested(AppState& state, HostServices& host);

// {"architecture":"x86_64","platform":"linux","version":<app version>}
nlohmann::json startup_context();

// The running program as the handler of "brevin" and "quorvane" URLs, its
// desktop entry naming the icon.
Status register_app_url_schemes(const platform::RgbaIcon& icon = {});

}  // namespace qv
