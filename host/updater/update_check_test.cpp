/*
 * Runs check_for_updates against a real HTTP server on the loopback interface, so request
 * building, address rules, signature checks and state changes are tested together. The fixture
 * gives each test its own data directory, environment, key pairs, application state and release
 * service. A test sets the service's answer, runs a check, then looks at the result, at the
 * pending release and installer path in the state, at the requests received and at the support
 * log. The order matters: settings, seeded state and the answer must be in place before the check,
 * and a loop must set them again for each case. Socket helpers stand in for hosts that must not be
 * reached or never reply.
 */
#include "host/updater/update_check.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "host/core/log.h"
#include "host/core/rfc3339.h"
#include "host/core/subprocess.h"
#include "host/shell/settings.h"
#include "host/shell/support_log.h"
#include "host/shell/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using nlohmann::json;

// Both the handler registration and url() use this path. A request to another path finds no
// handler, so its body is not recorded.
const char* check_path = "/functions/v1/check-app-update";

// A fresh Ed25519 pair for each instance. The fixture holds two: the public half of key_ is
// configured as the default key, while other_key_ supplies well-formed signatures that do not
// match it.
struct KeyPair {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    KeyPair() { crypto_sign_keypair(public_key, secret_key); }
    static std::string b64(const unsigned char* data, size_t size) {
        // The length macro counts the terminating NUL that sodium_bin2base64 writes. A 32-byte
        // public key needs 44 characters plus the NUL, so out starts with 45 and pop_back() brings
        // it to 44. Without that step the NUL would end up inside the environment value or the
        // JSON signature.
        std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
        out.pop_back();
        return out;
    }
    std::string public_b64() const { return b64(public_key, sizeof public_key); }
    // Signs the exact bytes of text. The caller must send that same string, because JSON
    // serialised again with other spacing or key order would no longer match the signature.
    std::string sign(std::string_view text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             secret_key);
        return b64(sig, sizeof sig);
    }
};

// The release service on 127.0.0.1: answers every check with whatever the
// test set, and remembers what it was sent.
class FakeReleaseService {
public:
    // The handler is registered before the server starts, and the port is bound before the thread
    // runs, so port_ is final once the constructor returns and url() can be used at once.
    explicit FakeReleaseService(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        server_->Post(check_path, [this](const httplib::Request& req, httplib::Response& res) {
            // httplib calls the handler on its own threads while the test thread sets answers and
            // reads the records, so both sides take the same mutex.
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            content_types_.push_back(req.get_header_value("Content-Type"));
            res.status = status_;
            res.set_content(answer_, "application/json");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits for the accept loop, so that a test that ends quickly cannot call stop() before
        // there is a running loop to stop, which could leave join() waiting.
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeReleaseService() {
        // listen_after_bind() returns only after the server is stopped, so joining first would
        // block forever.
        server_->stop();
        thread_.join();
    }
    // The answer stays in force for every later request until it is replaced. Status and body
    // change under one lock, so a request cannot see the new status with the old body.
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        answer_ = std::move(body);
    }
    void answer(const json& body) { answer(200, body.dump()); }
    // Returns a copy made under the lock, so a test can index it freely while the server goes on
    // recording. The list grows over the whole test and is not reset between cases.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> content_types() {
        std::lock_guard lock(mutex_);
        return content_types_;
    }
    int port() const { return port_; }
    // The scheme and host can vary while the port and path stay the same, which lets the TLS test
    // reach one server as both localhost and 127.0.0.1.
    std::string url(const char* scheme = "http", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + check_path;
    }

private:
    // Held by pointer to the base class so that an httplib::SSLServer can be passed in for the
    // HTTPS test.
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards the four fields below. port_ needs no lock because it is written once, before the
    // thread starts.
    std::mutex mutex_;
    int status_ = 200;
    // A valid answer without an offer, so a test that sets no answer still gets a successful
    // check.
    std::string answer_ = R"({"available":false})";
    std::vector<std::string> bodies_;
    std::vector<std::string> content_types_;
};

// A complete signed payload with the optional fields left out, for tests to add to or remove from.
// The checksum has the full 64 hex digits, 2 plus 62, and its leading letters allow a variant that
// differs only in case.
json signed_fields(const std::string& version) {
    return {{"version", version},
            {"channel", "stable"},
            {"installer_url", "https://cdn.example.com/releases/Quorvane-" + version + ".AppImage"},
            {"installer_sha256", "ab" + std::string(62, '0')},
            {"installer_size", 1234}};
}

// An offer of version whose signed payload holds fields, signed by key.
json offer(const std::string& version, const json& fields, const KeyPair& key, json extra = json::object()) {
    // Serialised once: the same string is both signed and sent. It travels as a JSON string inside
    // the release, not as a nested object, so its bytes survive the outer encoding.
    std::string payload = fields.dump();
    json release = {{"version", version}, {"signed_payload", payload}, {"signature", key.sign(payload)}};
    // extra changes only the unsigned part of the release, after signing. It can contradict the
    // payload, as with a false mandatory flag beside a signed true one, without spoiling the
    // signature.
    release.update(extra);
    return {{"available", true}, {"release", release}};
}

// Every test gets a new instance, so settings, logs and recorded requests do not carry over
// between tests. They do carry over between the cases of a loop inside one test.
class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() {
        EXPECT_GE(sodium_init(), 0);
        // Settings are kept below the temporary directory, so update_app_settings does not touch
        // the data of an installed application.
        env_.set("APP_DATA_DIR", (dir_ / "appdata").string());
        // Cleared so that values in the developer's own environment cannot turn the checks into
        // store-managed ones or restrict the hosts. Tests that need these variables set them in a
        // narrower scope.
        env_.set("APP_DISTRIBUTION", std::nullopt);
        env_.set("UPDATE_ALLOWED_HOSTS", std::nullopt);
        env_.set("UPDATE_PUBLIC_KEY_B64", key_.public_b64());
        // libcurl reads these variables itself, and a proxy set on the machine would receive the
        // loopback requests. Upper-case HTTP_PROXY is missing from the list because libcurl
        // ignores it.
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.set(proxy, std::nullopt);
        // support_entries() reads support.log from this same directory.
        state_.support.logger = std::make_shared<SupportLogger>(dir_ / "logs");
    }

