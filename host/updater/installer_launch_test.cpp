/*
 * Runs the launch step against real files in a temporary folder and real child processes, with
 * just the host's exit request recorded instead of carried out. LaunchSetup provides the state,
 * environment and placed installer; the refusal cases then spoil that arrangement and compare the
 * exact error text. The installers that may run are shell scripts that write down their arguments,
 * so a start is proved by a file appearing and a refusal by an empty exit list. The
 * cached-download cases go through check_cached_download first, so that its answer and the launch
 * are checked as one path.
 */
#include "host/updater/installer_launch.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "host/shell/app_state.h"
#include "host/shell/testing.h"
#include "host/updater/installer_download.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Stores the requested exit codes, so the test process survives a successful launch and an empty
// list means no exit was asked for.
class ExitRecorder : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int code) override { exits.push_back(code); }
    std::vector<int> exits;
};

// Two hex digits for each of the 32 digest bytes plus the closing null make a 65-byte buffer. The
// digits come out in lower case, the form the launch compares in.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// content is complete on disk before a caller hashes or runs it.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A shell script that writes its argument count and arguments to out,
// renaming into place so a reader never sees half of it.
std::string recorder_script(const fs::path& out) {
    // printf repeats its format for each argument: no arguments give "0\n", one path gives "1\n"
    // and the path on its own line. The output path sits inside single quotes in the script, so it
    // must not contain one itself.
    return "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".tmp' && mv '" + out.string() +
           ".tmp' '" + out.string() + "'\n";
}

