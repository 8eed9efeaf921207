/*
 * Checks the subtitle burn-in from its text helpers up to finished video files. The first tests
 * call the path, style and event builders directly and compare exact strings. The fixture then
 * runs whole exports against a scripted fake FFmpeg that can record its arguments, write a file,
 * print errors or exit with a code, so each outcome is judged by the result, the files left behind
 * and whether FFmpeg ran at all. The last test uses the machine's real FFmpeg and measures where
 * the bright pixels land. Tests that need FFmpeg or fonts are skipped where there are none.
 */
#include "host/subtitles/burn_in.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/core/subprocess.h"
#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

// Two back-to-back segments of half a second each; the second carries a non-ASCII letter.
constexpr const char* two_segments =
    R"([{"id":"1","start_time":0.0,"end_time":0.5,"text":"Hello"},{"id":"2","start_time":0.5,"end_time":1.0,"text":"Wörld"}])";

// The argument FFmpeg writes to: everything after "-y".
constexpr size_t output_arg = 12;

// FFmpeg found on the search path of a bare context; temporary files go to
// a folder of the test's own.
class BurnInTest : public SubtitlesTest {
public:
    // Points TMPDIR and the context's PATH into the test's own tree, then lays out a project with
    // a segment file and a video. The project sits under subtitles_dir() because a segment file
    // elsewhere is refused, as the outside.json case below shows.
    void SetUp() override {
        SubtitlesTest::SetUp();
        // The old value is copied into a string, since setenv may invalidate the pointer getenv
        // returned. An unset variable is kept apart from an empty one, so that TearDown can
        // restore either.
        old_tmpdir = ::getenv("TMPDIR") ? std::optional<std::string>(::getenv("TMPDIR")) : std::nullopt;
        fs::create_directories(temp());
        ::setenv("TMPDIR", temp().c_str(), 1);
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        // PATH names this one folder, so the search meets the fake placed there and not an FFmpeg
        // installed on the machine.
        ctx.environment["PATH"] = (tmp.path / "ffbin").string();
        project = subtitles_dir() / "1700000000000";
        write_text(project / "subtitles.json", two_segments);
        write_text(project / "clip.mp4", "v");
    }
    // The environment belongs to the whole process, so TMPDIR must be put back or later tests
    // would write their temporary files under this test's folder.
    void TearDown() override {
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        SubtitlesTest::TearDown();
    }

    fs::path temp() const { return tmp.path / "t"; }
    fs::path fake_ffmpeg() const { return tmp.path / "ffbin" / "ffmpeg"; }
    // Used after a run to show that the script's temporary folder is gone; SetUp has to create the
    // folder first, because fs::is_empty throws on a missing path.
    bool temp_is_empty() const { return fs::is_empty(temp()); }
    // Reads the JSON that the fake's "record" step wrote. Entry 0 is the program itself, so
    // FFmpeg's first argument is entry 1.
    std::vector<std::string> recorded_argv(const fs::path& record) const {
        return nlohmann::json::parse(read_text(record))["argv"].get<std::vector<std::string>>();
    }

    // A request that succeeds as it stands, with no style of its own; tests change one field at a
    // time to reach the case they want.
    BurnInRequest request() const {
        return BurnInRequest{(project / "clip.mp4").string(), (project / "subtitles.json").string(),
                             (project / "out.mp4").string(), std::nullopt};
    }
    // Reads the fixture's ctx at call time, so a test can change the search path or install
    // folders between runs.
    Result<OperationResult> run(const BurnInRequest& r) {
        return export_video_with_subtitles(ctx, state.user, state.grants, r);
    }

    // Empty when TMPDIR was not set before the test.
    std::optional<std::string> old_tmpdir;
    LauncherContext ctx;
    fs::path project;
};

// The order of the two replacements shows in the first case: slashes first and colons second give
// C\:/Data, whereas the reverse would turn the escaping backslash itself into a slash.
TEST(SubtitleFilterPath, SlashesAndEscapedColons) {
    EXPECT_EQ(subtitle_filter_path("C:\\Data\\x\\subtitles_de.temp.srt"), "C\\:/Data/x/subtitles_de.temp.srt");
    EXPECT_EQ(subtitle_filter_path("/tmp/a b/s.srt"), "/tmp/a b/s.srt");
    EXPECT_EQ(subtitle_filter_path("/t/a:b"), "/t/a\\:b");
}

// The script's style line: the base style with the style text's overrides.
std::string style_line(std::string_view style) {
    // The search text "\nStyle: " is 8 characters long, so the line's content starts at at + 8. It
    // runs to the next line break, which is looked for from at + 1 to step over the break that was
    // just matched.
    auto script = build_subtitle_script({}, style);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_TRUE(script.ok()) << script.error();
    auto at = script->find("\nStyle: ");
    return script->substr(at + 8, script->find('\n', at + 1) - at - 8);
}

