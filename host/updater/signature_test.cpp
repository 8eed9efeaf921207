/*
 * Exercises signature checking with freshly generated key pairs, comparing the exact error text or
 * its fixed beginning. The fixture clears the two key variables it names and supplies a signer and
 * an unrelated second key. Each test then sets up the environment, signs the shared payload and
 * passes the result through the fixture's verify helper. Together the tests cover where a key
 * comes from, which key encodings are accepted, and which changes to payload or signature are
 * refused.
 */
#include "host/updater/signature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "host/shell/testing.h"

namespace qv {
namespace {

using testing::ScopedEnv;

using Bytes = std::vector<unsigned char>;

std::string b64(const Bytes& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
    // The macro counts the terminating NUL that sodium_bin2base64 writes, so the buffer starts one
    // byte longer than the text returned.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct KeyPair {
    Bytes public_key = Bytes(crypto_sign_PUBLICKEYBYTES);
    Bytes secret_key = Bytes(crypto_sign_SECRETKEYBYTES);
    KeyPair() { crypto_sign_keypair(public_key.data(), secret_key.data()); }

    std::string raw_b64() const { return b64(public_key); }
    // Wraps the raw key in its 12-byte header, giving the 44-byte form. The header is spelled out
    // here rather than shared with the code under test, so a wrong byte in either copy makes the
    // SPKI cases fail.
    std::string spki_b64() const {
        Bytes der = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
        der.insert(der.end(), public_key.begin(), public_key.end());
        return b64(der);
    }
    Bytes sign_bytes(std::string_view payload) const {
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), secret_key.data());
        return sig;
    }
    std::string sign(std::string_view payload) const { return b64(sign_bytes(payload)); }
};

// The same text with one of the unused bits before the "=" set.
std::string non_canonical(std::string text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The text must contain "=". A 32-byte key has one unused pair of bits before it and a 64-byte
    // signature has four unused bits.
    size_t at = text.find('=') - 1;
    // Canonical text has zeros in the unused bits, so the index here is even and the OR always
    // changes the character: "A" (0) becomes "B" (1), for example. A lenient decoder would still
    // produce the same bytes.
    text[at] = alphabet[alphabet.find(text[at]) | 1];
    return text;
}

const std::string payload = R"({"version":"1.6.0","installer_url":"https://cdn.example.com/q.AppImage"})";

class SignatureTest : public ::testing::Test {
protected:
    SignatureTest() {
        EXPECT_GE(sodium_init(), 0);
        // Keys already set on the machine running the tests would otherwise replace the built-in
        // key or make a "not configured" case succeed.
        env_.set("UPDATE_PUBLIC_KEY_B64", std::nullopt);
        env_.set("UPDATE_PUBLIC_KEY_ROTATION2", std::nullopt);
    }
    Status verify(std::string_view text, std::string_view sig, std::string_view id, std::string_view builtin = "") {
        // Takes the built-in key as an argument, so results do not depend on which key this build
        // carries.
        return verify_update_signature_with(text, sig, id, builtin);
    }
    // Turns success into a string as well, so one table column can hold either outcome.
    static std::string text_of(const Status& s) { return s.ok() ? "<verified>" : s.error(); }

    ScopedEnv env_;
    KeyPair signer_;
    KeyPair other_;
};

