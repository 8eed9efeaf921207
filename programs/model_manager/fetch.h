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

// Gets each piece right after it was written at offset pos of the partial
// file, so the checksum can be taken while the bytes arrive.
using OnWrite = std::function<void(std::uint64_t pos, const char* data, std::size_t size)>;

// Appends to the partial file open as fd (read-write) from its current size,
// or rewrites it from the start when the source cannot continue there.
FetchOutcome fetch_into(const FetchRequest& request, int fd, const OnWrite& on_write);

}  // namespace qv::models
