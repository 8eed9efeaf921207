#pragma once
// Streaming SHA-1 and SHA-256 through OpenSSL's EVP interface, which uses
// the processor's SHA instructions where it has them.

#include <memory>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

enum class DigestKind { Sha1, Sha256 };

class StreamDigest {
public:
    explicit StreamDigest(DigestKind kind);
    ~StreamDigest();
    StreamDigest(StreamDigest&&) noexcept;
    StreamDigest& operator=(StreamDigest&&) noexcept;

    // Starts over, as if nothing had been fed.
    void reset();
    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything fed since the last reset, as lower-case hex.
    // The object is reset afterwards.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the open file from offset `from` to its end into digest, in pieces
// of `piece` bytes. The error is the system's description of the failure.
Status digest_fd(int fd, StreamDigest& digest, size_t piece = 1 << 20, long long from = 0);

}  // namespace qv
