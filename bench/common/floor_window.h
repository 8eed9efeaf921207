#pragma once
// The plainest GTK + WebKitGTK window at the app's size, loading one static
// page given on the command line; the floors of the window benches differ only
// in the view they watch. Stays open until it is ended.

#include <cstdio>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::bench {

template <typename MakeView>
int run_floor_window(int argc, char** argv, MakeView make_view) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(argv[1]).c_str(), nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = make_view();
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace qv::bench
