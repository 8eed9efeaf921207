/*
 * Keeps the application's settings in one JSON file in the data folder and registers the commands
 * that read and change them. Loading parses strictly and falls back to the defaults when the file
 * cannot be used. Saving builds the text, moves a file that does not load to another name, then
 * writes the new one. Changes go through update_app_settings, which takes a mutex for this process
 * and a file lock for others, then loads, applies the change and saves under both. No settings are
 * cached between calls.
 */
#include "host/shell/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/file_lock.h"
#include "host/core/json_reader.h"
#include "host/core/rfc3339.h"
#include "host/core/utf8.h"
#include "host/shell/app_paths.h"
#include "host/shell/diagnostics.h"
#include "host/shell/system_info.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Locked before the file lock in both functions that save, so threads here queue on the mutex and
// one at a time goes on to the file lock.
std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

// The match is exact, so "Normal" with a capital is an error, and that error makes the whole file
// count as unusable.
Result<SavedWindowState> window_state_from_text(const JsonRecordReader& reader, std::string_view key,
                                                const std::string& text) {
    if (text == "normal")
        return SavedWindowState::Normal;
    if (text == "maximized")
        return SavedWindowState::Maximized;
    if (text == "fullscreen")
        return SavedWindowState::Fullscreen;
    return reader.invalid(key, fmt::format("unknown variant {}, expected one of `normal`, `maximized`, `fullscreen`",
                                           JsonValue(text).dump()));
}

// A JSON string literal; throws on text that is not UTF-8.
std::string quoted(const std::string& text) { return JsonValue(text).dump(); }

// Gives JSON text ready to insert: no value becomes null, the number 7 becomes 7, and the text de
// becomes "de" with its quotes.
template <class T>
std::string nullable_literal(const std::optional<T>& value) {
    if (!value)
        return "null";
    if constexpr (std::is_same_v<T, std::string>)
        return quoted(*value);
    else
        return std::to_string(*value);
}

// The settings file at path, or why it cannot be used.
Result<AppSettings> read_settings_file(const fs::path& path) {
    // Whatever a hand-edited file makes a reader do, loading gives the
    // defaults and the next save puts the file aside.
    try {
        auto text = TRY(read_data_file(path, record_file_limit));
        return parse_app_settings(text);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Moves a settings file that does not load out of the way under a name
// no earlier copy has.
Status keep_unusable_file_aside(const fs::path& path) {
    std::error_code ec;
    // Looks at a link itself, not its target, so a link that leads nowhere still counts as
    // present.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status))
        return {};
    // Reads the file again even when an update has just loaded it, because load_app_settings does
    // not tell whether it returned the file's values or the defaults.
    if (read_settings_file(path).ok())
        return {};
    // Builds a new name on each attempt. EEXIST means the name is taken and leads to the next
    // attempt, another error ends the loop at once, and after 100 taken names the save fails with
    // the file still in place.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto aside = path.string() + ".invalid-" + unix_millis_text();
        // The flag makes the test for an existing name and the move a single step, so an earlier
        // copy cannot be overwritten in between.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        // File systems without the no-replace rename: a hard link refuses
        // an existing name too.
        if (errno == EINVAL && ::link(path.c_str(), aside.c_str()) == 0) {
            // After the link both names lead to the same file, and dropping the old name completes
            // the move. If that fails, both names stay and the save stops.
            if (::unlink(path.c_str()) == 0)
                return {};
            return Error{std::strerror(errno)};
        }
        // errno is from renameat2, or from link if that was tried and failed.
        if (errno != EEXIST)
            return Error{std::strerror(errno)};
    }
    return Error{std::strerror(EEXIST)};
}

// The caller must hold both the mutex and the file lock.
Status save_locked(const AppSettings& settings) {
    auto path = settings_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return Error{"Failed to create directory: " + ec.message()};
    // Comes before the file is touched: text that is not UTF-8 fails here, with the old file
    // neither moved nor replaced.
    auto text = TRY_PREFIX("Failed to serialize settings: ", serialize_app_settings(settings));
    TRY_PREFIX("Failed to write settings: ", keep_unusable_file_aside(path));
    TRY_PREFIX("Failed to write settings: ", write_file_atomic(path, text, 0600));
    diagnostic(DiagLevel::Info, "App settings saved");
    return {};
}

// Held across a load-change-save so that the window and qv-invoke on the
// same data folder never lose each other's changes.
FileLock lock_settings_file() {
    // The error is dropped here because save_locked creates the same folder again and reports a
    // failure.
    std::error_code ec;
    fs::create_directories(settings_path().parent_path(), ec);
    return FileLock::acquire(settings_path());
}

}  // namespace

fs::path settings_path() { return app_data_dir() / "settings.json"; }

// Takes no lock, which lets update_app_settings call it while holding the mutex; a std::mutex
// cannot be locked twice by one thread.
AppSettings load_app_settings() {
    auto settings = read_settings_file(settings_path());
    return settings.ok() ? std::move(settings).value() : AppSettings{};
}

