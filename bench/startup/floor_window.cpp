// The floor for start-up: the plainest GTK + WebKitGTK window, the app's size,
// loading one static page. Prints the same line the app prints under
// QV_BENCH_FIRST_PAINT (the monotonic clock at the first frame drawn after the
// page loaded) and stays open until it is ended.
//   startup_floor_window PAGE.html
#include <cstdio>

#include "bench/common/floor_window.h"

namespace {

bool loaded = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED)
        loaded = true;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
    static bool reported = false;
    if (loaded && !reported) {
        reported = true;
        std::fprintf(stderr, "first-paint-us %lld\n", static_cast<long long>(g_get_monotonic_time()));
        std::fflush(stderr);
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::run_floor_window(argc, argv, [] {
        GtkWidget* view = webkit_web_view_new();
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
        return view;
    });
}
