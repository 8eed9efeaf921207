#pragma once
// Fetches one model file into a partial file, continuing where the partial
// file ends: from a folder, or over https (http only on 127.0.0.1) with
// TLS verified and redirects followed only to https.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qv::models {

struct FetchRequest {
    std::string url;                   // set for the hub and web mirrors
    std::filesystem::path local_file;  // set for a folder source
    std::uint64_t limit = 0;           // the expected size: more bytes are refused
    std::string ca_file;               // tests only: the CA to trust instead of the system's
};

struct FetchOutcome {
    enum class Kind { Done, Retry, Fail };
    Kind kind = Kind::Done;
    std::string error;
    bool discard = false;  // what was written cannot be the right file
};

// Appends to the partial file open as fd (read-write) from its current size,
// or rewrites it from the start when the source cannot continue there.
// on_bytes gets the partial file's size after each write.
FetchOutcome fetch_into(const FetchRequest& request, int fd, const std::function<void(std::uint64_t)>& on_bytes);

}  // namespace qv::models
