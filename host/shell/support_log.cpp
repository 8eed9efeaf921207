#include "host/shell/support_log.h"

#include <cstdlib>

namespace qv {

// Placeholder until the support log lands: entries are accepted and dropped.

std::shared_ptr<SupportLogger> resolve_support_log_dir(std::string_view) {
    const char* home = std::getenv("HOME");
    return std::make_shared<SupportLogger>(std::filesystem::path(home ? home : ".") / ".local/state/Quorvane/logs");
}

Status write_support_log_entry(SupportLogger&, SupportLogLevel, std::string_view, std::string_view,
                               std::optional<std::string>, std::optional<nlohmann::json>) {
    return {};
}

void write_support_log(SupportLoggerState& state, SupportLogLevel level, std::string_view event,
                       std::string_view message, std::optional<std::string> code,
                       std::optional<nlohmann::json> context) {
    if (!state.logger)
        return;
    (void)write_support_log_entry(*state.logger, level, event, message, std::move(code), std::move(context));
}

}  // namespace qv
