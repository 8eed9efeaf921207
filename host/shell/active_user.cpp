/*
 * Keeps an access token in the keyring and the active user's id in shared state, and offers both
 * as commands. Setting a user brings the id into one form, reads the stored token, compares the
 * token's subject with the id, and swaps the value under the lock last, so a refused id leaves the
 * earlier user in place. The token functions open their keyring entry on each call through one
 * helper, and put a fixed prefix before the cause of a failure. The subject is decoded from the
 * token's payload alone, without reading its header or signature.
 */
#include "host/shell/active_user.h"

#include "host/core/log.h"
#include "host/core/percent.h"

#include <array>
#include <cstdint>

#include "host/shell/show_in_folder.h"
#include "host/shell/system_info.h"

namespace qv {

namespace {

void diagnose(const IdentityServices& services, DiagnosticLevel level, std::string_view message) {
    if (services.diagnostic)
        services.diagnostic(level, message);
}

// Storing, reading and clearing share this step, so a keyring that cannot open an entry gives the
// same error prefix for all three, distinct from the prefix of a failed operation.
Result<std::unique_ptr<CredentialEntry>> token_entry(const IdentityServices& services) {
    // Built anew every time: the distribution mode decides the service.
    return TRY_PREFIX("Failed to create keyring entry: ",
                      services.store->entry(auth_token_service(), auth_token_account));
}

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// Unpadded base64url; pad characters and non-zero leftover bits are invalid.
std::optional<std::string> decode_base64url(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = base64url_value(c);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            // Dropping the bits already written keeps acc small and leaves just the unused ones
            // for the zero test at the end.
            acc &= (1u << bits) - 1;
        }
    }
    // Six leftover bits: one character too many to form a byte.
    if (bits >= 6 || acc != 0)
        return std::nullopt;
    return out;
}

// How the diagnostic shows an optional id: Some("…") or None.
std::string debug_form(const std::optional<std::string>& id) {
    if (!id)
        return "None";
    std::string out = "Some(\"";
    // Quotes and backslashes are escaped so the id's end stays recognisable in the log line: a"b
    // shows as Some("a\"b").
    for (char c : *id) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

// Commands without a result of their own answer JSON null on success; an error passes through
// unchanged.
Result<Json> null_answer(Status status) {
    if (!status.ok())
        return std::move(status).take_error();
    return Json(nullptr);
}

}  // namespace

std::string auth_token_service() {
    return is_store_distribution() ? "com.quorvane.transcription.store" : "com.brevin.transcription";
}

Status store_auth_token(const IdentityServices& services, std::string_view token) {
    auto entry = TRY(token_entry(services));
    TRY_PREFIX("Failed to store token: ", entry->set_secret(token));
    diagnose(services, DiagnosticLevel::Info, "Auth token stored securely");
    return {};
}

Result<std::optional<std::string>> get_auth_token(const IdentityServices& services) {
    auto entry = TRY(token_entry(services));
    return TRY_PREFIX("Failed to get token: ", entry->get_secret());
}

Status clear_auth_token(const IdentityServices& services) {
    auto entry = TRY(token_entry(services));
    bool removed = TRY_PREFIX("Failed to clear token: ", entry->delete_secret());
    // Deleting reports whether an entry was there, so clearing an absent token succeeds without a
    // log line.
    if (removed)
        diagnose(services, DiagnosticLevel::Info, "Auth token cleared");
    return {};
}

Status set_active_user(const IdentityServices& services, UserContext& user,
                       std::optional<std::string_view> user_id) {
    // Stays empty when no id is given, which clears the user without touching the keyring or
    // comparing a token.
    std::optional<std::string> next;
    if (user_id) {
        if (*user_id == offline_user_id) {
            next = std::string(offline_user_id);
        } else {
            // One form per user, so one user never gets two library folders.
            next = canonical_uuid(*user_id);
            if (!next)
                return Error{"Active user ID is not a valid UUID"};
        }
        // Read before the lock is taken; the lock only guards the copy.
        auto read = get_auth_token(services);
        std::optional<std::string> token;
        if (read.ok()) {
            token = std::move(read).value();
        } else if (*next == offline_user_id) {
            // Without a reachable keyring there is no token that could
            // contradict the local user, and refusing would leave the
            // offline build unusable.
            diagnose(services, DiagnosticLevel::Warning,
                     "Keyring unavailable while setting the offline user: " + read.error());
        } else {
            return std::move(read).take_error();
        }
        if (token) {
            // The subject is normalised like the id before comparing, so a braced or upper-case
            // subject still matches. One that is no UUID is compared as it stands: "offline-user"
            // equals the offline id, while "alice" can equal no accepted id.
            auto subject = user_id_from_jwt(*token);
            if (!subject) {
                diagnose(services, DiagnosticLevel::Warning,
                         "Unable to parse JWT subject while setting active user");
            } else if (canonical_uuid(*subject).value_or(*subject) != *next) {
                return Error{"Active user does not match authenticated token subject"};
            }
        }
    }
    // Carried out of the locked block because the callback runs after the guard is gone.
    bool changed = false;
    {
        // A lock that reports an error returns here, before the value is touched and before the
        // callback.
        auto guard = TRY_PREFIX("Lock error: ", user.active_user_id.lock());
        changed = *guard != next;
        *guard = next;
    }
    // Called with the lock released, so a callback that reads the active user does not wait on
    // this call. Setting the same user again does not call it.
    if (changed && user.on_change)
        user.on_change(next);
    diagnose(services, DiagnosticLevel::Info, "Active user set to: " + debug_form(next));
    return {};
}

