/*
 * Runs the model commands against a scripted fake of model_manager and compares the answers, the
 * events sent to the page and the support events with expected texts. Most tests are tables: a
 * case gets its own temporary packaged layout, one command runs in it, and the outcome is
 * flattened to a string, so a record and a failure are compared alike. Patterns with '*' cover
 * text that changes between runs. The longer download tests also work hand in hand with the fake:
 * an event callback creates a file the fake waits for, so a step stays on disk until the host has
 * relayed it. The final test starts a separate invoker program and reads its output instead.
 */
#include "host/backend/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "host/backend/test_support.h"
#include "host/core/log.h"

namespace qv {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// '*' matches any run of characters; nothing else is special.
bool glob(std::string_view text, std::string_view pattern) {
    // Only the first star is handled here, the recursion takes the rest. For text "abc" and
    // pattern "a*c" the common "a" is cut off, leaving "bc" against "c"; the loop then tries "bc",
    // which fails, and "c", which matches.
    size_t star = pattern.find('*');
    // Without a star the whole remainder has to be equal, so a pattern that does not end in '*' is
    // anchored at the end of the text as well.
    if (star == std::string_view::npos)
        return text == pattern;
    // substr shortens its count to what is there, so a text shorter than the prefix compares
    // unequal instead of throwing. Once this check has passed, the text is at least star
    // characters long, which remove_prefix below requires.
    if (text.substr(0, star) != pattern.substr(0, star))
        return false;
    text.remove_prefix(star);
    pattern.remove_prefix(star + 1);
    // The bound includes text.size(), so a star can swallow everything: "a*" against "a" ends in
    // comparing two empty strings, which match.
    for (size_t at = 0; at <= text.size(); ++at)
        if (glob(text.substr(at), pattern))
            return true;
    return false;
}

// Fills the layout's folder into a scenario before it is installed, since the fake needs real
// paths for files such as argv.json.
std::string expand(std::string text, const fs::path& tmp) {
    // The search starts over from the front after a replacement, so the loop ends only if tmp does
    // not itself contain "{t}".
    for (size_t at; (at = text.find("{t}")) != std::string::npos;)
        text.replace(at, 3, tmp.string());
    return text;
}

// Events as the page would get them, in order.
class RecordingHost : public HostServices {
public:
    // Optional hook that runs on the emitting thread after the event is stored. The download tests
    // use it to let the fake go on.
    std::function<void(const Json& payload)> on_event;

    void emit(std::string_view event, const Json& payload) override {
        {
            // The lock covers just the append. The hook runs after its release, so it may call
            // events() without locking the same mutex twice.
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(event) + " " + payload.dump());
        }
        if (on_event)
            on_event(payload);
    }
    void exit_app(int) override {}

    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // Guards events_, so that emit and events may be called from different threads.
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The first event of a download. It is expected even when the program then fails to start, but not
// when the program is absent or the id is refused.
const std::string preparing =
    R"(model-download-progress {"message":"Preparing to download model...","progress":0,"status":"preparing"})";
// Expected last, and only where the answer has success true; a refused or failed download ends
// without it.
const std::string complete =
    R"(model-download-progress {"message":"Model download complete!","progress":100,"status":"complete"})";

// This and the next value are markers rather than scenarios. ManagerLayout compares them by
// content with the scenario text and then installs no fake.
const char* absent = "<absent>";
const char* not_executable = "<not executable>";
// The fixed text that check, list and download all answer when the program is absent; the check
// also repeats it in its support event.
const std::string not_found =
    "Executable not found: neither model_manager.exe in resources/brevin nor model_manager.py in project root";

// A packaged layout whose model_manager is the fake program following
// scenario ("{t}" is the layout's folder), with support events recorded as
// "LEVEL event code message context".
struct ManagerLayout {
    TempDir tmp;
    ModelCommandEnv env;
    // Filled by the callback in env.support, in the order the commands report.
    std::vector<std::string> support;

