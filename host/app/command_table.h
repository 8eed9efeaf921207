#pragma once
#include "host/shell/command.h"

namespace qv {

// The one table of every command the dispatcher knows.
const CommandTable& command_table();

}  // namespace qv
