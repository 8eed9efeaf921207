#include "host/shell/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "host/shell/diagnostics.h"

namespace qv {

namespace {

constexpr double u32_max = 4294967295.0;
constexpr double i32_min = -2147483648.0;
constexpr double i32_max = 2147483647.0;

constexpr uint32_t fallback_width = 1200;
constexpr uint32_t fallback_height = 800;
constexpr auto persist_gate = std::chrono::milliseconds(800);

// Cut toward zero into 0..u32 max; NaN gives 0.
uint32_t truncate_to_u32(double value) {
    if (!(value > 0))
        return 0;
    if (value >= u32_max)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// Nearest whole number into the i32 range; NaN gives 0.
int32_t round_to_i32(double value) {
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value);
    if (rounded <= i32_min)
        return std::numeric_limits<int32_t>::min();
    if (rounded >= i32_max)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

void info(const std::string& message) { diagnostic(DiagLevel::Info, message); }

void adaptive_placement(WindowOps& window, AppSettings& settings) {
    auto monitor = current_monitor_logical(window);
    settings.window_policy_initialized = true;
    settings.window_last_position = std::nullopt;
    if (!monitor) {
        (void)window.set_fullscreen(false);
        (void)window.unmaximize();
        (void)window.set_size(fallback_width, fallback_height);
        (void)window.center();
        settings.window_last_state = SavedWindowState::Normal;
        settings.window_last_size = SavedWindowSize{fallback_width, fallback_height};
        diagnostic(DiagLevel::Warn, "startup-window-mode=fallback_windowed reason=monitor_unavailable");
        return;
    }
    if (monitor->width <= 1600 || monitor->height <= 900) {
        (void)window.set_fullscreen(false);
        (void)window.maximize();
        settings.window_last_state = SavedWindowState::Maximized;
        settings.window_last_size = std::nullopt;
        info(fmt::format("startup-window-mode=adaptive_maximized monitor={}x{} scale={}", monitor->width,
                         monitor->height, monitor->scale));
        return;
    }
    uint32_t width = std::clamp<uint32_t>(truncate_to_u32(0.75 * monitor->width), 1000, 1600);
    uint32_t height = std::clamp<uint32_t>(truncate_to_u32(0.8 * monitor->height), 700, 1000);
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    (void)window.set_size(width, height);
    (void)window.center();
    settings.window_last_state = SavedWindowState::Normal;
    settings.window_last_size = SavedWindowSize{width, height};
    info(fmt::format("startup-window-mode=adaptive_windowed monitor={}x{} scale={} target={}x{}", monitor->width,
                     monitor->height, monitor->scale, width, height));
}

}  // namespace

MonitorGeometry monitor_to_logical(const PhysicalMonitor& monitor) {
    double scale = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 1.0;
    return MonitorGeometry{scale, truncate_to_u32(monitor.width / scale), truncate_to_u32(monitor.height / scale),
                           round_to_i32(monitor.x / scale), round_to_i32(monitor.y / scale)};
}

std::optional<MonitorGeometry> current_monitor_logical(WindowOps& window) {
    auto monitor = window.current_monitor();
    if (!monitor)
        monitor = window.primary_monitor();
    if (!monitor)
        return std::nullopt;
    return monitor_to_logical(*monitor);
}

bool position_overlaps_monitor(const MonitorGeometry& monitor, SavedWindowSize size, SavedWindowPosition position) {
    const int64_t mx = monitor.x, my = monitor.y, mw = monitor.width, mh = monitor.height;
    const int64_t w = size.width, h = size.height, x = position.x, y = position.y;
    return mx - w + 120 <= x && x <= mx + mw - 120 && my - h + 80 <= y && y <= my + mh - 80;
}

uint32_t logical_length(double physical, double scale) {
    double value = physical / scale;
    if (std::isnan(value))
        return 1;
    double rounded = std::round(value);
    if (rounded < 1)
        return 1;
    if (rounded >= u32_max)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rounded);
}

int32_t logical_coordinate(double physical, double scale) { return round_to_i32(physical / scale); }

void apply_startup_window_mode(WindowOps& window, AppSettings& settings) {
    if (settings.window_policy_initialized) {
        auto& state = settings.window_last_state;
        if (state == SavedWindowState::Fullscreen && !settings.window_last_size && !settings.window_last_position) {
            state = SavedWindowState::Maximized;
            info("startup-window-mode=migrate_legacy_fullscreen_to_maximized");
        }
        if (state == SavedWindowState::Normal && settings.window_last_size && settings.window_last_size->width > 0 &&
            settings.window_last_size->height > 0) {
            // A size saved on a larger monitor is held to what this one shows.
            auto monitor = current_monitor_logical(window);
            SavedWindowSize size = *settings.window_last_size;
            if (monitor && monitor->width > 0 && monitor->height > 0)
                size = SavedWindowSize{std::min(size.width, monitor->width), std::min(size.height, monitor->height)};
            (void)window.set_fullscreen(false);
            (void)window.unmaximize();
            (void)window.set_size(size.width, size.height);
            auto position = settings.window_last_position;
            if (position && monitor && position_overlaps_monitor(*monitor, size, *position))
                (void)window.set_position(position->x, position->y);
            else
                (void)window.center();
            info("startup-window-mode=restore_last_state state=normal");
            return;
        }
        if (state == SavedWindowState::Maximized) {
            (void)window.set_fullscreen(false);
            (void)window.maximize();
            info("startup-window-mode=restore_last_state state=maximized");
            return;
        }
        if (state == SavedWindowState::Fullscreen) {
            (void)window.set_fullscreen(true);
            info("startup-window-mode=restore_last_state state=fullscreen");
            return;
        }
    }
    adaptive_placement(window, settings);
}

WindowStatePersistence::WindowStatePersistence(WindowOps& window, SteadyClock clock)
    : window_(window), clock_(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      last_persist_(clock_()) {}

void WindowStatePersistence::handle_window_state_event(WindowEvent event) {
    switch (event) {
    case WindowEvent::Resized:
    case WindowEvent::Moved:
    case WindowEvent::ScaleFactorChanged:
        persist_window_state(false);
        break;
    case WindowEvent::CloseRequested:
        persist_window_state(true);
        break;
    case WindowEvent::Other:
        break;
    }
}

void WindowStatePersistence::persist_window_state(bool forced) {
    const auto now = clock_();
    {
        auto last = last_persist_.lock();
        if (!last.ok()) {
            diagnostic(DiagLevel::Warn, "Failed to persist window state: " + last.error());
            return;
        }
        // A clock reading before the last save counts as no time passed.
        auto elapsed = now > **last ? now - **last : std::chrono::steady_clock::duration::zero();
        if (!forced && elapsed < persist_gate)
            return;
        **last = now;
    }
    if (window_.is_minimized().value_or(false))
        return;
    const bool fullscreen = window_.is_fullscreen().value_or(false);
    const bool maximized = window_.is_maximized().value_or(false);
    auto scale_read = window_.scale_factor();
    const double scale = scale_read.ok() && *scale_read >= 1.0 ? *scale_read : 1.0;

    std::optional<SavedWindowSize> size;
    if (auto inner = window_.inner_size(); inner.ok())
        size = SavedWindowSize{logical_length(inner->width, scale), logical_length(inner->height, scale)};
    std::optional<SavedWindowPosition> position;
    if (auto outer = window_.outer_position(); outer.ok())
        position = SavedWindowPosition{logical_coordinate(outer->x, scale), logical_coordinate(outer->y, scale)};

    auto saved = update_app_settings([&](AppSettings& settings) {
        settings.window_policy_initialized = true;
        settings.window_last_state = fullscreen  ? SavedWindowState::Fullscreen
                                     : maximized ? SavedWindowState::Maximized
                                                 : SavedWindowState::Normal;
        if (fullscreen || maximized) {
            settings.window_last_size = std::nullopt;
            settings.window_last_position = std::nullopt;
            return;
        }
        if (size)
            settings.window_last_size = size;
        if (position)
            settings.window_last_position = position;
    });
    if (!saved.ok())
        diagnostic(DiagLevel::Warn, "Failed to persist window state: " + saved.error());
}

std::shared_ptr<WindowStatePersistence> install_window_state_persistence(WindowOps& window, SteadyClock clock) {
    auto persistence = std::make_shared<WindowStatePersistence>(window, std::move(clock));
    window.add_event_listener([persistence](WindowEvent event) {
        persistence->handle_window_state_event(event);
        return false;
    });
    return persistence;
}

}  // namespace qv
