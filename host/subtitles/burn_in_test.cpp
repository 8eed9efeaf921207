#include "host/subtitles/burn_in.h"

#include <gtest/gtest.h>

#include "host/core/subprocess.h"
#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

constexpr const char* two_segments =
    R"([{"id":"1","start_time":0.0,"end_time":0.5,"text":"Hello"},{"id":"2","start_time":0.5,"end_time":1.0,"text":"Wörld"}])";

// FFmpeg found on the search path of a bare context; temporary files go to
// a folder of the test's own.
class BurnInTest : public SubtitlesTest {
public:
    void SetUp() override {
        SubtitlesTest::SetUp();
        old_tmpdir = ::getenv("TMPDIR") ? std::optional<std::string>(::getenv("TMPDIR")) : std::nullopt;
        fs::create_directories(temp());
        ::setenv("TMPDIR", temp().c_str(), 1);
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        ctx.environment["PATH"] = (tmp.path / "ffbin").string();
        project = subtitles_dir() / "1700000000000";
        write_text(project / "subtitles.json", two_segments);
        write_text(project / "clip.mp4", "v");
    }
    void TearDown() override {
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        SubtitlesTest::TearDown();
    }

    fs::path temp() const { return tmp.path / "t"; }
    fs::path fake_ffmpeg() const { return tmp.path / "ffbin" / "ffmpeg"; }
    bool temp_is_empty() const { return fs::is_empty(temp()); }

    BurnInRequest request() const {
        return BurnInRequest{(project / "clip.mp4").string(), (project / "subtitles.json").string(),
                             (project / "out.mp4").string(), std::nullopt};
    }
    Result<OperationResult> run(const BurnInRequest& r) {
        return export_video_with_subtitles(ctx, state.user, state.grants, r);
    }

    std::optional<std::string> old_tmpdir;
    LauncherContext ctx;
    fs::path project;
};

TEST(SubtitleFilterPath, SlashesAndEscapedColons) {
    EXPECT_EQ(subtitle_filter_path("C:\\Data\\x\\subtitles_de.temp.srt"), "C\\:/Data/x/subtitles_de.temp.srt");
    EXPECT_EQ(subtitle_filter_path("/tmp/a b/s.srt"), "/tmp/a b/s.srt");
    EXPECT_EQ(subtitle_filter_path("/t/a:b"), "/t/a\\:b");
}

TEST_F(BurnInTest, FFmpegGetsTheFilterAndTheTemporaryFileGoesAway) {
    fs::path record = tmp.path / "record.json";
    install_fake(fake_ffmpeg(), "record " + record.string() + "\n");
    const struct {
        const char* name;
        std::optional<std::string> style;
        std::string video;
        std::string expected_style;
        std::string expected_video;
    } cases[] = {
        {"default style", std::nullopt, (project / "clip.mp4").string(), std::string(default_subtitle_style),
         (project / "clip.mp4").string()},
        {"the caller's style, a relative video made absolute", "Fontsize=30,Bold=1", "media/clip.mp4",
         "Fontsize=30,Bold=1", (tmp.path / "cwd" / "media" / "clip.mp4").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        r.subtitle_style = c.style;
        r.video_path = c.video;
        auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(to_json(*result).dump(), R"({"success":true,"error":null})");
        auto argv = nlohmann::json::parse(read_text(record))["argv"].get<std::vector<std::string>>();
        ASSERT_EQ(argv.size(), 9u);
        EXPECT_EQ(argv[1], "-i");
        EXPECT_EQ(argv[2], c.expected_video);
        EXPECT_EQ(argv[3], "-vf");
        EXPECT_EQ(argv[4].rfind("subtitles='" + temp().string() + "/qv-burn-in-", 0), 0u) << argv[4];
        EXPECT_NE(argv[4].find("/subtitles.srt':force_style='" + c.expected_style + "'"), std::string::npos)
            << argv[4];
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
                  (std::vector<std::string>{"-c:a", "copy", "-y", (project / "out.mp4").string()}));
        EXPECT_TRUE(temp_is_empty()) << "the temporary SRT file and its folder are removed";
    }
}