// The expected lines list the values in the order of the script's Format line. The last eight are
// BorderStyle, Outline, Shadow, Alignment, the left, right and vertical margins, and Encoding: the
// second case ends in 4,0,0,8,10,10,30,0 because it sets border style 4, alignment 8 and MarginV
// 30 while the side margins keep their base value of 10.
TEST(SubtitleScript, StyleTextOverridesTheBaseStyle) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Default,Arial,16,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"},
        {"FontName=Arial,Fontsize=24,PrimaryColour=&H00FFFFFF,BackColour=&H40000000,BorderStyle=4,Outline=0,Shadow=0,"
         "Alignment=8,MarginV=30",
         "Default,Arial,24,&H00FFFFFF,&H00FFFFFF,&H00000000,&H40000000,0,0,0,0,100,100,0,0,4,0,0,8,10,10,30,0"},
        // Keys in any case and spacing; unknown keys, items without "=" and
        // a new name are ignored; a quote is just text in the script.
        {" fontsize = 30 ,BOLD=1,Glow=9,junk,Name=Other,FontName=Open Sans's",
         "Default,Open Sans's,30,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"},
    };
    for (const auto& [style, expected] : cases)
        EXPECT_EQ(style_line(style), expected) << style;

    auto script = build_subtitle_script({}, std::string(default_subtitle_style));
    ASSERT_TRUE(script.ok());
    EXPECT_NE(script->find("PlayResX: 384\nPlayResY: 288\n"), std::string::npos);
    EXPECT_NE(script->find("Format: Name, Fontname, Fontsize, PrimaryColour,"), std::string::npos);

    // A line break inside a style value would end the Style line and let the rest be read as
    // script lines of its own, here a Dialogue lasting nine hours. A lone carriage return is
    // refused as well.
    for (std::string_view hostile : {"Fontsize=1\nDialogue: 0,0:00:00.00,9:00:00.00,Default,,0,0,0,,x", "Bold=1\r"}) {
        auto refused = build_subtitle_script({}, hostile);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "the subtitle style may not contain control characters");
    }
}

// The bytes E2 81 A0 are U+2060, an invisible word joiner. Put after a typed backslash, it keeps
// "\N" in "C:\New folder" from being read as a line break and "\h" from being read as a hard
// space. The escaped braces keep "{\i1}" from becoming an override that switches italics on.
TEST(SubtitleScript, EventsCarryTheTextAsTyped) {
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"Two\nlines", "Two\\Nlines"},
        {"crlf\r\nend", "crlf\\Nend"},
        {"{\\i1}not italic}", "\\{\\\xE2\x81\xA0i1\\}not italic\\}"},
        {"C:\\New folder\\h", "C:\\\xE2\x81\xA0New folder\\\xE2\x81\xA0h"},
        {"Wörld, comma", "Wörld, comma"},
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(subtitle_event_text(text), expected) << text;

    // Times are written to the hundredth and cut, not rounded: 3725.256 is 1 h 2 min 5.256 s and
    // becomes 1:02:05.25. A negative or NaN time becomes zero.
    auto script = build_subtitle_script({{"a", 1.005, 3725.256, "x"}, {"b", -1, NAN, "y"}}, "");
    ASSERT_TRUE(script.ok());
    EXPECT_NE(script->find("Dialogue: 0,0:00:01.00,1:02:05.25,Default,,0,0,0,,x\n"), std::string::npos) << *script;
    EXPECT_NE(script->find("Dialogue: 0,0:00:00.00,0:00:00.00,Default,,0,0,0,,y\n"), std::string::npos) << *script;
}

// Which family is found depends on the machine, so the test asks the matcher first and builds its
// expectation from the answer instead of naming a font.
TEST(SubtitleScript, NamesTheFontTheWebViewWouldPickAndSizesItsGlyphs) {
    auto arial = match_subtitle_font("Arial");
    if (!arial)
        GTEST_SKIP() << "no fonts on this machine";
    EXPECT_FALSE(arial->family.empty());
    // Loose bounds that only catch a ratio in the wrong unit or turned upside down; the exact
    // value belongs to the font.
    EXPECT_GT(arial->line_per_em, 0.8);
    EXPECT_LT(arial->line_per_em, 2.0);
    auto script = build_subtitle_script({}, "FontName=Arial,Fontsize=24", match_subtitle_font);
    ASSERT_TRUE(script.ok());
    // The style's size is multiplied by the font's line height per em and rounded to three
    // decimals: with a ratio of 1.15, size 24 is written as 27.6.
    EXPECT_NE(script->find(fmt::format("\nStyle: Default,{},{},", arial->family,
                                       std::round(24 * arial->line_per_em * 1000) / 1000)),
              std::string::npos)
        << *script;
}

