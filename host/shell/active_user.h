#pragma once
// The signed-in user of this run, and the access token in the keyring.

#include <optional>
#include <string>

#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

// The active user id, or "No active user. Please log in first.".
Result<std::string> require_active_user(UserContext& user);

}  // namespace qv
