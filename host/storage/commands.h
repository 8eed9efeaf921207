#pragma once
#include <filesystem>
#include <functional>

#include "host/shell/command.h"

namespace qv {

// The back-end programs' root folder, worked out when a command needs it;
// when empty, the legacy folders beside the back end are not looked at.
using BackendRootFn = std::function<std::filesystem::path()>;

void register_storage_commands(CommandTable& table, BackendRootFn backend_root = {});

}  // namespace qv
