#include "host/platform/gtk_window_ops.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <gtk/gtk.h>

namespace qv {

namespace {

// X11 sizes and coordinates are 16-bit on the wire.
constexpr int max_window_length = 32767;

uint32_t to_u32(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

int32_t to_i32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

PhysicalMonitor physical(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GDK reports monitors in logical pixels; the policy works from physical
    // ones and divides by the scale itself.
    return PhysicalMonitor{static_cast<double>(scale), to_u32(geometry.width * scale),
                           to_u32(geometry.height * scale), to_i32(geometry.x * scale), to_i32(geometry.y * scale)};
}

}  // namespace

struct GtkWindowOps::Impl {
    GtkWindow* window = nullptr;
    std::vector<Listener> listeners;
    std::vector<gulong> handlers;
    bool have_geometry = false;
    int last_x = 0, last_y = 0, last_width = 0, last_height = 0;

    // Listeners may add listeners; exceptions must not cross into GTK.
    bool dispatch(WindowEvent event) {
        bool held = false;
        for (size_t i = 0; i < listeners.size(); ++i) {
            try {
                Listener listener = listeners[i];
                held = listener(event) || held;
            } catch (...) {
            }
        }
        return held;
    }

    GdkWindow* gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window)); }

    // A hidden window has no GdkWindow until it is realized; realizing
    // does not show it.
    GdkWindow* realized_gdk_window() {
        if (!gtk_widget_get_realized(GTK_WIDGET(window)))
            gtk_widget_realize(GTK_WIDGET(window));
        return gdk_window();
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        bool resized = !self->have_geometry || event->width != self->last_width || event->height != self->last_height;
        bool moved = !self->have_geometry || event->x != self->last_x || event->y != self->last_y;
        self->have_geometry = true;
        self->last_x = event->x;
        self->last_y = event->y;
        self->last_width = event->width;
        self->last_height = event->height;
        if (resized)
            self->dispatch(WindowEvent::Resized);
        else if (moved)
            self->dispatch(WindowEvent::Moved);
        return FALSE;
    }

    static void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
        static_cast<Impl*>(data)->dispatch(WindowEvent::ScaleFactorChanged);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        return static_cast<Impl*>(data)->dispatch(WindowEvent::CloseRequested) ? TRUE : FALSE;
    }
};

GtkWindowOps::GtkWindowOps(GtkWindow* window) : impl_(std::make_unique<Impl>()) {
    impl_->window = GTK_WINDOW(g_object_ref(window));
    impl_->handlers.push_back(
        g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), impl_.get()));
    impl_->handlers.push_back(
        g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&Impl::on_scale_factor), impl_.get()));
    impl_->handlers.push_back(g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), impl_.get()));
}

GtkWindowOps::~GtkWindowOps() {
    // A destroyed window has already dropped its handlers.
    for (gulong id : impl_->handlers)
        if (g_signal_handler_is_connected(impl_->window, id))
            g_signal_handler_disconnect(impl_->window, id);
    g_object_unref(impl_->window);
}

GtkWindow* GtkWindowOps::window() const { return impl_->window; }

std::optional<PhysicalMonitor> GtkWindowOps::current_monitor() {
    GdkWindow* gdk = impl_->realized_gdk_window();
    if (!gdk)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor)
        return std::nullopt;
    return physical(monitor);
}

std::optional<PhysicalMonitor> GtkWindowOps::primary_monitor() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(impl_->window));
    if (!display)
        return std::nullopt;
    // X servers without a configured primary output report none; the first
    // monitor stands in for it.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    return physical(monitor);
}

Status GtkWindowOps::set_fullscreen(bool fullscreen) {
    if (fullscreen)
        gtk_window_fullscreen(impl_->window);
    else
        gtk_window_unfullscreen(impl_->window);
    return {};
}

Status GtkWindowOps::maximize() {
    gtk_window_maximize(impl_->window);
    return {};
}

Status GtkWindowOps::unmaximize() {
    gtk_window_unmaximize(impl_->window);
    return {};
}

Status GtkWindowOps::set_size(uint32_t width, uint32_t height) {
    gtk_window_resize(impl_->window, static_cast<int>(std::clamp<uint32_t>(width, 1, max_window_length)),
                      static_cast<int>(std::clamp<uint32_t>(height, 1, max_window_length)));
    return {};
}

Status GtkWindowOps::set_position(int32_t x, int32_t y) {
    gtk_window_move(impl_->window, std::clamp<int32_t>(x, -max_window_length, max_window_length),
                    std::clamp<int32_t>(y, -max_window_length, max_window_length));
    return {};
}

Status GtkWindowOps::center() {
    GdkWindow* gdk = impl_->realized_gdk_window();
    if (!gdk)
        return Error{"the window has no display"};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor)
        return Error{"the window is on no monitor"};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(impl_->window, &width, &height);
    gtk_window_move(impl_->window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
}

Status GtkWindowOps::show() {
    gtk_window_present(impl_->window);
    return {};
}

Result<bool> GtkWindowOps::is_minimized() {
    GdkWindow* gdk = impl_->gdk_window();
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWindowOps::is_fullscreen() {
    GdkWindow* gdk = impl_->gdk_window();
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWindowOps::is_maximized() { return gtk_window_is_maximized(impl_->window) != FALSE; }

Result<double> GtkWindowOps::scale_factor() {
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(impl_->window))));
}

Result<PhysicalSize> GtkWindowOps::inner_size() {
    int width = 0, height = 0;
    gtk_window_get_size(impl_->window, &width, &height);
    int64_t scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(impl_->window)));
    return PhysicalSize{to_u32(width * scale), to_u32(height * scale)};
}

Result<PhysicalPosition> GtkWindowOps::outer_position() {
    int x = 0, y = 0;
    gtk_window_get_position(impl_->window, &x, &y);
    int64_t scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(impl_->window)));
    return PhysicalPosition{to_i32(x * scale), to_i32(y * scale)};
}

void GtkWindowOps::add_event_listener(Listener listener) { impl_->listeners.push_back(std::move(listener)); }

}  // namespace qv