    // An empty url means the fixture's own service, so an empty service address cannot be tested
    // through this helper.
    UpdateCheckArgs args(std::string url = "") {
        UpdateCheckArgs a;
        a.api_url = url.empty() ? service_.url() : url;
        return a;
    }

    // The ASSERT inside returns from this helper only. A failed write marks the test as failed,
    // but the calling test runs on.
    void settings(const std::function<void(AppSettings&)>& change) { ASSERT_TRUE(update_app_settings(change).ok()); }

    // Marks the state as a previous check and download left it.
    void seed_state() {
        // Both fields are filled so that a test can tell clearing from leaving alone: a value
        // missing after the check was removed by it, and after a refused check the values must
        // still be there.
        ASSERT_TRUE(state_.update.pending_release.with([](auto& v) { v = Json{{"version", "1.5.9"}}; }).ok());
        ASSERT_TRUE(state_.update.downloaded_installer_path.with([](auto& v) { v = "/tmp/old.AppImage"; }).ok());
    }
    // The lambda returns by value, so the caller gets a copy that later checks do not change.
    std::optional<Json> pending() { return state_.update.pending_release.with([](auto& v) { return v; }).value(); }
    bool has_pending() { return pending().has_value(); }
    bool has_installer_path() {
        return state_.update.downloaded_installer_path.with([](auto& v) { return v.has_value(); }).value();
    }

    // Expects one JSON object per line; a malformed line throws and fails the test. A log file
    // that does not exist yields an empty list, which is what tests without failures rely on.
    std::vector<json> support_entries() {
        std::vector<json> out;
        std::ifstream in(dir_ / "logs" / "support.log");
        for (std::string line; std::getline(in, line);)
            out.push_back(json::parse(line));
        return out;
    }

    // Declaration order matters for teardown. service_ is last and so is destroyed first, ending
    // its thread while the rest still exists, and dir_ is first so that it outlives everything
    // that uses paths inside it.
    TempDir dir_;
    ScopedEnv env_;
    KeyPair key_;
    KeyPair other_key_;
    AppState state_;
    FakeReleaseService service_;
};

