/*
 * Tries the environment variables in turn and returns at the first usable one; unset, empty and
 * non-UTF-8 values are passed over.
 */
#include "host/shell/app_paths.h"

#include <cstdlib>

#include "host/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

fs::path app_data_dir() {
    auto valid = [](const char* value) { return value && *value && is_valid_utf8(value); };
    if (const char* dir = std::getenv("APP_DATA_DIR"); valid(dir))
        return dir;
    // A relative value falls through to HOME, while APP_DATA_DIR is used unchanged even when
    // relative.
    if (const char* data = std::getenv("XDG_DATA_HOME"); valid(data) && fs::path(data).is_absolute())
        return fs::path(data) / "Brevin";
    if (const char* home = std::getenv("HOME"); valid(home))
        return fs::path(home) / ".local" / "share" / "Brevin";
    return fs::path(".") / ".brevin";
}

}  // namespace qv
