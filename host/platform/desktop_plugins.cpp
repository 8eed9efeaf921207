#include "host/platform/desktop_plugins.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "host/core/atomic_file.h"
#include "host/platform/web_shell.h"

namespace qv::platform {

namespace {

std::mutex answer_mutex;
std::string answer_file;

// The next scripted answer, or nothing when no script is set.
std::optional<nlohmann::json> next_scripted_answer() {
    std::lock_guard lock(answer_mutex);
    if (answer_file.empty())
        return std::nullopt;
    auto text = read_file(answer_file);
    nlohmann::json answers = nlohmann::json::array();
    if (text.ok()) {
        try {
            answers = nlohmann::json::parse(*text);
        } catch (...) {
        }
    }
    if (!answers.is_array() || answers.empty())
        return nlohmann::json(nullptr);
    auto answer = answers[0];
    answers.erase(answers.begin());
    (void)write_file_atomic(answer_file, answers.dump());
    return answer;
}

GtkWidget* make_dialog(const DialogOptions& options, GtkFileChooserAction action, const char* accept) {
    std::string title = dialog_title(options, action == GTK_FILE_CHOOSER_ACTION_SAVE);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), main_window(), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!options.default_path.empty()) {
            auto path = std::filesystem::path(options.default_path);
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        }
    } else if (!options.default_path.empty()) {
        gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    }
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions)
            gtk_file_filter_add_pattern(f, ext == "*" ? "*" : ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    return dialog;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
        out.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
    }
    g_slist_free(files);
    return out;
}

template <class Done>
void run_dialog(GtkWidget* dialog, Done done) {
    auto* boxed = new Done(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* callback = static_cast<Done*>(data);
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT)
                             paths = chosen_paths(GTK_FILE_CHOOSER(d));
                         (*callback)(std::move(paths));
                         delete callback;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     boxed);
    gtk_widget_show(dialog);
}

}  // namespace

std::string dialog_title(const DialogOptions& options, bool save) {
    if (!options.title.empty())
        return options.title;
    if (save)
        return "Save File";
    if (options.directory)
        return "Select Folder";
    return options.multiple ? "Open Files" : "Open File";
}

void set_dialog_answer_file(std::string path) {
    std::lock_guard lock(answer_mutex);
    answer_file = std::move(path);
}

void read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
    auto* boxed = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* callback = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            (*callback)(text ? std::optional<std::string>(text) : std::nullopt);
            delete callback;
        },
        boxed);
}

void write_clipboard_text(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

void show_open_dialog(const DialogOptions& options, std::function<void(std::vector<std::string>)> done) {
    if (auto scripted = next_scripted_answer()) {
        std::vector<std::string> paths;
        if (scripted->is_string())
            paths.push_back(scripted->get<std::string>());
        else if (scripted->is_array())
            for (const auto& p : *scripted)
                if (p.is_string())
                    paths.push_back(p.get<std::string>());
        done(std::move(paths));
        return;
    }
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    run_dialog(make_dialog(options, action, "_Open"), std::move(done));
}

void show_save_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) {
    if (auto scripted = next_scripted_answer()) {
        done(scripted->is_string() ? std::optional<std::string>(scripted->get<std::string>()) : std::nullopt);
        return;
    }
    run_dialog(make_dialog(options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"),
               [done = std::move(done)](std::vector<std::string> paths) {
                   done(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
               });
}

Status open_with_system_handler(const std::string& address) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
    GError* error = nullptr;
    // GLib reaps the child itself; we never wait for the handler.
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "failed to start xdg-open";
        if (error)
            g_error_free(error);
        return Error{text};
    }
    return {};
}

}  // namespace qv::platform
