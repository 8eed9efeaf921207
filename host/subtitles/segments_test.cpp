/*
 * Checks the timestamp, SRT, parsing and file layout functions directly, then drives the load,
 * save, export and rename commands through the fixture's invoke. The command tests work on real
 * files in a project folder inside the signed-in user's tree, and look at both the reply and what
 * is left on disk. An export succeeds after grant_save has named its path, whereas a save is
 * judged by the path's place and file name. Refusal tests compare file contents or tree snapshots
 * from before and after, so a command that reports an error but still writes fails too.
 */
#include "host/subtitles/segments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

// Members are filled by position, so the arguments follow the declaration order of
// SubtitleSegmentData. Both times are doubles: swapping them would still compile.
SubtitleSegmentData seg(std::string id, double start, double end, std::string text) {
    return SubtitleSegmentData{std::move(id), start, end, std::move(text)};
}

// Goes through segment_json, so the commands receive the same four-key objects the program writes.
// Tests that need malformed segments build their JSON by hand instead.
Json segments_arg(const std::vector<SubtitleSegmentData>& segments) {
    Json list = Json::array();
    for (const auto& s : segments)
        list.push_back(segment_json(s));
    return list;
}

TEST(SrtTimestamp, TruncatesAndNeverWrapsHours) {
    // 3661.5 s is 3661500 ms, which splits into 1 h, 1 min, 1 s and 500 ms. 1.005 times 1000 lands
    // just below 1005 in binary floating point, so truncation gives 004. The saturated rows are
    // 18446744073709551615 ms, the largest uint64_t, hence the final 615. NaN and the infinities
    // need rows of their own because converting such a double to an integer is undefined in C++
    // and has to be caught first.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00,000"},
        {1.5, "00:00:01,500"},
        {3661.5, "01:01:01,500"},
        {86400 + 3600 * 2 + 5, "26:00:05,000"},  // past a day
        {360000.25, "100:00:00,250"},
        {59.9999, "00:00:59,999"},
        {1.001, "00:00:01,000"},  // 1000.9999… truncated
        {1.005, "00:00:01,004"},
        {-1, "00:00:00,000"},
        {-0.0, "00:00:00,000"},
        {std::nan(""), "00:00:00,000"},
        {-std::numeric_limits<double>::infinity(), "00:00:00,000"},
        {1e300, "5124095576030:25:51,615"},  // saturates
        {std::numeric_limits<double>::infinity(), "5124095576030:25:51,615"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(srt_timestamp(seconds), expected) << seconds;
}

TEST(SrtText, CuesFollowTheListAsGiven) {
    // A cue is its number line, its time line, the text and then two newlines. An empty text
    // therefore leaves three newlines after the time line, and a text with its own final newline
    // also ends in three. The cue running from 5 to 4 shows that nothing is sorted, swapped or
    // dropped.
    const struct {
        const char* name;
        std::vector<SubtitleSegmentData> segments;
        std::string expected;
    } cases[] = {
        {"empty list", {}, ""},
        {"two cues, one of two lines",
         {seg("a", 0.0, 1.5, "Hello"), seg("b", 2.0, 3.25, "Two\nlines")},
         "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,250\nTwo\nlines\n\n"},
        {"numbered by position, ids ignored, times unchecked",
         {seg("9", 5, 4, "back"), seg("9", 1, 2, "earlier")},
         "1\n00:00:05,000 --> 00:00:04,000\nback\n\n2\n00:00:01,000 --> 00:00:02,000\nearlier\n\n"},
        {"empty and untrimmed texts kept",
         {seg("x", 0, 1, ""), seg("y", 1, 2, "  spaced \n")},
         "1\n00:00:00,000 --> 00:00:01,000\n\n\n2\n00:00:01,000 --> 00:00:02,000\n  spaced \n\n\n"},
        {"hours past a day",
         {seg("x", 90000, 90001.5, "late")},
         "1\n25:00:00,000 --> 25:00:01,500\nlate\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_srt_text(c.segments), c.expected) << c.name;
}

TEST(SegmentFile, PrettyLayoutWithTimesInShortestForm) {
    EXPECT_EQ(*segments_file_text({}), "[]");
    // The comparison is exact, so a change in key order, indentation or number form fails here. A
    // whole 2 has to keep its fraction as 2.0, and 1e-3 becomes 0.001. Newlines and quotes are
    // escaped, while ü stays as plain UTF-8.
    EXPECT_EQ(*segments_file_text({seg("1", 2, 3.25, "Two\nlines \"q\""), seg("", 0.1, 1e-3, "ü")}),
              "[\n"
              "  {\n"
              "    \"id\": \"1\",\n"
              "    \"start_time\": 2.0,\n"
              "    \"end_time\": 3.25,\n"
              "    \"text\": \"Two\\nlines \\\"q\\\"\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"\",\n"
              "    \"start_time\": 0.1,\n"
              "    \"end_time\": 0.001,\n"
              "    \"text\": \"ü\"\n"
              "  }\n"
              "]");
}

TEST(SegmentFile, ReadsAnyLayoutOfTheShape) {
    // Accepting a file says nothing about its timing: negative times, an end before its start and
    // a zero-length segment all pass. Two segments may also share an id, and both are kept in file
    // order.
    const struct {
        const char* name;
        std::string text;
        std::vector<SubtitleSegmentData> expected;
    } cases[] = {
        {"empty array", " [ ]\n", {}},
        {"compact, extra keys dropped",
         R"([{"speaker":"A","id":"s1","start_time":0,"end_time":1.5,"text":"Hi","x":null}])",
         {seg("s1", 0, 1.5, "Hi")}},
        {"integers and exponents are seconds", R"([{"id":"a","start_time":3,"end_time":1e1,"text":""}])",
         {seg("a", 3, 10, "")}},
        {"order kept, times unchecked",
         R"([{"id":"b","start_time":-2,"end_time":-3,"text":"x"},{"id":"b","start_time":1,"end_time":1,"text":"y"}])",
         {seg("b", -2, -3, "x"), seg("b", 1, 1, "y")}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_segments_text(c.text);
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        // Segments compare member by member, and times by exact double equality without a
        // tolerance, so a time that shifted slightly while being read would fail.
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

TEST(SegmentFile, RefusesWhatIsNotASegmentArray) {
    // The rows cover the keys inside a segment, the kind of each element and the text as a whole.
    // A null time is an error, not zero, and a repeated key is refused instead of the last value
    // winning. "[][]" begins with a valid array, so it is refused for what follows that array.
    const struct {
        const char* name;
        std::string text;
        std::string cause;  // part of the error
    } cases[] = {
        {"missing text", R"([{"id":"a","start_time":0,"end_time":1}])", "missing key `text`"},
        {"numeric id", R"([{"id":1,"start_time":0,"end_time":1,"text":""}])", "`id`"},
        {"time as text", R"([{"id":"a","start_time":"0","end_time":1,"text":""}])", "`start_time`"},
        {"null time", R"([{"id":"a","start_time":null,"end_time":1,"text":""}])", "`start_time`"},
        {"key twice", R"([{"id":"a","id":"b","start_time":0,"end_time":1,"text":""}])", "duplicate key `id`"},
        {"an object, not an array", R"({"id":"a"})", "expected a sequence"},
        {"an element that is not an object", R"([1])", "expected an object"},
        {"trailing text", R"([] x)", ""},
        {"two documents", "[][]", ""},
        {"empty file", "", ""},
        {"truncated", R"([{"id":"a",)", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_segments_text(c.text);
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_NE(parsed.error().find(c.cause), std::string::npos) << c.name << ": " << parsed.error();
    }
}

class SegmentCommandsTest : public SubtitlesTest {
protected:
    // The base fixture is set up before its subtitles_dir() is used. The project folder gets no
    // files here, so each test writes the segment and metadata files it relies on.
    void SetUp() override {
        SubtitlesTest::SetUp();
        project = subtitles_dir() / "1700000000000";
        fs::create_directories(project);
    }
    fs::path project;
};

TEST_F(SegmentCommandsTest, SaveLoadAndExportInsideTheProject) {
    fs::path file = project / "subtitles.json";
    write_text(file, R"([{"id":"1","start_time":3,"end_time":4.5,"text":"a","speaker":"S"}])");
    auto loaded = invoke("load_subtitles", {{"subtitlePath", file.string()}});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->dump(), R"([{"id":"1","start_time":3.0,"end_time":4.5,"text":"a"}])");

    // Written back: only the four keys, the integer as a float.
    ASSERT_TRUE(invoke("save_subtitles", {{"subtitlePath", file.string()}, {"segments", *loaded}}).ok());
    EXPECT_EQ(read_text(file),
              "[\n  {\n    \"id\": \"1\",\n    \"start_time\": 3.0,\n    \"end_time\": 4.5,\n    \"text\": \"a\"\n  }\n]");

    // A translated file beside it is created; an empty list is "[]".
    fs::path translated = project / "subtitles_de.json";
    ASSERT_EQ(*invoke("save_subtitles", {{"subtitlePath", translated.string()}, {"segments", Json::array()}}),
              Json(true));
    EXPECT_EQ(read_text(translated), "[]");
    EXPECT_EQ(invoke("load_subtitles", {{"subtitlePath", translated.string()}})->dump(), "[]");

    // An export goes where the save dialog pointed, and only there.
    fs::path srt = tmp.path / "out.srt";
    // One grant serves both exports below: the first use does not consume it.
    grant_save(srt);
    auto exported = invoke("export_subtitles_srt", {{"segments", *loaded}, {"outputPath", srt.string()}});
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(read_text(srt), "1\n00:00:03,000 --> 00:00:04,500\na\n\n");
    // The earlier export left a full cue in this file. Exporting an empty list must leave no bytes
    // of it behind.
    ASSERT_TRUE(invoke("export_subtitles_srt", {{"segments", Json::array()}, {"outputPath", srt.string()}}).ok());
    EXPECT_EQ(read_text(srt), "") << "replaced whole";
    EXPECT_FALSE(fs::exists(project / "metadata.json")) << "nothing else is written";
}

// Each write goes only to its own kind of file in its own place: segment
// files of subtitle projects, SRT exports to save-dialog targets. Nothing
// else of the library (the workspace list, an item's metadata) can be
// replaced through them, nor a file reached through a link.
TEST_F(SegmentCommandsTest, WritesTakeOnlyTheirOwnKindOfFile) {
    write_text(user_dir() / "workspaces.json", "{\"kept\":1}");
    write_text(project / "metadata.json", "{}");
    write_text(project / "subtitles.json", "[]");
    fs::create_symlink(project / "subtitles.json", project / "subtitles_fr.json");
    write_text(user_dir() / "personal" / "Transcriptions" / "1700000000000" / "subtitles.json", "[]");
    // Taken after the last setup write, link included, so any difference at the end comes from the
    // commands.
    auto before = snapshot_tree(user_dir());
    Json segments = segments_arg({seg("1", 0, 1, "HACKED")});
    // All of these lie inside the user's folder, so being inside is not enough for a save. The
    // first three have the wrong file name. The Transcriptions path has the right name under the
    // wrong folder, and the last one lacks the project id level between Subtitles and the file.
    const std::vector<fs::path> not_segment_files = {
        user_dir() / "workspaces.json",
        project / "metadata.json",
        project / "out.srt",
        project / "subtitles_fr.json",  // a link, even to a segment file inside
        user_dir() / "personal" / "Transcriptions" / "1700000000000" / "subtitles.json",
        subtitles_dir() / "subtitles.json",
    };
    for (const auto& path : not_segment_files) {
        auto saved = invoke("save_subtitles", {{"subtitlePath", path.string()}, {"segments", segments}});
        ASSERT_FALSE(saved.ok()) << path;
        EXPECT_EQ(saved.error(), "Failed to write subtitle file: path not allowed") << path;
    }
    // None of these paths was granted. That refuses even a segment file that save_subtitles would
    // accept, and a new .srt name inside the project.
    for (const auto& path : {user_dir() / "workspaces.json", project / "subtitles.json", project / "x.srt"}) {
        auto exported = invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", path.string()}});
        ASSERT_FALSE(exported.ok()) << path;
        EXPECT_EQ(exported.error(), "Failed to write SRT file: path not allowed") << path;
    }
    EXPECT_EQ(snapshot_tree(user_dir()), before);
}

// A save or a rename puts a new file in place instead of rewriting the old
// one: a reader that holds the old file (here a second name of it) sees it
// whole, and nothing half-written is left beside it.
TEST_F(SegmentCommandsTest, EditsReplaceTheFilesWhole) {
    fs::path file = project / "subtitles.json";
    fs::path metadata = project / "metadata.json";
    std::string old_segments = R"([{"id":"1","start_time":0,"end_time":1,"text":"old"}])";
    std::string old_metadata = R"({"subtitle_id":"1700000000000","video_filename":"Old"})";
    write_text(file, old_segments);
    write_text(metadata, old_metadata);
    // A hard link is a second name for the same file data. Rewriting in place would show the new
    // text through the held names too, while moving a new file over the old name leaves them with
    // the old bytes.
    fs::create_hard_link(file, tmp.path / "held-segments");
    fs::create_hard_link(metadata, tmp.path / "held-metadata");

    Json segments = Json::array({{{"id", "1"}, {"start_time", 0}, {"end_time", 1}, {"text", "new"}}});
    ASSERT_TRUE(invoke("save_subtitles", {{"subtitlePath", file.string()}, {"segments", segments}}).ok());
    auto renamed = invoke("update_subtitle_metadata", {{"subtitleId", "1700000000000"}, {"updates", {{"name", "New"}}}});
    ASSERT_TRUE(renamed.ok()) << renamed.error();

    EXPECT_NE(read_text(file).find("\"new\""), std::string::npos);
    EXPECT_NE(read_text(metadata).find("\"New\""), std::string::npos);
    EXPECT_EQ(read_text(tmp.path / "held-segments"), old_segments);
    EXPECT_EQ(read_text(tmp.path / "held-metadata"), old_metadata);
    // Directory iteration has no fixed order, hence the sort. The list must match exactly, so a
    // temporary file left over from either edit would show up as a third name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(project))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"metadata.json", "subtitles.json"}));
}

TEST_F(SegmentCommandsTest, ReadAndParseFailuresNameTheirCause) {
    write_text(project / "missing-text.json", R"([{"id":"a","start_time":0,"end_time":1}])");
    // Byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the quote after it
    // cannot continue one. The expected error is a read failure, not a parse failure, so the
    // encoding is checked before the JSON is parsed.
    write_text(project / "latin1.json", "[\"\xe9\"]");
    write_text(project / "garbage.json", "[] trailing");
    // None of these names has the subtitles.json or subtitles_<code>.json form, yet each gets as
    // far as a read or parse error. Loading is limited by where a file lies and not by its name.
    const std::pair<std::string, std::string> cases[] = {
        {"gone.json", "Failed to read subtitle file: No such file or directory"},
        {"latin1.json", "Failed to read subtitle file: stream did not contain valid UTF-8"},
        {"missing-text.json", "Failed to parse subtitle file: SubtitleSegmentData: missing key `text`"},
        {"garbage.json", "Failed to parse subtitle file: "},
    };
    for (const auto& [name, error] : cases) {
        auto loaded = invoke("load_subtitles", {{"subtitlePath", (project / name).string()}});
        ASSERT_FALSE(loaded.ok()) << name;
        // Compares just the beginning, so the garbage.json row leaves the JSON reader's own
        // wording open.
        EXPECT_EQ(loaded.error().substr(0, error.size()), error) << loaded.error();
    }
}

TEST_F(SegmentCommandsTest, MalformedSegmentsAreArgumentErrorsAndWriteNothing) {
    fs::path file = project / "subtitles.json";
    write_text(file, "[]");
    const Json bad[] = {
        Json::array({{{"id", "a"}, {"start_time", 0}, {"end_time", 1}}}),
        Json::array({{{"id", 5}, {"start_time", 0}, {"end_time", 1}, {"text", ""}}}),
        Json("not a list"),
    };
    for (const auto& segments : bad) {
        auto saved = invoke("save_subtitles", {{"subtitlePath", file.string()}, {"segments", segments}});
        ASSERT_FALSE(saved.ok()) << segments.dump();
        // rfind with position 0 is a starts-with test. The path is one that a save accepts, and
        // the message names the argument and the command, so the refusal comes from decoding the
        // segments and not from the file.
        EXPECT_EQ(saved.error().rfind("invalid args `segments` for command `save_subtitles`", 0), 0u)
            << saved.error();
        auto exported = invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", (project / "x.srt").string()}});
        EXPECT_FALSE(exported.ok());
    }
    EXPECT_EQ(read_text(file), "[]");
    EXPECT_FALSE(fs::exists(project / "x.srt"));
}

TEST_F(SegmentCommandsTest, AGrantedSaveTargetOutsideTheTreeMayBeWritten) {
    fs::path outside = tmp.path / "exports" / "film.srt";
    fs::create_directories(outside.parent_path());
    Json segments = segments_arg({seg("1", 0, 1, "x")});
    // The same call fails here and succeeds after grant_save with nothing else changed, which
    // shows that the grant decides.
    EXPECT_FALSE(invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", outside.string()}}).ok());
    grant_save(outside);
    ASSERT_TRUE(invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", outside.string()}}).ok());
    EXPECT_EQ(read_text(outside), "1\n00:00:00,000 --> 00:00:01,000\nx\n\n");
    // Even without a signed-in user: the dialog's answer is the permission.
    sign_out();
    EXPECT_TRUE(invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", outside.string()}}).ok());
}

// Paths that lead out of the signed-in user's folder are refused before
// anything is read or written, and the tree outside stays as it was.
TEST_F(SegmentCommandsTest, HostilePathsAreRefused) {
    fs::path sentinel = tmp.path / "sentinel";
    write_text(sentinel / "subtitles.json", R"([{"id":"s","start_time":0,"end_time":1,"text":"secret"}])");
    write_text(sentinel / "keep.srt", "keep");
    // These links sit inside the project, so their paths look acceptable as text. The escape is
    // visible only once the links are resolved.
    fs::create_symlink(sentinel, project / "escape");
    fs::create_symlink(sentinel / "subtitles.json", project / "linked.json");
    // Another user's folder is outside this user's tree too.
    write_text(storage() / "other-user" / "personal" / "Subtitles" / "1" / "subtitles.json", "[]");
    fs::path old_cwd = fs::current_path();
    // The relative row depends on this: from here "../sentinel" resolves to the sentinel folder.
    // The old directory is put back at the end because it is shared by the whole process.
    fs::current_path(tmp.path / "cwd");
    auto before = snapshot_tree(tmp.path / "sentinel");
    auto other_before = snapshot_tree(storage() / "other-user");

    const std::string inside = project.string();
    // The NUL row passes an explicit length because building the string from a plain literal would
    // stop at the NUL. Cut there, the path would name the project's valid subtitles.json, so the
    // whole string has to be judged and not its first part.
    const struct {
        const char* name;
        std::string path;
        bool signed_in = true;
    } cases[] = {
        {"absolute path outside", (sentinel / "subtitles.json").string()},
        {"dot-dot out of the project", inside + "/../../../../../sentinel/subtitles.json"},
        {"a link to a folder outside", inside + "/escape/subtitles.json"},
        {"a link to a file outside", inside + "/linked.json"},
        {"relative path resolving outside", "../sentinel/subtitles.json"},
        {"another user's folder", (storage() / "other-user" / "personal" / "Subtitles" / "1" / "subtitles.json").string()},
        {"the user folder itself", user_dir().string()},
        {"empty", ""},
        {"embedded NUL", inside + std::string("/subtitles.json\0../x", 21)},
        {"inside, but nobody signed in", inside + "/subtitles.json", false},
    };
    // With a real file here, the signed-out row cannot fail merely because the file is missing.
    // The two snapshots do not cover the project, so this file is compared separately at the end.
    write_text(project / "subtitles.json", "[]");
    Json segments = segments_arg({seg("1", 0, 1, "overwritten")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signed_in)
            sign_in();
        else
            sign_out();
        auto loaded = invoke("load_subtitles", {{"subtitlePath", c.path}});
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().rfind("Failed to read subtitle file: ", 0), 0u) << loaded.error();
        // The outside file holds this word as its text, so an error message that quoted file
        // content would reveal it.
        EXPECT_EQ(loaded.error().find("secret"), std::string::npos);

        auto saved = invoke("save_subtitles", {{"subtitlePath", c.path}, {"segments", segments}});
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().rfind("Failed to write subtitle file: ", 0), 0u) << saved.error();

        auto exported = invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", c.path}});
        ASSERT_FALSE(exported.ok());
        EXPECT_EQ(exported.error().rfind("Failed to write SRT file: ", 0), 0u) << exported.error();
    }
    // A grant is for the exact path it names, not for its folder.
    grant_save(sentinel / "other.srt");
    sign_in();
    EXPECT_FALSE(invoke("export_subtitles_srt", {{"segments", segments}, {"outputPath", (sentinel / "keep.srt").string()}}).ok());

    EXPECT_EQ(snapshot_tree(tmp.path / "sentinel"), before);
    EXPECT_EQ(snapshot_tree(storage() / "other-user"), other_before);
    EXPECT_EQ(read_text(project / "subtitles.json"), "[]");
    EXPECT_TRUE(fs::is_symlink(project / "linked.json")) << "the link itself was not replaced";
    fs::current_path(old_cwd);
}

}  // namespace
}  // namespace qv
