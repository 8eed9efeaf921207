#pragma once
// A window for this folder's tests: records the operations asked of it and
// answers queries from its fields.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/platform/window_ops.h"

namespace qv::testing {

class FakeWindow : public WindowOps {
public:
    std::optional<PhysicalMonitor> current;
    std::optional<PhysicalMonitor> primary;
    bool fail_operations = false;
    Result<bool> minimized = false;
    Result<bool> fullscreen = false;
    Result<bool> maximized = false;
    Result<double> scale = 1.0;
    Result<PhysicalSize> inner = PhysicalSize{1200, 800};
    Result<PhysicalPosition> outer = PhysicalPosition{0, 0};

    std::vector<std::string> ops;
    std::vector<Listener> listeners;

    std::optional<PhysicalMonitor> current_monitor() override { return current; }
    std::optional<PhysicalMonitor> primary_monitor() override { return primary; }
    Status set_fullscreen(bool on) override { return record(on ? "enter_fullscreen" : "leave_fullscreen"); }
    Status maximize() override { return record("maximize"); }
    Status unmaximize() override { return record("unmaximize"); }
    Status set_size(uint32_t w, uint32_t h) override { return record(fmt::format("size {}x{}", w, h)); }
    Status set_position(int32_t x, int32_t y) override { return record(fmt::format("position {},{}", x, y)); }
    Status center() override { return record("center"); }
    Status show() override { return record("show"); }
    // Copied through const references: Result's converting constructor
    // would otherwise turn a non-const Result<bool> into its ok() flag.
    Result<bool> is_minimized() override { return std::as_const(minimized); }
    Result<bool> is_fullscreen() override { return std::as_const(fullscreen); }
    Result<bool> is_maximized() override { return std::as_const(maximized); }
    Result<double> scale_factor() override { return std::as_const(scale); }
    Result<PhysicalSize> inner_size() override { return std::as_const(inner); }
    Result<PhysicalPosition> outer_position() override { return std::as_const(outer); }
    void add_event_listener(Listener listener) override {
        ops.push_back("listen");
        listeners.push_back(std::move(listener));
    }

    // Delivers an event as the display would; true when the close was held.
    bool deliver(WindowEvent event) {
        bool held = false;
        for (auto& listener : listeners)
            held = listener(event) || held;
        return held;
    }

private:
    Status record(std::string op) {
        ops.push_back(std::move(op));
        if (fail_operations)
            return Error{"window operation failed"};
        return {};
    }
};

}  // namespace qv::testing
