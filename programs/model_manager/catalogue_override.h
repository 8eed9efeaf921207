#pragma once
// Test builds only: replaces the file name, size and hash of known models so
// tests can serve small generated files. The shipped program is built
// without this file and cannot be told to expect another hash.

#include <filesystem>

#include "host/core/result.h"
#include "programs/model_manager/catalogue.h"

namespace qv::models {

// The file holds {"<id>": {"file_name": text, "size_bytes": integer > 0,
// "sha1": 40 hex digits and/or "sha256": 64 hex digits}, ...}; every id must
// already be in the catalogue. The hashes given replace both pinned ones.
Result<Catalogue> apply_catalogue_override(Catalogue catalogue, const std::filesystem::path& file);

}  // namespace qv::models
