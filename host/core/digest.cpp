/*
 * Hashes byte streams with SHA-1 or SHA-256, on the calling thread or on a worker. In the
 * background case a slab's index is what travels: from free_ to current_ while update() fills it,
 * then to full_, to the worker, and back to free_. One mutex guards these lists, and one condition
 * variable wakes whoever waits for a change. The worker hashes outside the lock, so digests_ may
 * be touched from elsewhere only after drain(), and update(), reset() and finish_hex() must not
 * overlap.
 */
#include "host/core/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace qv {

struct StreamDigest::State {
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    // Also runs when the constructor throws with ctx still null, which EVP_MD_CTX_free accepts.
    ~State() { EVP_MD_CTX_free(ctx); }
};

StreamDigest::StreamDigest(DigestKind kind) : state_(std::make_unique<State>()) {
    state_->md = kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx)
        throw std::bad_alloc();
    reset();
}

StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::reset() { EVP_DigestInit_ex(state_->ctx, state_->md, nullptr); }

void StreamDigest::update(const void* data, size_t size) {
    // An empty view may carry a null pointer, so nothing is passed on for it.
    if (size > 0)
        EVP_DigestUpdate(state_->ctx, data, size);
}

std::string StreamDigest::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0xe3 gives 14 and 3, so "e3".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    reset();
    return hex;
}

namespace {

constexpr size_t slab_bytes = 4 * 1024 * 1024;
constexpr size_t slab_count = 4;

}  // namespace

BackgroundDigest::BackgroundDigest(std::vector<DigestKind> kinds) {
    for (DigestKind kind : kinds)
        digests_.emplace_back(kind);
    for (size_t i = 0; i < slab_count; ++i) {
        slabs_.emplace_back(slab_bytes);
        filled_.push_back(0);
        free_.push_back(i);
    }
    // Started last, because work() needs the slabs and digests in place.
    worker_ = std::thread([this] { work(); });
}

BackgroundDigest::~BackgroundDigest() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The worker leaves only once full_ is empty, so queued slabs are still hashed before this
    // returns; a part-filled current_ is dropped.
    worker_.join();
}

void BackgroundDigest::update(const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    std::unique_lock lock(mutex_);
    while (size > 0) {
        if (!current_) {
            changed_.wait(lock, [&] { return !free_.empty(); });
            current_ = free_.back();
            free_.pop_back();
            filled_[*current_] = 0;
        }
        size_t slab = *current_;
        size_t n = std::min(size, slab_bytes - filled_[slab]);
        std::memcpy(slabs_[slab].data() + filled_[slab], bytes, n);
        filled_[slab] += n;
        bytes += n;
        size -= n;
        if (filled_[slab] == slab_bytes) {
            full_.push_back(slab);
            current_.reset();
            changed_.notify_all();
        }
    }
}

void BackgroundDigest::drain() {
    std::unique_lock lock(mutex_);
    if (current_) {
        full_.push_back(*current_);
        current_.reset();
        changed_.notify_all();
    }
    // full_ is already empty when the worker takes the last slab, so busy_ is what tells that its
    // hashing has ended.
    changed_.wait(lock, [&] { return full_.empty() && !busy_; });
}

void BackgroundDigest::reset() {
    drain();
    for (auto& digest : digests_)
        digest.reset();
}

std::vector<std::string> BackgroundDigest::finish_hex() {
    drain();
    std::vector<std::string> out;
    for (auto& digest : digests_)
        out.push_back(digest.finish_hex());
    return out;
}

void BackgroundDigest::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stop_ || !full_.empty(); });
        if (full_.empty())
            return;
        size_t slab = full_.front();
        full_.pop_front();
        busy_ = true;
        lock.unlock();
        // The slab is in none of the lists now, so update() cannot write to it while it is read
        // unlocked.
        for (auto& digest : digests_)
            digest.update(slabs_[slab].data(), filled_[slab]);
        lock.lock();
        busy_ = false;
        free_.push_back(slab);
        changed_.notify_all();
    }
}

Status digest_fd(int fd, StreamDigest& digest, size_t piece, long long from) {
    std::vector<unsigned char> buffer(piece);
    off_t pos = static_cast<off_t>(from);
    for (;;) {
        // pread leaves the descriptor's own position alone, and a short read is fine because pos
        // moves by what came.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error{std::strerror(errno)};
        if (n == 0)
            return {};
        digest.update(buffer.data(), static_cast<size_t>(n));
        pos += n;
    }
}

}  // namespace qv
