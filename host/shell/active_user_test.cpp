/*
 * Tests the token and active-user commands by calling them through a command table, mostly against
 * an in-memory keyring whose failures can be switched on. The helper that runs commands holds the
 * application state and records diagnostics, so a test can check the answer, the resulting user
 * and the log text of one call together. Tables of cases cover the UUID and token parsers and the
 * rules for accepting a user. The last fixture repeats the main path against the session's Secret
 * Service, looks up the result with a separate program, and puts the earlier secrets back
 * afterwards.
 */
#include "host/shell/active_user.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Passed to the spawned lookup program, which needs this process's session bus address to reach
// the same keyring.
extern char** environ;

namespace qv {
namespace {

// The keyring's boundary, in memory: entries by (service, account), and
// switches that make the store refuse like an unreachable keyring does.
class MemoryStore : public CredentialStore {
public:
    // Public so that tests can plant a token without the command, and inspect the exact service
    // and account a command wrote to.
    std::map<std::pair<std::string, std::string>, std::string> items;
    // When set, opening an entry fails with this text. The next switch lets the entry open and
    // fails its operations instead, which separates the two error prefixes under test.
    std::optional<std::string> refuse_entries;
    std::optional<std::string> fail_operations;

    // Opening an entry creates no item; the map changes when a secret is set or deleted.
    Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override {
        if (refuse_entries)
            return Error{*refuse_entries};
        return std::unique_ptr<CredentialEntry>(new Entry(*this, {std::string(service), std::string(account)}));
    }

private:
    // Refers back to the store, so the store must outlive it. The failure switch is read at each
    // operation, not when the entry is made.
    class Entry : public CredentialEntry {
    public:
        Entry(MemoryStore& store, std::pair<std::string, std::string> key) : store_(store), key_(std::move(key)) {}
        Status set_secret(std::string_view secret) override {
            if (store_.fail_operations)
                return Error{*store_.fail_operations};
            store_.items[key_] = std::string(secret);
            return {};
        }
        Result<std::optional<std::string>> get_secret() override {
            if (store_.fail_operations)
                return Error{*store_.fail_operations};
            auto it = store_.items.find(key_);
            // A missing secret is a successful answer of none, which callers must be able to tell
            // from a failed read.
            if (it == store_.items.end())
                return std::optional<std::string>{};
            return std::optional<std::string>(it->second);
        }
        Result<bool> delete_secret() override {
            if (store_.fail_operations)
                return Error{*store_.fail_operations};
            // Erasing by key gives 0 or 1, which becomes the answer to whether something was
            // removed.
            return store_.items.erase(key_) > 0;
        }

    private:
        MemoryStore& store_;
        std::pair<std::string, std::string> key_;
    };
};

// Fills the host slot a command call requires; both methods do nothing.
class NoHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

// Sets or clears APP_DISTRIBUTION for one scope.
class DistributionMode {
public:
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may not survive setenv.
    explicit DistributionMode(const char* value) {
        if (const char* old = std::getenv("APP_DISTRIBUTION"))
            saved_ = old;
        set(value);
    }
    // Puts the old value back, or removes the variable if it was not set before, so nested or
    // successive scopes do not leak a mode into each other.
    ~DistributionMode() { set(saved_ ? saved_->c_str() : nullptr); }
    // Null needs its own branch because setenv requires a string; an empty value would still leave
    // the variable set.
    static void set(const char* value) {
        if (value)
            setenv("APP_DISTRIBUTION", value, 1);
        else
            unsetenv("APP_DISTRIBUTION");
    }

private:
    // None means the variable was absent, as opposed to present and empty.
    std::optional<std::string> saved_;
};

// Runs the registered commands the way the dispatcher does, on this thread.
class Commands {
public:
    // The diagnostic callback captures this object, so it must stay at its address while its
    // commands can run.
    explicit Commands(std::shared_ptr<CredentialStore> store) {
        IdentityServices services{std::move(store), [this](DiagnosticLevel level, std::string_view text) {
                                      // The text is copied because the view may point at a
                                      // temporary message built for this one call.
                                      diagnostics.emplace_back(level, std::string(text));
                                  }};
        register_identity_commands(table_, std::move(services));
    }

