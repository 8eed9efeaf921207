#pragma once
// The support log: JSON lines in support.log, cleaned before they are
// written, rotated by size. A failed write never fails its caller.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/result.h"
#include "host/shell/app_state.h"

namespace qv {

enum class SupportLogLevel { Info = 0, Warning = 1, Error = 2 };

class SupportLogger {
public:
    explicit SupportLogger(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }
    std::string file_name = "support.log";
    uint64_t max_bytes = 5242880;
    unsigned max_files = 5;

    std::mutex& write_lock() { return write_lock_; }

private:
    std::filesystem::path dir_;
    std::mutex write_lock_;
};

// The logger for the application name, its folder chosen by the log-folder
// rule (created on the first write, not here).
std::shared_ptr<SupportLogger> resolve_support_log_dir(std::string_view app_name);

Status write_support_log_entry(SupportLogger& logger, SupportLogLevel level, std::string_view event,
                               std::string_view message, std::optional<std::string> code = std::nullopt,
                               std::optional<nlohmann::json> context = std::nullopt);

// The shared write for command bodies: never fails, never throws.
void write_support_log(SupportLoggerState& state, SupportLogLevel level, std::string_view event,
                       std::string_view message, std::optional<std::string> code = std::nullopt,
                       std::optional<nlohmann::json> context = std::nullopt);

}  // namespace qv
