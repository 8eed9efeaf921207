#include "host/backend/commands.h"

namespace qv {

void register_backend_commands(CommandTable&) {}

}  // namespace qv