    // An unknown name becomes an error result, so a misspelt command fails the test with its name
    // instead of dereferencing null.
    Result<Json> call(const std::string& name, Json args = Json::object()) {
        const Command* command = table_.find(name);
        if (!command)
            return Error{"no command " + name};
        // The command's name goes along with the arguments because argument errors quote it.
        CommandArgs decoded(name, std::move(args));
        CommandCall call{decoded, state, host_};
        return command->body(call);
    }

    // Reads the state directly rather than through the command, giving the tests a second view of
    // the result.
    std::optional<std::string> active() { return get_active_user(state.user).value(); }

    // Needs the level and the whole text to match, so a right message at the wrong level does not
    // count.
    bool saw(DiagnosticLevel level, std::string_view text) const {
        for (auto& [l, t] : diagnostics)
            if (l == level && t == text)
                return true;
        return false;
    }

    AppState state;
    std::vector<std::pair<DiagnosticLevel, std::string>> diagnostics;

private:
    CommandTable table_;
    NoHost host_;
};

// The inverse of the decoder under test, without padding. "ab" gives 24, 22 and then four leftover
// bits, which are shifted up by two to make 8, so the text is "YWI".
std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    // Unsigned matters for bytes above 127: a signed char would be sign-extended and its high bits
    // would overwrite those still waiting in acc.
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(acc >> bits) & 63]);
        }
    }
    // The last bits are filled up with zeros on the right, which the decoder demands of leftover
    // bits.
    if (bits > 0)
        out.push_back(alphabet[(acc << (6 - bits)) & 63]);
    return out;
}

// The payload is encoded as given, valid JSON or not, so malformed claims can be tested. Header
// and signature are constants because the parser does not read them.
std::string jwt_with_payload(std::string_view payload_json) {
    return "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + base64url(payload_json) + ".c2lnbmF0dXJl";
}

// The subject is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string jwt_for(std::string_view subject) {
    return jwt_with_payload(std::string(R"({"aud":"authenticated","sub":")") + std::string(subject) + "\"}");
}

// Both ids are already in canonical form, so tests can compare them directly with the active user.
const std::string user_a = "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41";
const std::string user_b = "a0b1c2d3-e4f5-4a6b-9c8d-7e6f5a4b3c2d";

// Several refusals come from length alone: braces around 32 digits make 34 bytes, the urn prefix
// before 32 digits makes 41, and the prefix before braces makes 47. The full-width digit takes
// three bytes, so that text is 38 bytes long like a braced one but has no braces.
TEST(CanonicalUuid, AcceptsTheFourFormsInEitherCase) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: not a UUID
    } cases[] = {
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41", "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41"},
        {"3F2B8C1E-9D4A-4E6B-8F1A-0C5D7E9B2A41", "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41"},
        {"3f2b8c1e9d4a4e6b8f1a0c5d7e9b2a41", "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41"},
        {"{3f2b8c1e-9D4A-4e6b-8f1a-0c5d7e9b2a41}", "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41"},
        {"urn:uuid:3f2b8c1e-9d4a-4e6b-8f1a-0C5D7E9B2A41", "3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"", nullptr},
        {"offline-user", nullptr},
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a4", nullptr},     // one digit short
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a411", nullptr},   // one digit long
        {"3f2b8c1e9-d4a-4e6b-8f1a-0c5d7e9b2a41", nullptr},    // hyphen moved
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a4g", nullptr},    // not hex
        {"3f2b8c1e_9d4a_4e6b_8f1a_0c5d7e9b2a41", nullptr},
        {" 3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41", nullptr},   // no trimming
        {"{3f2b8c1e9d4a4e6b8f1a0c5d7e9b2a41}", nullptr},      // braces only around the hyphenated form
        {"{3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41", nullptr},
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41}", nullptr},
        {"urn:uuid:3f2b8c1e9d4a4e6b8f1a0c5d7e9b2a41", nullptr},
        {"URN:UUID:3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41", nullptr},
        {"urn:uuid:{3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a41}", nullptr},
        {"3f2b8c1e-9d4a-4e6b-8f1a-0c5d7e9b2a4\xef\xbc\x91", nullptr},  // full-width digit
    };
    for (auto& c : cases) {
        auto got = canonical_uuid(c.text);
        // The branch is needed because a string cannot be built from the null pointer that marks a
        // refused text.
        if (c.canonical)
            EXPECT_EQ(got, std::optional<std::string>(c.canonical)) << c.text;
        else
            EXPECT_EQ(got, std::nullopt) << c.text;
    }
}

