/*
 * Runs the summary functions against fake summarize and model_manager programs whose behaviour
 * each test writes as a small scenario. The fixture lays out a packaged program folder and one
 * transcription; the fake summarize records its arguments and environment, and the fixture
 * collects progress events as text. Tests change metadata, scenario or sign-in state, run, and
 * then compare the recorded call, the events, the answer and the metadata file. Because installing
 * a scenario replaces the one before it, a test can go through several cases in a single fixture.
 */
#include "host/subtitles/summaries.h"

#include <mutex>

#include <gtest/gtest.h>

#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

// Names the transcription's folder and is also the id passed to generate_summary, so the metadata
// lookup finds that folder.
constexpr const char* item_id = "1700000000000";
constexpr const char* model_file = "/models/gguf/qwen2.5-1.5b-instruct-q4_k_m.gguf";
// The backslashes are doubled so that the scenario stays on one line; the fake program turns each
// \n into a real line break when it writes the file.
constexpr const char* a_summary = "MAIN TOPIC:\\nBudgets.\\n\\nSUMMARY:\\nThe team cut costs.\\n";

// A packaged layout with the fake summarize and model_manager beside the
// host, and one transcription in the personal workspace.
class SummariesTest : public SubtitlesTest {
public:
    // The base comes first: it creates the folders and sets the user name that the paths used in
    // lay_out depend on.
    void SetUp() override {
        SubtitlesTest::SetUp();
        lay_out();
    }
    // May be called again within a test: it puts transcript, metadata and both fake programs back
    // to their working state, which undoes what an earlier case changed.
    void lay_out() {
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        ctx.app_data = app_data();
        write_text(transcript(), "Language: de\n=====\n\nAlice [00:00:00]: Hallo.\n");
        write_metadata_text(R"({"id":"1700000000000","language":"de","name":"Meeting"})");
        model_status(R"({"downloaded":true,"model_path":")" + std::string(model_file) +
                     R"(","display_name":"Qwen 2.5-1.5B Instruct","size_mb":1066})");
        // $3 is the third argument the program gets. The transcript is $1 and --output is $2, so
        // $3 is the summary path; moving the arguments in summarize_arguments would make the fake
        // write elsewhere.
        program("record " + record_file().string() + "\nwrite $3 " + a_summary + "\n");
        touch(programs() / "main", true);  // marks the packaged layout
    }

    fs::path item() const { return user_dir() / "personal" / "Transcriptions" / item_id; }
    fs::path transcript() const { return item() / "transcript.txt"; }
    fs::path summary() const { return item() / "summary.txt"; }
    fs::path metadata() const { return item() / "metadata.json"; }
    fs::path record_file() const { return tmp.path / "record.json"; }
    fs::path programs() const { return tmp.path / "app" / "resources" / "brevin"; }
    void write_metadata_text(const std::string& text) { write_text(metadata(), text); }
    void program(const std::string& scenario) { install_fake(programs() / "summarize", scenario); }
    void model_status(const std::string& json) { install_fake(programs() / "model_manager", "out " + json + "\n"); }

    // Takes a copy of ctx, so changes to the launcher context must be made before this call.
    SummaryServices services() {
        ModelCommandEnv backend;
        backend.launcher = ctx;
        SummaryServices s{backend, state.user, [this](std::string_view event, const Json& payload) {
                              // Step events arrive from the job's reader thread while the first
                              // and last ones come from the test's own thread, so additions to the
                              // list are locked.
                              std::lock_guard lock(mutex);
                              events.push_back(std::string(event) + " " + payload.dump());
                          }};
        // A short grace keeps the tests quick.
        s.reader_grace = std::chrono::milliseconds(200);
        return s;
    }
    Result<SummaryResult> run(bool force_cpu = false, const std::string& id = item_id) {
        return generate_summary(services(), transcript().string(), id, force_cpu);
    }
    nlohmann::json recorded() const { return nlohmann::json::parse(read_text(record_file())); }
    std::vector<std::string> recorded_args() const {
        // Entry 0 is the program itself; dropping it leaves just the arguments that the tests
        // compare.
        auto argv = recorded()["argv"].get<std::vector<std::string>>();
        return {argv.begin() + 1, argv.end()};
    }
    // Mirrors the text services() stores: event name, a space, then the dumped payload with
    // message ahead of progress. It does no escaping, so a message containing quotes would not
    // match.
    static std::string event(int progress, const std::string& message) {
        return R"(summary-progress {"message":")" + message + R"(","progress":)" + std::to_string(progress) + "}";
    }

    LauncherContext ctx;
    std::mutex mutex;
    std::vector<std::string> events;
};

