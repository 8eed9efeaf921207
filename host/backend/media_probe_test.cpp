/*
 * Exercises the probes mostly against fake programs installed in temporary folder layouts, with a
 * scenario text deciding what each fake prints and how it exits. Two duration tests instead use
 * the real FFmpeg, on a tone that a global environment generates before the first test and removes
 * after the last. Where it matters how a child was started, the fake records its arguments and
 * environment in a JSON file that the test reads back; the absence of that file shows that nothing
 * ran.
 */
#include "host/backend/media_probe.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/core/log_capture.h"

namespace qv {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// One lavfi tone for the whole suite, made by the real FFmpeg.
class MediaFixture : public ::testing::Environment {
public:
    static inline fs::path tone;
    // A pointer, so the folder is made in SetUp and deleted in TearDown instead of living as long
    // as the program's static objects.
    static inline TempDir* dir = nullptr;
    void SetUp() override {
        dir = new TempDir;
        // The space in the name shows that a path reaches the child as one argument.
        tone = dir->path / "tone 2.5s.wav";
        ProcessSpec spec;
        spec.program = "/usr/bin/ffmpeg";
        spec.args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2.5",
                     tone.string()};
        auto run = run_captured(spec);
        // If this fails, the tests cannot run usefully without the tone, so the cause is printed:
        // the child's error output if it ran, otherwise the reason it did not.
        ASSERT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : run.error());
    }
    void TearDown() override { delete dir; }
};
// GoogleTest takes ownership of the environment. The variable exists so that the registration runs
// during static initialization, before main starts the tests.
const auto* media_env = ::testing::AddGlobalTestEnvironment(new MediaFixture);

// A packaged layout app/q + app/resources/brevin/{main,gpu_detect}, the
// latter the fake program following scenario.
struct PackagedApp {
    TempDir tmp;
    LauncherContext ctx;
    explicit PackagedApp(const std::string& gpu_scenario = "") {
        touch(tmp.path / "app/q", true);
        touch(tmp.path / "app/resources/brevin/main", true);
        if (!gpu_scenario.empty())
            install_fake(tmp.path / "app/resources/brevin/gpu_detect", gpu_scenario);
        ctx = bare_context(tmp.path / "app/q", tmp.path);
    }
};

TEST(DetectGpu, ReadsTheRecordOrFallsBackToNoGpu) {
    struct Case {
        const char* name;
        std::string scenario;  // empty: no gpu_detect installed
        std::string expect;
        std::string logged;    // the start of the diagnostic that says what happened
    };
    // What a default GpuInfo looks like as JSON; every failing case must give exactly this text.
    const std::string none = R"({"gpu_available":false,"gpu_name":null,"cuda_version":null})";
    const Case cases[] = {
        {"full record, unknown keys ignored",
         R"(out {"cuda_version":"12.1","gpu_name":"RTX","gpu_available":true,"driver":"x"})",
         R"({"gpu_available":true,"gpu_name":"RTX","cuda_version":"12.1"})",
         "info: GPU detection result: available=true, name=RTX"},
        {"absent names read as null", R"(out   {"gpu_available": true}  )",
         R"({"gpu_available":true,"gpu_name":null,"cuda_version":null})",
         "info: GPU detection result: available=true, name=None"},
        {"white space around the document", "out \\n\\n{\"gpu_available\":true,\"gpu_name\":null}\\n\\n",
         R"({"gpu_available":true,"gpu_name":null,"cuda_version":null})", "info: GPU detection result:"},
        {"log line before the JSON", "out probing...\nout {\"gpu_available\":true}", none,
         "error: Failed to parse GPU detection output: "},
        {"non-zero exit", "out {\"gpu_available\":true}\nerr no driver\nexit 1", none, "error: GPU detection failed: no driver"},
        {"key given twice", R"(out {"gpu_available":true,"gpu_available":false})", none,
         "error: Failed to parse GPU detection output: "},
        {"missing gpu_available", R"(out {"gpu_name":"RTX"})", none, "error: Failed to parse GPU detection output: "},
        {"wrong type", R"(out {"gpu_available":true,"gpu_name":7})", none,
         "error: Failed to parse GPU detection output: "},
        {"program absent", "", none, "warn: gpu_detect not found: Executable not found: neither gpu_detect.exe"},
    };
    for (const auto& c : cases) {
        PackagedApp app(c.scenario);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        // Comparing the dumped text checks the order of the keys as well as their values.
        EXPECT_EQ(to_json(detect_gpu(app.ctx)).dump(), c.expect) << c.name;
        auto lines = log.lines();
        // Only the start of the line is compared, which leaves the parser's own wording open where
        // a case stops at the prefix.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.logged); }))
            << c.name << ": " << ::testing::PrintToString(lines);
    }
}