// The payload "eyJzdWIiOiJhYmMifQ" has 18 characters, so 108 bits: 13 bytes and four zero bits.
// Ending it in R leaves 0001 and is refused. Adding AAA makes 126 bits, 15 bytes and six zero
// bits, so there the count of leftover bits refuses it, not their value.
TEST(UserIdFromJwt, DecodesOnlyUnpaddedBase64urlPayloadsWithAStringSubject) {
    const std::string h = "eyJhbGciOiJIUzI1NiJ9.";
    struct Case {
        std::string token;
        std::optional<std::string> subject;
        const char* why;
    } cases[] = {
        {jwt_for("abc"), "abc", "ordinary token"},
        {h + "eyJzdWIiOiJhYmMifQ", "abc", "no signature piece"},
        {h + "eyJzdWIiOiJhYmMifQ.sig.more.pieces", "abc", "later pieces ignored"},
        {"!!not base64!!.eyJzdWIiOiJhYmMifQ.%%", "abc", "header and signature never read"},
        {h + "eyJzdWIiOiJhPj9iIiwibiI6Ij8_Pj4ifQ.s", "a>?b", "'_' is in the alphabet"},
        {h + "eyJzdWIiOiLDvz8-fiJ9.s", "\xc3\xbf?>~", "'-' is in the alphabet"},
        {h + "eyJzdWIiOiLDvz8+fiJ9.s", std::nullopt, "'+' belongs to standard base64"},
        {h + "eyJzdWIiOiJhPj9iIiwibiI6Ij8/Pj4ifQ.s", std::nullopt, "'/' belongs to standard base64"},
        {h + "eyJzdWIiOiJhYmMifQ==.s", std::nullopt, "pad characters"},
        {h + "eyJzdWIiOiJ4In0=.s", std::nullopt, "one pad character"},
        {h + "eyJzdWIiOiJhYmMifR.s", std::nullopt, "non-zero trailing bits (4 left)"},
        {h + "eyJzdWIiOiJ4In1.s", std::nullopt, "non-zero trailing bits (2 left)"},
        {h + "eyJzdWIiOiJhYmMifQAAA.s", std::nullopt, "a length no bytes can have"},
        {h + "eyJzdWIiOiJh YmMifQ.s", std::nullopt, "white space"},
        {"eyJzdWIiOiJhYmMifQ", std::nullopt, "no dot at all"},
        {h + ".s", std::nullopt, "empty payload"},
        {"", std::nullopt, "empty token"},
        {jwt_with_payload(R"({"sub":""})"), "", "empty subject is still a subject"},
        {jwt_with_payload(R"({"sub":123})"), std::nullopt, "numeric sub"},
        {jwt_with_payload(R"({"sub":null})"), std::nullopt, "null sub"},
        {jwt_with_payload(R"({"sub":["abc"]})"), std::nullopt, "array sub"},
        {jwt_with_payload(R"({"sub":{"id":"abc"}})"), std::nullopt, "object sub"},
        {jwt_with_payload(R"({"user":"abc"})"), std::nullopt, "no sub"},
        {jwt_with_payload(R"(["sub","abc"])"), std::nullopt, "payload not an object"},
        {jwt_with_payload(R"("abc")"), std::nullopt, "payload a JSON string"},
        {jwt_with_payload(R"({"sub":"abc"} trailing)"), std::nullopt, "trailing garbage"},
        {jwt_with_payload("{\"sub\":\"\xff\"}"), std::nullopt, "invalid UTF-8"},
        {jwt_with_payload(R"({"sub":"caf\u00e9"})"), "caf\xc3\xa9", "escaped characters decoded"},
    };
    // The reason and the token are printed on failure, since the encoded text alone does not tell
    // which rule broke.
    for (auto& c : cases)
        EXPECT_EQ(user_id_from_jwt(c.token), c.subject) << c.why << ": " << c.token;
}

