/*
 * Runs a scripted fake program through run_backend_job and compares handler lines, collected
 * tails, exit status and slot state with the script. The fixture installs the script and builds
 * options whose handlers append to two vectors, which the tests read once the run has returned.
 * Tests with a slot put their claim into the options, then cancel, stop or kill from a hook or
 * another thread. Where a test must know that the child is up, it waits for the file the script's
 * record step writes.
 */
#include "host/backend/job_runner.h"

#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/backend/test_support.h"

namespace qv {
namespace {

using namespace testing_support;

std::optional<uint32_t> recorded_pid(JobSlotState& state) {
    auto pid = state.process_id.lock();
    return **pid;
}
bool running(JobSlotState& state) {
    auto flag = state.is_running.lock();
    return **flag;
}

// Moving out of the optional marks the claim left inside as released, so its destructor does not
// free the slot; the returned claim alone holds it.
SlotClaim claim(JobSlotState& state) {
    auto claimed = SlotClaim::claim(state);
    EXPECT_TRUE(claimed.ok() && claimed->has_value());
    return std::move(**claimed);
}

// The fake program at <tmp>/prog following a scenario, and what the two
// line handlers saw.
class JobRunnerTest : public ::testing::Test {
public:
    ProcessSpec program(const std::string& scenario) {
        install_fake(tmp.path / "prog", scenario);
        ProcessSpec spec;
        spec.program = tmp.path / "prog";
        return spec;
    }

    JobOptions options(SlotClaim* slot = nullptr) {
        JobOptions o;
        o.slot = slot;
        o.on_stdout = [this](std::string_view line) { seen(out_lines, line); };
        o.on_stderr = [this](std::string_view line) { seen(err_lines, line); };
        o.reader_grace = std::chrono::milliseconds(200);
        return o;
    }

    // Stdout and stderr lines arrive on two reader threads, and one mutex covers both vectors.
    void seen(std::vector<std::string>& lines, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }

    fs::path ready() const { return tmp.path / "ready"; }
    std::string record_ready() const { return "record " + ready().string() + "\n"; }
    uint32_t ready_pid() const { return nlohmann::json::parse(read_text(ready()))["pid"]; }

    TempDir tmp;
    std::mutex mutex;
    std::vector<std::string> out_lines, err_lines;
};

TEST_F(JobRunnerTest, LinesOfBothStreamsReachTheirHandlersInOrder) {
    // The doubled backslashes reach the fake program as escapes for it to decode, while the plain
    // \n ends a script step. So the outraw step sends its own CR and LF.
    auto spec = program(
        "out one\n"
        "err first\n"
        "outraw two\\r\\n\n"
        "out \\xff\\xfe not text\n"
        "err second\n"
        "out three\n"
        "errraw last without newline\n"
        "exit 4\n");
    auto run = run_backend_job(spec, options());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->started);
    EXPECT_EQ(run->wait_error, std::nullopt);
    EXPECT_EQ(run->status.code, 4);
    EXPECT_EQ(out_lines, (std::vector<std::string>{"one", "two", "three"})) << "invalid UTF-8 skipped, CR dropped";
    EXPECT_EQ(err_lines, (std::vector<std::string>{"first", "second", "last without newline"}));
    EXPECT_EQ(run->out, "one\ntwo\nthree");
    EXPECT_EQ(run->err, "first\nsecond\nlast without newline");
}

TEST_F(JobRunnerTest, AThrowingHandlerLosesOnlyThatLine) {
    auto spec = program("out a\nout boom\nout c\n");
    auto o = options();
    o.on_stdout = [this](std::string_view line) {
        // StreamRelay adds the line to its tail before it calls the handler and swallows what the
        // handler throws, so boom is missing from out_lines but present in run->out.
        if (line == "boom")
            throw std::runtime_error("event send failed");
        seen(out_lines, line);
    };
    auto run = run_backend_job(spec, o);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(out_lines, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(run->out, "a\nboom\nc") << "still collected";
}

TEST_F(JobRunnerTest, CollectedOutputKeepsTheTailButEveryLineIsHandled) {
    auto spec = program("repeat 500 out line {i}\nrepeat 500 err noise {i}\n");
    auto o = options();
    // The cap bounds the tail, not the handlers. The last stdout lines are 8 bytes each: 11 of
    // them with 10 separators make 98 bytes, while a twelfth would make 107.
    o.output_cap = 100;
    auto run = run_backend_job(spec, o);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(out_lines.size(), 500u);
    EXPECT_EQ(err_lines.back(), "noise 499");
    EXPECT_LE(run->out.size(), 100u);
    EXPECT_TRUE(run->out.ends_with("\nline 499"));
    EXPECT_LE(run->err.size(), 100u);
    EXPECT_TRUE(run->err.ends_with("\nnoise 499"));
}

TEST_F(JobRunnerTest, NothingTheProgramLeftBehindOutlivesIt) {
    // A grandchild that holds the pipes keeps the readers from ending, so the run goes on until
    // the 200 ms grace is over; a quiet one lets them end at once. In both cases kill_group in the
    // wait callback is what ends it.
    for (std::string step : {"grandchild", "grandchild-quiet"}) {
        SCOPED_TRACE(step);  // holding the pipes, or holding none
        fs::path pid_file = tmp.path / (step + ".pid");
        auto spec = program(step + " 600000 " + pid_file.string() + "\nout done\n");
        auto run = run_backend_job(spec, options());
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run->status.success());
        EXPECT_TRUE(run->out.ends_with("done"));
        EXPECT_TRUE(ended(std::stoi(read_text(pid_file)))) << "killed with the group";
    }
}

TEST_F(JobRunnerTest, StartFailureIsTheSystemReason) {
    ProcessSpec spec;
    spec.program = tmp.path / "absent";
    TranscriptionState state;
    auto job = claim(state);
    // start sets child_started before it spawns and records the pid only after a successful spawn,
    // so a failed one leaves process_id empty.
    auto run = run_backend_job(spec, options(&job));
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "No such file or directory");
    EXPECT_EQ(recorded_pid(state), std::nullopt);
}

