/*
 * Declares the single entry point that fills a command table.
 */
#pragma once
#include "host/shell/command.h"

namespace qv {
void register_backend_commands(CommandTable& table);
}