TEST(AuthToken, StoresReadsAndClearsUnderTheFixedEntry) {
    auto store = std::make_shared<MemoryStore>();
    Commands commands(store);
    // Pins the mode whose service name is checked below, whatever the environment held. It may
    // come after the commands are registered because the service is chosen at each call.
    DistributionMode direct(nullptr);

    EXPECT_EQ(commands.call("get_auth_token").value(), Json(nullptr));
    std::string token = " not.a.jwt \n";  // kept exactly, never parsed on the way in
    EXPECT_EQ(commands.call("store_auth_token", {{"token", token}}).value(), Json(nullptr));
    EXPECT_TRUE(commands.saw(DiagnosticLevel::Info, "Auth token stored securely"));
    // One item shows that the token went to a single entry; its key is checked next.
    ASSERT_EQ(store->items.size(), 1u);
    EXPECT_EQ(store->items.begin()->first, std::make_pair(std::string("com.brevin.transcription"),
                                                          std::string("auth_token")));
    EXPECT_EQ(commands.call("get_auth_token").value(), Json(token));

    // A second store must replace the first, since both go to the same service and account.
    EXPECT_EQ(commands.call("store_auth_token", {{"token", "second"}}).value(), Json(nullptr));
    EXPECT_EQ(commands.call("get_auth_token").value(), Json("second"));

    // Clearing twice is fine; only a real removal is reported.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(commands.call("clear_auth_token").value(), Json(nullptr)) << i;
        EXPECT_EQ(commands.call("get_auth_token").value(), Json(nullptr)) << i;
    }
    // Adds one for each matching message; two clears with one removal must give 1.
    size_t cleared = 0;
    for (auto& [level, text] : commands.diagnostics)
        cleared += text == "Auth token cleared";
    EXPECT_EQ(cleared, 1u);

    // The missing key is found while the arguments are decoded, before the keyring is involved.
    auto missing = commands.call("store_auth_token", Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `token` for command `store_auth_token`: command store_auth_token missing required key token");
}

// Four commands run against both kinds of failure, one when the entry is opened and one when it is
// used. Setting a user reads the token first, so it reports the same texts as reading the token.
TEST(AuthToken, KeyringFailuresCarryTheirCause) {
    struct Case {
        const char* command;
        Json args;
        bool refuse_entry;
        const char* expected;
    } cases[] = {
        {"store_auth_token", {{"token", "t"}}, true, "Failed to create keyring entry: refused"},
        {"get_auth_token", Json::object(), true, "Failed to create keyring entry: refused"},
        {"clear_auth_token", Json::object(), true, "Failed to create keyring entry: refused"},
        {"set_active_user", {{"userId", user_a}}, true, "Failed to create keyring entry: refused"},
        {"store_auth_token", {{"token", "t"}}, false, "Failed to store token: refused"},
        {"get_auth_token", Json::object(), false, "Failed to get token: refused"},
        {"clear_auth_token", Json::object(), false, "Failed to clear token: refused"},
        {"set_active_user", {{"userId", user_a}}, false, "Failed to get token: refused"},
    };
    for (auto& c : cases) {
        auto store = std::make_shared<MemoryStore>();
        Commands commands(store);
        // A user is set while the store still works, so there is something a failing command could
        // wrongly change. The null sink drops this call's diagnostics.
        ASSERT_TRUE(set_active_user({store, nullptr}, commands.state.user, user_b).ok());
        (c.refuse_entry ? store->refuse_entries : store->fail_operations) = "refused";
        auto answer = commands.call(c.command, c.args);
        ASSERT_FALSE(answer.ok()) << c.command;
        EXPECT_EQ(answer.error(), c.expected) << c.command;
        // Holds for setting a user too, because the failed token read returns before the lock is
        // taken.
        EXPECT_EQ(commands.active(), user_b) << c.command << " must leave the active user alone";
    }
}

