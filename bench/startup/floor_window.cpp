// The floor for start-up: the plainest GTK + WebKitGTK window, the app's size,
// loading one static page. Prints the same line the app prints under
// QV_BENCH_FIRST_PAINT (the monotonic clock at the first frame drawn after the
// page loaded) and stays open until it is ended.
//   startup_floor_window PAGE.html
#include <cstdio>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(argv[1]).c_str(), nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