TEST_F(UpdateCheckTest, OfferedReleaseIsAnsweredAndKept) {
    json fields = signed_fields("1.6.0");
    // The spaces and line break around the address must be trimmed from the answer, and the blank
    // file name set below must become null instead of an empty name.
    fields["installer_url"] = "  https://cdn.example.com/releases/q.AppImage \n";
    fields["release_notes"] = "Faster exports";
    fields["installer_file_name"] = "   ";
    std::string payload = fields.dump();
    // The outer release contradicts the payload on purpose: another installer address, a size of
    // 99 against the signed 1234, and other notes. A field taken from the wrong place shows up in
    // the comparison below.
    service_.answer(json{{"available", true},
                         {"current_version", "1.5.7"},
                         {"channel", "beta"},
                         {"release",
                          {{"version", "1.6.0"},
                           {"mandatory", true},
                           {"min_supported_version", "1.0.0"},
                           {"release_notes", "unsigned notes are not used"},
                           {"installer_url", "https://elsewhere.example/evil"},
                           {"installer_size", 99},
                           {"installer_file_name", " Quorvane.AppImage "},
                           {"signed_payload", payload},
                           {"signature", key_.sign(payload)},
                           {"unknown_key", 1}}}});
    auto a = args();
    // The request asks for beta while the payload says stable. The result's own channel is beta,
    // but the release inside it keeps the signed stable.
    a.channel = "beta";
    a.app_instance_id = "instance-1";
    auto result = check_for_updates(state_, a);
    ASSERT_TRUE(result.ok()) << result.error();

    // The unsigned mandatory flag, oldest supported version and file name
    // are not taken: only the signed payload decides them.
    Json release = {{"version", "1.6.0"},
                    {"channel", "stable"},
                    {"mandatory", false},
                    {"min_supported_version", nullptr},
                    {"release_notes", "Faster exports"},
                    {"installer_url", "https://cdn.example.com/releases/q.AppImage"},
                    {"installer_sha256", "ab" + std::string(62, '0')},
                    {"installer_size", 1234},
                    {"installer_file_name", nullptr},
                    {"artifacts", Json::array()},
                    {"signed_payload", payload},
                    {"signature", key_.sign(payload)},
                    {"public_key_id", "default"},
                    {"delivery_mode", "installer_only"},
                    {"estimated_download_bytes", 1234},
                    {"delivery_reason", "installer_only"}};
    Json expected = {
        {"available", true}, {"reason", nullptr}, {"current_version", "1.5.7"}, {"channel", "beta"}, {"release", release}};
    // Comparing the serialised text checks key order as well as values, so a new or moved field in
    // the answer must be matched here.
    EXPECT_EQ(result->dump(), expected.dump());
    ASSERT_TRUE(has_pending());
    // What is kept in the state must equal the release handed to the caller, including the derived
    // fields such as estimated_download_bytes, here the signed size of 1234.
    EXPECT_EQ(pending()->dump(), release.dump());

    ASSERT_EQ(service_.bodies().size(), 1u);
    // The body is compared as exact text, so field order counts. The running version 1.5.7, the
    // platform and the architecture are written out and must follow the build under test.
    EXPECT_EQ(service_.bodies()[0],
              R"({"current_version":"1.5.7","channel":"beta","platform":"linux","arch":"x86_64","app_instance_id":"instance-1"})");
    EXPECT_EQ(service_.content_types()[0], "application/json");
}

TEST_F(UpdateCheckTest, SignedFieldsDecideMandatoryAndTheFileName) {
    json fields = signed_fields("1.6.0");
    fields["mandatory"] = true;
    fields["min_supported_version"] = "1.2.0";
    fields["installer_file_name"] = " Quorvane-1.6.0.deb ";
    // Each unsigned value here disagrees with the signed one, except release_notes, which the
    // payload lacks. The unsigned notes are then used as a fallback, whereas signed notes win when
    // both exist, as the previous test shows.
    service_.answer(offer("1.6.0", fields, key_,
                          {{"mandatory", false}, {"min_supported_version", "0.1.0"},
                           {"installer_file_name", "evil.AppImage"}, {"release_notes", "shown as plain text"}}));
    auto result = check_for_updates(state_, args());
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& release = (*result)["release"];
    EXPECT_EQ(release["mandatory"], true);
    EXPECT_EQ(release["min_supported_version"], "1.2.0");
    EXPECT_EQ(release["installer_file_name"], "Quorvane-1.6.0.deb");
    EXPECT_EQ(release["release_notes"], "shown as plain text");
}

