#pragma once
// Detached Ed25519 signatures over a release's signed payload.

#include <string_view>

#include "host/core/result.h"

namespace qv {

// Checks signature (standard padded Base64 of 64 bytes) over the exact
// bytes of signed_payload with the key named by key_id: "default" (any
// ASCII case) is UPDATE_PUBLIC_KEY_B64, else the build's own key; any other
// id is UPDATE_PUBLIC_KEY_<ID>. The environment is read on every call.
Status verify_update_signature(std::string_view signed_payload, std::string_view signature,
                               std::string_view key_id);

// The same with the build's own key given (tests use their own).
Status verify_update_signature_with(std::string_view signed_payload, std::string_view signature,
                                    std::string_view key_id, std::string_view builtin_key);

// The key this build carries for "default" (empty when it carries none).
std::string_view builtin_update_public_key();

}  // namespace qv
