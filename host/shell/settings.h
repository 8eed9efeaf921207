#pragma once
// settings.json in the application data folder: loaded and saved whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The update view of the settings, answered by get_update_preferences.
struct UpdatePreferences {
    bool auto_check_enabled = true;
    std::optional<std::string> skip_version;
    std::optional<std::string> remind_after;
};

// app_data_dir()/settings.json, worked out anew on every call.
std::filesystem::path settings_path();

// Never fails: a missing, unreadable or malformed file gives the defaults.
AppSettings load_app_settings();

// Writes the whole record (creating the application data folder) by an
// atomic replace. A file there that does not load is first kept aside as
// settings.json.invalid-<millis>, so nothing the user stored is silently
// lost. Errors: "Failed to create directory: {}", "Failed to serialize
// settings: {}", "Failed to write settings: {}".
Status save_app_settings(const AppSettings& settings);

// Load, change, save under the process-wide settings lock and a file lock
// beside settings.json, so concurrent writers (threads or processes) never
// lose each other's changes.
Status update_app_settings(const std::function<void(AppSettings&)>& change);

// The strict reading rules over the file's text.
Result<AppSettings> parse_app_settings(std::string_view text);

// The file's exact bytes: two-space pretty printing, all ten keys in
// record order, no line break at the end.
Result<std::string> serialize_app_settings(const AppSettings& settings);

std::string_view saved_window_state_name(SavedWindowState state);

// The record as command results show it (keys in record order).
Json app_settings_json(const AppSettings& settings);
UpdatePreferences update_preferences_of(const AppSettings& settings);

// get_app_settings, save_ui_language, get_update_preferences,
// set_update_preferences, get_selected_microphone, set_selected_microphone.
void register_settings_commands(CommandTable& table);

}  // namespace qv