TEST_F(UpdateCheckTest, TheVerifiedInstallerIsForgottenWhenAnotherReleaseIsOffered) {
    struct Case {
        const char* name;
        json fields;
        bool kept;
    };
    // Identity is version plus checksum, with the checksum compared without regard to case. AB
    // followed by 62 zeros equals the first offer, while AB followed by 62 ones is a different
    // build of 1.6.0.
    json same = signed_fields("1.6.0");
    json rebuilt = same;
    rebuilt["installer_sha256"] = "AB" + std::string(62, '1');
    json same_upper = same;
    same_upper["installer_sha256"] = "AB" + std::string(62, '0');
    const Case cases[] = {
        {"the same release again", same, true},
        {"the same checksum in upper case", same_upper, true},
        {"another version", signed_fields("1.6.1"), false},
        {"the same version rebuilt", rebuilt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the same baseline in place for each case: 1.6.0 is pending before the installer
        // path is set. The path has to come after this check, since the case before may have left
        // another release pending and this check would then clear it.
        service_.answer(offer("1.6.0", same, key_));
        ASSERT_TRUE(check_for_updates(state_, args()).ok());
        ASSERT_TRUE(state_.update.downloaded_installer_path.with([](auto& v) { v = "/verified.AppImage"; }).ok());
        // The outer version is read from the case's fields, because a release whose signed and
        // outer versions differ is refused and would never reach the comparison with the pending
        // one.
        service_.answer(offer(c.fields["version"], c.fields, key_));
        auto result = check_for_updates(state_, args());
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(has_installer_path(), c.kept);
    }
}

TEST_F(UpdateCheckTest, OutcomesWithoutAnOffer) {
    // Reminder times are relative to now, so the future and past cases hold whenever the test
    // runs.
    auto in_seconds = [](int64_t s) {
        return format_rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds(s));
    };
    struct Case {
        const char* name;
        json answer;
        std::optional<std::string> skip;
        std::optional<std::string> remind;
        bool ignore_deferrals;
        std::optional<std::string> reason;  // nullopt: offered
        const char* current_version;
    };
    json fields = signed_fields("1.6.0");
    json mandatory = fields;
    mandatory["mandatory"] = true;
    // The rows also fix the order of the decisions. An offer of 1.5.7 with a bad signature is
    // answered as non_newer_version and not as a failure, so the version is compared before the
    // signature is verified. 1.5.7-rc1 ranks below 1.5.7, and v0.0.1 does not parse, so neither
    // counts as newer. A skip of 1.6.0 does not cover 1.6.0+build2, and an unreadable reminder is
    // treated as no reminder. A mandatory release passes both skip and reminder.
    const Case cases[] = {
        {"service says no", {{"available", false}, {"reason", "up_to_date"}, {"current_version", "1.5.6"},
                             {"release", {{"version", "9.9.9"}}}},
         std::nullopt, std::nullopt, false, "up_to_date", "1.5.6"},
        {"service gives no reason", {{"available", false}}, std::nullopt, std::nullopt, false, std::nullopt, "1.5.7"},
        {"same version, bad signature", offer("1.5.7", signed_fields("1.5.7"), other_key_), std::nullopt,
         std::nullopt, false, "non_newer_version", "1.5.7"},
        {"older version", offer("1.5.6", signed_fields("1.5.6"), key_, {{"current_version", "1.0.0"}}), std::nullopt,
         std::nullopt, false, "non_newer_version", "1.5.7"},
        {"pre-release of the running version", offer("1.5.7-rc1", signed_fields("1.5.7-rc1"), key_), std::nullopt,
         std::nullopt, false, "non_newer_version", "1.5.7"},
        {"signed but unreadable version", offer("v0.0.1", signed_fields("v0.0.1"), key_), std::nullopt, std::nullopt,
         false, "non_newer_version", "1.5.7"},
        {"skipped", offer("1.6.0", fields, key_), "1.6.0", std::nullopt, false, "skipped_version", "1.5.7"},
        {"skipped but mandatory", offer("1.6.0", mandatory, key_), "1.6.0", std::nullopt, false, std::nullopt,
         "1.5.7"},
        {"skipped but deferrals ignored", offer("1.6.0", fields, key_), "1.6.0", std::nullopt, true, std::nullopt,
         "1.5.7"},
        {"skip is byte-exact", offer("1.6.0+build2", signed_fields("1.6.0+build2"), key_), "1.6.0", std::nullopt,
         false, std::nullopt, "1.5.7"},
        {"remind later", offer("1.6.0", fields, key_), std::nullopt, in_seconds(60), false, "remind_later", "1.5.7"},
        {"remind later in another offset", offer("1.6.0", fields, key_), std::nullopt, "2999-01-01T00:00:00-05:00",
         false, "remind_later", "1.5.7"},
        {"reminder passed", offer("1.6.0", fields, key_), std::nullopt, in_seconds(-1), false, std::nullopt, "1.5.7"},
        {"reminder unreadable", offer("1.6.0", fields, key_), std::nullopt, "tomorrow", false, std::nullopt, "1.5.7"},
        {"reminder but mandatory", offer("1.6.0", mandatory, key_), std::nullopt, in_seconds(3600), false,
         std::nullopt, "1.5.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings persist across the loop, so both fields are written for every case, nullopt
        // included. Otherwise a skip from one row would still suppress the offers of later rows.
        settings([&](AppSettings& s) {
            s.update_skip_version = c.skip;
            s.update_remind_after = c.remind;
        });
        // Seeded again because the previous case may have cleared or replaced the state.
        seed_state();
        service_.answer(c.answer);
        auto a = args();
        a.ignore_user_deferrals = c.ignore_deferrals;
        auto result = check_for_updates(state_, a);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ((*result)["current_version"], c.current_version);
        EXPECT_EQ((*result)["channel"], "stable");
        if (c.reason) {
            EXPECT_EQ((*result)["available"], false);
            EXPECT_EQ((*result)["reason"], *c.reason);
            EXPECT_TRUE((*result)["release"].is_null());
            // A successful check that ends without an offer for one of these reasons drops the
            // earlier release and its installer, so neither can be installed later.
            EXPECT_FALSE(has_pending());
            EXPECT_FALSE(has_installer_path());
        } else {
            // A row without a reason is either an offer or the service's plain refusal, so the
            // expected availability comes from the answer itself. In the refusal row the seeded
            // pending release must be gone.
            EXPECT_EQ((*result)["available"], c.answer["available"]);
            EXPECT_TRUE((*result)["reason"].is_null());
            EXPECT_EQ(has_pending(), c.answer["available"].get<bool>());
        }
    }
    EXPECT_TRUE(support_entries().empty());  // none of these is a failure
}

TEST_F(UpdateCheckTest, StoreBuildsAndDisabledChecksSendNothing) {
    {
        // The spaces and the capital letter show that the value is trimmed and compared without
        // regard to case. The variable is set for this block only, so the checks below run as a
        // normal build.
        ScopedEnv store("APP_DISTRIBUTION", " Store ");
        seed_state();
        auto result = check_for_updates(state_, args());
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->dump(),
                  R"({"available":false,"reason":"store_managed_updates","current_version":"1.5.7","channel":"stable","release":null})");
        EXPECT_FALSE(has_pending());
        EXPECT_FALSE(has_installer_path());
    }
    // Stays in force to the end of the test, so the last check succeeds because of
    // ignore_user_deferrals and not because checks were turned on again.
    settings([](AppSettings& s) { s.update_auto_check_enabled = false; });
    seed_state();
    auto disabled = check_for_updates(state_, args());
    ASSERT_TRUE(disabled.ok()) << disabled.error();
    EXPECT_EQ((*disabled)["reason"], "auto_check_disabled");
    EXPECT_FALSE(has_pending());
    EXPECT_TRUE(has_installer_path());  // a finished download stays usable
    // Covers both checks above: neither the store build nor the disabled setting may contact the
    // service.
    EXPECT_TRUE(service_.bodies().empty());

    service_.answer(offer("1.6.0", signed_fields("1.6.0"), key_));
    auto a = args();
    a.ignore_user_deferrals = true;
    auto forced = check_for_updates(state_, a);
    ASSERT_TRUE(forced.ok()) << forced.error();
    EXPECT_EQ((*forced)["available"], true);
    // The count is exactly one, which shows that the forced check is the first to send a request.
    EXPECT_EQ(service_.bodies().size(), 1u);
}

