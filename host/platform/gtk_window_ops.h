#pragma once
// The main window's operations and events for a GtkWindow. Main thread only.

#include <memory>

#include "host/platform/window_ops.h"

typedef struct _GtkWindow GtkWindow;

namespace qv {

class GtkWindowOps : public WindowOps {
public:
    // Holds a reference to the window and connects to its configure-event,
    // delete-event and notify::scale-factor signals; the destructor
    // disconnects. delete-event returns TRUE (the window stays) when a
    // listener holds the close back.
    explicit GtkWindowOps(GtkWindow* window);
    ~GtkWindowOps() override;
    GtkWindowOps(const GtkWindowOps&) = delete;
    GtkWindowOps& operator=(const GtkWindowOps&) = delete;

    GtkWindow* window() const;

    std::optional<PhysicalMonitor> current_monitor() override;
    std::optional<PhysicalMonitor> primary_monitor() override;
    Status set_fullscreen(bool fullscreen) override;
    Status maximize() override;
    Status unmaximize() override;
    Status set_size(uint32_t width, uint32_t height) override;
    Status set_position(int32_t x, int32_t y) override;
    Status center() override;
    Status show() override;
    Result<bool> is_minimized() override;
    Result<bool> is_fullscreen() override;
    Result<bool> is_maximized() override;
    Result<double> scale_factor() override;
    Result<PhysicalSize> inner_size() override;
    Result<PhysicalPosition> outer_position() override;
    void add_event_listener(Listener listener) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv
