#include "host/storage/commands.h"

namespace qv {

void register_storage_commands(CommandTable&) {}

}  // namespace qv