TEST_F(BurnInTest, FFmpegGetsTheFilterAndTheOutputReplacesTheTarget) {
    fs::path record = tmp.path / "record.json";
    // The fake numbers its arguments as a shell does, from 1 after the program, so $12 is the same
    // argument as argv[12] in the record.
    install_fake(fake_ffmpeg(), "record " + record.string() + "\nwrite $" + std::to_string(output_arg) + " burned\n");
    const struct {
        const char* name;
        std::string video;
        std::string expected_video;
    } cases[] = {
        {"an absolute video", (project / "clip.mp4").string(), (project / "clip.mp4").string()},
        {"a relative video made absolute", "media/clip.mp4", (tmp.path / "cwd" / "media" / "clip.mp4").string()},
    };
    // Nothing here creates media/clip.mp4; the fake does not open its input, so the second case
    // tests only how the path is resolved against the context's working folder. On that second
    // pass the target already exists and is replaced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        r.video_path = c.video;
        auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(to_json(*result).dump(), R"({"success":true,"error":null})");
        auto argv = recorded_argv(record);
        // The program plus twelve arguments. Checking the size first keeps the fixed indexes below
        // within range.
        ASSERT_EQ(argv.size(), output_arg + 1);
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 7),
                  (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error", "-i", c.expected_video}));
        EXPECT_EQ(argv[7], "-vf");
        // rfind with position 0 can match only at the start, so it serves as a prefix test. The
        // folder name between this prefix and the suffix checked next differs from run to run.
        EXPECT_EQ(argv[8].rfind("subtitles='" + temp().string() + "/qv-burn-in-", 0), 0u) << argv[8];
        // 15 is the length of "/subtitles.ass'" including the closing quote.
        EXPECT_EQ(argv[8].substr(argv[8].size() - 15), "/subtitles.ass'") << argv[8];
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 9, argv.begin() + 11), (std::vector<std::string>{"-c:a", "copy"}));
        EXPECT_EQ(argv[11], "-y");
        // FFmpeg writes a new file beside the target with the target's extension.
        fs::path partial = argv[output_arg];
        // Being in the target's folder keeps the final rename within one filesystem. The extension
        // has to survive because FFmpeg picks the container format from it.
        EXPECT_EQ(partial.parent_path(), project);
        EXPECT_EQ(partial.extension(), ".mp4");
        // With a name of its own, the partial file leaves the target untouched until the rename.
        EXPECT_NE(partial.filename(), "out.mp4");
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_EQ(read_text(project / "out.mp4"), "burned");
        EXPECT_TRUE(temp_is_empty()) << "the temporary script and its folder are removed";
    }
}