TEST_F(JobRunnerTest, ACancelBeforeTheSpawnMeansTheProgramNeverStarts) {
    auto spec = program(record_ready());
    TranscriptionState state;
    auto job = claim(state);
    auto o = options(&job);
    // The hook runs after the claim and before slot->start. cancel_slot finds a holder without a
    // started child and sets the holder to 0; start then sees that the holder is not its own id
    // and returns none, which the runner reports as a run that is ok but not started.
    o.before_spawn = [&] { EXPECT_EQ(*cancel_slot(state), true); };
    auto run = run_backend_job(spec, o);
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->started);
    EXPECT_FALSE(fs::exists(ready()));
    EXPECT_FALSE(running(state));
}

// However a run ends, the child is recorded only while it runs, and the
// slot is free once the job lets go: nothing left to cancel or stop.
TEST_F(JobRunnerTest, TheSlotHoldsTheChildOnlyWhileItRuns) {
    const struct {
        const char* name;
        std::string scenario;
        bool startable;
        bool killed;
    } cases[] = {
        {"success", "out fine\n", true, false},
        {"failure", "err bad\nexit 2\n", true, false},
        {"killed by a signal", "wait-signal\n", true, true},
        {"not startable", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionState state;
        // A file from the last case would let appears succeed at once, and the killer would then
        // signal an old pid.
        fs::remove(ready());
        auto spec = program(record_ready() + "out running\n" + c.scenario);
        if (!c.startable)
            chmod(spec.program.c_str(), 0644);
        std::optional<uint32_t> pid_while_running;
        {
            auto job = claim(state);
            auto o = options(&job);
            o.on_stdout = [&](std::string_view line) {
                if (line == "running")
                    pid_while_running = recorded_pid(state);
            };
            // A signal from outside, the way a crash or the system ends it.
            auto killer = std::async(std::launch::async, [&] {
                if (c.killed && appears(ready()))
                    ::kill(static_cast<pid_t>(ready_pid()), SIGKILL);
            });
            auto run = run_backend_job(spec, o);
            killer.get();
            ASSERT_EQ(run.ok(), c.startable);
            if (c.startable) {
                EXPECT_EQ(run->status.signal, c.killed ? std::optional<int>(SIGKILL) : std::nullopt);
                EXPECT_EQ(pid_while_running, ready_pid());
                auto record = nlohmann::json::parse(read_text(ready()));
                EXPECT_EQ(record["pgid"], record["pid"]) << "the child leads its own group";
            }
            EXPECT_EQ(recorded_pid(state), std::nullopt) << "forgotten before the reap";
            EXPECT_TRUE(running(state)) << "the job still holds its slot";
            // The job is still the holder, but child_started is set and no pid is recorded, so
            // cancel and stop both answer false. This holds for the failed start too, since
            // child_started is set before the spawn.
            EXPECT_EQ(*cancel_slot(state), false);
            EXPECT_EQ(*stop_slot(state, std::chrono::milliseconds(100)), false);
        }
        EXPECT_FALSE(running(state));
    }
}

TEST_F(JobRunnerTest, WithoutASlotNothingIsRecorded) {
    TranscriptionState state;
    auto spec = program("out fine\n");
    auto run = run_backend_job(spec, options());
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(out_lines, std::vector<std::string>{"fine"});
    EXPECT_EQ(recorded_pid(state), std::nullopt);
    EXPECT_FALSE(running(state));
}

// A long job stopped from another task: the program gets SIGTERM and the
// grace to finish its work; one that ignores it is killed after the grace.
TEST_F(JobRunnerTest, AStopLetsTheProgramFinishOrKillsItAfterTheGrace) {
    // The before steps run ahead of the ready file, the after steps behind it. ignore-term must be
    // in before, because the SIGTERM is sent as soon as the file appears.
    const struct {
        const char* name;
        std::string before, after;
        std::optional<int> code, signal;
        std::string out;
    } cases[] = {
        {"SIGTERM handled: the result is printed", "", "wait-term\nsleep 50\nout RESULT:hello\nexit 0\n", 0,
         std::nullopt, "TEXT:0:hello\nRESULT:hello"},
        {"SIGTERM ignored: killed", "ignore-term\n", "wait-signal\n", std::nullopt, SIGKILL, "TEXT:0:hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ready());
        DictationState state;
        auto spec = program(c.before + "out TEXT:0:hello\n" + record_ready() + c.after);
        auto job = claim(state);
        // The run blocks until the child ends, so it gets its own thread. pending is declared
        // after spec and job, and a std::async future waits in its destructor, so an early exit
        // from the test cannot destroy them under the run.
        auto pending = std::async(std::launch::async, [&] { return run_backend_job(spec, options(&job)); });
        ASSERT_TRUE(appears(ready()));
        EXPECT_FALSE(job.stop_requested());
        // True comes back either once the job has forgotten its child or right after the SIGKILL,
        // when the child may still be ending; pending.get() below waits for the real end.
        EXPECT_EQ(*stop_slot(state, std::chrono::milliseconds(300)), true);
        auto run = pending.get();
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run->status.code, c.code);
        EXPECT_EQ(run->status.signal, c.signal);
        EXPECT_EQ(run->out, c.out);
        EXPECT_TRUE(job.stop_requested()) << "the job can tell a stop from a failure";
        EXPECT_EQ(*stop_slot(state, std::chrono::milliseconds(300)), false) << "nothing left to stop";
    }
}

TEST_F(JobRunnerTest, SlotsOfDifferentJobsAreIndependent) {
    TranscriptionState transcription;
    DictationState dictation;
    auto recording = claim(dictation);
    auto second = SlotClaim::claim(dictation);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value()) << "a second recording is refused";
    auto transcribing = SlotClaim::claim(transcription);
    ASSERT_TRUE(transcribing.ok());
    EXPECT_TRUE(transcribing->has_value()) << "a transcription may run beside it";

    // A stop before the recorder started keeps it from starting at all.
    EXPECT_EQ(*stop_slot(dictation, std::chrono::milliseconds(100)), true);
    // No pid was recorded, so the stop sent no signal and did not wait out the grace; it only took
    // the holder and the flag.
    EXPECT_FALSE(running(dictation));
    auto spec = program(record_ready());
    auto run = run_backend_job(spec, options(&recording));
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->started);
    EXPECT_FALSE(fs::exists(ready()));
    EXPECT_TRUE(running(transcription));
}

TEST(StopSlot, APoisonedLockIsReported) {
    DictationState state;
    // stop_slot takes the jobs lock first, so the error returns before a signal or a poll.
    state.jobs.mark_poisoned_for_test();
    EXPECT_EQ(stop_slot(state, std::chrono::milliseconds(10)).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace qv
