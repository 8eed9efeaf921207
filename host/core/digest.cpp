#include "host/core/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace qv {

struct StreamDigest::State {
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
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
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    reset();
    return hex;
}

Status digest_fd(int fd, StreamDigest& digest, size_t piece, long long from) {
    std::vector<unsigned char> buffer(piece);
    off_t pos = static_cast<off_t>(from);
    for (;;) {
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
