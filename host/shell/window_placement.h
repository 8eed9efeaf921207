#pragma once
// Where the main window opens and how its placement is remembered: the
// start-up policy over the saved settings, and a listener that saves the
// state, size and position at most every 800 ms and on every close.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "host/core/guarded.h"
#include "host/platform/window_ops.h"
#include "host/shell/settings.h"

namespace qv {

// A monitor in logical pixels.
struct MonitorGeometry {
    double scale = 1.0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const MonitorGeometry&) const = default;
};

// Sizes cut toward zero, corners rounded half away from zero, each held to
// its type's range (NaN corners give 0). A scale that is not a positive
// number counts as 1.
MonitorGeometry monitor_to_logical(const PhysicalMonitor& monitor);

// The monitor the window occupies, else the primary one, else none.
std::optional<MonitorGeometry> current_monitor_logical(WindowOps& window);

// Whether a window of this size at this corner keeps at least 120 logical
// pixels of its width and 80 of its height on the monitor. 64-bit sums, so
// extreme saved values cannot wrap.
bool position_overlaps_monitor(const MonitorGeometry& monitor, SavedWindowSize size, SavedWindowPosition position);

// Physical to logical, rounded half away from zero: lengths at least 1 and
// at most 4294967295, coordinates held to 32 bits (NaN gives 0).
uint32_t logical_length(double physical, double scale);
int32_t logical_coordinate(double physical, double scale);

// Places the hidden window from the settings just loaded and records the
// choice in them; window operations that fail are skipped. Never fails.
void apply_startup_window_mode(WindowOps& window, AppSettings& settings);

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The window-state listener's memory: the last save passed through the
// 800 ms gate.
class WindowStatePersistence {
public:
    // The clock is steady_clock::now when empty; the gate starts now.
    explicit WindowStatePersistence(WindowOps& window, SteadyClock clock = {});

    // Resized, moved and scale changes save unforced; a close request saves
    // forced; anything else is ignored.
    void handle_window_state_event(WindowEvent event);

    // Saves state, size and position into the settings (load-change-save
    // under the settings lock). Unforced saves within 800 ms of the last one
    // are dropped; nothing is saved while minimized.
    void persist_window_state(bool forced);

private:
    WindowOps& window_;
    SteadyClock clock_;
    Guarded<std::chrono::steady_clock::time_point> last_persist_;
};

// Creates the persistence and registers it as a listener of the window
// (it never holds a close back). The window keeps it alive.
std::shared_ptr<WindowStatePersistence> install_window_state_persistence(WindowOps& window, SteadyClock clock = {});

}  // namespace qv