// One run per metadata text, each compared with the full argument list, so an extra, missing or
// misplaced argument fails the test.
TEST_F(SummariesTest, PassesTheTranscriptOutputModelFlagsAndLanguageInOrder) {
    struct Case {
        std::string metadata;
        bool force_cpu;
        std::vector<std::string> tail;  // after --qwen-small --detailed
    };
    // Besides the plain cases there are an empty, a null and a numeric language, metadata that is
    // a list and metadata that is not JSON. In these the run still goes ahead, just without
    // --language.
    const Case cases[] = {
        {R"({"language":"de"})", false, {"--language", "de"}},
        {R"({"language":"de"})", true, {"--language", "de", "--cpu"}},
        {R"({"language":"auto"})", true, {"--cpu"}},
        {R"({"language":""})", false, {}},
        {R"({"language":null})", false, {}},
        {R"({"language":5})", false, {}},
        {R"(["de"])", false, {}},
        {"not json", false, {}},
    };
    for (const auto& c : cases) {
        write_metadata_text(c.metadata);
        auto result = run(c.force_cpu);
        ASSERT_TRUE(result.ok()) << result.error();
        // The part that is the same in every case; the case's tail is appended to it.
        std::vector<std::string> expected = {transcript().string(), "--output", summary().string(), "--qwen-small",
                                             "--detailed"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(recorded_args(), expected) << c.metadata;
    }
    // The model file is the one the model manager reported.
    auto env = recorded()["env"];
    EXPECT_EQ(env["QUORVANE_SUMMARY_MODEL"], model_file);
    EXPECT_EQ(env["MODELS_GGUF_DIR"], (app_data() / "models" / "gguf").string());
}

// Calls the function directly with the three ways of having no language, so no program or metadata
// is involved.
TEST(SummaryArguments, GiveNoLanguageForAutoOrEmpty) {
    EXPECT_EQ(summarize_arguments("t", "s", std::nullopt, false),
              (std::vector<std::string>{"t", "--output", "s", "--qwen-small", "--detailed"}));
    EXPECT_EQ(summarize_arguments("t", "s", "auto", true),
              (std::vector<std::string>{"t", "--output", "s", "--qwen-small", "--detailed", "--cpu"}));
    EXPECT_EQ(summarize_arguments("t", "s", "", false),
              (std::vector<std::string>{"t", "--output", "s", "--qwen-small", "--detailed"}));
}

// Each matching line gives its own event, with no merging of repeats: three chunk lines give 60
// three times, and a later loading line takes progress back to 10. The line led by \xff gives none
// although it contains Processing, and neither does the one on standard output.
TEST_F(SummariesTest, RelaysEachStepLineAsProgress) {
    program(
        "err Loading model: /m/q.gguf\n"
        "err Summarizing: transcript.txt (120 words)\n"
        "err Processing chunk 1/2\n"
        "err chunk 2 of 2\n"
        "err Processing chunk 2/2\n"
        "err Loading model again, chunk 3\n"
        "err nothing to see\n"
        "err \\xff Processing chunk\n"
        "out Processing chunk 9/9\n"
        "write $3 MAIN TOPIC:\\nX.\\n\\nSUMMARY:\\nY.\\n\n");
    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error();
    // Compared as a whole list, which also pins the order: 0 before any line is relayed and 100
    // after the last.
    EXPECT_EQ(events, (std::vector<std::string>{
                          event(0, "Starting AI summarization..."),
                          event(10, "Loading AI model..."),
                          event(30, "Analyzing transcript..."),
                          event(60, "Generating summary..."),
                          event(60, "Generating summary..."),
                          event(60, "Generating summary..."),
                          event(10, "Loading AI model..."),
                          event(100, "Summary complete!"),
                      }));
}

// Checks both outcomes of one good run: the answer given to the caller and the two keys added to
// the metadata, with id, language and name kept.
TEST_F(SummariesTest, ASuccessfulRunAnswersTheSummaryAndRecordsItInTheMetadata) {
    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error();
    // Compared as dumped text rather than as values, so the order of the keys counts too.
    EXPECT_EQ(to_json(*result).dump(),
              Json({{"success", true},
                    {"summary_path", summary().string()},
                    {"summary_content", "MAIN TOPIC:\nBudgets.\n\nSUMMARY:\nThe team cut costs.\n"},
                    {"error", nullptr}})
                  .dump());
    auto meta = nlohmann::json::parse(read_text(metadata()));
    EXPECT_EQ(meta, nlohmann::json::parse(R"({"hasSummary":true,"id":"1700000000000","language":"de",)"
                                          R"("name":"Meeting","summaryPath":")" +
                                          summary().string() + "\"}"));
    // Written pretty with sorted keys, like every metadata update.
    EXPECT_EQ(read_text(metadata()), meta.dump(2));
}

