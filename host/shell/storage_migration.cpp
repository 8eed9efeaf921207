#include "host/shell/storage_migration.h"

namespace qv {

// No older layout is recognised yet, so there is nothing to move.
void migrate_default_storage() {}

}  // namespace qv
