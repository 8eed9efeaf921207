#pragma once
// apply_update_and_restart: starts the installer download_update left behind
// and ends the application so the installer can replace it.

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

// Null after the installer started and exit_app(0) was requested, or the
// refusal text; a refusal changes nothing.
Result<Json> apply_update_and_restart(AppState& state, HostServices& host);

Result<Json> apply_update_and_restart_command(CommandCall& call);

}  // namespace qv
