#include "host/updater/commands.h"

#include "host/updater/update_check.h"

namespace qv {

void register_updater_commands(CommandTable& table) { table.add("check_for_updates", check_for_updates_command); }

}  // namespace qv