// The offline build must start on a machine whose keyring cannot be
// reached; a signed-in user still needs the token check.
TEST(AuthToken, OfflineUserNeedsNoReachableKeyring) {
    auto store = std::make_shared<MemoryStore>();
    Commands commands(store);
    // The entry still opens; it is reading the secret that fails, hence the prefix expected below.
    store->fail_operations = "no Secret Service";
    ASSERT_TRUE(commands.call("set_active_user", {{"userId", "offline-user"}}).ok());
    EXPECT_EQ(commands.active(), "offline-user");
    // The same unreachable store refuses an account id, because the token that might contradict it
    // could not be read.
    auto refused = commands.call("set_active_user", {{"userId", user_a}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to get token: no Secret Service");
    EXPECT_EQ(commands.active(), "offline-user");
}

TEST(AuthToken, DistributionModesKeepSeparateTokens) {
    // One set of commands serves all three scopes, so the test fails if the service name were
    // fixed at registration.
    auto store = std::make_shared<MemoryStore>();
    Commands commands(store);
    {
        DistributionMode mode("store");
        ASSERT_TRUE(commands.call("store_auth_token", {{"token", "store-token"}}).ok());
    }
    {
        DistributionMode mode(nullptr);
        // The token stored in the other mode must be invisible here, answered as null and not as
        // an error.
        EXPECT_EQ(commands.call("get_auth_token").value(), Json(nullptr));
        ASSERT_TRUE(commands.call("store_auth_token", {{"token", "direct-token"}}).ok());
        // Clearing in this mode must leave the other mode's entry alone, which the last scope
        // confirms.
        ASSERT_TRUE(commands.call("clear_auth_token").ok());
    }
    DistributionMode mode("store");
    EXPECT_EQ(commands.call("get_auth_token").value(), Json("store-token"));
    // The direct entry was erased, so the store build's entry is the one left.
    ASSERT_EQ(store->items.size(), 1u);
    EXPECT_EQ(store->items.begin()->first.first, "com.quorvane.transcription.store");
}

// Each row starts with an earlier user and optionally a stored token, then sets an id. Refused
// rows expect the earlier user to remain. A token whose subject cannot be read gives a warning and
// the id is accepted. Null clears the user even though the stored token belongs to somebody else.
TEST(ActiveUser, AcceptsUuidsAndTheOfflineUserAgainstTheStoredToken) {
    // Differs from the ids in the rows, so an unchanged user cannot be mistaken for a successful
    // set.
    const std::string earlier = "11111111-2222-4333-8444-555555555555";
    struct Case {
        const char* name;
        std::optional<std::string> stored_token;
        Json user_id;
        std::optional<std::string> error;   // none: answered null
        std::optional<std::string> active;  // after the call
        bool warns = false;
    } cases[] = {
        {"braced upper case, no token", std::nullopt, "{3F2B8C1E-9D4A-4E6B-8F1A-0C5D7E9B2A41}", std::nullopt, user_a},
        {"simple form, no token", std::nullopt, "3f2b8c1e9d4a4e6b8f1a0c5d7e9b2a41", std::nullopt, user_a},
        {"offline user, no token", std::nullopt, "offline-user", std::nullopt, "offline-user"},
        {"offline user in upper case", std::nullopt, "OFFLINE-USER", "Active user ID is not a valid UUID", earlier},
        {"not a UUID", std::nullopt, "alice", "Active user ID is not a valid UUID", earlier},
        {"empty id", std::nullopt, "", "Active user ID is not a valid UUID", earlier},
        {"matching subject", jwt_for(user_a), user_a, std::nullopt, user_a},
        {"urn form against a plain subject", jwt_for(user_a), "urn:uuid:" + user_a, std::nullopt, user_a},
        {"upper-case urn prefix", jwt_for(user_a), "URN:uuid:" + user_a, "Active user ID is not a valid UUID", earlier},
        {"upper-case id, lower-case subject", jwt_for(user_a), "3F2B8C1E-9D4A-4E6B-8F1A-0C5D7E9B2A41", std::nullopt, user_a},
        {"braced subject, plain id", jwt_for("{" + user_a + "}"), user_a, std::nullopt, user_a},
        {"other user's token", jwt_for(user_b), user_a, "Active user does not match authenticated token subject", earlier},
        {"offline user with an account token", jwt_for(user_a), "offline-user", "Active user does not match authenticated token subject", earlier},
        {"offline user with an offline token", jwt_for("offline-user"), "offline-user", std::nullopt, "offline-user"},
        {"subject not a UUID", jwt_for("alice"), user_a, "Active user does not match authenticated token subject", earlier},
        {"token without dots", "opaque-token", user_a, std::nullopt, user_a, true},
        {"padded payload", "h.eyJzdWIiOiJhYmMifQ==.s", user_a, std::nullopt, user_a, true},
        {"numeric subject", jwt_with_payload(R"({"sub":7})"), user_a, std::nullopt, user_a, true},
        {"null clears without a check", jwt_for(user_b), nullptr, std::nullopt, std::nullopt},
        {"number", std::nullopt, 5,
         "invalid args `userId` for command `set_active_user`: invalid type: integer `5`, expected a string", earlier},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<MemoryStore>();
        Commands commands(store);
        DistributionMode direct(nullptr);
        // Must come before the token is planted: with another user's token in place, this setup
        // call would itself be refused.
        ASSERT_TRUE(set_active_user({store, nullptr}, commands.state.user, earlier).ok());
        // Written straight into the map under the direct build's key, so the row does not depend
        // on the storing command.
        if (c.stored_token)
            store->items[{"com.brevin.transcription", "auth_token"}] = *c.stored_token;

        auto answer = commands.call("set_active_user", {{"userId", c.user_id}});
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer.value(), Json(nullptr));
        }
        // The state and the reading command are both checked, so an error in the command's null
        // conversion would show.
        EXPECT_EQ(commands.active(), c.active);
        EXPECT_EQ(commands.call("get_active_user").value(), c.active ? Json(*c.active) : Json(nullptr));
        // Checked for rows without a warning as well, so an unexpected one fails the test.
        EXPECT_EQ(commands.saw(DiagnosticLevel::Warning, "Unable to parse JWT subject while setting active user"),
                  c.warns);
    }
}