// Covers the three conditions of success one by one: the file must exist, must differ from the
// earlier one, and the exit status must be 0. The third case writes a new file yet fails because
// of its exit 3.
TEST_F(SummariesTest, ARunWithoutANewSummaryFailsAndLeavesTheMetadataAlone) {
    struct Case {
        std::string name;
        std::string scenario;
        bool earlier_summary;
    };
    const Case cases[] = {
        {"exit 0, no file", "exit 0\n", false},
        {"exit 0, the earlier file untouched", "exit 0\n", true},
        {"exit 3 after writing", std::string("write $3 ") + a_summary + "\nexit 3\n", false},
        {"exit 3, earlier file", "err Error: the summary model could not be read\nexit 3\n", true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The case that writes before exiting leaves a summary behind; without this removal the
        // next case would not start from its stated condition.
        fs::remove(summary(), ec);
        if (c.earlier_summary)
            write_text(summary(), "MAIN TOPIC:\nOld.\n\nSUMMARY:\nLast week's summary.\n");
        // The raw bytes are kept, so even a rewrite with the same content but other spacing would
        // be noticed.
        std::string meta_before = read_text(metadata());
        events.clear();
        program(c.scenario);
        auto result = run();
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
        EXPECT_EQ(to_json(*result).dump(),
                  R"({"success":false,"summary_path":null,"summary_content":null,"error":"Summary generation failed"})")
            << c.name;
        EXPECT_EQ(read_text(metadata()), meta_before) << c.name;
        // Neither a step nor the final 100 may appear, since a window would take 100 for a
        // finished summary.
        EXPECT_EQ(events, std::vector<std::string>{event(0, "Starting AI summarization...")}) << c.name;
    }
}

// The summary itself must succeed although nothing can be recorded: each text must survive byte
// for byte, even the broken one.
TEST_F(SummariesTest, MetadataThatIsNoObjectStaysAsItIs) {
    for (const char* text : {"[1,2]", "\"text\"", "{broken"}) {
        write_metadata_text(text);
        auto result = run();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(result->success) << text;
        EXPECT_EQ(read_text(metadata()), text);
    }
    // null is the exception: it is treated as empty metadata, so the two summary keys become the
    // whole object.
    write_metadata_text("null");
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(nlohmann::json::parse(read_text(metadata())),
              nlohmann::json::parse(R"({"hasSummary":true,"summaryPath":")" + summary().string() + "\"}"));
}

// The metadata in the real folder names "de", so a lookup that wrongly reached it would show as
// two extra arguments.
TEST_F(SummariesTest, AnUnknownTranscriptionStillSummarisesButRecordsNothing) {
    // An id that names no folder, or could lead out of the library, finds no
    // metadata: no language, nothing written.
    for (const char* id : {"1800000000000", "../../personal", ""}) {
        std::string meta_before = read_text(metadata());
        auto result = run(false, id);
        ASSERT_TRUE(result.ok()) << id << ": " << result.error();
        EXPECT_TRUE(result->success);
        // Five are the transcript, --output, the summary path and the two fixed flags; a
        // --language with its value would make seven.
        EXPECT_EQ(recorded_args().size(), 5u) << id;
        EXPECT_EQ(read_text(metadata()), meta_before);
    }
}

