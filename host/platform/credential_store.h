#pragma once
// The system keyring behind a narrow interface: the token commands run the
// same against the Secret Service and against an in-memory store in tests.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

// One secret, identified by a service and an account text. Error texts are
// the store's own description of what failed.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // Writes the secret, replacing an earlier one.
    virtual Status set_secret(std::string_view secret) = 0;
    // The stored secret, or none when there is no entry.
    virtual Result<std::optional<std::string>> get_secret() = 0;
    // True when an entry was deleted, false when there was none.
    virtual Result<bool> delete_secret() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Checks the two texts and names the entry; the store is not contacted
    // until the entry is used.
    virtual Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                           std::string_view account) = 0;
};

// The Secret Service through libsecret, items keyed by the attributes
// "service" and "account" in the default collection. Each operation gives up
// after timeout, so a keyring that never answers cannot hold a command
// forever; the generous default leaves time to type an unlock password.
std::shared_ptr<CredentialStore> secret_service_store(
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qv
