#pragma once
// check_for_updates: asks the release service for a newer version, checks
// the signed release description and records the offered release.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct UpdateCheckArgs {
    std::string api_url;
    std::string channel = "stable";
    std::optional<std::string> app_instance_id;
    bool ignore_user_deferrals = false;
};

// How the request goes out. The defaults are the application's; tests
// shorten the time-out and trust their own certificate.
struct UpdateCheckOptions {
    std::chrono::milliseconds timeout{20000};
    std::optional<std::filesystem::path> ca_file;
};

// The answer UpdateCheckResult, or the failure text (also logged to the
// support log as network.update_check_failed).
Result<Json> check_for_updates(AppState& state, const UpdateCheckArgs& args, const UpdateCheckOptions& options = {});

// {apiUrl, channel?, appInstanceId?, ignoreUserDeferrals?}
Result<Json> check_for_updates_command(CommandCall& call);

// "503 Service Unavailable"; "<unknown status code>" after the code when it
// has no standard reason phrase.
std::string http_status_text(long status);

}  // namespace qv
