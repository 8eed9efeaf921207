#pragma once
#include "host/shell/command.h"

namespace qv {
void register_storage_commands(CommandTable& table);
}