TEST_F(UpdateCheckTest, FailuresLeaveTheStateAndWriteOneSupportEvent) {
    json fields = signed_fields("1.6.0");
    // without and with work on copies, so fields stays valid for the other rows. offer() signs the
    // changed copy, so those rows fail on content and not on the signature.
    auto without = [&](const char* key) {
        json f = fields;
        f.erase(key);
        return f;
    };
    auto with = [&](const char* key, json value) {
        json f = fields;
        f[key] = std::move(value);
        return f;
    };
    // Placed in the unsigned part of releases whose payload lacks an installer field, to show that
    // unsigned values are not used to fill that gap.
    json unsigned_installer = {{"installer_url", "https://cdn.example.com/q.AppImage"},
                               {"installer_sha256", std::string(64, 'a')}};
    // Cut off after the comma and correctly signed below, so the failure comes from parsing the
    // payload, after its signature has passed.
    std::string bad_json_payload = R"({"version":"1.6.0",)";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;  // a prefix for texts with a reader's cause
        bool exact;
    };
    // Some rows depend on exact text. A key id of rotation9 is looked up in upper case, as
    // UPDATE_PUBLIC_KEY_ROTATION9. The byte ff in the 404 body is not valid UTF-8 and appears as
    // the replacement character ef bf bd. An empty body still leaves the colon and space after the
    // status. A signed version of 1.6.0 with a trailing space differs from 1.6.0, as versions are
    // compared untrimmed.
    const Case cases[] = {
        {"bad signature", 200, offer("1.6.0", fields, other_key_).dump(), "Update signature verification failed",
         true},
        {"unknown key id", 200, offer("1.6.0", fields, key_, {{"public_key_id", "rotation9"}}).dump(),
         "Update public key 'rotation9' is not configured (expected env var UPDATE_PUBLIC_KEY_ROTATION9).", true},
        {"503 without body", 503, "", "Update check failed with status 503 Service Unavailable: ", true},
        {"404 with body", 404, "no such function \xff", "Update check failed with status 404 Not Found: no such function \xef\xbf\xbd", true},
        {"unknown status", 599, "x", "Update check failed with status 599 <unknown status code>: x", true},
        {"redirects are not followed", 302, "", "Update check failed with status 302 Found: ", true},
        {"offer without release", 200, R"({"available":true})", "Update response is missing release metadata", true},
        {"not JSON", 200, "<html>", "Invalid update response format: ", false},
        {"wrong kind", 200, R"({"available":"yes"})", "Invalid update response format: struct ApiCheckResponse", false},
        {"release of wrong kind", 200, R"({"available":true,"release":[1]})",
         "Invalid update response format: struct ApiRelease", false},
        {"release without signature", 200, R"({"available":true,"release":{"version":"1.6.0","signed_payload":"{}"}})",
         "Invalid update response format: struct ApiRelease", false},
        {"bad artifact", 200, offer("1.6.0", fields, key_, {{"artifacts", {{{"name", "a"}}}}}).dump(),
         "Invalid update response format: struct UpdateArtifact", false},
        {"signed payload not JSON", 200,
         json{{"available", true},
              {"release", {{"version", "1.6.0"}, {"signed_payload", bad_json_payload},
                           {"signature", key_.sign(bad_json_payload)}}}}
             .dump(),
         "Invalid signed payload JSON: ", false},
        {"signed payload not an object", 200, offer("1.6.0", json::array(), key_).dump(),
         "Invalid signed payload JSON: struct SignedUpdatePayload", false},
        {"signed version differs", 200, offer("1.6.0", with("version", "1.6.0 "), key_).dump(),
         "Signed payload version does not match release version", true},
        {"installer only unsigned", 200, offer("1.6.0", without("installer_url"), key_, unsigned_installer).dump(),
         "Signed release payload is missing installer_url", true},
        {"blank installer", 200, offer("1.6.0", with("installer_url", "   "), key_).dump(),
         "Signed release payload is missing installer_url", true},
        {"checksum only unsigned", 200,
         offer("1.6.0", without("installer_sha256"), key_, unsigned_installer).dump(),
         "Signed release payload is missing installer_sha256", true},
        {"installer over plain http", 200,
         offer("1.6.0", with("installer_url", "http://cdn.example.com/q.AppImage"), key_).dump(),
         "installer URL must use HTTPS (or localhost HTTP for development): http://cdn.example.com/q.AppImage", true},
    };
    // The log is not emptied between cases, so each failure must raise the total by exactly one. A
    // missing or doubled event fails at the case that caused it.
    size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed_state();
        service_.answer(c.status, c.body);
        auto result = check_for_updates(state_, args());
        ASSERT_FALSE(result.ok());
        if (c.exact)
            EXPECT_EQ(result.error(), c.expected);
        else
            EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
        // Unlike a check that ends without an offer, a failed one keeps the earlier release and
        // download, so a passing network fault or a bad answer does not discard them.
        EXPECT_TRUE(has_pending());
        EXPECT_TRUE(has_installer_path());
        auto entries = support_entries();
        ASSERT_EQ(entries.size(), ++events);
        EXPECT_EQ(entries.back()["event"], "network.update_check_failed");
        EXPECT_EQ(entries.back()["level"], "ERROR");
        EXPECT_EQ(entries.back()["code"], "NET_001");
        EXPECT_EQ(entries.back()["message"], "Failed to check for app updates.");
        EXPECT_EQ(entries.back()["context"]["channel"], "stable");
    }
}

