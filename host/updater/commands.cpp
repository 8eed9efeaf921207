#include "host/updater/commands.h"

namespace qv {

void register_updater_commands(CommandTable&) {}

}  // namespace qv
