#include "host/subtitles/commands.h"

namespace qv {

void register_subtitles_commands(CommandTable&) {}

}  // namespace qv
