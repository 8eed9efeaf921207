#pragma once
// What the shell needs of its main window, so placement, persistence and
// the setup step are plain C++ that tests drive without a display. Sizes
// and positions set are logical pixels; those read are physical pixels.

#include <cstdint>
#include <functional>
#include <optional>

#include "host/core/result.h"

namespace qv {

struct PhysicalMonitor {
    double scale = 1.0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
};

enum class WindowEvent { Resized, Moved, ScaleFactorChanged, CloseRequested, Other };

class WindowOps {
public:
    virtual ~WindowOps() = default;

    // The monitor the window occupies, and the primary one; none when the
    // display cannot say.
    virtual std::optional<PhysicalMonitor> current_monitor() = 0;
    virtual std::optional<PhysicalMonitor> primary_monitor() = 0;

    virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    // The inner (content) size and the outer top-left corner, logical pixels.
    virtual Status set_size(uint32_t width, uint32_t height) = 0;
    virtual Status set_position(int32_t x, int32_t y) = 0;
    // Centres the window on the monitor it occupies.
    virtual Status center() = 0;
    virtual Status show() = 0;

    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;

    // Listeners see every window event, in the order they were added, on the
    // main thread. For CloseRequested, a listener that returns true holds
    // the close back (the window stays open); otherwise return values are
    // ignored.
    using Listener = std::function<bool(WindowEvent)>;
    virtual void add_event_listener(Listener listener) = 0;
};

}  // namespace qv