// The launched child is detached; wait for what it wrote.
std::string wait_for_file(const fs::path& path) {
    // Waits at most about ten seconds (1000 rounds of 10 ms). If the file never appears, the
    // stream does not open and the result is an empty string, so the caller's comparison fails
    // instead of hanging.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A direct build with a newer pending release; each test places its installer.
struct LaunchSetup {
    LaunchSetup() {
        // A value inherited from the shell that runs the tests could otherwise trigger the store
        // refusal, which comes before the other checks.
        env_.set("APP_DISTRIBUTION", std::nullopt);
        env_.set("APP_DATA_DIR", (dir_ / "appdata").string());
    }

    // Replaces the whole pending release with the two keys the launch reads. The checksum comes
    // from the given content and not from a file, so a test can make the release and the installer
    // on disk disagree.
    void pend(const std::string& version, const std::string& content) {
        (void)state_.update.pending_release.with(
            [&](auto& v) { v = Json{{"version", version}, {"installer_sha256", sha256_hex(content)}}; });
    }

    // Places an installer with its download record, as download_update
    // leaves them for the pending release, and records its path in the state.
    fs::path place_installer(const std::string& name, const std::string& content,
                             const std::string& version = "99.0.0") {
        // Pending release, file and record all get the same content here, so the checksum matches
        // until a test changes one of them. Calling this again moves all three to the new
        // installer, which lets the setup.exe case pass the checksum and reach the file type
        // check.
        pend(version, content);
        fs::path folder = installer_download_root() / (version + "-download");
        fs::create_directories(folder);
        fs::path installer = folder / name;
        write_text(installer, content);
        nlohmann::json record = {{"version", version},
                                 {"installer_path", installer.string()},
                                 {"installer_sha256", sha256_hex(content)},
                                 {"installer_size", content.size()},
                                 {"downloaded_at", "2026-12-21T20:00:00Z"}};
        write_text(download_record_path(installer), record.dump(2));
        (void)state_.update.downloaded_installer_path.with([&](auto& v) { v = installer; });
        return installer;
    }

    // Declared first and therefore destroyed last, after the environment, state and host objects.
    TempDir dir_;
    ScopedEnv env_;
    AppState state_;
    ExitRecorder host_;
};

class InstallerLaunch : public ::testing::Test, protected LaunchSetup {};

TEST(InstallerLaunchRefusals, EachLeavesTheAppRunning) {
    struct Case {
        const char* name;
        std::function<void(LaunchSetup&, const fs::path&)> arrange;
        std::string expected;
    };
    // The order follows the checks in apply_update_and_restart. Each case has to pass the earlier
    // checks to get its own message: the two version cases carry no checksum at all, yet are
    // refused for the version before one is looked at.
    const std::vector<Case> cases = {
        {"store build", [](auto& t, auto&) { t.env_.set("APP_DISTRIBUTION", " Store "); },
         "Updates are managed by Microsoft Store for this build."},
        {"transcription running",
         [](auto& t, auto&) { (void)t.state_.transcription.is_running.with([](bool& v) { v = true; }); },
         "Cannot install update while transcription is running."},
        {"transcription lock broken", [](auto& t, auto&) { t.state_.transcription.is_running.mark_poisoned_for_test(); },
         "Transcription state lock error: poisoned lock: another task failed inside"},
        {"dictation running",
         [](auto& t, auto&) { (void)t.state_.dictation.process_id.with([](auto& v) { v = 4242u; }); },
         "Cannot install update while dictation is running."},
        {"dictation lock broken", [](auto& t, auto&) { t.state_.dictation.process_id.mark_poisoned_for_test(); },
         "Dictation state lock error: poisoned lock: another task failed inside"},
        {"no pending release",
         [](auto& t, auto&) { (void)t.state_.update.pending_release.with([](auto& v) { v.reset(); }); },
         "No pending update metadata available."},
        {"pending release not newer",
         [](auto& t, auto&) {
             (void)t.state_.update.pending_release.with([](auto& v) { v = Json{{"version", "1.5.7"}}; });
         },
         "Refusing to install non-newer update version."},
        {"pending version unreadable",
         [](auto& t, auto&) {
             (void)t.state_.update.pending_release.with([](auto& v) { v = Json{{"version", "v100.0.0"}}; });
         },
         "Refusing to install non-newer update version."},
        {"no downloaded installer",
         [](auto& t, auto&) { (void)t.state_.update.downloaded_installer_path.with([](auto& v) { v.reset(); }); },
         "No downloaded update found. Run download_update first."},
        {"installer removed", [](auto&, const fs::path& installer) { fs::remove(installer); },
         "Downloaded installer is missing. Please download update again."},
        {"installer is a folder",
         [](auto&, const fs::path& installer) {
             // The file has to go first, because a directory cannot be created over it. The path
             // then still exists, so the missing-file check passes and the file type check
             // answers.
             fs::remove(installer);
             fs::create_directory(installer);
         },
         "Downloaded update is not an installer file. Please download update again."},
        {"installer changed after download",
         [](auto&, const fs::path& installer) {
             std::ofstream(installer, std::ios::app) << "echo tampered\n";
         },
         "Downloaded installer failed checksum verification. Please download update again."},
        {"installer replaced and its record fixed up",
         [](auto&, const fs::path& installer) {
             std::string evil = "#!/bin/sh\necho evil\n";
             write_text(installer, evil);
             // Record and file agree again after this, but the pending release still holds the
             // checksum of the original script, and that is the one the launch compares with.
             auto record = nlohmann::json::parse(std::ifstream(download_record_path(installer)));
             record["installer_sha256"] = sha256_hex(evil);
             record["installer_size"] = evil.size();
             write_text(download_record_path(installer), record.dump());
         },
         "Downloaded installer failed checksum verification. Please download update again."},
        {"another release pending now",
         [](auto& t, auto&) { t.pend("99.0.1", "the newer build"); },
         "Downloaded installer failed checksum verification. Please download update again."},
        {"unsupported type",
         [](auto& t, auto&) { t.place_installer("setup.exe", "MZ not for this system"); },
         "Downloaded update is not a supported installer (AppImage or .deb). Please download update again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new setup per case keeps a poisoned lock or a running flag from reaching the next one.
        LaunchSetup t;
        ASSERT_FALSE(t.dir_.path().empty());
        fs::path out = t.dir_ / "argv.txt";
        fs::path installer = t.place_installer("Quorvane-99.0.0-x86_64.AppImage", recorder_script(out));
        c.arrange(t, installer);
        auto answer = apply_update_and_restart(t.state_, t.host_);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_TRUE(t.host_.exits.empty());
    }
}

TEST_F(InstallerLaunch, AppImageRunsWithoutArgumentsAndTheAppExitsWithZero) {
    fs::path out = dir_ / "argv.txt";
    // Upper-case extension, and not executable yet: the launch sets the bit.
    fs::path installer = place_installer("Quorvane-99.0.0-x86_64.APPIMAGE", recorder_script(out));
    // Permissions are replaced here, not added to, so no execute bit is left and the one found at
    // the end must come from the launch.
    fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);

    auto answer = apply_update_and_restart(state_, host_);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_EQ(wait_for_file(out), "0\n");
    EXPECT_NE(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(InstallerLaunch, DebIsHandedToTheDesktopOpenerAsOneArgument) {
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    fs::path out = dir_ / "opener-argv.txt";
    write_text(bin / "xdg-open", recorder_script(out));
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The first match on PATH wins, so the fake opener hides an installed one. The old entries
    // stay so that the script can still find mv.
    env_.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    // Spaces and a quote stay one argument: no shell sees the path.
    fs::path installer = place_installer("quorvane 99.0.0 'amd64'.deb", "!<arch>\ndebian-binary\n");

    auto answer = apply_update_and_restart(state_, host_);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_EQ(wait_for_file(out), "1\n" + installer.string() + "\n");
}

TEST_F(InstallerLaunch, DebWithoutAnOpenerFailsToLaunch) {
    fs::path empty = dir_ / "empty-bin";
    fs::create_directory(empty);
    // PATH is replaced, not extended, so an opener installed on the machine cannot be found.
    env_.set("PATH", empty.string());
    place_installer("quorvane.deb", "!<arch>\n");

    auto answer = apply_update_and_restart(state_, host_);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Failed to launch installer process: xdg-open was not found");
    EXPECT_TRUE(host_.exits.empty());
}

// What check_cached_download offers is what the launch starts, and only for
// the release this run verified.
TEST(CachedInstallerLaunch, OnlyTheHonestDownloadOfThePendingReleaseRuns) {
    struct Case {
        const char* name;
        std::function<void(LaunchSetup&, const fs::path& installer)> arrange;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"honest download", [](auto&, auto&) {}, true},
        {"tampered file with its record fixed up",
         [](auto&, const fs::path& installer) {
             std::ofstream(installer, std::ios::app) << "echo tampered\n";
             auto record = nlohmann::json::parse(std::ifstream(download_record_path(installer)));
             std::ifstream in(installer);
             std::stringstream text;
             text << in.rdbuf();
             record["installer_sha256"] = sha256_hex(text.str());
             record["installer_size"] = text.str().size();
             write_text(download_record_path(installer), record.dump());
         },
         false},
        {"planted older version",
         [](auto& t, const fs::path&) {
             fs::remove_all(installer_download_root());
             fs::path out = t.dir_ / "ran.txt";
             t.place_installer("Quorvane-1.0.0.AppImage", recorder_script(out) + "# 1.0.0\n", "1.0.0");
             // Must follow place_installer, which made 1.0.0 the pending release. The checksum set
             // here is of the script without the trailing "# 1.0.0" line, so it does not match the
             // planted file.
             t.pend("99.0.0", recorder_script(out));
         },
         false},
        {"record of another release",
         [](auto& t, const fs::path&) { t.pend("99.0.0", "the signed build is another file"); }, false},
        {"pending release changed",
         [](auto& t, const fs::path& installer) {
             std::ifstream in(installer);
             std::stringstream text;
             text << in.rdbuf();
             // Same content under a higher version: the checksum still matches, and just the
             // version tells the cached file apart from the pending release.
             t.pend("99.1.0", text.str());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchSetup t;
        fs::path out = t.dir_ / "ran.txt";
        fs::path installer = t.place_installer("Quorvane-99.0.0-x86_64.AppImage", recorder_script(out));
        c.arrange(t, installer);
        (void)t.state_.update.downloaded_installer_path.with([](auto& v) { v.reset(); });

        // The stored path was cleared just above, so the launch can succeed only if this call puts
        // it back. A download that is not offered is a successful null answer, not an error.
        auto offered = check_cached_download(t.state_, std::nullopt);
        ASSERT_TRUE(offered.ok()) << offered.error();
        EXPECT_EQ(!offered->is_null(), c.runs) << offered->dump();
        auto answer = apply_update_and_restart(t.state_, t.host_);
        EXPECT_EQ(answer.ok(), c.runs) << (answer.ok() ? "launched" : answer.error());
        if (c.runs) {
            EXPECT_EQ(t.host_.exits, std::vector<int>{0});
            EXPECT_EQ(wait_for_file(out), "0\n");
        } else {
            EXPECT_TRUE(t.host_.exits.empty());
            // A detached child would write its file after the launch returned, so a wrong start
            // gets a moment to show itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

}  // namespace
}  // namespace qv