TEST_F(SignatureTest, DefaultKeyComesFromTheEnvironmentElseTheBuild) {
    std::string sig = signer_.sign(payload);
    // Built-in only, with the variable unset or blank.
    EXPECT_TRUE(verify(payload, sig, "default", signer_.raw_b64()).ok());
    // A variable holding only whitespace counts as unset for the default id. The built-in key in
    // the next check is in SPKI form with whitespace around it, which covers trimming and the
    // longer encoding together.
    env_.set("UPDATE_PUBLIC_KEY_B64", " \n\t");
    EXPECT_TRUE(verify(payload, sig, "default", " " + signer_.spki_b64() + "\n").ok());
    // The variable replaces the built-in key, for every case of "default".
    env_.set("UPDATE_PUBLIC_KEY_B64", "\n " + signer_.raw_b64() + " \r\n");
    for (const char* id : {"default", "DEFAULT", "Default"})
        EXPECT_TRUE(verify(payload, sig, id, other_.raw_b64()).ok()) << id;
    // The built-in key would verify this signature, so the failure shows that there is no second
    // attempt with it once the variable holds a key.
    env_.set("UPDATE_PUBLIC_KEY_B64", other_.raw_b64());
    EXPECT_EQ(text_of(verify(payload, sig, "default", signer_.raw_b64())), "Update signature verification failed");
    // The build's own setting is what the one-argument form uses.
    env_.set("UPDATE_PUBLIC_KEY_B64", signer_.raw_b64());
    EXPECT_TRUE(verify_update_signature(payload, sig, "default").ok());
    env_.set("UPDATE_PUBLIC_KEY_B64", std::nullopt);
    // A build that carries its own key would reach verification and give a different error, so
    // this check runs only when there is none.
    if (builtin_update_public_key().empty())
        EXPECT_EQ(text_of(verify_update_signature(payload, sig, "default")),
                  "Update public key is not configured. Set UPDATE_PUBLIC_KEY_B64 in the runtime environment.");
    EXPECT_EQ(text_of(verify(payload, sig, "default", "  ")),
              "Update public key is not configured. Set UPDATE_PUBLIC_KEY_B64 in the runtime environment.");
}

TEST_F(SignatureTest, OtherKeyIdsNameTheirOwnVariable) {
    std::string sig = signer_.sign(payload);
    env_.set("UPDATE_PUBLIC_KEY_B64", signer_.raw_b64());  // plays no part below
    struct Case {
        std::string id;
        const char* variable;
        // nullopt leaves the variable unset, while blanks leave it set but empty; the two give
        // different messages.
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {"rotation2", "UPDATE_PUBLIC_KEY_ROTATION2", std::nullopt,
         "Update public key 'rotation2' is not configured (expected env var UPDATE_PUBLIC_KEY_ROTATION2)."},
        {"rotation2", "UPDATE_PUBLIC_KEY_ROTATION2", "   ",
         "Update public key env var UPDATE_PUBLIC_KEY_ROTATION2 is empty."},
        {"rotation2", "UPDATE_PUBLIC_KEY_ROTATION2", signer_.spki_b64(), "<verified>"},
        {"rotation2", "UPDATE_PUBLIC_KEY_ROTATION2", other_.raw_b64(), "Update signature verification failed"},
        {"k-1", "UPDATE_PUBLIC_KEY_K-1", signer_.raw_b64(), "<verified>"},
        {"k-1", "UPDATE_PUBLIC_KEY_K-1", std::nullopt,
         "Update public key 'k-1' is not configured (expected env var UPDATE_PUBLIC_KEY_K-1)."},
        {"", "UPDATE_PUBLIC_KEY_", std::nullopt,
         "Update public key '' is not configured (expected env var UPDATE_PUBLIC_KEY_)."},
        {"defaults", "UPDATE_PUBLIC_KEY_DEFAULTS", std::nullopt,
         "Update public key 'defaults' is not configured (expected env var UPDATE_PUBLIC_KEY_DEFAULTS)."},
    };
    // The signer's key is passed as the built-in key and is also in UPDATE_PUBLIC_KEY_B64. Either
    // would verify the signature, so each expected failure shows that a named id uses neither.
    for (const auto& c : cases) {
        ScopedEnv var(c.variable, c.value);
        EXPECT_EQ(text_of(verify(payload, sig, c.id, signer_.raw_b64())), c.expected) << c.id;
    }
}

