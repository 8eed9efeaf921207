#pragma once
// The support log: JSON lines in support.log, cleaned before they are
// written, rotated by size. A failed write never fails its caller.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

enum class SupportLogLevel { Info = 0, Warning = 1, Error = 2 };

class SupportLogger {
public:
    explicit SupportLogger(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    std::string file_name = "support.log";
    uint64_t max_bytes = 5242880;
    unsigned max_files = 5;
    // The entries' time; the system clock when empty (tests fix it).
    std::function<std::chrono::system_clock::time_point()> clock;

    std::mutex& write_lock() { return write_lock_; }

private:
    std::filesystem::path dir_;
    std::mutex write_lock_;
};

// The logger for the application name, its folder chosen by the log-folder
// rule: $XDG_STATE_HOME/<name>/logs, else ~/.local/state/<name>/logs (HOME,
// else the password database), else $XDG_RUNTIME_DIR/<name>/logs, else a
// private mkdtemp folder. <name> keeps ASCII letters, digits, "-" and "_",
// white space becomes "_", "Quorvane" when nothing is left. Only the last
// resort creates its folder here; the others are made (0700) by the first
// write.
std::shared_ptr<SupportLogger> resolve_support_log_dir(std::string_view app_name);

// Cleans and appends one entry under the logger's write lock, rotating
// first when the line would take support.log past max_bytes. The folder is
// created 0700, the file 0600, and a symbolic link in the file's place is
// refused.
Status write_support_log_entry(SupportLogger& logger, SupportLogLevel level, std::string_view event,
                               std::string_view message, std::optional<std::string> code = std::nullopt,
                               std::optional<nlohmann::json> context = std::nullopt);

// The shared write for command bodies: never fails, never throws.
void write_support_log(SupportLoggerState& state, SupportLogLevel level, std::string_view event,
                       std::string_view message, std::optional<std::string> code = std::nullopt,
                       std::optional<nlohmann::json> context = std::nullopt);

// "INFO", "WARNING", "ERROR".
std::string_view support_log_level_name(SupportLogLevel level);

// Trimmed, ASCII case ignored: INFO; WARN or WARNING; ERR or ERROR.
std::optional<SupportLogLevel> parse_support_log_level(std::string_view text);

// log_support_event {payload: {level, event, message, code?, context?}}.
void register_support_commands(CommandTable& table);

}  // namespace qv
