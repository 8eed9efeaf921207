#pragma once
// The models this program knows. Ids are checked against this list before
// any path is built from them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::models {

// Where an installed model lies: speech models in MODELS_DIR/<id>/<file>,
// GGUF language models as MODELS_GGUF_DIR/<file>.
enum class ModelFolder { Speech, Gguf };

struct CatalogueEntry {
    std::string id;            // also the model's folder name under MODELS_DIR
    std::string display_name;
    std::string file_name;     // the one file of the model, also its name on the hub
    std::uint64_t size_bytes;  // exact size; 0 = not pinned yet
    std::uint32_t size_mb;     // shown to people (MiB, rounded up)
    std::string sha1;          // lower-case hex, or empty
    std::string hub_base;      // https base the file name is appended to
    std::string sha256 = {};   // lower-case hex, or empty; every hash given must match
    ModelFolder folder = ModelFolder::Speech;
};

using Catalogue = std::vector<CatalogueEntry>;

// The compiled-in catalogue, in the order `list` reports it.
const Catalogue& builtin_catalogue();

// The entry with exactly this id, or null.
const CatalogueEntry* find_model(const Catalogue& catalogue, std::string_view id);

// True when a download can be verified: the size and at least one hash are
// pinned; without that a download is refused.
bool is_pinned(const CatalogueEntry& entry);

}  // namespace qv::models