// The value is copied while the guard is held, so the caller's result is unaffected by a later
// change.
Result<std::optional<std::string>> get_active_user(UserContext& user) {
    auto guard = TRY_PREFIX("Lock error: ", user.active_user_id.lock());
    return *guard;
}

Result<std::string> require_active_user(UserContext& user) {
    auto guard = TRY_PREFIX("Lock error: ", user.active_user_id.lock());
    if (!*guard)
        return Error{"No active user. Please log in first."};
    return **guard;
}

std::optional<std::string> user_id_from_jwt(std::string_view token) {
    auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos)
        return std::nullopt;
    std::string_view payload = token.substr(first_dot + 1);
    // Without a second dot, find gives npos and substr keeps the rest, so a token lacking a
    // signature piece still yields its payload.
    payload = payload.substr(0, payload.find('.'));
    auto bytes = decode_base64url(payload);
    if (!bytes)
        return std::nullopt;
    // With exceptions off, bad JSON, including the empty text of an empty payload, comes back as a
    // discarded value, which is not an object and so ends as none.
    auto claims = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!claims.is_object())
        return std::nullopt;
    auto sub = claims.find("sub");
    if (sub == claims.end() || !sub->is_string())
        return std::nullopt;
    return sub->get<std::string>();
}

// Wrappers are recognised by total length: 9 + 36 = 45 for the urn prefix, 1 + 36 + 1 = 38 for
// braces. One wrapper at most is removed, so a braced UUID after the prefix (47 bytes) fails the
// length test below.
std::optional<std::string> canonical_uuid(std::string_view text) {
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:")
        text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);

    static constexpr std::array<size_t, 4> hyphens = {8, 13, 18, 23};
    std::string digits;
    // Both accepted lengths leave exactly 32 characters in digits: 36 less four hyphens, or 32 as
    // given. The loop that writes the result relies on this.
    if (text.size() == 36) {
        for (size_t i = 0; i < text.size(); ++i) {
            bool hyphen_place = i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3];
            if (hyphen_place) {
                if (text[i] != '-')
                    return std::nullopt;
            } else {
                digits.push_back(text[i]);
            }
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < digits.size(); ++i) {
        int v = hex_digit_value(digits[i]);
        if (v < 0)
            return std::nullopt;
        // These count digits, not text positions: 8, 12, 16 and 20 digits written put the hyphens
        // at text positions 8, 13, 18 and 23.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out.push_back('-');
        out.push_back(hex[v]);
    }
    return out;
}

void register_identity_commands(CommandTable& table) {
    register_identity_commands(table, IdentityServices{secret_service_store(), [](DiagnosticLevel level, std::string_view message) {
                                                           if (level == DiagnosticLevel::Warning)
                                                               log::warn("{}", message);
                                                           else
                                                               log::info("{}", message);
                                                       }});
}

void register_identity_commands(CommandTable& table, IdentityServices services) {
    // The command closures share one copy of the services, which lives as long as one of them
    // does.
    auto shared = std::make_shared<const IdentityServices>(std::move(services));

    table.add("store_auth_token", [shared](CommandCall& call) -> Result<Json> {
        auto token = TRY(call.args.required<std::string>("token"));
        return null_answer(store_auth_token(*shared, token));
    });
    table.add("get_auth_token", [shared](CommandCall&) -> Result<Json> {
        return text_or_null(TRY(get_auth_token(*shared)));
    });
    table.add("clear_auth_token", [shared](CommandCall&) -> Result<Json> {
        return null_answer(clear_auth_token(*shared));
    });
    table.add("set_active_user", [shared](CommandCall& call) -> Result<Json> {
        // The key is required; its value may be null.
        auto raw = TRY(call.args.required<Json>("userId"));
        std::optional<std::string> user_id;
        if (!raw.is_null()) {
            // Decoded separately from the key lookup so null can be let through first; a wrong
            // type, such as the number 5, is reported under the key's name.
            auto text = decode_json_value<std::string>(raw);
            if (!text.ok())
                return call.args.invalid("userId", text.error());
            user_id = std::move(text).value();
        }
        // The callee gets a view into user_id, which outlives the call.
        return null_answer(set_active_user(*shared, call.state.user, user_id));
    });
    table.add("get_active_user", [](CommandCall& call) -> Result<Json> {
        return text_or_null(TRY(get_active_user(call.state.user)));
    });
    table.add("show_in_folder", [](CommandCall& call) -> Result<Json> {
        auto path = TRY(call.args.required<std::string>("path"));
        return null_answer(show_in_folder(path));
    });
}

}  // namespace qv