TEST_F(UpdateCheckTest, TheServiceAddressIsCheckedBeforeAnyRequest) {
    struct Case {
        std::string url;
        std::string expected;
    };
    // Plain HTTP is accepted for localhost and IPv4 loopback but not for [::1]. An address without
    // a scheme fails earlier, in parsing, and so has another message.
    const Case cases[] = {
        {"http://updates.example.com/x",
         "update API URL must use HTTPS (or localhost HTTP for development): http://updates.example.com/x"},
        {"http://[::1]:1/x", "update API URL must use HTTPS (or localhost HTTP for development): http://[::1]:1/x"},
        {"updates.example.com", "Invalid update API URL 'updates.example.com': relative URL without a base"},
    };
    for (const auto& c : cases) {
        auto result = check_for_updates(state_, args(c.url));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected);
    }
    ScopedEnv allow("UPDATE_ALLOWED_HOSTS", "updates.example.com");
    auto refused = check_for_updates(state_, args(service_.url()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "update API URL host '127.0.0.1' is not allowlisted by UPDATE_ALLOWED_HOSTS.");
    EXPECT_TRUE(service_.bodies().empty());
    // Three cases and the host refusal make four. An address refused before any request still
    // counts as a failed check and is logged.
    EXPECT_EQ(support_entries().size(), 4u);
}

// Counts the connections made to 127.0.0.2 on a given port, accepted or
// still waiting in the backlog.
class OtherLoopbackListener {
public:
    explicit OtherLoopbackListener(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(0x7F000002);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    }
    ~OtherLoopbackListener() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Accepts whatever is queued until accept4 fails, which with an empty queue happens at once.
    // The kernel completes connections into the backlog unaided, so one made before this call is
    // still counted. The result is a running total and not the number since the last call.
    int connections() {
        while (true) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return count_;
            ::close(client);
            ++count_;
        }
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    int count_ = 0;
};

