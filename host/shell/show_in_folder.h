#pragma once
// Opening a folder of the user's data in the desktop's file manager.

#include <string_view>

#include "host/core/result.h"

namespace qv {

// Opens the folder holding path when it names a file, else path itself, with
// xdg-open found on PATH; returns once it started and never waits for it.
// "Folder does not exist" when that target is not an existing folder.
Status show_in_folder(std::string_view path);

}  // namespace qv
