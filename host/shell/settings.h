#pragma once
// settings.json in the application data folder: loaded and saved whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

enum class SavedWindowState { Normal, Maximized, Fullscreen };

struct SavedWindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const SavedWindowSize&) const = default;
};

struct SavedWindowPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const SavedWindowPosition&) const = default;
};

struct AppSettings {
    std::optional<std::string> base_storage_path;
    std::optional<int32_t> selected_microphone_id;
    bool update_auto_check_enabled = true;
    std::optional<std::string> update_skip_version;
    std::optional<std::string> update_remind_after;
    bool window_policy_initialized = false;
    std::optional<SavedWindowState> window_last_state;
    std::optional<SavedWindowSize> window_last_size;
    std::optional<SavedWindowPosition> window_last_position;
    std::optional<std::string> ui_language;
    bool operator==(const AppSettings&) const = default;
};

// Never fails: a missing, unreadable or malformed file gives the defaults.
AppSettings load_app_settings();

// Writes the whole record (creating the application data folder).
Status save_app_settings(const AppSettings& settings);

// Load, change, save under the process-wide settings lock, so concurrent
// writers never lose each other's changes.
Status update_app_settings(const std::function<void(AppSettings&)>& change);

}  // namespace qv
