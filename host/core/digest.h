#pragma once
// Streaming SHA-1 and SHA-256 through OpenSSL's EVP interface, which uses
// the processor's SHA instructions where it has them.

#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Takes one or more digests on a thread of its own, so the thread that
// receives and writes a download never waits for hashing: update() copies
// the bytes into one of a few fixed slabs and returns at once (it waits only
// when every slab is still being hashed). Bytes are hashed in the order
// given.
class BackgroundDigest {
public:
    explicit BackgroundDigest(std::vector<DigestKind> kinds);
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    void update(const void* data, size_t size);
    // Starts over, as if nothing had been fed.
    void reset();
    // The digests of everything fed since the last reset, lower-case hex, in
    // the order of the kinds given. Resets afterwards.
    std::vector<std::string> finish_hex();

private:
    void drain();
    void work();

    std::vector<StreamDigest> digests_;
    std::vector<std::vector<unsigned char>> slabs_;
    std::vector<size_t> filled_;
    std::vector<size_t> free_;
    std::deque<size_t> full_;
    std::optional<size_t> current_;
    bool busy_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

// Reads the open file from offset `from` to its end into digest, in pieces
// of `piece` bytes. The error is the system's description of the failure.
Status digest_fd(int fd, StreamDigest& digest, size_t piece = 1 << 20, long long from = 0);

}  // namespace qv