TEST_F(BurnInTest, AFailedExportKeepsTheFileItWouldHaveReplaced) {
    write_text(project / "out.mp4", "the earlier export");
    ::chmod((project / "out.mp4").c_str(), 0640);
    // Taken after the old export is in place, so equality later covers both its content and the
    // absence of extra files.
    auto before = snapshot_tree(project);
    // The fake writes part of its output before it fails, so there is a real partial file to clean
    // up.
    install_fake(fake_ffmpeg(), "write $" + std::to_string(output_arg) + " half\nerr Conversion failed!\nexit 1\n");
    auto result = run(request());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "FFmpeg failed: Conversion failed!");
    EXPECT_EQ(snapshot_tree(project), before) << "the old file stays and no partial file is left";

    // A later export that works replaces it and keeps its permissions.
    install_fake(fake_ffmpeg(), "write $" + std::to_string(output_arg) + " new\n");
    result = run(request());
    ASSERT_TRUE(result.ok() && result->success);
    EXPECT_EQ(read_text(project / "out.mp4"), "new");
    // The rename puts a new file in the old one's place, so the old mode survives only if the
    // export carries it over. The mask 0777 drops the file type bits and leaves the permissions.
    struct stat info {};
    ASSERT_EQ(::stat((project / "out.mp4").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Reaches the same two source files through other names. A hard link has a path of its own that
// resolves to nothing else, so comparing resolved paths would miss it; the files' identity has to
// be compared.
TEST_F(BurnInTest, AnOutputThatIsTheExportsOwnSourceIsRefused) {
    fs::path record = tmp.path / "record.json";
    install_fake(fake_ffmpeg(), "record " + record.string() + "\n");
    fs::create_symlink(project / "clip.mp4", project / "link.mp4");
    fs::create_hard_link(project / "clip.mp4", project / "hard.mp4");
    fs::create_symlink(project / "subtitles.json", project / "link.json");
    // The folder must exist, or the system could not resolve "sub/../clip.mp4" to the video.
    fs::create_directories(project / "sub");
    auto before = snapshot_tree(project);
    const std::pair<fs::path, std::string> cases[] = {
        {project / "clip.mp4", "Cannot export over the source video; choose another file name"},
        {project / "sub" / ".." / "clip.mp4", "Cannot export over the source video; choose another file name"},
        {project / "link.mp4", "Cannot export over the source video; choose another file name"},
        {project / "hard.mp4", "Cannot export over the source video; choose another file name"},
        {project / "link.json", "Cannot export over the subtitle file; choose another file name"},
    };
    for (const auto& [output, error] : cases) {
        auto r = request();
        r.output_path = output.string();
        auto result = run(r);
        // A refusal is a result with success false, not an error of the call.
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(result->success) << output;
        EXPECT_EQ(result->error, error) << output;
    }
    EXPECT_FALSE(fs::exists(record)) << "FFmpeg never ran";
    EXPECT_EQ(snapshot_tree(project), before);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(BurnInTest, FailuresOfFFmpegAreResults) {
    // 150 one-byte letters followed by 150 two-byte ones make 300 characters in 450 bytes. The
    // last 200 characters are therefore 50 times "a" and every "é", which substr(150) yields
    // because it skips exactly the one-byte part. A cut by bytes would keep fewer characters. The
    // fake also prints an empty last line, and the full 50 letters show that trailing line breaks
    // are dropped before the cut.
    std::string long_error;
    for (int i = 0; i < 300; ++i)
        long_error += i < 150 ? "a" : "é";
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
        {"non-zero exit: the last 200 characters, where the cause is",
         [&] { install_fake(fake_ffmpeg(), "err " + long_error + "\nerr \nexit 1\n"); },
         "FFmpeg failed: " + std::string(50, 'a') + long_error.substr(150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working fake and no install folders, because the setups undo
        // both: one deletes ffbin, another takes away the execute permission and adds an install
        // folder. The reset must come before c.setup().
        install_fake(fake_ffmpeg(), "exit 0\n");
        ctx.ffmpeg_install_dirs.clear();
        c.setup();
        auto result = run(request());
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->error, c.error);
        EXPECT_TRUE(temp_is_empty());
        EXPECT_FALSE(fs::exists(project / "out.mp4"));
        // The two entries are the segment file and the video that SetUp wrote.
        EXPECT_EQ(std::distance(fs::directory_iterator(project), fs::directory_iterator()), 2) << "no partial file left";
    }
}

// Unlike FFmpeg's failures, these come back as errors of the call. The file outside the project
// tree holds valid segments, so its location alone causes the refusal; bad.json has only an id, so
// start_time is the first key found missing.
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

// A bad style or output is reported as a result with the prefix "Failed to run FFmpeg: ", even
// though the missing record shows that no process was started.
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
        {"a line break that would add script lines", "Fontsize=1\n[Events]", (project / "out.mp4").string()},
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
    // Compared before the granted export below, which is meant to add a file to this folder.
    EXPECT_EQ(snapshot_tree(sentinel), before);

    // The style never reaches FFmpeg's command line: a quote in it is only text of the script.
    auto quoted = request();
    // Inside the filter argument, the quote would close the quoted script path and the rest would
    // be read as a second filter.
    quoted.subtitle_style = "Fontsize=1',movie=/etc/passwd";
    auto result = run(quoted);
    ASSERT_TRUE(result.ok() && result->success);
    // Entry 8 is the value of -vf, the one argument that names the script.
    EXPECT_EQ(recorded_argv(record)[8].find("passwd"), std::string::npos);

    // A target the save dialog handed out may lie anywhere.
    grant_save(sentinel / "new.mp4");
    // The folder is the one refused above; the grant is what lets the output in.
    auto r = request();
    r.output_path = (sentinel / "new.mp4").string();
    result = run(r);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->success);
}

// The real FFmpeg draws a line into a black generated video: the text's
// pixels lie where the editor's preview puts its box (the top, middle or
// bottom band), horizontally centred.
TEST_F(BurnInTest, RealFFmpegDrawsTheTextAtTheChosenPosition) {
    // Replaces the bare context with the process's own, so that the installed FFmpeg can be found.
    // TMPDIR still points into the test's folder, which keeps the last temp_is_empty check
    // meaningful.
    ctx = LauncherContext::current();
    if (!find_ffmpeg_dir(ctx))
        GTEST_SKIP() << "no FFmpeg on this machine";
    fs::path ffmpeg = *find_ffmpeg_dir(ctx) / "ffmpeg";
    constexpr int width = 320, height = 240;
    fs::path source = project / "clip.mkv";
    ProcessSpec make;
    make.program = ffmpeg;
    // One second of plain black at five frames a second, so whatever is bright in an exported
    // frame comes from the subtitle.
    make.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 fmt::format("color=c=black:size={}x{}:rate=5:duration=1", width, height), "-c:v", "mpeg4", "-q:v", "2",
                 "-y", source.string()};
    auto made = run_captured(make);
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
    // The segment covers the whole second, so the frame taken at 0.5 s shows it.
    write_text(project / "subtitles.json", R"([{"id":"1","start_time":0.0,"end_time":1.0,"text":"HELLO"}])");

    // The box in the preview's terms: margin 30 and font size 24 of a
    // 288-high script, scaled to the picture; the line of the matched font.
    auto matched = match_subtitle_font("Arial");
    ASSERT_TRUE(matched);
    // At 240 of 288 lines the scale is 5/6, so the margin is 25 pixels and the font 20 times its
    // line ratio. With a ratio of 1.15 the line is 23 pixels high, which gives the bands 25 to 48,
    // 108.5 to 131.5 and 192 to 215.
    const double scale = height / 288.0, margin = 30 * scale, font = 24 * scale * matched->line_per_em;
    const struct {
        int alignment;
        int margin_v;
        double band_top, band_bottom;
    } cases[] = {
        {8, 30, margin, margin + font},
        {5, 0, height / 2.0 - font / 2, height / 2.0 + font / 2},
        {2, 30, height - margin - font, height - margin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        auto r = request();
        r.video_path = source.string();
        r.output_path = (project / "burned.mkv").string();
        // The text is opaque white. In script colours the first byte is transparency, so the FF in
        // BackColour makes the box invisible and only glyph pixels count.
        r.subtitle_style = fmt::format(
            "FontName=Arial,Fontsize=24,PrimaryColour=&H00FFFFFF,BackColour=&HFF000000,BorderStyle=4,Outline=0,"
            "Shadow=0,Alignment={},MarginV={}",
            c.alignment, c.margin_v);
        auto result = run(r);
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_TRUE(result->success) << result->error.value_or("");

        ProcessSpec grab;
        grab.program = ffmpeg;
        // One frame as raw 8-bit grey on standard output: one byte for each pixel, row by row
        // without a header, so 320 by 240 gives exactly 76800 bytes.
        grab.args = {"-hide_banner", "-loglevel", "error", "-ss", "0.5", "-i", r.output_path, "-frames:v", "1",
                     "-f", "rawvideo", "-pix_fmt", "gray", "-"};
        auto frame = run_captured(grab);
        ASSERT_TRUE(frame.ok() && frame->status.success()) << (frame.ok() ? frame->err : frame.error());
        ASSERT_EQ(frame->out.size(), static_cast<size_t>(width * height));
        // Starts from an inverted rectangle, so the first bright pixel sets all four edges. If
        // none is found, bottom stays at -1, which the check after the loop catches.
        int top = height, bottom = -1, left = width, right = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (static_cast<unsigned char>(frame->out[y * width + x]) > 128) {
                    // The pixel was cast to unsigned for the comparison because char may be
                    // signed, and values above 127 would then turn negative.
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    left = std::min(left, x), right = std::max(right, x);
                }
        ASSERT_GE(bottom, 0) << "no text drawn";
        // The glyphs must lie within the line's band but need not fill it; two pixels allow for
        // rounding and smoothed edges.
        EXPECT_GE(top, c.band_top - 2);
        EXPECT_LE(bottom, c.band_bottom + 2);
        EXPECT_NEAR((left + right) / 2.0, width / 2.0, 4);
    }
    EXPECT_TRUE(temp_is_empty());

    // A video FFmpeg cannot open: its own words, at most 200 characters.
    auto r = request();
    // The export does not look for the video itself, so the message about the missing file comes
    // from FFmpeg.
    r.video_path = (project / "missing.mkv").string();
    auto result = run(r);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->rfind("FFmpeg failed: ", 0), 0u);
    EXPECT_NE(result->error->find("No such file or directory"), std::string::npos) << *result->error;
    // Without -hide_banner the version text would use up part of the characters kept for the
    // cause.
    EXPECT_EQ(result->error->find("ffmpeg version"), std::string::npos) << *result->error;
}

}  // namespace
}  // namespace qv