Status save_app_settings(const AppSettings& settings) {
    std::lock_guard lock(settings_lock());
    // Needs a name to live until the save is done; an unnamed result would be destroyed at the end
    // of this statement.
    auto held = lock_settings_file();
    return save_locked(settings);
}

// Starts from the file as it is now, so fields another process has changed survive. change runs
// with both locks held and must not call a saving function itself.
Status update_app_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(settings_lock());
    auto held = lock_settings_file();
    auto settings = load_app_settings();
    change(settings);
    return save_locked(settings);
}

// The first field that fails ends the parse, so one bad value makes the loader use the defaults
// for all settings, not just for that one.
Result<AppSettings> parse_app_settings(std::string_view text) {
    auto doc = TRY(parse_json_document(text));
    // Passing &doc lets the reader refuse a key given twice, which the root value alone no longer
    // shows.
    auto reader = TRY(JsonRecordReader::open(doc.root(), "AppSettings", &doc));
    AppSettings s;
    // Two keys are accepted, but only base_storage_path is written, so the next save renames the
    // other one.
    s.base_storage_path = TRY(reader.nullable<std::string>({"base_storage_path", "transcripts_base_path"}));
    s.selected_microphone_id = TRY(reader.nullable<int32_t>("selected_microphone_id"));
    s.update_auto_check_enabled = TRY(reader.defaulted<bool>("update_auto_check_enabled", true));
    s.update_skip_version = TRY(reader.nullable<std::string>("update_skip_version"));
    s.update_remind_after = TRY(reader.nullable<std::string>("update_remind_after"));
    s.window_policy_initialized = TRY(reader.defaulted<bool>("window_policy_initialized", false));
    if (auto state = TRY(reader.nullable<std::string>("window_last_state")))
        s.window_last_state = TRY(window_state_from_text(reader, "window_last_state", *state));
    // Once the object is there, both numbers are required: a size with only a width is an error,
    // not a half-filled size. The position below works the same way.
    s.window_last_size = TRY(reader.nullable_with<SavedWindowSize>(
        "window_last_size", [&](const JsonValue& value) -> Result<SavedWindowSize> {
            auto size = TRY(reader.nested(value, "SavedWindowSize"));
            return SavedWindowSize{TRY(size.required<uint32_t>("width")), TRY(size.required<uint32_t>("height"))};
        }));
    s.window_last_position = TRY(reader.nullable_with<SavedWindowPosition>(
        "window_last_position", [&](const JsonValue& value) -> Result<SavedWindowPosition> {
            auto position = TRY(reader.nested(value, "SavedWindowPosition"));
            return SavedWindowPosition{TRY(position.required<int32_t>("x")), TRY(position.required<int32_t>("y"))};
        }));
    s.ui_language = TRY(reader.nullable<std::string>("ui_language"));
    return s;
}

// Writes each field, null when unset, in a fixed order and without a newline at the end. A new
// field belongs here, in parse_app_settings and in app_settings_json; one that is parsed but not
// written is lost at the next save.
Result<std::string> serialize_app_settings(const AppSettings& s) {
    try {
        std::string out = "{\n";
        // value must already be JSON text, as it goes in unchanged. Only the final member passes
        // last, since JSON allows no comma before the closing brace.
        auto member = [&](std::string_view key, const std::string& value, bool last = false) {
            out += fmt::format("  \"{}\": {}{}\n", key, value, last ? "" : ",");
        };
        member("base_storage_path", nullable_literal(s.base_storage_path));
        member("selected_microphone_id", nullable_literal(s.selected_microphone_id));
        member("update_auto_check_enabled", s.update_auto_check_enabled ? "true" : "false");
        member("update_skip_version", nullable_literal(s.update_skip_version));
        member("update_remind_after", nullable_literal(s.update_remind_after));
        member("window_policy_initialized", s.window_policy_initialized ? "true" : "false");
        member("window_last_state",
               s.window_last_state ? quoted(std::string(saved_window_state_name(*s.window_last_state))) : "null");
        // Doubled braces are fmt's way to write one brace. The inner lines carry their own indent,
        // four spaces for the numbers and two for the closing brace, to line up with what member
        // writes.
        member("window_last_size", s.window_last_size ? fmt::format("{{\n    \"width\": {},\n    \"height\": {}\n  }}",
                                                                    s.window_last_size->width,
                                                                    s.window_last_size->height)
                                                      : "null");
        member("window_last_position",
               s.window_last_position
                   ? fmt::format("{{\n    \"x\": {},\n    \"y\": {}\n  }}", s.window_last_position->x,
                                 s.window_last_position->y)
                   : "null");
        member("ui_language", nullable_literal(s.ui_language), true);
        out += "}";
        return out;
    } catch (const nlohmann::json::exception& e) {
        // The library's messages begin with a tag such as "[json.exception.type_error.316] ";
        // cutting after the first "] " leaves just the description.
        std::string_view text = e.what();
        if (auto tag_end = text.find("] "); tag_end != std::string_view::npos)
            text.remove_prefix(tag_end + 2);
        // Copied because text points into the exception, which is gone after this handler.
        return Error{std::string(text)};
    }
}

