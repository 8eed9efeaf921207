#pragma once
// Desktop services behind the page's plugins: clipboard text, the open and
// save dialogs, and opening an address with the system's handler. GTK, main
// thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::string title;
    std::string default_path;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
};

// The page's title, else one naming what the dialog does (GTK would show
// the program's name).
std::string dialog_title(const DialogOptions& options, bool save);

void read_clipboard_text(std::function<void(std::optional<std::string>)> done);
// Puts the text on the desktop's clipboard (what Ctrl+V pastes elsewhere).
void write_clipboard_text(const std::string& text);

// done gets the chosen paths; empty when the user cancelled.
void show_open_dialog(const DialogOptions& options, std::function<void(std::vector<std::string>)> done);
void show_save_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done);

// Hands the address to xdg-open as one argv element; never waits for it.
Status open_with_system_handler(const std::string& address);

// Tests drive the dialogs without a person: when set, every dialog takes
// the next answer from this JSON file (a list; each entry a path, a list of
// paths, or null) instead of opening.
void set_dialog_answer_file(std::string path);

}  // namespace qv::platform