// Each case breaks one precondition and must end in an error with its own text, before summarize
// runs and before an event is sent.
TEST_F(SummariesTest, RefusesBeforeStartingAnythingWhenItCannotRunSafely) {
    write_text(tmp.path / "outside" / "transcript.txt", "Alice [00:00:00]: Hi.\n");
    // The link lies inside the item's folder and its target outside the library, so a check of the
    // written path alone would let it through.
    fs::create_symlink(tmp.path / "outside" / "transcript.txt", item() / "linked.txt");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string transcript;
        std::string error;
    };
    // arrange runs after the layout is restored, so a case needs to state just what it breaks. The
    // paths are worked out here, while the user name set by SetUp is in place.
    const Case cases[] = {
        {"signed out", [this] { sign_out(); }, transcript().string(), "No active user. Please log in first."},
        {"outside the library", [] {}, (tmp.path / "outside" / "transcript.txt").string(),
         "Failed to read transcript file: path not allowed"},
        {"a link out of the library", [] {}, (item() / "linked.txt").string(),
         "Failed to read transcript file: path not allowed"},
        {"no transcript", [] {}, (item() / "missing.txt").string(),
         "Failed to read transcript file: No such file or directory"},
        {"model not downloaded",
         [this] { model_status(R"({"downloaded":false,"display_name":"Qwen","size_mb":1066})"); },
         transcript().string(), "The summary model is not downloaded. Download it before generating a summary."},
        {"program missing", [this] { fs::remove(programs() / "summarize"); }, transcript().string(),
         "Executable not found: neither summarize"},
    };
    for (const auto& c : cases) {
        // Undoes the case before: the signed-out case would otherwise make the later ones fail for
        // the wrong reason, and the record file would still show an older run.
        sign_in();
        lay_out();
        fs::remove(record_file());
        events.clear();
        c.arrange();
        auto result = generate_summary(services(), c.transcript, item_id, false);
        ASSERT_FALSE(result.ok()) << c.name;
        // A search rather than an exact match, because a text may go on after the expected part,
        // as with the missing program.
        EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
        // The fake writes this file whenever it runs, so its absence proves that it was not
        // started.
        EXPECT_FALSE(fs::exists(record_file())) << c.name;
        EXPECT_TRUE(events.empty()) << c.name;
    }
}

// Goes through the answers in turn: no summary yet, a summary, a transcript outside the library, a
// linked summary and no user. The first is a result without error text; the last three are errors.
TEST_F(SummariesTest, GetSummaryReadsOnlyTheFileBesideALibraryTranscript) {
    auto answer = [&](const std::string& path) { return get_summary(state.user, path); };
    auto none = answer(transcript().string());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(to_json(*none).dump(), R"({"success":false,"summary_path":null,"summary_content":null,"error":null})");

    write_text(summary(), "SUMMARY:\nDone.\n");
    auto found = answer(transcript().string());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(to_json(*found).dump(), Json({{"success", true},
                                            {"summary_path", summary().string()},
                                            {"summary_content", "SUMMARY:\nDone.\n"},
                                            {"error", nullptr}})
                                          .dump());

    // Both files exist outside the library, so the refusal comes from the path check and not from
    // a missing file.
    write_text(tmp.path / "outside" / "summary.txt", "secret");
    write_text(tmp.path / "outside" / "transcript.txt", "x");
    auto outside = answer((tmp.path / "outside" / "transcript.txt").string());
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "Failed to read summary: path not allowed");

    // The transcript is still a proper library file here; what must be refused is the summary
    // beside it, now a link that leads outside.
    fs::remove(summary());
    fs::create_symlink(tmp.path / "outside" / "summary.txt", summary());
    auto linked = answer(transcript().string());
    ASSERT_FALSE(linked.ok());
    // Only the prefix is fixed here, as the rest is the file reader's own wording.
    EXPECT_EQ(linked.error().rfind("Failed to read summary: ", 0), 0u) << linked.error();

    sign_out();
    EXPECT_EQ(answer(transcript().string()).error(), "No active user. Please log in first.");
}

TEST_F(SummariesTest, TheCommandsDecodeTheirArgumentsAndAnswerTheRecord) {
    // The command runs the real process's launcher, which finds no summarize
    // here; get_summary needs none.
    auto got = invoke("get_summary", Json{{"transcriptPath", transcript().string()}});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["success"], false);
    // transcriptionId and forceCpu are both left out. Arguments are decoded in order, so the error
    // must name the first one missing, and nothing is started.
    auto missing = invoke("generate_summary", Json{{"transcriptPath", transcript().string()}});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("transcriptionId"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace qv
