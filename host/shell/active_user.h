#pragma once
// The signed-in user of this run, and the access token in the keyring.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/platform/credential_store.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

// The user of a run without an account service; matched exactly.
inline constexpr std::string_view offline_user_id = "offline-user";
inline constexpr std::string_view auth_token_account = "auth_token";

// The keyring service of the token: store builds keep their own.
std::string auth_token_service();

enum class DiagnosticLevel { Info, Warning };
using DiagnosticSink = std::function<void(DiagnosticLevel, std::string_view)>;

// What the token commands work with.
struct IdentityServices {
    std::shared_ptr<CredentialStore> store;
    // Unset: diagnostics are dropped.
    DiagnosticSink diagnostic;
};

// The token exactly as given, replacing an earlier one.
Status store_auth_token(const IdentityServices& services, std::string_view token);
// The stored token, or none.
Result<std::optional<std::string>> get_auth_token(const IdentityServices& services);
// Removes the token; no token is not an error.
Status clear_auth_token(const IdentityServices& services);

// Sets (or with none clears) the active user. The id must be "offline-user"
// or a UUID, kept in its canonical lower-case hyphenated form, and must match
// the stored token's subject when there is one.
Status set_active_user(const IdentityServices& services, UserContext& user,
                       std::optional<std::string_view> user_id);
Result<std::optional<std::string>> get_active_user(UserContext& user);

// The active user id, or "No active user. Please log in first.".
Result<std::string> require_active_user(UserContext& user);

// The "sub" text of a JSON Web Token's payload; nothing is verified.
std::optional<std::string> user_id_from_jwt(std::string_view token);

// A UUID as 32 hex digits, hyphenated 8-4-4-4-12, that in braces, or that
// after "urn:uuid:", in lower-case hyphenated form; none for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// The token, active-user and show-in-folder commands, over the Secret Service.
void register_identity_commands(CommandTable& table);
void register_identity_commands(CommandTable& table, IdentityServices services);

}  // namespace qv