// Each address is read by our policy and then by libcurl: either it is
// refused before any connection, or libcurl reaches the 127.0.0.1 service;
// never the other loopback address that a second reading would see.
TEST_F(UpdateCheckTest, WhatIsCheckedIsWhatLibcurlConnectsTo) {
    std::string port = std::to_string(service_.port());
    OtherLoopbackListener other(service_.port());
    // Without a listening socket the count would stay at zero whatever libcurl did, and the checks
    // below would prove nothing.
    ASSERT_TRUE(other.bound());
    struct Case {
        std::string url;
        bool reaches_service;
    };
    const Case cases[] = {
        {"http://127.0.0.1\\@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1\\\\@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1:" + port + "\\@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1:" + port + "@127.0.0.2:" + port + check_path, false},
        {"http://localhost@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1%5c@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1%2f@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1\t@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1\n:" + port + "@127.0.0.2:" + port + check_path, false},
        {"http://127.0.0.1\x7f@127.0.0.2:" + port + check_path, false},
        {"http://0x7f.0.0.2:" + port + check_path, false},
        {"http://127.2:" + port + check_path, false},
        {"http://2130706434:" + port + check_path, false},
        {"http://[::ffff:127.0.0.2]:" + port + check_path, false},
        {"http://127.0.0.1:" + port + check_path + "#@127.0.0.2:" + port + "/", true},
        {"http://127.0.0.1:" + port + check_path + "?@127.0.0.2:" + port, true},
        {"http://0x7f.1:" + port + check_path, true},
        {"http://2130706433:" + port + check_path, true},
        {"http://0177.0.0.1:" + port + check_path, true},
        {"http://127.0.0.%31:" + port + check_path, true},
        {"http://127.0.0.1.:" + port + check_path, true},
        {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1:" + port + check_path, true},  // full-width digits
        {"http://LocalHost:" + port + check_path, true},
    };
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = check_for_updates(state_, args(c.url));
        if (c.reaches_service)
            EXPECT_TRUE(result.ok()) << result.error();
        if (c.reaches_service)
            ++requests;
        // The recorded bodies add up over the loop, so a refused address must leave the count
        // unchanged and an accepted one must raise it by exactly one.
        EXPECT_EQ(service_.bodies().size(), requests);
        EXPECT_EQ(other.connections(), 0);
    }
    // The same rules hold for the installer address in a signed release.
    json fields = signed_fields("1.6.0");
    // The payload is signed with the configured key, so the signature passes and the address rule
    // alone causes the refusal.
    fields["installer_url"] = "http://127.0.0.1\\@127.0.0.2:" + port + "/q.AppImage";
    service_.answer(offer("1.6.0", fields, key_));
    auto result = check_for_updates(state_, args());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid installer URL '" + fields["installer_url"].get<std::string>() +
                                  "': backslashes are not allowed");
    EXPECT_EQ(other.connections(), 0);
}

// A port that takes connections into its backlog but never answers.
class SilentPort {
public:
    // The port in addr is zero, so the system picks a free one and getsockname reads it back. The
    // kernel accepts connections for a listening socket by itself, so a client connects and then
    // waits for a reply that never comes. port_ stays 0 if any step fails, which the test checks.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(UpdateCheckTest, NetworkFailuresAreRequestFailures) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    UpdateCheckOptions quick;
    // With the default of 20 seconds this test would have to wait that long for the silent port.
    quick.timeout = std::chrono::milliseconds(300);
    auto timed_out =
        check_for_updates(state_, args("http://127.0.0.1:" + std::to_string(silent.port()) + check_path), quick);
    ASSERT_FALSE(timed_out.ok());
    EXPECT_TRUE(timed_out.error().starts_with("Update check request failed: ")) << timed_out.error();

    // A port nobody listens on: the silent one, closed.
    int closed_port;
    {
        // Closed at the end of the block, leaving a port number with no listener. silent still
        // holds its own port, so the two differ. The connection is refused at once, and the
        // default time-out costs nothing here.
        SilentPort gone;
        closed_port = gone.port();
    }
    auto refused = check_for_updates(state_, args("http://localhost:" + std::to_string(closed_port) + check_path));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Update check request failed: ")) << refused.error();
    EXPECT_EQ(support_entries().size(), 2u);
}

