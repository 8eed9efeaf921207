#pragma once
// The application data folder, shared by every subsystem.

#include <filesystem>

namespace qv {

// APP_DATA_DIR, else $XDG_DATA_HOME/Brevin, else ~/.local/share/Brevin,
// else ./.brevin. Worked out anew on every call; creates nothing.
std::filesystem::path app_data_dir();

}  // namespace qv
