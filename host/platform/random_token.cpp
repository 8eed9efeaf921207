/*
 * Turns random bytes from libsodium into a hex string.
 */
#include "host/platform/random_token.h"

#include <sodium.h>
#include <vector>

namespace qv::platform {

std::string random_hex(size_t bytes) {
    if (sodium_init() < 0)
        return {};
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a terminating zero: 2 bytes need 5 characters, 4 after pop_back.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

}  // namespace qv::platform