std::string_view saved_window_state_name(SavedWindowState state) {
    switch (state) {
    case SavedWindowState::Normal:
        return "normal";
    case SavedWindowState::Maximized:
        return "maximized";
    case SavedWindowState::Fullscreen:
        return "fullscreen";
    }
    // Reached only for a value none of the cases names; the answer is still one that parsing
    // accepts.
    return "normal";
}

// Has the keys and order of the file, but as a value for the dispatcher to encode; unset fields
// appear as null and are not left out.
Json app_settings_json(const AppSettings& s) {
    Json out = Json::object();
    out["base_storage_path"] = text_or_null(s.base_storage_path);
    out["selected_microphone_id"] = s.selected_microphone_id ? Json(*s.selected_microphone_id) : Json(nullptr);
    out["update_auto_check_enabled"] = s.update_auto_check_enabled;
    out["update_skip_version"] = text_or_null(s.update_skip_version);
    out["update_remind_after"] = text_or_null(s.update_remind_after);
    out["window_policy_initialized"] = s.window_policy_initialized;
    out["window_last_state"] =
        s.window_last_state ? Json(std::string(saved_window_state_name(*s.window_last_state))) : Json(nullptr);
    if (s.window_last_size) {
        Json size = Json::object();
        size["width"] = s.window_last_size->width;
        size["height"] = s.window_last_size->height;
        out["window_last_size"] = std::move(size);
    } else {
        out["window_last_size"] = nullptr;
    }
    if (s.window_last_position) {
        Json position = Json::object();
        position["x"] = s.window_last_position->x;
        position["y"] = s.window_last_position->y;
        out["window_last_position"] = std::move(position);
    } else {
        out["window_last_position"] = nullptr;
    }
    out["ui_language"] = text_or_null(s.ui_language);
    return out;
}

// Filled by position, so the order must follow the members of UpdatePreferences.
UpdatePreferences update_preferences_of(const AppSettings& s) {
    return UpdatePreferences{s.update_auto_check_enabled, s.update_skip_version, s.update_remind_after};
}

void register_settings_commands(CommandTable& table) {
    table.add("get_app_settings", [](CommandCall&) -> Result<Json> { return app_settings_json(load_app_settings()); });

    table.add("save_ui_language", [](CommandCall& call) -> Result<Json> {
        auto language = TRY(call.args.required<std::string>("language"));
        TRY(update_app_settings([&](AppSettings& s) { s.ui_language = language; }));
        return Json(nullptr);
    });

    table.add("get_update_preferences", [](CommandCall&) -> Result<Json> {
        auto prefs = update_preferences_of(load_app_settings());
        Json out = Json::object();
        out["auto_check_enabled"] = prefs.auto_check_enabled;
        out["skip_version"] = text_or_null(prefs.skip_version);
        out["remind_after"] = text_or_null(prefs.remind_after);
        return out;
    });

    table.add("set_update_preferences", [](CommandCall& call) -> Result<Json> {
        auto auto_check = TRY(call.args.optional<bool>("autoCheckEnabled"));
        auto skip_version = TRY(call.args.optional<std::string>("skipVersion"));
        auto remind_after = TRY(call.args.optional<std::string>("remindAfter"));
        // Checked before anything is loaded, so a bad time leaves the file alone.
        std::optional<std::string> remind;
        if (remind_after) {
            // A time of blanks only counts as none and clears the stored reminder.
            auto trimmed = trim_unicode_whitespace(*remind_after);
            if (!trimmed.empty()) {
                auto parsed = parse_rfc3339(trimmed);
                if (!parsed.ok())
                    return Error{"Invalid remind_after timestamp: " + parsed.error()};
                // The trimmed text is stored as the caller wrote it; the parsed time serves only
                // as a check.
                remind = std::string(trimmed);
            }
        }
        // An absent autoCheckEnabled keeps the stored choice, but an absent skipVersion or
        // remindAfter clears its field. A call with only autoCheckEnabled set to false thus turns
        // checks off and erases both others.
        TRY(update_app_settings([&](AppSettings& s) {
            if (auto_check)
                s.update_auto_check_enabled = *auto_check;
            s.update_skip_version = skip_version;
            s.update_remind_after = remind;
        }));
        return Json(nullptr);
    });

    table.add("get_selected_microphone", [](CommandCall&) -> Result<Json> {
        auto id = load_app_settings().selected_microphone_id;
        // Asks whether an id is present, not what it is, so an id of 0 answers 0 and not null.
        return id ? Json(*id) : Json(nullptr);
    });

    table.add("set_selected_microphone", [](CommandCall& call) -> Result<Json> {
        // Null or no deviceId clears the stored choice, while a value that is not a 32-bit integer
        // fails before the file is touched.
        auto device = TRY(call.args.optional<int32_t>("deviceId"));
        TRY(update_app_settings([&](AppSettings& s) { s.selected_microphone_id = device; }));
        return Json(nullptr);
    });
}

}  // namespace qv
