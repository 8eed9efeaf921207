/*
 * Exercises the link and argument checks directly, then runs the built program as a child process
 * and judges it by exit status, output streams and files left behind. Most process tests put a
 * small shell script in place of yt-dlp, which writes its arguments to a file, so a test can tell
 * both what was passed and whether it ran at all. The last test uses the installed yt-dlp and
 * ffmpeg against a local HTTP server. Files live in a temporary directory that is deleted when its
 * owner goes out of scope.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host/core/subprocess.h"
#include "programs/yt_dlp/link.h"

namespace {

namespace fs = std::filesystem;
using qv::programs::check_download_arguments;
using qv::programs::is_download_link;

// Owns a fresh directory for its lifetime. Don't copy it: each copy's destructor would delete the
// same tree.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
        std::string templ = (fs::temp_directory_path() / "qv-ytdlp-XXXXXX").string();
        path = fs::canonical(mkdtemp(templ.data()));
    }
    ~TempDir() {
        // With the error_code overload a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DownloadLink, AcceptsOnlyAbsoluteHttpLinks) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://example.test/watch?v=1", true},
        {"HTTP://127.0.0.1:8080/a.mp3", true},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"--exec=touch x", false},
        {"-https://x.test", false},
        {"ftp://x.test/a.mp3", false},
        {"https://x.test/a b", false},
        {"https://x.test/a\nb", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_download_link(c.url), c.accepted) << c.url;
}

// The function returns a reason for refusal, so EXPECT_TRUE here means refused and EXPECT_FALSE
// means accepted.
TEST(DownloadLink, LinkMustFollowTheOnlyDoubleDash) {
    using Args = std::vector<std::string>;
    EXPECT_FALSE(check_download_arguments(Args{"-x", "--", "https://a.test/v"}));
    EXPECT_TRUE(check_download_arguments(Args{"-x", "https://a.test/v"}));
    EXPECT_TRUE(check_download_arguments(Args{"--", "https://a.test/v", "--exec=id"}));
    EXPECT_TRUE(check_download_arguments(Args{"--", "--", "https://a.test/v"}));
    EXPECT_TRUE(check_download_arguments(Args{"--", "file:///etc/passwd"}));
    EXPECT_TRUE(check_download_arguments(Args{}));
}

// The program with a stand-in yt-dlp first on PATH that records its
// arguments, prints a marker line and exits with the given status.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp.path / "bin");
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before anything executes it.
        std::ofstream(tmp.path / "bin" / "yt-dlp") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD\"\n"
                                                      "echo '[download]  50.0% of 1KiB'\necho oops >&2\n"
                                                      "exit ${STATUS:-0}\n";
        // A file created through ofstream has no execute bit, and the PATH search only takes
        // executables.
        chmod((tmp.path / "bin" / "yt-dlp").c_str(), 0755);
    }
    qv::CapturedRun run(std::vector<std::string> args, const std::string& status = "0") {
        qv::ProcessSpec spec;
        spec.program = QV_YT_DLP;
        spec.args = std::move(args);
        // The relative entry comes first to show that it is skipped. The script's directory
        // precedes /usr/bin, so an installed yt-dlp is not picked instead.
        spec.environment = std::map<std::string, std::string>{
            {"PATH", "relative/bin:" + (tmp.path / "bin").string() + ":/usr/bin:/bin"},
            {"RECORD", record().string()},
            {"STATUS", status}};
        auto result = qv::run_captured(spec);
        EXPECT_TRUE(result.ok());
        return result.ok() ? *result : qv::CapturedRun{};
    }
    fs::path record() const { return tmp.path / "argv.txt"; }
    // GoogleTest builds a new fixture for each test, so no record file exists at the start.
    TempDir tmp;
};

TEST_F(ProgramTest, HandsArgumentsToTheDownloaderWithConfigFilesIgnored) {
    // Status 3 is one the program never returns itself, so seeing it proves the script's exit
    // status came through.
    auto result = run({"-x", "--audio-format", "wav", "--", "https://a.test/v"}, "3");
    EXPECT_EQ(result.status.code, 3);
    EXPECT_EQ(result.out, "[download]  50.0% of 1KiB\n");
    EXPECT_EQ(result.err, "oops\n");
    EXPECT_EQ(read_text(record()), "--ignore-config\n-x\n--audio-format\nwav\n--\nhttps://a.test/v\n");
}

TEST_F(ProgramTest, RefusedArgumentsNeverReachTheDownloader) {
    const std::vector<std::vector<std::string>> refused = {
        {"--", "file:///etc/passwd"},
        {"-x", "https://a.test/v"},
        {"--", "--exec=id"},
    };
    for (const auto& args : refused) {
        auto result = run(args);
        EXPECT_EQ(result.status.code, 2) << args.back();
        EXPECT_FALSE(result.err.empty());
        // Only the script writes this file, so its absence shows yt-dlp was not started.
        EXPECT_FALSE(fs::exists(record())) << args.back();
    }
}

TEST_F(ProgramTest, MissingDownloaderIsAFailure) {
    fs::remove(tmp.path / "bin" / "yt-dlp");
    qv::ProcessSpec spec;
    spec.program = QV_YT_DLP;
    spec.args = {"--", "https://a.test/v"};
    // PATH holds just the emptied directory, which keeps a system yt-dlp from being found.
    spec.environment = std::map<std::string, std::string>{{"PATH", (tmp.path / "bin").string()}};
    auto result = qv::run_captured(spec);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->status.code, 127);
    // A failed execv also ends in 127, so the message is what tells the two cases apart.
    EXPECT_EQ(result->err, "yt-dlp is not installed\n");
}

// The real downloader fetching a direct file from a loopback server, with
// the arguments the host gives.
TEST(ProgramWithDownloader, FetchesADirectFileAndExtractsAudio) {
    if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg"))
        GTEST_SKIP() << "yt-dlp or ffmpeg not installed";
    TempDir tmp;
    qv::ProcessSpec make;
    make.program = "/usr/bin/ffmpeg";
    make.args = {"-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-b:a", "32k",
                 (tmp.path / "a.mp3").string()};
    auto made = qv::run_captured(make);
    ASSERT_TRUE(made.ok() && made->status.success());
    std::string audio = read_text(tmp.path / "a.mp3");

    httplib::Server server;
    // The handler reads audio by reference from the server thread, so audio must outlive the join
    // below.
    server.Get("/a.mp3", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(audio, "audio/mpeg");
    });
    // Binding before the thread starts makes the port known for the link.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    fs::path out = tmp.path / "item";
    fs::create_directories(out);
    qv::ProcessSpec spec;
    spec.program = QV_YT_DLP;
    spec.args = {"-x", "--audio-format", "wav", "-o", (out / "17.%(ext)s").string(), "--no-playlist", "--newline",
                 "--ffmpeg-location", "/usr/bin", "--", "http://127.0.0.1:" + std::to_string(port) + "/a.mp3"};
    spec.environment = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"HOME", tmp.path.string()}, {"no_proxy", "*"}};
    auto run = qv::run_captured(spec);
    // Stop and join come before the ASSERT, which returns early on failure: destroying a thread
    // that is still joinable terminates the process.
    server.stop();
    serving.join();
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->status.success()) << run->err;
    EXPECT_NE(run->out.find("[download] 100"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("[ExtractAudio]"), std::string::npos) << run->out;
    EXPECT_TRUE(fs::exists(out / "17.wav"));
    // yt-dlp fills in the extension, saving 17.mp3 first, and drops it once 17.wav is made.
    EXPECT_FALSE(fs::exists(out / "17.mp3"));
}

}  // namespace
