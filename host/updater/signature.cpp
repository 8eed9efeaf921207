/*
 * Resolves a key id to key text, decodes it to a 32-byte Ed25519 key and checks a detached
 * signature over the payload bytes. Key text comes from the environment or, for the default id,
 * from the build when the variable is unset or blank. The key is fully checked before the
 * signature is decoded, so a bad key is reported ahead of a bad signature. The first step that
 * fails ends the check with its own error text.
 */
#include "host/updater/signature.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "host/core/utf8.h"

#ifndef QV_UPDATE_PUBLIC_KEY_B64
#define QV_UPDATE_PUBLIC_KEY_B64 ""
#endif

namespace qv {

namespace {

// DER SubjectPublicKeyInfo header of an Ed25519 key (RFC 8410).
constexpr unsigned char spki_prefix[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// An unset variable and one that is not valid UTF-8 both give nullopt, so callers report both as
// not configured. A variable set to nothing gives an empty string instead.
std::optional<std::string> env_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

bool is_default_id(std::string_view id) { return ascii_lower(id) == "default"; }

// Changes just the letters a to z, so "k-1" gives UPDATE_PUBLIC_KEY_K-1 and ids that differ only
// in ASCII case share one variable.
std::string key_variable(std::string_view id) {
    std::string name = "UPDATE_PUBLIC_KEY_";
    for (char c : id)
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// Standard alphabet, "=" padding required, unused bits zero, nothing else
// inside the text (libsodium's ORIGINAL variant with no ignored characters).
Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Returns 1 when the library is already running, so calling it on each decode is fine; only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return error("cryptography library failed to start");
    // Rounded up: the 44 characters of a raw key reserve 44 / 4 * 3 + 3 = 36 bytes, and 32 are
    // kept by the resize below.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot use and still returns
    // 0. Comparing end with the end of the text is what refuses trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return error("invalid Base64 text: standard alphabet with canonical \"=\" padding expected");
    out.resize(length);
    return out;
}

Result<std::string> resolve_key_text(std::string_view key_id, std::string_view builtin_key) {
    if (is_default_id(key_id)) {
        if (auto value = env_text("UPDATE_PUBLIC_KEY_B64")) {
            std::string_view trimmed = trim_unicode_whitespace(*value);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
        std::string_view builtin = is_valid_utf8(builtin_key) ? trim_unicode_whitespace(builtin_key) : builtin_key;
        if (builtin.empty())
            return error("Update public key is not configured. Set UPDATE_PUBLIC_KEY_B64 in the runtime environment.");
        return std::string(builtin);
    }
    // Other ids never fall back to the built-in key: a missing variable is an error, not a check
    // against a different key.
    std::string name = key_variable(key_id);
    auto value = env_text(name);
    if (!value)
        return error("Update public key '" + std::string(key_id) + "' is not configured (expected env var " + name +
                     ").");
    std::string_view trimmed = trim_unicode_whitespace(*value);
    if (trimmed.empty())
        return error("Update public key env var " + name + " is empty.");
    return std::string(trimmed);
}

}  // namespace

std::string_view builtin_update_public_key() { return QV_UPDATE_PUBLIC_KEY_B64; }

Status verify_update_signature(std::string_view signed_payload, std::string_view signature,
                               std::string_view key_id) {
    return verify_update_signature_with(signed_payload, signature, key_id, builtin_update_public_key());
}

Status verify_update_signature_with(std::string_view signed_payload, std::string_view signature,
                                    std::string_view key_id, std::string_view builtin_key) {
    std::string key_text = TRY(resolve_key_text(key_id, builtin_key));
    auto key_bytes = TRY_PREFIX("Invalid update public key encoding: ", decode_base64(key_text));
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    if (key_bytes.size() == 32) {
        std::copy(key_bytes.begin(), key_bytes.end(), key);
    } else if (key_bytes.size() == 44 && std::equal(std::begin(spki_prefix), std::end(spki_prefix), key_bytes.begin())) {
        std::copy(key_bytes.begin() + 12, key_bytes.end(), key);
    } else {
        return error("Update public key must be 32 bytes (raw) or 44 bytes (SPKI DER), got " +
                     std::to_string(key_bytes.size()) + " bytes");
    }
    // Small-order and non-canonical points are refused with the rest: no
    // honest signing key has one.
    if (crypto_core_ed25519_is_valid_point(key) != 1)
        return error("Invalid update public key: not a valid Ed25519 point");
    auto signature_bytes = TRY_PREFIX("Invalid update signature encoding: ", decode_base64(signature));
    // An empty signature decodes without error to zero bytes and is refused here. The size must be
    // checked first because the verify call takes no signature length and reads 64 bytes.
    if (signature_bytes.size() != crypto_sign_BYTES)
        return error("Invalid update signature: signature error");
    if (crypto_sign_verify_detached(signature_bytes.data(),
                                    reinterpret_cast<const unsigned char*>(signed_payload.data()),
                                    signed_payload.size(), key) != 0)
        return error("Update signature verification failed");
    return {};
}

}  // namespace qv