TEST(DetectGpu, RunsWithTheBackendEnvironment) {
    TempDir rec;
    PackagedApp app("record " + (rec.path / "r.json").string() + "\nout {\"gpu_available\":false}");
    app.ctx.app_data = app.tmp.path / "data";
    EXPECT_FALSE(detect_gpu(app.ctx).gpu_available);
    auto record = nlohmann::json::parse(read_text(rec.path / "r.json"));
    // The one entry is the program itself, argv[0].
    EXPECT_EQ(record["argv"].size(), 1u) << "no arguments";
    // The models folder is expected below app_data, so setting that to tmp/data gives
    // tmp/data/models.
    EXPECT_EQ(record["env"]["MODELS_DIR"], (app.tmp.path / "data/models").string());
    EXPECT_EQ(record["env"]["HOME"], "/home/tester");
}

TEST(GetMediaDuration, MeasuresARealFileWithFfprobe) {
    auto seconds = get_media_duration(LauncherContext::current(), MediaFixture::tone.string());
    ASSERT_TRUE(seconds.ok()) << seconds.error();
    // 2.5 has an exact binary form, so no wider tolerance is needed.
    EXPECT_DOUBLE_EQ(*seconds, 2.5);
}

TEST(GetMediaDuration, ThroughTheHeadlessInvoker) {
    ProcessSpec spec;
    spec.program = QV_INVOKE;
    // The invoker takes the command name and then its arguments as one JSON object; the result
    // comes back on standard output as JSON and a newline.
    spec.args = {"get_media_duration", Json{{"filePath", MediaFixture::tone.string()}}.dump()};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out, "2.5\n");
    EXPECT_TRUE(run->status.success());
}

// A shipped FFmpeg folder whose ffprobe is the fake program.
struct FakeFfprobe {
    TempDir tmp;
    LauncherContext ctx;
    // Without ffprobe the folder still holds ffmpeg, enough for it to be found, so the probe gets
    // as far as the check for ffprobe itself.
    explicit FakeFfprobe(const std::string& scenario, bool with_ffprobe = true) {
        touch(tmp.path / "app/q", true);
        touch(tmp.path / "app/resources/ffmpeg/ffmpeg", true);
        if (with_ffprobe)
            install_fake(tmp.path / "app/resources/ffmpeg/ffprobe", scenario);
        touch(tmp.path / "media/a.wav");
        // The media folder is where relative names such as "a.wav" are looked up in the tests
        // below.
        ctx = bare_context(tmp.path / "app/q", tmp.path / "media");
    }
};

TEST(GetMediaDuration, AnswersEachFailureWithItsText) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string expect;  // the number as JSON, or the error
    };
    // The fake ffprobe prints or fails as each scenario says. The error output is passed on
    // untrimmed, hence the newline kept at the end of one expected text, and the invalid byte FF
    // turns into U+FFFD, written here as EF BF BD.
    const Case cases[] = {
        {"spaces and CRLF around the number", "outraw   12.345\\r\\n", "12.345"},
        {"N/A", "out N/A", "Failed to parse duration 'N/A': invalid float literal"},
        {"nothing printed", "", "Failed to parse duration '': cannot parse float from empty string"},
        {"failure with its error output", "err a.wav: Invalid data found\nexit 1",
         "ffprobe failed: a.wav: Invalid data found\n"},
        {"invalid UTF-8 in the error output", "errraw bad\\xff\nexit 1", "ffprobe failed: bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        FakeFfprobe probe(c.scenario);
        auto got = get_media_duration(probe.ctx, "a.wav");
        // Success and failure are reduced to one string, so a case that unexpectedly succeeds or
        // fails shows its actual answer.
        EXPECT_EQ(got.ok() ? Json(*got).dump() : got.error(), c.expect) << c.name;
    }
}

