/*
 * Declares the one call that registers the subtitles commands.
 */
#pragma once
#include "host/shell/command.h"

namespace qv {
void register_subtitles_commands(CommandTable& table);
}
