#include "host/platform/desktop_plugins.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace qv::platform {
namespace {

// The file chooser dialog on screen, if one is.
GtkWidget* open_chooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

TEST(FileDialogs, CarryThePagesTitleOrSayWhatTheyDo) {
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    struct Case {
        DialogOptions options;
        bool save;
        const char* title;
    } cases[] = {
        {{.title = "Choose a recording"}, false, "Choose a recording"},
        {{}, false, "Open File"},
        {{.multiple = true}, false, "Open Files"},
        {{.directory = true}, false, "Select Folder"},
        {{.default_path = "/tmp/talk.pdf"}, true, "Save File"},
        {{.title = "Export", .default_path = "/tmp/talk.pdf"}, true, "Export"},
    };
    for (const auto& c : cases) {
        bool answered = false;
        if (c.save)
            show_save_dialog(c.options, [&](std::optional<std::string> path) { answered = !path; });
        else
            show_open_dialog(c.options, [&](std::vector<std::string> paths) { answered = paths.empty(); });
        GtkWidget* dialog = open_chooser();
        ASSERT_NE(dialog, nullptr) << c.title;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(answered) << "a cancelled dialog answers nothing";
        EXPECT_EQ(open_chooser(), nullptr);
    }
}

}  // namespace
}  // namespace qv::platform