TEST(GetMediaDuration, ChecksInOrderFileThenFfmpegThenFfprobe) {
    TempDir tmp;
    touch(tmp.path / "app/q", true);
    touch(tmp.path / "a.wav");
    // A context with no FFmpeg folder: a missing or empty path must still be reported as a file
    // error, which proves that the file is checked first.
    auto nothing = bare_context(tmp.path / "app/q", tmp.path);
    EXPECT_EQ(get_media_duration(nothing, (tmp.path / "missing.wav").string()).error(),
              "File not found: " + (tmp.path / "missing.wav").string());
    EXPECT_EQ(get_media_duration(nothing, "").error(), "File not found: ");
    // The file exists this time, so the call moves on to the search for FFmpeg.
    EXPECT_EQ(get_media_duration(nothing, (tmp.path / "a.wav").string()).error(),
              "FFmpeg/ffprobe not found. Please install FFmpeg.");

    FakeFfprobe no_probe("", false);
    EXPECT_EQ(get_media_duration(no_probe.ctx, "a.wav").error(), "ffprobe executable not found");
}

TEST(GetMediaDuration, RefusesWhatIsNotARegularFileBeforeRunningFfprobe) {
    // ffprobe would wait on a FIFO for ever; the fake one records any run.
    TempDir rec;
    FakeFfprobe probe("record " + (rec.path / "r.json").string() + "\nout 1");
    ASSERT_EQ(::mkfifo((probe.tmp.path / "media/pipe.wav").c_str(), 0600), 0);
    fs::create_directories(probe.tmp.path / "media/folder.wav");
    // A FIFO, a folder and a character device all exist, so each passes the existence check and
    // must be stopped by the regular-file check.
    for (const char* name : {"pipe.wav", "folder.wav", "/dev/zero"})
        EXPECT_EQ(get_media_duration(probe.ctx, name).error(), std::string("Not a regular file: ") + name);
    // The fake writes this record whenever it runs, so its absence proves that the refusals came
    // before any process was started.
    EXPECT_FALSE(fs::exists(rec.path / "r.json"));

    // A link to a real file is measured through its target.
    fs::create_symlink(probe.tmp.path / "media/a.wav", probe.tmp.path / "media/link.wav");
    ASSERT_TRUE(get_media_duration(probe.ctx, "link.wav").ok());
    auto argv = nlohmann::json::parse(read_text(rec.path / "r.json"))["argv"].get<std::vector<std::string>>();
    // The media path is the last argument and must be the target, not the link.
    EXPECT_EQ(argv.back(), fs::canonical(probe.tmp.path / "media/a.wav").string());
}

TEST(GetMediaDuration, PassesTheFileAsAnAbsolutePath) {
    TempDir rec;
    FakeFfprobe probe("record " + (rec.path / "r.json").string() + "\nout 1");
    touch(probe.tmp.path / "media/-v.wav");
    ASSERT_TRUE(get_media_duration(probe.ctx, "-v.wav").ok());
    auto argv = nlohmann::json::parse(read_text(rec.path / "r.json"))["argv"].get<std::vector<std::string>>();
    // Drops argv[0], the program's own path, leaving the arguments that the probe chose.
    argv.erase(argv.begin());
    // The first "-v" is the probe's own log option; the file called "-v.wav" arrives with its full
    // path in front and so cannot be taken for another.
    EXPECT_THAT(argv, ElementsAre("-v", "error", "-show_entries", "format=duration", "-of",
                                  "default=noprint_wrappers=1:nokey=1", (probe.tmp.path / "media/-v.wav").string()));
}

TEST(CheckPython, TrueWhenMainCanBeFoundWithoutAnInterpreter) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool expect;
    };
    // A script or a packaged program named main is enough, while finding only gpu_detect is not.
    const Case cases[] = {
        {"script without interpreter", {"ck/main.py"}, true},
        {"packaged program", {"ck/resources/brevin/main"}, true},
        {"neither", {"ck/gpu_detect.py"}, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        touch(tmp.path / "ck/q", true);
        for (const auto& f : c.files)
            touch(tmp.path / f);
        EXPECT_EQ(check_python(bare_context(tmp.path / "ck/q", tmp.path / "ck")), c.expect) << c.name;
    }
}

}  // namespace
}  // namespace qv
