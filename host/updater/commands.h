/*
 * Declares the call that adds the updater's commands to a table.
 */
#pragma once
#include "host/shell/command.h"

namespace qv {
void register_updater_commands(CommandTable& table);
}
