#pragma once
// Where model files are fetched from: the model hub by default, or the
// mirror or offline folder named by QUORVANE_MODEL_SOURCE. A source only
// changes where bytes come from, never which size and hash are expected.

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "programs/model_manager/catalogue.h"

namespace qv::models {

struct ModelSource {
    enum class Kind { Hub, Folder, Web };
    Kind kind = Kind::Hub;
    std::filesystem::path folder;  // Folder: files lie directly in it
    std::string base_url;          // Web: https base, or http on 127.0.0.1; no trailing "/"
    bool loopback = false;         // Web: the server is 127.0.0.1
};

// Reads a QUORVANE_MODEL_SOURCE value: empty = the hub; an absolute folder;
// "file://" + absolute folder; an https base; an http base only on 127.0.0.1.
Result<ModelSource> parse_model_source(std::string_view text);

// Whether the source needs no network beyond this machine: a folder or a
// mirror on 127.0.0.1. A source that does not parse is not local.
bool is_local_source(std::string_view text);

// The URL a Hub or Web source fetches the entry's file from.
std::string model_url(const ModelSource& source, const CatalogueEntry& entry);

}  // namespace qv::models
