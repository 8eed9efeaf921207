/*
 * Builds the command table on the first call by letting each area's register function add its
 * commands, then returns that same constant table to every caller.
 */
#include "host/app/command_table.h"

#include "host/backend/commands.h"
#include "host/backend/launcher.h"
#include "host/shell/active_user.h"
#include "host/shell/settings.h"
#include "host/shell/support_log.h"
#include "host/shell/system_info.h"
#include "host/storage/commands.h"
#include "host/subtitles/commands.h"
#include "host/updater/commands.h"

namespace qv {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_system_commands(t);
        register_settings_commands(t);
        register_support_commands(t);
        register_identity_commands(t);
        // Given as a callable, so each call reads the current launcher context instead of a root
        // fixed here.
        register_storage_commands(t, [] { return find_backend_root(LauncherContext::current()); });
        register_backend_commands(t);
        register_subtitles_commands(t);
        register_updater_commands(t);
        return t;
    }();
    return table;
}

}  // namespace qv