    // Prepares the packaged tree, the temporary folder and the environment, but starts nothing. A
    // test may still change env, for instance app_data or poll_interval, before it runs a command.
    explicit ManagerLayout(const std::string& scenario) {
        touch(tmp.path / "app/q", true);
        touch(tmp.path / "app/resources/brevin/main", true);
        fs::path manager = tmp.path / "app/resources/brevin/model_manager";
        // A marker leaves the manager either as a plain file that cannot be run or missing
        // altogether. Any other text is installed as a script, the empty one included, which gives
        // a program that prints nothing and exits with 0.
        if (scenario == not_executable)
            touch(manager);
        else if (scenario != absent)
            install_fake(manager, expand(scenario, tmp.path));
        // Has to exist beforehand: the download cases call is_empty on it afterwards, which throws
        // for a missing folder.
        fs::create_directories(tmp.path / "tmp");
        env.launcher = bare_context(tmp.path / "app/q", tmp.path);
        env.temp_dir = tmp.path / "tmp";
        // The callback keeps a pointer to this layout and writes into its support list, so the
        // layout has to outlive the commands that use env.
        env.support = [this](SupportLogLevel level, std::string_view event, std::string_view message,
                             std::optional<std::string> code, nlohmann::json context) {
            // Indexed by the numeric value of the level, so the order here must follow that of
            // SupportLogLevel.
            static const char* names[] = {"INFO", "WARNING", "ERROR"};
            // A missing code is written as "-", as in "INFO model.download_started - Started".
            // nlohmann::json keeps its keys sorted, which is why expected contexts list exit_code
            // before model_id.
            support.push_back(std::string(names[static_cast<int>(level)]) + " " + std::string(event) + " " +
                              code.value_or("-") + " " + std::string(message) + " " + context.dump());
        };
    }
    // The callback in a copy's env would still write to the original's support list.
    ManagerLayout(const ManagerLayout&) = delete;

