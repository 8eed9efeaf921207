// The floor for the dashboard benchmark: the plainest GTK + WebKitGTK window,
// the app's size, loading a static copy of the dashboard. It speaks the app's
// benchmark channel the same way: on the page's "drawn ..." it sends a real key
// press to the view, and prints the page's "input ..." answer with the
// monotonic clock, as the app does under QV_BENCH_INTERACTIVE.
//   dashboard_floor_window PAGE.html
#include <cstdio>

#include "bench/common/floor_window.h"
#include "host/platform/synthetic_key.h"

namespace {

GtkWidget* view = nullptr;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gint64 now = g_get_monotonic_time();
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (g_str_has_prefix(text, "drawn "))
        qv::platform::send_key(view, GDK_KEY_Shift_L);
    else if (g_str_has_prefix(text, "input ")) {
        std::fprintf(stderr, "interactive-us %lld %s\n", static_cast<long long>(now), text + 6);
        std::fflush(stderr);
    }
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::run_floor_window(argc, argv, [] {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::qvBench", G_CALLBACK(on_message), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "qvBench");
        view = webkit_web_view_new_with_user_content_manager(content);
        return view;
    });
}
