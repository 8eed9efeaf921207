/*
 * Ties each updater handler to the command name it is registered under; a caller still using the
 * old name after a change here won't reach it.
 */
#include "host/updater/commands.h"

#include "host/updater/installer_download.h"
#include "host/updater/installer_launch.h"
#include "host/updater/update_check.h"

namespace qv {

void register_updater_commands(CommandTable& table) {
    table.add("check_for_updates", check_for_updates_command);
    table.add("download_update", download_update_command);
    table.add("check_cached_download", check_cached_download_command);
    table.add("apply_update_and_restart", apply_update_and_restart_command);
}

}  // namespace qv