    // Works only after a run whose scenario contains "record {t}/argv.json"; otherwise there is no
    // file to parse.
    std::vector<std::string> recorded_args() {
        auto argv = nlohmann::json::parse(read_text(tmp.path / "argv.json"))["argv"].get<std::vector<std::string>>();
        // Drops the program's own path. The subcommand is then at index 0 and, for a download, the
        // progress file at index 3.
        argv.erase(argv.begin());
        return argv;
    }
};

// Compares position by position, so a right set of events in the wrong order fails too.
void expect_globs(const std::vector<std::string>& got, const std::vector<std::string>& patterns,
                  const std::string& what) {
    // A failed ASSERT returns from this helper alone: it keeps the loop from reading past the
    // shorter list, while the calling test goes on to its next check.
    ASSERT_EQ(got.size(), patterns.size()) << what << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(glob(got[i], patterns[i])) << what << "\n  got:      " << got[i] << "\n  expected: " << patterns[i];
}

// Turns either outcome into one string. Successful answers in these tests start with "{" and
// failures with "ERROR ", so a pattern for one cannot match the other by accident.
template <class T>
std::string answer_text(const Result<T>& got) {
    return got.ok() ? to_json(*got).dump() : "ERROR " + got.error();
}

// One row of a table: what the fake does, and what the caller and the support log must then see.
// An empty support list means that no event may be reported.
struct RecordCase {
    const char* name;
    std::string scenario;
    std::string answer;                // a record's JSON or "ERROR text"; '*' matches anything
    std::vector<std::string> support;  // patterns
};

// Lists the keys in the order the host writes them. The first case feeds the same values in
// another order plus an extra "sha1", which shows that the answer is rebuilt from the fields and
// not copied through.
const std::string base_status = R"({"downloaded":true,"model_path":"/m/base/ggml-base.bin",)"
                                R"("display_name":"Rapid","size_mb":142,"error":null,"source_is_local":false})";

// A readable record must leave the support log empty, and a failure must add exactly one event,
// whatever its cause.
TEST(CheckModelStatus, AnswersTheRecordOrAFailureWithItsSupportEvent) {
    // Shared start of the failure events. The rows add the message, which tells the cause apart,
    // and the JSON context.
    const std::string failed = "ERROR model.status_check_failed MDL_001 ";
    // In a scenario "out" and "err" print a line with its newline, "outraw" and "errraw" print
    // escapes without adding one, and "exit" sets the exit code. The whole output is parsed as one
    // document here, so a log line in front of the JSON is a failure, while white space around it
    // is not. The size limit is tested just past its edge: 4294967296 is 2^32, one more than a
    // 32-bit unsigned integer can hold.
    const RecordCase cases[] = {
        {"record in its own order, unknown keys ignored",
         R"(out {"size_mb":142,"error":null,"display_name":"Rapid","model_path":"/m/base/ggml-base.bin","downloaded":true,"sha1":"x"})",
         base_status, {}},
        {"absent optionals become null, a problem is passed on",
         R"(out {"downloaded":false,"display_name":"Standard","size_mb":466,"error":"damaged"})",
         R"({"downloaded":false,"model_path":null,"display_name":"Standard","size_mb":466,"error":"damaged",)"
         R"("source_is_local":false})",
         {}},
        {"a local source is passed on",
         R"(out {"downloaded":false,"display_name":"x","size_mb":1,"source_is_local":true})",
         R"({"downloaded":false,"model_path":null,"display_name":"x","size_mb":1,"error":null,"source_is_local":true})", {}},
        {"white space and CRLF around the document",
         R"(outraw \r\n  {"downloaded":false,"display_name":"x","size_mb":0}  \r\n\n)",
         R"({"downloaded":false,"model_path":null,"display_name":"x","size_mb":0,"error":null,"source_is_local":false})",
         {}},
        {"log line before the JSON",
         "out checking...\nout {\"downloaded\":false,\"display_name\":\"x\",\"size_mb\":0}",
         "ERROR Failed to parse model status: [json.exception.parse_error.101]* - Output: checking...\n{*}\n",
         {failed + "Model status response could not be parsed. "
                   R"({"error":"Failed to parse model status: *","model_id":"base"})"}},
        {"nothing printed", "",
         "ERROR Failed to parse model status: [json.exception.parse_error.101]* - Output: ",
         {failed + "Model status response could not be parsed. *"}},
        {"missing required key", R"(out {"downloaded":true,"size_mb":1})",
         "ERROR Failed to parse model status: missing field `display_name` - Output: {\"downloaded\":true,\"size_mb\":1}\n",
         {failed + "Model status response could not be parsed. *"}},
        {"size below zero", R"(out {"downloaded":true,"display_name":"x","size_mb":-1})",
         "ERROR Failed to parse model status: invalid type for `size_mb`, expected a 32-bit unsigned integer - *",
         {failed + "*"}},
        {"size with a fraction", R"(out {"downloaded":true,"display_name":"x","size_mb":1.5})",
         "ERROR Failed to parse model status: invalid type for `size_mb`, *", {failed + "*"}},
        {"size beyond 32 bits", R"(out {"downloaded":true,"display_name":"x","size_mb":4294967296})",
         "ERROR Failed to parse model status: invalid type for `size_mb`, *", {failed + "*"}},
        {"text where a boolean belongs", R"(out {"downloaded":"yes","display_name":"x","size_mb":1})",
         "ERROR Failed to parse model status: invalid type for `downloaded`, expected a boolean - *", {failed + "*"}},
        {"text where the source flag belongs",
         R"(out {"downloaded":true,"display_name":"x","size_mb":1,"source_is_local":"yes"})",
         "ERROR Failed to parse model status: invalid type for `source_is_local`, expected a boolean - *", {failed + "*"}},
        {"no record at all", "out [true]",
         "ERROR Failed to parse model status: invalid type: sequence, expected struct ModelStatus - Output: [true]\n",
         {failed + "*"}},
        {"key given twice", R"(out {"downloaded":true,"downloaded":false,"display_name":"x","size_mb":1})",
         "ERROR Failed to parse model status: duplicate field `downloaded` - *", {failed + "*"}},
        {"non-zero exit quotes both streams", "err disk on fire\nout {\"downloaded\":true}\nexit 3",
         "ERROR model_manager check failed: stderr=disk on fire\n, stdout={\"downloaded\":true}\n",
         {failed + "Model status check returned an unexpected response. "
                   R"({"exit_code":3,"model_id":"base","stderr":"disk on fire\n","stdout":"{\"downloaded\":true}\n"})"}},
        {"invalid UTF-8 in a failure is replaced", "errraw bad\\xff\nexit 1",
         "ERROR model_manager check failed: stderr=bad\xEF\xBF\xBD, stdout=", {failed + "*"}},
        {"program absent", absent, "ERROR " + not_found,
         {failed + "Model status check could not start. {\"error\":\"" + not_found + "\",\"model_id\":\"base\"}"}},
        {"program cannot be run", not_executable, "ERROR Failed to run model_manager: Permission denied",
         {failed + "Model status check failed due to runtime error. "
                   R"({"error":"Failed to run model_manager: Permission denied","model_id":"base"})"}},
    };
    for (const auto& c : cases) {
        // A new layout per row keeps the support events of one case out of the next.
        ManagerLayout layout(c.scenario);
        auto got = answer_text(check_model_status(layout.env, "base"));
        EXPECT_TRUE(glob(got, c.answer)) << c.name << "\n  got: " << got;
        expect_globs(layout.support, c.support, c.name);
    }
}

TEST(ListAndDeleteModels, AnswerTheRecordOrAFailureWithoutSupportEvents) {
    // One bad element fails the whole list instead of being left out. In the first row the
    // elements keep their order, the unknown "x" is dropped and the absent model_path of "small"
    // becomes null.
    const RecordCase list_cases[] = {
        {"records in their own order",
         R"(out {"models":[{"downloaded":true,"model_path":"/m/a","size_mb":1,"display_name":"A","id":"base"},)"
         R"({"id":"small","display_name":"B","size_mb":2,"downloaded":false,"x":1}]})",
         R"({"models":[{"id":"base","display_name":"A","size_mb":1,"downloaded":true,"model_path":"/m/a"},)"
         R"({"id":"small","display_name":"B","size_mb":2,"downloaded":false,"model_path":null}]})",
         {}},
        {"an element that is no record", R"(out {"models":["base"]})",
         "ERROR Failed to parse model list: invalid type: string, expected struct ModelInfo - Output: {\"models\":[\"base\"]}\n",
         {}},
        {"an element missing its id", R"(out {"models":[{"display_name":"A","size_mb":1,"downloaded":true}]})",
         "ERROR Failed to parse model list: missing field `id` - *", {}},
        {"no models key", "out {}", "ERROR Failed to parse model list: missing field `models` - Output: {}\n", {}},
        {"non-zero exit", "err usage\nexit 2", "ERROR model_manager list failed: stderr=usage\n, stdout=", {}},
        {"program absent", absent, "ERROR " + not_found, {}},
    };
    for (const auto& c : list_cases) {
        ManagerLayout layout(c.scenario);
        auto got = answer_text(list_models(layout.env));
        EXPECT_TRUE(glob(got, c.answer)) << c.name << "\n  got: " << got;
        // Checked against an empty list even for the rows that fail, because listing and deleting
        // report nothing to the support log.
        EXPECT_THAT(layout.support, ElementsAre()) << c.name;
    }

    // A refusal with exit code 0 is still a successful call whose record says success false. Only
    // a non-zero exit, an unreadable record or a program that cannot run gives an error, and the
    // number 1 is not taken for true.
    const RecordCase delete_cases[] = {
        {"deleted", R"(out {"message":"Rapid deleted","success":true})",
         R"({"success":true,"message":"Rapid deleted","error":null})", {}},
        {"refused is still a record", R"(out {"success":false,"error":"Unknown model"})",
         R"({"success":false,"message":null,"error":"Unknown model"})", {}},
        {"wrong kind of value", R"(out {"success":1})",
         "ERROR Failed to parse delete result: invalid type for `success`, expected a boolean - Output: {\"success\":1}\n",
         {}},
        {"non-zero exit", "out half\nexit 1", "ERROR model_manager delete failed: stderr=, stdout=half\n", {}},
        {"program cannot be run", not_executable, "ERROR Failed to run model_manager: Permission denied", {}},
    };
    for (const auto& c : delete_cases) {
        ManagerLayout layout(c.scenario);
        auto got = answer_text(delete_model_from_disk(layout.env, "base"));
        EXPECT_TRUE(glob(got, c.answer)) << c.name << "\n  got: " << got;
        EXPECT_THAT(layout.support, ElementsAre()) << c.name;
    }
}

TEST(ModelCommands, PassTheIdAsOneArgumentWithTheBackendEnvironment) {
    struct Case {
        const char* name;
        // Takes both helpers although only the download needs the host, so the four commands fit
        // one table. Results are discarded: the subject is how the program was started, not what
        // it answered.
        std::function<void(ManagerLayout&, RecordingHost&)> run;
        std::vector<std::string> args;  // "{p}" is the progress file
    };
    // Contains a space, an option name and a parent path. Were it split at the space, "check"
    // would be followed by two arguments and the count would be 3 instead of 2.
    const char* odd_id = "../--progress-file x";
    const Case cases[] = {
        {"check", [&](ManagerLayout& l, RecordingHost&) { (void)check_model_status(l.env, odd_id); },
         {"check", odd_id}},
        {"list", [](ManagerLayout& l, RecordingHost&) { (void)list_models(l.env); }, {"list"}},
        {"delete", [&](ManagerLayout& l, RecordingHost&) { (void)delete_model_from_disk(l.env, odd_id); },
         {"delete", odd_id}},
        {"download", [&](ManagerLayout& l, RecordingHost& h) { (void)download_model(l.env, h, odd_id); },
         {"download", odd_id, "--progress-file", "{p}"}},
    };
    for (const auto& c : cases) {
        ManagerLayout layout("record {t}/argv.json\nout {}");
        // Set before the command runs, because MODELS_DIR is expected to be the "models" folder
        // below it.
        layout.env.launcher.app_data = layout.tmp.path / "data";
        RecordingHost host;
        c.run(layout, host);
        auto record = nlohmann::json::parse(read_text(layout.tmp.path / "argv.json"));
        auto args = layout.recorded_args();
        // Has to stop the test on a mismatch, since the loop indexes both lists with the same
        // counter. "{p}" is skipped there because the progress file gets a new name in each run.
        ASSERT_EQ(args.size(), c.args.size()) << c.name;
        for (size_t i = 0; i < args.size(); ++i)
            if (c.args[i] != "{p}")
                EXPECT_EQ(args[i], c.args[i]) << c.name;
        EXPECT_EQ(record["env"]["MODELS_DIR"], (layout.tmp.path / "data/models").string()) << c.name;
        EXPECT_EQ(record["env"]["HOME"], "/home/tester") << c.name;
    }
}

TEST(ModelCommands, RefuseAnIdThatCannotTravelAsAnArgument) {
    ManagerLayout layout("record {t}/argv.json\nout {}");
    RecordingHost host;
    // The explicit length of 6 keeps the zero byte and the "x" after it. Built from the bare
    // literal, the string would end at the zero byte and become the ordinary id "base".
    const std::string id("base\0x", 6);
    EXPECT_EQ(answer_text(check_model_status(layout.env, id)), "ERROR Unknown model");
    EXPECT_EQ(answer_text(delete_model_from_disk(layout.env, id)), "ERROR Unknown model");
    EXPECT_EQ(answer_text(download_model(layout.env, host, id)), "ERROR Unknown model");
    // The fake's first instruction writes this file, so its absence shows that none of the three
    // calls got as far as starting the program.
    EXPECT_FALSE(fs::exists(layout.tmp.path / "argv.json")) << "nothing was started";
    // The refusal comes before the "preparing" event, so the page hears of no download at all.
    EXPECT_THAT(host.events(), ElementsAre());
}

// The progress file rewritten step by step, as the poller sees it.
TEST(ProgressFileRelay, RelaysOnlyObjectsWhoseTimestampGrew) {
    struct Step {
        const char* name;
        std::optional<std::string> content;  // none: the file is missing
        std::string relayed;                 // empty: nothing
    };
    // The order of the steps matters, as they share one relay. After 7 is relayed, 7 and 6.5 are
    // held back and 7.25 passes; a timestamp of 0 is not new even at the start. Text that does not
    // parse as a whole is ignored, even when a larger number can be read at its front.
    const Step steps[] = {
        {"not written yet", std::nullopt, ""},
        {"emptied mid-rewrite", "", ""},
        {"timestamp zero", R"({"timestamp":0,"progress":1})", ""},
        {"no timestamp", R"({"progress":5,"status":"downloading"})", ""},
        {"timestamp as text", R"({"timestamp":"7"})", ""},
        {"timestamp as boolean", R"({"timestamp":true})", ""},
        {"no object", R"([{"timestamp":7}])", ""},
        {"torn", R"({"timestamp":7,"progr)", ""},
        {"first step, keys ascending", R"({"timestamp":7,"status":"downloading","progress":10.5,"extra":[1]})",
         R"({"extra":[1],"progress":10.5,"status":"downloading","timestamp":7})"},
        {"same timestamp again", R"({"timestamp":7,"progress":11})", ""},
        {"smaller timestamp", R"({"timestamp":6.5,"progress":12})", ""},
        {"fractional growth", R"({"timestamp":7.25,"b":1,"a":2})", R"({"a":2,"b":1,"timestamp":7.25})"},
        {"trailing text", R"({"timestamp":9} x)", ""},
        {"negative", R"({"timestamp":-5})", ""},
        {"deleted again", std::nullopt, ""},
        {"growth after a gap", R"({"timestamp":1734800000123,"status":"complete"})",
         R"({"status":"complete","timestamp":1734800000123})"},
    };
    TempDir tmp;
    fs::path file = tmp.path / "brevin_dl_1.json";
    // Created once, outside the loop, because it remembers the last relayed timestamp between
    // polls.
    ProgressFileRelay relay(file);
    for (const auto& step : steps) {
        std::error_code ec;
        // Removing the file first makes a step without content a missing file, and keeps nothing
        // of the previous step.
        fs::remove(file, ec);
        if (step.content)
            write_text(file, *step.content);
        auto got = relay.poll();
        // No result is turned into the empty string, the same notation the table uses for nothing
        // relayed.
        EXPECT_EQ(got ? Json(*got).dump() : "", step.relayed) << step.name;
    }
}

// Like RecordCase, with the events sent to the page added. Both lists hold patterns and must match
// in full and in order.
struct DownloadCase {
    const char* name;
    std::string scenario;
    std::string answer;
    std::vector<std::string> events;
    std::vector<std::string> support;
};

// Reported before the program is started, so it also precedes the failure event of a program that
// cannot be run. An absent program reports nothing.
const std::string started = R"(INFO model.download_started - Started model download request. {"model_id":"base"})";
// Says only whether the answer held a path, not which one; a result without model_path gives false
// here.
const std::string done_with_path = "INFO model.download_completed - Model download completed successfully. "
                                   R"({"model_id":"base","model_path_present":true})";
const std::string download_ok = R"(out {"success":true,"model_path":"/m/base/ggml-base.bin","display_name":"Rapid"})";
const std::string download_ok_answer =
    R"({"success":true,"model_path":"/m/base/ggml-base.bin","display_name":"Rapid","error":null})";

// Checks one download from three sides, the answer, the page's events and the support log, and
// then that the temporary folder is empty again. That last rule applies to failed downloads too.
void run_download_case(const DownloadCase& c) {
    ManagerLayout layout(c.scenario);
    RecordingHost host;
    auto got = answer_text(download_model(layout.env, host, "base"));
    EXPECT_TRUE(glob(got, c.answer)) << c.name << "\n  got: " << got;
    expect_globs(host.events(), c.events, c.name);
    expect_globs(layout.support, c.support, c.name);
    EXPECT_TRUE(fs::is_empty(layout.tmp.path / "tmp")) << c.name << ": the progress folder is removed";
}

TEST(DownloadModel, AnswersTheLastJsonLineOrAFailedResult) {
    const std::string failed = "ERROR model.download_failed MDL_002 ";
    // The answer is the last line on standard output that starts with "{" once white space is
    // trimmed, so "trailing words" after it do no harm. A chosen line that does not parse is an
    // error, with no return to an earlier good one, but a line that is not UTF-8 is passed over. A
    // non-zero exit code overrides even a good line.
    const DownloadCase cases[] = {
        {"progress lines, several JSON lines, the last one indented",
         "out PROGRESS:10:x\nout {\"success\":false,\"error\":\"first\"}\nout not json\n"
         "outraw \\t {\"success\":true,\"display_name\":\"Last\"}  \\r\\n\nout trailing words",
         R"({"success":true,"model_path":null,"display_name":"Last","error":null})", {preparing, complete},
         {started, "INFO model.download_completed - Model download completed successfully. "
                   R"({"model_id":"base","model_path_present":false})"}},
        {"a JSON line that is not UTF-8 is skipped", download_ok + "\nout {\"success\":false,\"error\":\"\\xff\"}",
         download_ok_answer, {preparing, complete}, {started, done_with_path}},
        {"JSON on the error stream does not count", "err {\"success\":true}",
         R"({"success":false,"model_path":null,"display_name":null,"error":"Download failed with exit code: 0"})",
         {preparing}, {started, failed + R"(Model download failed. {"exit_code":0,"model_id":"base"})"}},
        {"non-zero exit wins over a JSON line", download_ok + "\nexit 3",
         R"({"success":false,"model_path":null,"display_name":null,"error":"Download failed with exit code: 3"})",
         {preparing}, {started, failed + R"(Model download failed. {"exit_code":3,"model_id":"base"})"}},
        {"a refused download is answered unchanged",
         R"(out {"success":false,"display_name":"Rapid","error":"SHA-1 mismatch"})",
         R"({"success":false,"model_path":null,"display_name":"Rapid","error":"SHA-1 mismatch"})", {preparing},
         {started}},
        {"the last JSON line does not read", download_ok + "\nout {oops",
         "ERROR Failed to parse download result: [json.exception.parse_error.*] * - Output: {oops", {preparing},
         {started, failed + "Model download response could not be parsed. "
                             R"({"error":"Failed to parse download result: * - Output: {oops","model_id":"base"})"}},
        {"program absent", absent, "ERROR " + not_found, {}, {}},
        {"program cannot be started", not_executable, "ERROR Failed to spawn model_manager.py: Permission denied",
         {preparing},
         {started, failed + "Model download could not start. "
                            R"({"error":"Failed to spawn model_manager.py: Permission denied","model_id":"base"})"}},
    };
    for (const auto& c : cases)
        run_download_case(c);
}

// The fake holds at each "await" until the host has relayed the step before
// it; the rewrites in between must never be relayed, whether or not the
// poller happens to read them.
TEST(DownloadModel, RelaysEachNewStepOfThePrivateProgressFile) {
    // "$4" is the fourth argument, the progress file. Once 100 is relayed, the fake writes a
    // repeated, a smaller, a torn and a missing timestamp, then 100.5. The torn text begins with
    // 100.7: had that number been remembered, 100.5 would look old and the second step would not
    // arrive.
    ManagerLayout layout(
        "record {t}/argv.json\n"
        "err starting\n"
        "write $4 {\"timestamp\":100,\"status\":\"downloading\",\"progress\":10.5,\"message\":\"m1\",\"model_id\":\"base\"}\n"
        "await {t}/go-100\n"
        "write $4 {\"timestamp\":100,\"status\":\"downloading\",\"progress\":99}\n"
        "write $4 {\"timestamp\":50,\"status\":\"downloading\",\"progress\":98}\n"
        "write $4 {\"timestamp\":100.7,\"sta\n"
        "write $4 {\"status\":\"downloading\",\"progress\":96}\n"
        "write $4 {\"timestamp\":100.5,\"status\":\"verifying\",\"progress\":100,\"message\":\"m2\"}\n"
        "await {t}/go-100.5\n" +
        download_ok);
    RecordingHost host;
    // This and the path below are taken while the download runs, because the folder is gone by the
    // time download_model returns.
    std::optional<fs::perms> folder_perms;
    std::optional<fs::path> progress_file;
    host.on_event = [&](const Json& payload) {
        // The "preparing" and "complete" events carry no timestamp and have no counterpart in the
        // scenario.
        if (!payload.contains("timestamp"))
            return;
        if (!progress_file) {
            // Readable by now, because the fake records its arguments before it writes the first
            // step.
            progress_file = layout.recorded_args().at(3);
            folder_perms = fs::status(progress_file->parent_path()).permissions();
        }
        // The timestamp is written as JSON prints it, giving "go-100" and "go-100.5", the very
        // names the fake awaits. It comes after the permissions are read, since it lets the fake
        // run on to its end and the folder disappear.
        touch(layout.tmp.path / ("go-" + payload["timestamp"].dump()));
    };
    std::vector<std::string> diagnostics;
    // Log messages may arrive from more than one thread while the download runs.
    std::mutex diagnostics_mutex;
    auto previous = log::set_sink([&](log::Level level, std::string_view, std::string_view message) {
        std::lock_guard lock(diagnostics_mutex);
        if (level == log::Level::Debug)
            diagnostics.emplace_back(message);
    });

    auto got = download_model(layout.env, host, "base");
    // Put back before the checks: an ASSERT below can leave the test early, and the sink refers to
    // locals that would then be gone.
    log::set_sink(previous);

    EXPECT_EQ(answer_text(got), download_ok_answer);
    EXPECT_THAT(host.events(),
                ElementsAre(preparing,
                            R"(model-download-progress {"message":"m1","model_id":"base","progress":10.5,)"
                            R"("status":"downloading","timestamp":100})",
                            R"(model-download-progress {"message":"m2","progress":100,"status":"verifying",)"
                            R"("timestamp":100.5})",
                            complete));
    // Stops here if no step was relayed, as the lines below dereference the path and the
    // permissions.
    ASSERT_TRUE(progress_file);
    // The file lies two levels below the temporary folder, in a folder of its own per download:
    // "brevin_dl-" starts the folder's name, "brevin_dl_" the file's.
    EXPECT_EQ(progress_file->parent_path().parent_path(), layout.tmp.path / "tmp");
    EXPECT_TRUE(progress_file->parent_path().filename().string().starts_with("brevin_dl-"));
    EXPECT_TRUE(glob(progress_file->filename().string(), "brevin_dl_*.json"));
    EXPECT_EQ(*folder_perms, fs::perms::owner_all) << "only this user may enter the progress folder";
    EXPECT_FALSE(fs::exists(progress_file->parent_path()));
    // Other debug messages are allowed and the order is left open; only these three have to be
    // among them.
    EXPECT_THAT(diagnostics, ::testing::IsSupersetOf({"stderr: starting", "Emitted progress from file: 10.5",
                                                      "Emitted progress from file: 100"}));
}

// A large model downloads for far longer than any fixed number of polls:
// with no pause between polls, a second of waiting is tens of thousands of
// them, and the step written after it must still reach the page.
TEST(DownloadModel, KeepsRelayingForAsLongAsTheDownloadRuns) {
    // The final await holds the program until the step has reached the page. Without it the
    // download could end before the next poll had read the file.
    ManagerLayout layout("sleep 1000\nwrite $4 {\"timestamp\":1,\"status\":\"downloading\"}\nawait {t}/go-1\n" +
                         download_ok);
    layout.env.poll_interval = std::chrono::milliseconds(0);
    RecordingHost host;
    // The same handshake as above: relaying timestamp 1 creates "go-1".
    host.on_event = [&](const Json& payload) {
        if (payload.contains("timestamp"))
            touch(layout.tmp.path / ("go-" + payload["timestamp"].dump()));
    };
    EXPECT_EQ(answer_text(download_model(layout.env, host, "base")), download_ok_answer);
    EXPECT_THAT(host.events(),
                ElementsAre(preparing, R"(model-download-progress {"status":"downloading","timestamp":1})", complete));
}

TEST(ModelCommands, ThroughTheHeadlessInvoker) {
    ProcessSpec spec;
    spec.program = QV_INVOKE;
    // Pairs of a command name and its arguments as JSON. Both model calls are refused while their
    // arguments are read, one for a missing key and one for a number instead of text, so no
    // model_manager is needed.
    spec.args = {"get_available_models", "{}", "check_model_status", "{}", "download_model", R"({"modelId":7})"};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    // One line per command, in order: an error is printed in its place and does not keep the next
    // command from running.
    EXPECT_EQ(run->out,
              "[\"base\",\"small\",\"fast2\"]\n"
              "ERROR: invalid args `modelId` for command `check_model_status`: command check_model_status missing "
              "required key modelId\n"
              "ERROR: invalid args `modelId` for command `download_model`: invalid type: integer `7`, expected a "
              "string\n");
}

}  // namespace
}  // namespace qv