TEST_F(UpdateCheckTest, LegacyArtifactsAreCountedOnceAndDropped) {
    std::vector<std::string> warnings;
    std::mutex mutex;
    // The sink captures warnings and mutex by reference. It takes the lock because a log line may
    // come from a thread other than the test's.
    auto previous = log::set_sink([&](log::Level level, std::string_view, std::string_view message) {
        std::lock_guard lock(mutex);
        if (level == log::Level::Warn)
            warnings.emplace_back(message);
    });
    json artifacts = json::array();
    // Ten entries must give one warning that states the count, not ten warnings. They are added
    // outside the signed payload, and the release is still accepted with an empty artifact list.
    for (int i = 0; i < 10; ++i)
        artifacts.push_back({{"name", "part" + std::to_string(i)}, {"url", "https://cdn.example.com/p"},
                             {"sha256", std::string(64, 'c')}, {"remove_paths", {"old/a"}}});
    service_.answer(offer("1.6.0", signed_fields("1.6.0"), key_, {{"artifacts", artifacts}}));
    auto result = check_for_updates(state_, args());
    // Restored before the assertions: a failing ASSERT returns from the test, and a sink left in
    // place would then refer to destroyed local variables.
    log::set_sink(previous);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["release"]["artifacts"], Json::array());
    EXPECT_EQ(warnings, std::vector<std::string>{"[updater] ignoring 10 legacy artifact entries for installer-only "
                                                 "release 1.6.0"});
}

TEST_F(UpdateCheckTest, ARotatedKeyIsNamedInTheRelease) {
    // The id rotation2 selects UPDATE_PUBLIC_KEY_ROTATION2. The default variable still holds the
    // other public key, so the check succeeds only if the named key is the one used.
    ScopedEnv rotated("UPDATE_PUBLIC_KEY_ROTATION2", other_key_.public_b64());
    service_.answer(offer("1.6.0", signed_fields("1.6.0"), other_key_, {{"public_key_id", "rotation2"}}));
    auto result = check_for_updates(state_, args());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["release"]["public_key_id"], "rotation2");
}

// CommandCall needs a host. This one drops events and ignores exit requests, so running the
// command has no effect outside the test.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

TEST_F(UpdateCheckTest, CommandArgumentsDecodeWithDefaults) {
    NullHost host;
    struct Case {
        Json args;
        std::string expected;  // the error, or the channel answered
    };
    // A null for an optional argument counts as absent and gives the default, so channel becomes
    // stable. An empty string is a value and is kept as it is. The last two rows fail while
    // arguments are decoded, so they send nothing.
    const Case cases[] = {
        {Json{{"apiUrl", service_.url()}}, "stable"},
        {Json{{"apiUrl", service_.url()}, {"channel", nullptr}, {"ignoreUserDeferrals", nullptr}}, "stable"},
        {Json{{"apiUrl", service_.url()}, {"channel", ""}}, ""},
        {Json::object(),
         "invalid args `apiUrl` for command `check_for_updates`: command check_for_updates missing required key apiUrl"},
        {Json{{"apiUrl", service_.url()}, {"ignoreUserDeferrals", "yes"}}, "invalid args `ignoreUserDeferrals`"},
    };
    for (const auto& c : cases) {
        CommandArgs args("check_for_updates", c.args);
        CommandCall call{args, state_, host};
        auto result = check_for_updates_command(call);
        if (result.ok())
            EXPECT_EQ((*result)["channel"], c.expected) << c.args.dump();
        else
            EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    }
    // The last recorded body belongs to the third row, since the two rows after it never reach the
    // service. It shows that the empty channel is also sent unchanged.
    auto sent = json::parse(service_.bodies().back());
    EXPECT_EQ(sent["channel"], "");
    EXPECT_TRUE(sent["app_instance_id"].is_null());
}

// The same check over TLS, trusting a certificate made for this test only.
TEST_F(UpdateCheckTest, WorksOverHttpsWithTheTestCertificate) {
    fs::path cert = dir_ / "cert.pem", key = dir_ / "key.pem";
    ProcessSpec spec;
    spec.program = "/usr/bin/openssl";
    spec.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key.string(), "-out", cert.string(), "-days", "1", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"};
    auto made = run_captured(spec);
    ASSERT_TRUE(made.ok()) << made.error();
    // ok() above covers starting the program. Its exit status is checked separately, with the
    // error output shown, because the server below needs both files.
    ASSERT_TRUE(made->status.success()) << made->err;

    // A second service beside the fixture's plain HTTP one. The certificate and key must already
    // exist, as the server loads them when it is constructed.
    FakeReleaseService tls(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    tls.answer(offer("1.6.0", signed_fields("1.6.0"), key_));
    UpdateCheckOptions trusted;
    trusted.ca_file = cert;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto result = check_for_updates(state_, args(tls.url("https", host)), trusted);
        ASSERT_TRUE(result.ok()) << host << ": " << result.error();
        EXPECT_EQ((*result)["available"], true);
    }
    // Without the test's trust the same server is refused.
    auto untrusted = check_for_updates(state_, args(tls.url("https", "localhost")));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().starts_with("Update check request failed: ")) << untrusted.error();
    // Two requests for the two accepted hosts. The third check fails during the TLS handshake,
    // before any HTTP request is sent, so it leaves no body.
    EXPECT_EQ(tls.bodies().size(), 2u);
}

}  // namespace
}  // namespace qv