// No mode is pinned because the store stays empty, and both services therefore answer none.
TEST(ActiveUser, ClearingLeavesNobodySignedIn) {
    auto store = std::make_shared<MemoryStore>();
    Commands commands(store);
    ASSERT_TRUE(commands.call("set_active_user", {{"userId", user_a}}).ok());
    EXPECT_EQ(require_active_user(commands.state.user).value(), user_a);
    EXPECT_TRUE(commands.saw(DiagnosticLevel::Info, "Active user set to: Some(\"" + user_a + "\")"));

    ASSERT_TRUE(commands.call("set_active_user", {{"userId", nullptr}}).ok());
    EXPECT_TRUE(commands.saw(DiagnosticLevel::Info, "Active user set to: None"));
    // Reading the user gives none when nobody is signed in, but requiring one turns the same state
    // into an error.
    auto required = require_active_user(commands.state.user);
    ASSERT_FALSE(required.ok());
    EXPECT_EQ(required.error(), "No active user. Please log in first.");
    EXPECT_EQ(commands.call("get_active_user").value(), Json(nullptr));

    // The key itself is required; only its value may be null.
    auto missing = commands.call("set_active_user", Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `userId` for command `set_active_user`: command set_active_user missing required key userId");
}

// The store is empty and working, so the token check passes and the lock is the first thing that
// can fail. Clearing skips the token check and must meet the same error.
TEST(ActiveUser, PoisonedLockIsReportedByEveryReaderAndWriter) {
    auto store = std::make_shared<MemoryStore>();
    Commands commands(store);
    commands.state.user.active_user_id.mark_poisoned_for_test();
    const std::string expected = "Lock error: poisoned lock: another task failed inside";
    EXPECT_EQ(require_active_user(commands.state.user).error(), expected);
    EXPECT_EQ(commands.call("get_active_user").error(), expected);
    EXPECT_EQ(commands.call("set_active_user", {{"userId", user_a}}).error(), expected);
    EXPECT_EQ(commands.call("set_active_user", {{"userId", nullptr}}).error(), expected);
}

// The same commands over the real keyring daemon. They use the product's
// own entries, so whatever a developer's session holds there is put back.
class RealKeyring : public ::testing::Test {
protected:
    // Reads both modes' secrets before the test writes to either. A failed read is fatal, so the
    // test body does not run when the earlier value could not be saved.
    void SetUp() override {
        // Skipping here also skips the test body. The teardown still runs, but with nothing saved
        // its loop does not touch the unset store.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset)";
        store_ = secret_service_store(std::chrono::seconds(20));
        for (const char* service : {"com.brevin.transcription", "com.quorvane.transcription.store"}) {
            auto entry = store_->entry(service, "auth_token");
            ASSERT_TRUE(entry.ok());
            auto existing = (*entry)->get_secret();
            ASSERT_TRUE(existing.ok()) << existing.error();
            saved_.emplace_back(service, existing.value());
        }
    }
    // Runs after a failed test too. An entry that held nothing before is deleted, which removes
    // what the test wrote.
    void TearDown() override {
        for (auto& [service, secret] : saved_) {
            auto entry = store_->entry(service, "auth_token");
            // Going on to the next entry gives it a chance to be restored even if this one cannot
            // be opened.
            if (!entry.ok())
                continue;
            if (secret)
                (void)(*entry)->set_secret(*secret);
            else
                (void)(*entry)->delete_secret();
        }
    }

    // Asks the keyring from another process, so a match shows that the token left this one under
    // the expected attributes. None stands for a failed start, an abnormal end or a non-zero exit,
    // which is also how the tool reports that nothing was found.
    static std::optional<std::string> secret_tool_lookup(const std::string& service) {
        // Held in named strings because the spawn call takes pointers to mutable characters, which
        // must stay valid until it returns.
        std::string argv_text[] = {"secret-tool", "lookup", "service", service, "account", "auth_token"};
        char* argv[] = {argv_text[0].data(), argv_text[1].data(), argv_text[2].data(),
                        argv_text[3].data(), argv_text[4].data(), argv_text[5].data(), nullptr};
        int fds[2];
        if (pipe(fds) != 0)
            return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end; the read end is of no use to
        // it and is closed there.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid;
        int rc = posix_spawnp(&pid, "secret-tool", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end before reading, or the read loop would never see
        // the end of the output.
        close(fds[1]);
        std::string out;
        char buffer[1024];
        ssize_t n;
        // Reads to the end before waiting for the child: a child blocked on a full pipe would not
        // exit. The loop is skipped when the spawn failed.
        while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        // Replaced by waitpid after a successful spawn; without one there is no child to wait for.
        int status = 1;
        if (rc == 0)
            waitpid(pid, &status, 0);
        if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return out;
    }

    std::shared_ptr<CredentialStore> store_;
    // Service name and the secret found there at the start; none means there was no secret.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RealKeyring, TokenReachesTheSecretServiceAndModesStayApart) {
    Commands commands(store_);
    // The tokens belong to different users, so the subject check reveals which mode's token it
    // read.
    const std::string direct_token = jwt_for(user_a), store_token = jwt_for(user_b);
    {
        DistributionMode mode(nullptr);
        auto stored = commands.call("store_auth_token", {{"token", direct_token}});
        ASSERT_TRUE(stored.ok()) << stored.error();
        // The whole output is compared without trimming, so an added or lost byte would show.
        EXPECT_EQ(secret_tool_lookup("com.brevin.transcription"), direct_token);
    }
    {
        DistributionMode mode("store");
        EXPECT_EQ(commands.call("get_auth_token").value(), Json(nullptr));
        ASSERT_TRUE(commands.call("store_auth_token", {{"token", store_token}}).ok());
        EXPECT_EQ(secret_tool_lookup("com.quorvane.transcription.store"), store_token);
        // The subject check reads this mode's token only.
        EXPECT_EQ(commands.call("set_active_user", {{"userId", user_a}}).error(),
                  "Active user does not match authenticated token subject");
        // The id refused or accepted depends on this mode's token alone, although the direct token
        // for the other user is stored as well.
        EXPECT_TRUE(commands.call("set_active_user", {{"userId", user_b}}).ok());
    }
    {
        // Back in the direct mode, its token must have survived the other mode's write, and the
        // same user refused a moment ago is now accepted.
        DistributionMode mode(nullptr);
        EXPECT_EQ(commands.call("get_auth_token").value(), Json(direct_token));
        EXPECT_TRUE(commands.call("set_active_user", {{"userId", user_a}}).ok());
        // The second round meets an empty entry, which must also succeed against the real daemon.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(commands.call("clear_auth_token").value(), Json(nullptr)) << i;
        EXPECT_EQ(commands.call("get_auth_token").value(), Json(nullptr));
        // The outside lookup confirms that the secret itself is gone, not just hidden from this
        // process.
        EXPECT_EQ(secret_tool_lookup("com.brevin.transcription"), std::nullopt);
    }
    DistributionMode mode("store");
    // Clearing the direct token must not have reached the store build's entry.
    EXPECT_EQ(commands.call("get_auth_token").value(), Json(store_token));
}

}  // namespace
}  // namespace qv
