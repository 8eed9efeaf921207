#pragma once
// Moving stored data of an older layout into the current one at start-up.

namespace qv {

// Runs once on the main thread during setup; its failures are diagnostics
// only and never reach the caller.
void migrate_default_storage();

}  // namespace qv