TEST_F(SignatureTest, KeyFormsAreCheckedBeforeTheSignature) {
    std::string sig = signer_.sign(payload);
    // Has the right total length of 44 bytes but differs from the accepted header in its ninth
    // byte, so the header comparison has to refuse it, not the length.
    Bytes wrong_prefix = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x71, 0x03, 0x21, 0x00};
    wrong_prefix.insert(wrong_prefix.end(), signer_.public_key.begin(), signer_.public_key.end());
    std::string raw = signer_.raw_b64();
    struct Case {
        std::string key;
        std::string signature;
        std::string expected_prefix;
    };
    // Some rows pair a bad key with a signature that is not Base64 either. They expect the key's
    // error, which fixes the order of the checks.
    const Case cases[] = {
        {b64(wrong_prefix), sig, "Update public key must be 32 bytes (raw) or 44 bytes (SPKI DER), got 44 bytes"},
        {b64(Bytes(31, 7)), sig, "Update public key must be 32 bytes (raw) or 44 bytes (SPKI DER), got 31 bytes"},
        {b64(Bytes(33, 7)), "!!", "Update public key must be 32 bytes (raw) or 44 bytes (SPKI DER), got 33 bytes"},
        {b64(signer_.public_key, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), sig,
         "Invalid update public key encoding: "},
        {"-" + raw.substr(1), sig, "Invalid update public key encoding: "},  // URL-safe alphabet
        {"_" + raw.substr(1), sig, "Invalid update public key encoding: "},
        {raw.substr(0, 20) + " " + raw.substr(20), sig, "Invalid update public key encoding: "},
        // The last character's unused bits set: not canonical.
        {non_canonical(raw), sig, "Invalid update public key encoding: "},
        {b64(Bytes(32, 0)), "not base64", "Invalid update public key: "},  // small-order point
        {b64(Bytes(32, 0xFF)), sig, "Invalid update public key: "},
    };
    for (const auto& c : cases) {
        env_.set("UPDATE_PUBLIC_KEY_B64", c.key);
        std::string text = text_of(verify(payload, c.signature, "default"));
        // Only the beginning is compared, because the decoder's or point check's own wording
        // follows the prefix in several rows.
        EXPECT_TRUE(text.starts_with(c.expected_prefix)) << c.key << ": " << text;
    }
}

TEST_F(SignatureTest, SignatureMustCoverTheExactBytes) {
    env_.set("UPDATE_PUBLIC_KEY_B64", signer_.raw_b64());
    Bytes good = signer_.sign_bytes(payload);
    Bytes flipped = good;
    flipped[10] ^= 1;
    Bytes short_sig(good.begin(), good.end() - 1);
    Bytes long_sig = good;
    // The first 64 bytes are still a valid signature, so only the length check can refuse this
    // one.
    long_sig.push_back(0);
    struct Case {
        std::string payload;
        std::string signature;
        std::string expected;
    };
    // Wrong lengths, including the empty text with its zero bytes, fail before verification with
    // "signature error". Signatures of 64 bytes that do not match, even an all-zero one, get as
    // far as the verification itself.
    const Case cases[] = {
        {payload, b64(good), "<verified>"},
        {payload + " ", b64(good), "Update signature verification failed"},
        {" " + payload, b64(good), "Update signature verification failed"},
        {payload, b64(flipped), "Update signature verification failed"},
        {payload, other_.sign(payload), "Update signature verification failed"},
        {payload, b64(Bytes(64, 0)), "Update signature verification failed"},
        {payload, b64(short_sig), "Invalid update signature: signature error"},
        {payload, b64(long_sig), "Invalid update signature: signature error"},
        {payload, "", "Invalid update signature: signature error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(verify(c.payload, c.signature, "default")), c.expected) << c.signature;

    // Signature text is not trimmed, unlike key text, so a newline or space around an otherwise
    // good signature is an encoding error. The other forms lack padding, use the URL-safe alphabet
    // or have unused bits set.
    for (std::string bad : {b64(good) + "\n", " " + b64(good), b64(good, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                            "-" + b64(good).substr(1), non_canonical(b64(good))}) {
        std::string text = text_of(verify(payload, bad, "default"));
        EXPECT_TRUE(text.starts_with("Invalid update signature encoding: ")) << bad << ": " << text;
    }
}

}  // namespace
}  // namespace qv
