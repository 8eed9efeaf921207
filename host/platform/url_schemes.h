#pragma once
// Per-user registration of the application's URL schemes: a desktop entry
// in $XDG_DATA_HOME/applications naming the program and its icon (installed
// into the user's hicolor theme), made the default handler of each scheme
// with xdg-mime.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"
#include "host/platform/rgba_icon.h"

namespace qv {

struct UrlSchemeRegistration {
    std::string desktop_file_name;  // "com.quorvane.transcription.desktop"
    std::string application_name;   // the entry's Name
    std::filesystem::path program;  // absolute path of the program to start
    std::vector<std::string> schemes;
    // Installed as <file name without .desktop>.png and named by the
    // entry's Icon key; nothing when not usable.
    platform::RgbaIcon icon;
};

// $XDG_DATA_HOME/applications (when absolute), else
// ~/.local/share/applications.
Result<std::filesystem::path> user_applications_dir();

// The program as one Exec argument, quoted and escaped by the Desktop Entry
// rules. Refuses paths that are relative, not UTF-8, or hold control
// characters or "%".
Result<std::string> desktop_exec_argument(std::string_view program);

// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps (when absolute), else
// the same under ~/.local/share.
Result<std::filesystem::path> user_icon_dir(int size);

// The desktop entry's text.
Result<std::string> desktop_entry_text(const UrlSchemeRegistration& registration);

// Installs the icon, writes the desktop entry, then runs "xdg-mime default <file>
// x-scheme-handler/<scheme>" for each scheme in order, stopping at the
// first failure.
Status register_url_schemes(const UrlSchemeRegistration& registration);

// The running program's own file (/proc/self/exe).
Result<std::filesystem::path> current_program_path();

}  // namespace qv