TEST_F(BurnInTest, FailuresOfFFmpegAreResults) {
    std::string long_error;
    for (int i = 0; i < 300; ++i)
        long_error += "é";
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"no FFmpeg anywhere", [&] { fs::remove_all(tmp.path / "ffbin"); },
         "FFmpeg not found. Please ensure FFmpeg is installed."},
        {"FFmpeg cannot start",
         [&] {
             // Install folders are taken on presence alone.
             fs::permissions(fake_ffmpeg(), fs::perms::owner_read | fs::perms::owner_write);
             ctx.ffmpeg_install_dirs = {tmp.path / "ffbin"};
         },
         "Failed to run FFmpeg: Permission denied"},
        {"non-zero exit: the first 200 characters", [&] { install_fake(fake_ffmpeg(), "err " + long_error + "\nexit 1\n"); },
         "FFmpeg failed: " + long_error.substr(0, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_fake(fake_ffmpeg(), "exit 0\n");
        ctx.ffmpeg_install_dirs.clear();
        c.setup();
        auto result = run(request());
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error, c.error);
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(BurnInTest, SegmentFileProblemsAreErrors) {
    fs::path record = tmp.path / "record.json";
    install_fake(fake_ffmpeg(), "record " + record.string() + "\n");
    write_text(project / "bad.json", R"([{"id":"1"}])");
    write_text(tmp.path / "outside.json", two_segments);
    const std::pair<std::string, std::string> cases[] = {
        {(project / "gone.json").string(), "Failed to read subtitles: No such file or directory"},
        {(project / "bad.json").string(), "Failed to parse subtitles: SubtitleSegmentData: missing key `start_time`"},
        {(tmp.path / "outside.json").string(), "Failed to read subtitles: path not allowed"},
    };
    for (const auto& [path, error] : cases) {
        auto r = request();
        r.subtitle_path = path;
        auto result = run(r);
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error(), error);
    }
    EXPECT_FALSE(fs::exists(record)) << "FFmpeg never ran";
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(BurnInTest, HostileStylesAndOutputsNeverReachFFmpeg) {
    fs::path record = tmp.path / "record.json";
    install_fake(fake_ffmpeg(), "record " + record.string() + "\n");
    fs::path sentinel = tmp.path / "sentinel";
    write_text(sentinel / "keep.mp4", "keep");
    auto before = snapshot_tree(sentinel);
    const struct {
        const char* name;
        std::optional<std::string> style;
        std::string output;
    } cases[] = {
        {"a quote that would end the style", "Fontsize=1',movie=/etc/passwd", (project / "out.mp4").string()},
        {"a backslash", "Fontsize=1\\", (project / "out.mp4").string()},
        {"an output outside the tree", std::nullopt, (sentinel / "keep.mp4").string()},
        {"an output through dot-dot", std::nullopt, (project / "../../../../../sentinel/keep.mp4").string()},
        {"an output that reads as an option", std::nullopt, "-f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        r.subtitle_style = c.style;
        r.output_path = c.output;
        auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error->rfind("Failed to run FFmpeg: ", 0), 0u) << *result->error;
        EXPECT_FALSE(fs::exists(record)) << "FFmpeg never ran";
        EXPECT_TRUE(temp_is_empty());
    }
    EXPECT_EQ(snapshot_tree(sentinel), before);

    // A target the save dialog handed out may lie anywhere.
    grant_save(sentinel / "new.mp4");
    auto r = request();
    r.output_path = (sentinel / "new.mp4").string();
    auto result = run(r);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->success);
}

// The real FFmpeg draws the subtitles into a tiny generated video.
TEST_F(BurnInTest, RealFFmpegWritesTheVideo) {
    ctx = LauncherContext::current();
    if (!find_ffmpeg_dir(ctx))
        GTEST_SKIP() << "no FFmpeg on this machine";
    fs::path source = project / "clip.mkv";
    ProcessSpec make;
    make.program = *find_ffmpeg_dir(ctx) / "ffmpeg";
    make.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=5:duration=1",
                 "-c:v", "mpeg4", "-y", source.string()};
    auto made = run_captured(make);
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());

    auto r = request();
    r.video_path = source.string();
    r.output_path = (project / "burned.mkv").string();
    auto result = run(r);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success) << result->error.value_or("");
    EXPECT_GT(fs::file_size(project / "burned.mkv"), 0u);
    EXPECT_TRUE(temp_is_empty());

    // A video FFmpeg cannot open: its own words, at most 200 characters.
    r.video_path = (project / "missing.mkv").string();
    result = run(r);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->rfind("FFmpeg failed: ", 0), 0u);
    EXPECT_LE(result->error->size(), std::string("FFmpeg failed: ").size() + 200 * 4);
}

}  // namespace
}  // namespace qv
