/*
 * Exercises downloading and cache lookup with real files in a temporary data folder. The first
 * fixture runs download_update against a local HTTP server and records the events it emits; the
 * second builds downloads by hand and needs no network. Both put a release into AppState first,
 * since the code under test takes its version and checksum from there, and afterwards check the
 * answer, the files and the stored installer path.
 */
#include "host/updater/installer_download.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "host/core/atomic_file.h"
#include "host/shell/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Keeps events in the order they were emitted. The lock lets emit() and payloads() be called from
// different threads.
class RecordingHost : public HostServices {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    // Does nothing, so code under test cannot end the test process.
    void exit_app(int) override {}
    std::vector<Json> payloads(std::string_view event) {
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (const auto& [name, payload] : events)
            if (name == event)
                out.push_back(payload);
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

// Computes the expected checksum directly with libsodium, so a fault in the program's own digest
// code would not cancel itself out.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two digits for each of the 32 bytes plus the closing zero: 65 characters.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast before the call.
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Installers on 127.0.0.1: /fixed has a Content-Length, /chunked has none.
class InstallerServer {
public:
    // The routes are registered first, then the port is bound, and only then does the thread start
    // to listen. port_ is therefore already set when url() is first called.
    explicit InstallerServer(std::string body) : body_(std::move(body)) {
        server_.Get(R"(/fixed/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        // Runs the hook before the body is handed over, so a test can change the state while the
        // client is waiting for its answer.
        server_.Get(R"(/switch/.*)", [this](const httplib::Request&, httplib::Response& res) {
            if (before_body)
                before_body();
            res.set_content(body_, "application/octet-stream");
        });
        server_.Get(R"(/chunked/.*)", [this](const httplib::Request&, httplib::Response& res) {
            // The library calls this repeatedly with the number of bytes sent so far. 50,000 bytes
            // make twelve pieces of 4,096 and one of 848; the call at offset 50,000 then ends the
            // body. Returning true keeps the response going.
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset < body_.size()) {
                    size_t n = std::min<size_t>(4096, body_.size() - offset);
                    sink.write(body_.data() + offset, n);
                } else {
                    sink.done();
                }
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The constructor returns once the server is running, so neither a request nor the
        // destructor's stop() can come before it.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~InstallerServer() {
        // stop() makes the listening call return; joining first would wait forever, and destroying
        // a thread that was not joined ends the process.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Runs while /switch/ is being answered.
    std::function<void()> before_body;

private:
    std::string body_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// The pattern runs through every byte value because 7 is odd: 0, 7, 14, up to 252 at index 36,
// then 259, which wraps to 3. Zeros and line breaks in it would expose any handling as text. The
// size spans several chunks but stays below the 512 KiB write buffer.
std::string installer_bytes() {
    std::string bytes(50000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

class InstallerDownloadTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so body_ is ready when the server copies
    // it.
    InstallerDownloadTest() : body_(installer_bytes()), server_(body_) {
        EXPECT_GE(sodium_init(), 0);
        env_.set("APP_DATA_DIR", (dir_ / "appdata").string());
        // Clears settings of the surrounding machine: a store value would make every download
        // refuse, and the allowed hosts could change which addresses pass.
        env_.set("APP_DISTRIBUTION", std::nullopt);
        env_.set("UPDATE_ALLOWED_HOSTS", std::nullopt);
        // libcurl reads these variables, and a proxy would take the requests meant for the local
        // server. The upper-case HTTP_PROXY is missing because libcurl ignores it.
        for (const char* proxy : {"http_proxy", "all_proxy", "ALL_PROXY"})
            env_.set(proxy, std::nullopt);
        // With the normal 200 ms a local download could finish before any event is due; zero
        // reports every piece.
        options_.progress_interval = std::chrono::milliseconds(0);
    }

    // By default the checksum is right while size and file name are null, so the name comes from
    // the address. Tests then change the one field they are about.
    Json release(const std::string& url, std::optional<std::string> sha = std::nullopt) {
        return Json{{"version", "1.6.0"},
                    {"installer_url", url},
                    {"installer_sha256", sha.value_or(sha256_hex(body_))},
                    {"installer_size", nullptr},
                    {"installer_file_name", nullptr}};
    }
    void set_pending(std::optional<Json> release) {
        // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(state_.update.pending_release.with([&](auto& v) { v = release; }).ok());
    }
    std::optional<fs::path> installer_path() {
        return state_.update.downloaded_installer_path.with([](auto& v) { return v; }).value();
    }

    TempDir dir_;
    ScopedEnv env_;
    std::string body_;
    InstallerServer server_;
    AppState state_;
    RecordingHost host_;
    InstallerDownloadOptions options_;
};

// The whole successful path: cleanup, file, answer, stored path, record and events.
TEST_F(InstallerDownloadTest, DownloadsVerifiesAndRecordsTheInstaller) {
    // Leftovers of another version go; an earlier attempt at this one stays.
    fs::path root = installer_download_root();
    fs::create_directories(root / "1.5.9-old");
    fs::create_directories(root / "1.6.0-earlier");
    // The checksum is given in capitals while the computed one is compared without regard to case,
    // so the download must still pass.
    Json r = release(server_.url("/fixed/releases/Quorvane.AppImage"), upper(sha256_hex(body_)));
    // An int is stored as a signed number, so this takes the signed branch of json_size.
    r["installer_size"] = 50000;
    set_pending(r);

    auto result = download_update(state_, host_, options_);
    ASSERT_TRUE(result.ok()) << result.error();
    fs::path installer = (*result)["staging_dir"].get<std::string>();
    EXPECT_EQ(installer.filename(), "Quorvane.AppImage");
    // The installer sits exactly one folder below the root.
    EXPECT_EQ(installer.parent_path().parent_path(), root);
    EXPECT_TRUE(installer.parent_path().filename().string().starts_with("1.6.0-"));
    EXPECT_EQ(read_file(installer).value_or(""), body_);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(result->dump(), Json({{"success", true}, {"version", "1.6.0"}, {"staging_dir", installer.string()},
                                    {"artifact_count", 1}})
                                  .dump());
    EXPECT_EQ(installer_path(), installer);
    EXPECT_FALSE(state_.update.download_in_progress.load());
    EXPECT_FALSE(fs::exists(root / "1.5.9-old"));
    EXPECT_TRUE(fs::exists(root / "1.6.0-earlier"));

    auto record = read_file(installer.parent_path() / "Quorvane.download.json");
    ASSERT_TRUE(record.ok());
    auto parsed = nlohmann::json::parse(*record);
    EXPECT_EQ(parsed["installer_sha256"], upper(sha256_hex(body_)));  // kept as the release gave it
    EXPECT_EQ(parsed["installer_size"], 50000);
    EXPECT_EQ(*record, parsed.dump(2));  // pretty, keys ascending

    // The first event is sent before the connection and the last after the checksum matched. How
    // many lie between depends on how the bytes arrive, so only the two ends are compared exactly.
    auto progress = host_.payloads("update-download-progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().dump(), R"({"progress":0.0,"message":"Downloading installer Quorvane.AppImage",)"
                                       R"("downloaded_bytes":0,"total_bytes":50000,"artifact":"Quorvane.AppImage"})");
    EXPECT_EQ(progress.back().dump(), R"({"progress":100.0,"message":"Installer downloaded and verified.",)"
                                      R"("downloaded_bytes":50000,"total_bytes":50000,"artifact":"Quorvane.AppImage"})");
    auto complete = host_.payloads("update-download-complete");
    ASSERT_EQ(complete.size(), 1u);
    // This event is built from a sorted object, so its keys come in ascending order, unlike those
    // of the progress events.
    EXPECT_EQ(complete[0].dump(), R"({"artifactCount":1,"installerPath":")" + installer.string() +
                                      R"(","version":"1.6.0"})");
}

// A chunked response has no Content-Length and the release gives no size, so nothing is left to
// compute a percentage from. The address ends in a slash and thus offers no file name either,
// which leads to installer.bin.
TEST_F(InstallerDownloadTest, UnknownSizeReportsNoPercentUntilTheEnd) {
    set_pending(release(server_.url("/chunked/dist/")));
    auto result = download_update(state_, host_, options_);
    ASSERT_TRUE(result.ok()) << result.error();
    fs::path installer = (*result)["staging_dir"].get<std::string>();
    EXPECT_EQ(installer.filename(), "installer.bin");
    EXPECT_TRUE(fs::exists(installer.parent_path() / "installer.download.json"));
    auto progress = host_.payloads("update-download-progress");
    ASSERT_GE(progress.size(), 3u);  // the first, at least one chunk, the last
    // Leaves out the last event, which reports the bytes received as the total and so has a
    // percentage after all.
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["progress"], 0.0);
        EXPECT_TRUE(progress[i]["total_bytes"].is_null());
    }
    EXPECT_EQ(progress.back()["progress"], 100.0);
}

// The release announces 1,000 bytes and 50,000 arrive. The announced size serves the display
// alone, so the download succeeds, and the percentage must be held at 100.
TEST_F(InstallerDownloadTest, MoreBytesThanExpectedStayAtAHundredPercent) {
    Json r = release(server_.url("/chunked/q.AppImage"));
    r["installer_size"] = 1000;
    set_pending(r);
    auto result = download_update(state_, host_, options_);
    ASSERT_TRUE(result.ok()) << result.error();
    auto progress = host_.payloads("update-download-progress");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["total_bytes"], 1000);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i]["progress"].get<double>(), 100.0) << progress[i].dump();
    // The event before the last belongs to the final piece, where 50,000 of 1,000 bytes would be
    // 5,000 percent.
    EXPECT_EQ(progress[progress.size() - 2]["progress"], 100.0);
    EXPECT_EQ(progress.back()["total_bytes"], 50000);  // the final event reports what arrived
}

// Each name must end up as a single file inside the download folder, with the record named after
// the changed name rather than the given one.
TEST_F(InstallerDownloadTest, FileNamesFromTheReleaseAreMadeSafe) {
    struct Case {
        Json file_name;
        const char* path;
        const char* installer;
        const char* record;
    };
    // Slashes and spaces become underscores, so the second name no longer climbs out of its
    // folder. A bare ".." has nothing to replace and gets the fixed name. The last case takes its
    // name from the address, where the percent sign is replaced and not decoded: a%20b.deb gives
    // a_20b.deb.
    const Case cases[] = {
        {"my setup.exe", "/fixed/x", "my_setup.exe", "my_setup.download.json"},
        {"../../evil.sh", "/fixed/x", ".._.._evil.sh", ".._.._evil.download.json"},
        {"..", "/fixed/x", "installer-1.bin", "installer-1.download.json"},
        {nullptr, "/fixed/a%20b.deb", "a_20b.deb", "a_20b.download.json"},
    };
    // Every round downloads the same version again, which works because each attempt has its own
    // folder.
    for (const auto& c : cases) {
        Json r = release(server_.url(c.path));
        r["installer_file_name"] = c.file_name;
        set_pending(r);
        auto result = download_update(state_, host_, options_);
        ASSERT_TRUE(result.ok()) << result.error();
        fs::path installer = (*result)["staging_dir"].get<std::string>();
        EXPECT_EQ(installer.filename(), c.installer);
        EXPECT_EQ(installer.parent_path().parent_path(), installer_download_root());
        EXPECT_TRUE(fs::exists(installer.parent_path() / c.record)) << c.record;
    }
}

// The hook replaces the pending release after download_update has taken its copy and before the
// body arrives. The download still succeeds and the file stays, but its path must not be stored
// for the launch.
TEST_F(InstallerDownloadTest, AnotherOfferDuringTheDownloadKeepsThePathUnset) {
    set_pending(release(server_.url("/switch/q.AppImage")));
    // This runs on the server's thread while download_update waits in libcurl. If the state were
    // held during the transfer, set_pending would block here and the test would hang.
    server_.before_body = [this] {
        Json newer = release(server_.url("/fixed/q.AppImage"));
        newer["version"] = "1.7.0";
        set_pending(newer);
    };
    auto result = download_update(state_, host_, options_);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(fs::exists((*result)["staging_dir"].get<std::string>()));
    EXPECT_EQ(installer_path(), std::nullopt);
}

// Each case must give the expected error, lower the progress flag and leave the installer path
// unset, whether it is stopped before the flag is raised, before the transfer or after it.
TEST_F(InstallerDownloadTest, RefusalsAndFailures) {
    // No route matches this path, so the server answers 404.
    std::string url404 = server_.url("/missing/q.AppImage");
    struct Case {
        const char* name;
        std::optional<Json> pending;
        bool store;
        std::string expected;
        // Set where the error ends in libcurl's own words, which differ between systems and
        // builds.
        bool prefix_only;
    };
    Json no_url = release("x");
    no_url.erase("installer_url");
    // Two spaces are a string, but blank once trimmed, so this must count as missing and not reach
    // the comparison.
    Json blank_sha = release(server_.url("/fixed/q"), "  ");
    Json older = release(server_.url("/fixed/q"));
    older["version"] = "1.5.7";
    Json sneaky = release(server_.url("/fixed/q"));
    sneaky["version"] = "9/../../outside";  // greater than 1.5.7 byte-wise, but no version
    Json prefixed = release(server_.url("/fixed/q"));
    prefixed["version"] = "v0.0.1";
    // The cases follow the order of the checks roughly: store and pending state, version, fields,
    // address, then the network and finally the checksum. The last one downloads the whole file,
    // and its checksum of 64 zeros has the right length but cannot match.
    const Case cases[] = {
        {"store build", release(server_.url("/fixed/q")), true, "Updates are managed by Microsoft Store for this build.",
         false},
        {"nothing pending", std::nullopt, false, "No pending update. Run check_for_updates first.", false},
        {"not newer", older, false, "Refusing to download non-newer update version.", false},
        {"no address", no_url, false, "Installer URL is missing from release metadata.", false},
        {"no checksum", blank_sha, false, "Installer checksum is missing from release metadata.", false},
        {"plain http elsewhere", release("http://cdn.example.com/q"), false,
         "installer URL must use HTTPS (or localhost HTTP for development): http://cdn.example.com/q", false},
        {"version with slashes", sneaky, false, "Refusing to download non-newer update version.", false},
        {"unreadable version", prefixed, false, "Refusing to download non-newer update version.", false},
        {"backslash in the address", release("http://127.0.0.1\\@127.0.0.2:9/q"), false,
         "Invalid installer URL 'http://127.0.0.1\\@127.0.0.2:9/q': backslashes are not allowed", false},
        {"404", release(url404), false,
         "Native installer download failed: Installer download failed with HTTP 404 Not Found. Manual fallback: " +
             url404,
         false},
        {"connection refused", release("http://127.0.0.1:1/q"), false,
         "Native installer download failed: Failed to download installer: ", true},
        {"checksum mismatch", release(server_.url("/fixed/q"), std::string(64, '0')), false,
         "Installer checksum mismatch. Expected " + std::string(64, '0') + ", got " + sha256_hex(body_), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round, so a store setting does not carry over into the next case.
        ScopedEnv store("APP_DISTRIBUTION", c.store ? std::optional<std::string>("store") : std::nullopt);
        set_pending(c.pending);
        auto result = download_update(state_, host_, options_);
        ASSERT_FALSE(result.ok());
        if (c.prefix_only)
            EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
        else
            EXPECT_EQ(result.error(), c.expected);
        EXPECT_FALSE(state_.update.download_in_progress.load());
        EXPECT_EQ(installer_path(), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(dir_ / "outside"));
    EXPECT_FALSE(fs::exists(dir_ / "appdata" / "outside"));
}

// The members are public because the case lambdas below reach them through a reference from
// outside the class.
class CachedDownloadTest : public ::testing::Test {
public:
    CachedDownloadTest() {
        env_.set("APP_DATA_DIR", (dir_ / "appdata").string());
        env_.set("APP_DISTRIBUTION", std::nullopt);
        // Most tests start from this offer: version 1.6.0 with the checksum of "payload".
        pend("1.6.0", "payload");
    }

    // The release this run verified: its version and the checksum of content.
    void pend(const std::string& version, const std::string& content) {
        // These two fields are enough, as check_cached_download reads nothing else from the
        // release.
        Json release = {{"version", version}, {"installer_sha256", sha256_hex(content)}};
        ASSERT_TRUE(state_.update.pending_release.with([&](auto& v) { v = release; }).ok());
    }

    // A verified download as download_update leaves it; answers the installer path.
    fs::path make_download(const std::string& folder, const std::string& version, const std::string& content,
                           const std::string& downloaded_at) {
        fs::path dir = installer_download_root() / folder;
        fs::create_directories(dir);
        fs::path installer = dir / "Quorvane.AppImage";
        EXPECT_TRUE(write_file_atomic(installer, content).ok());
        // The checksum is recorded in capitals while pend() uses small letters, so each lookup
        // that succeeds also shows that case does not matter.
        nlohmann::json record = {{"version", version},
                                 {"installer_path", installer.string()},
                                 {"installer_sha256", upper(sha256_hex(content))},
                                 {"installer_size", content.size()},
                                 {"downloaded_at", downloaded_at}};
        EXPECT_TRUE(write_file_atomic(download_record_path(installer), record.dump(2)).ok());
        return installer;
    }
    std::optional<fs::path> installer_path() {
        return state_.update.downloaded_installer_path.with([](auto& v) { return v; }).value();
    }

    TempDir dir_;
    ScopedEnv env_;
    AppState state_;
};

// Six downloads are prepared, of which four match the pending release; the one with the latest
// instant must win, whatever order the folders are listed in.
TEST_F(CachedDownloadTest, FindsTheNewestDownloadOfThePendingRelease) {
    // The download root does not exist yet, and that is a null answer rather than an error.
    auto none = check_cached_download(state_, std::nullopt);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null());

    make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00+00:00");
    make_download("1.6.0-b", "1.6.0", "payload", "2026-01-01T12:00:00+02:00");  // 10:00Z too
    // Its clock reading is the smallest of the three matching times, yet in UTC it is the latest:
    // 09:30 at one hour behind is 10:30. Comparing the texts would pick the wrong one.
    fs::path newest = make_download("1.6.0-c", "1.6.0", "payload", "2026-01-01T09:30:00-01:00");  // 10:30Z
    // The next three must lose for different reasons: this one has a later date but another
    // checksum, the 1.7.0 one has the right content under another version, and "yesterday" is not
    // a readable time, so any dated record beats it.
    make_download("1.6.0-d", "1.6.0", "another build", "2026-03-01T00:00:00+00:00");
    make_download("1.7.0-e", "1.7.0", "payload", "2026-02-01T00:00:00+00:00");
    make_download("1.6.0-f", "1.6.0", "payload", "yesterday");
    std::ofstream(installer_download_root() / "1.6.0-g.download.json") << "{}";  // a file in the root is passed over

    // Naming the pending version and naming none must lead to the same answer.
    for (std::optional<std::string> target : {std::optional<std::string>("1.6.0"), std::optional<std::string>()}) {
        auto found = check_cached_download(state_, target);
        ASSERT_TRUE(found.ok()) << found.error();
        ASSERT_FALSE(found->is_null());
        EXPECT_EQ((*found)["installer_path"], newest.string());
        std::vector<std::string> keys;
        for (auto it = found->begin(); it != found->end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, std::vector<std::string>({"version", "installer_path", "installer_sha256", "installer_size",
                                                  "downloaded_at"}));
        EXPECT_EQ(installer_path(), newest);
    }
    // Another version than the one the signature vouched for is never offered.
    auto other = check_cached_download(state_, "1.7.0");
    // A 1.7.0 download with matching content does lie on disk, so the null comes from the version
    // rule and not from an empty folder.
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other->is_null());
}

// Every case leaves a download that fails in one respect, and the lookup must answer null, not an
// error, without touching the stored path.
TEST_F(CachedDownloadTest, NothingIsOfferedThatThePendingReleaseDoesNotVouchFor) {
    struct Case {
        const char* name;
        std::function<void(CachedDownloadTest&)> arrange;
    };
    // Each entry changes the fresh state set up by the loop below. The replaced file agrees with
    // its own record, so only the checksum of the pending release gives it away.
    const std::vector<Case> cases = {
        {"no pending release",
         [](auto& t) {
             // The download itself is in order, so the missing release is the sole reason for the
             // null.
             t.make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00Z");
             ASSERT_TRUE(t.state_.update.pending_release.with([](auto& v) { v.reset(); }).ok());
         }},
        {"file replaced and its record fixed up to match",
         [](auto& t) { t.make_download("1.6.0-a", "1.6.0", "evil payload", "2026-01-01T10:00:00Z"); }},
        {"planted record of an older version",
         [](auto& t) {
             // Release, record and file all agree here, and it is refused because 1.5.0 is not
             // newer than the running application.
             t.pend("1.5.0", "old payload");
             t.make_download("1.5.0-a", "1.5.0", "old payload", "2026-01-01T10:00:00Z");
         }},
        {"record of another release",
         [](auto& t) { t.make_download("1.7.0-a", "1.7.0", "payload", "2026-01-01T10:00:00Z"); }},
        {"pending release changed since the download",
         [](auto& t) {
             // The version stays 1.6.0 and only the checksum changes, so a lookup by version alone
             // would still offer the old build.
             t.make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00Z");
             t.pend("1.6.0", "rebuilt payload");
         }},
        {"truncated",
         [](auto& t) {
             // Three bytes remain where the record says seven, which the size test catches before
             // any hashing.
             auto installer = t.make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00Z");
             ASSERT_TRUE(write_file_atomic(installer, "pay").ok());
         }},
        {"altered, same size",
         [](auto& t) {
             // Seven bytes as before, so version, recorded checksum and size all pass and only
             // hashing the file reveals the change.
             auto installer = t.make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00Z");
             ASSERT_TRUE(write_file_atomic(installer, "PAYLOAD").ok());
         }},
        {"installer missing",
         [](auto& t) { fs::remove(t.make_download("1.6.0-a", "1.6.0", "payload", "2026-01-01T10:00:00Z")); }},
        {"record naming a file outside its folder",
         [](auto& t) {
             // The file has the right content, size and checksum, so the first record fails solely
             // because the installer is not beside it. The second record also lacks a required
             // field and cannot be read at all.
             fs::path elsewhere = t.dir_ / "elsewhere.AppImage";
             ASSERT_TRUE(write_file_atomic(elsewhere, "payload").ok());
             fs::path folder = installer_download_root() / "1.6.0-d";
             fs::create_directories(folder);
             nlohmann::json record = {{"version", "1.6.0"}, {"installer_path", elsewhere.string()},
                                      {"installer_sha256", sha256_hex("payload")}, {"installer_size", 7},
                                      {"downloaded_at", "2026-01-01T10:00:00Z"}};
             ASSERT_TRUE(write_file_atomic(folder / "x.download.json", record.dump()).ok());
             record.erase("downloaded_at");
             ASSERT_TRUE(write_file_atomic(folder / "y.download.json", record.dump()).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the downloads of the previous case, which could otherwise be found by this one.
        // The release is set again for the same reason, as some cases replace or clear it.
        fs::remove_all(dir_ / "appdata");
        pend("1.6.0", "payload");
        // A marker value: if a lookup stored or cleared the path, the check at the end of the
        // round would no longer find it.
        ASSERT_TRUE(state_.update.downloaded_installer_path.with([](auto& v) { v = "/kept"; }).ok());
        c.arrange(*this);
        for (std::optional<std::string> target : {std::optional<std::string>("1.6.0"), std::optional<std::string>()}) {
            auto found = check_cached_download(state_, target);
            ASSERT_TRUE(found.ok()) << found.error();
            EXPECT_TRUE(found->is_null()) << found->dump();
        }
        EXPECT_EQ(installer_path(), fs::path("/kept"));
    }
}

}  // namespace
}  // namespace qv
