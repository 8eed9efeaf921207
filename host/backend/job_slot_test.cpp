/*
 * Drives SlotClaim and the cancel functions by hand, without the runner, and checks who owns the
 * slot after each step. The tests that run a job's child to its end therefore keep the runner's
 * order themselves: claim, start, wait with forget_child as the callback before the reap, release.
 * Cancels come before the spawn, while the child runs, after its end and with no job at all. One
 * more test looks at the descriptors and the process group that a spawned child gets.
 */
#include "host/backend/job_slot.h"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/core/log_capture.h"

namespace qv {
namespace {

using namespace testing_support;

bool running(TranscriptionState& state) {
    auto flag = state.is_running.lock();
    return **flag;
}
std::optional<uint32_t> recorded_pid(TranscriptionState& state) {
    auto pid = state.process_id.lock();
    return **pid;
}
// Writes past the claim, which lets a test raise the flag or record a pid that did not come from a
// job.
template <class T>
void put(Guarded<T>& guarded, T value) {
    auto guard = guarded.lock();
    **guard = std::move(value);
}

SlotClaim claim(TranscriptionState& state) {
    auto claimed = SlotClaim::claim(state);
    EXPECT_TRUE(claimed.ok() && claimed->has_value());
    return std::move(**claimed);
}

// The fake program at <tmp>/main: runs `before`, records itself in
// <tmp>/ready, then runs `after`.
struct FakeJob {
    TempDir tmp;
    ProcessSpec spec;
    // before is joined directly to the record step, so it must end with a line break; after comes
    // last and needs none. The pipe modes are set here because these tests spawn without
    // run_backend_job.
    explicit FakeJob(const std::string& after, const std::string& before = "") {
        install_fake(tmp.path / "main", before + "record " + (tmp.path / "ready").string() + "\n" + after);
        spec.program = tmp.path / "main";
        spec.stdout_mode = Stdio::Pipe;
        spec.stderr_mode = Stdio::Pipe;
    }
    fs::path ready() const { return tmp.path / "ready"; }
};

TEST(SlotClaim, OneJobAtATime) {
    TranscriptionState state;
    auto first = claim(state);
    auto second = SlotClaim::claim(state);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(running(state)) << "the first job keeps its slot";
    ASSERT_TRUE(first.release().ok());
    EXPECT_FALSE(running(state));
    EXPECT_TRUE(SlotClaim::claim(state)->has_value());
}

TEST(SlotClaim, DroppedJobFreesItsSlot) {
    TranscriptionState state;
    { auto job = claim(state); }
    EXPECT_FALSE(running(state));
}

TEST(SlotClaim, PoisonedLocksAreReported) {
    TranscriptionState state;
    state.is_running.mark_poisoned_for_test();
    auto claimed = SlotClaim::claim(state);
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error(), "poisoned lock: another task failed inside");

    TranscriptionState pid_poisoned;
    // Here cancel_slot gets past the jobs lock and fails on the pid, before anything is signalled
    // or logged.
    pid_poisoned.process_id.mark_poisoned_for_test();
    EXPECT_EQ(cancel_transcription(pid_poisoned).error(), "poisoned lock: another task failed inside");
}

TEST(CancelTranscription, NothingToCancelAnswersFalseAndChangesNothing) {
    TranscriptionState idle;
    LogCapture log;
    EXPECT_EQ(*cancel_transcription(idle), false);
    EXPECT_FALSE(running(idle));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info: No transcription process to cancel"});

    // A flag raised outside the job slot is left alone.
    TranscriptionState foreign;
    // With no holder and no pid, cancel_slot returns before it touches the flag; it goes by the
    // holder, not by the flag.
    put(foreign.is_running, true);
    EXPECT_EQ(*cancel_transcription(foreign), false);
    EXPECT_TRUE(running(foreign));
}

TEST(CancelTranscription, DuringAJobKillsTheGroupAndFreesTheSlot) {
    // The steps in front of the record step have run once the ready file appears, so the stderr
    // line is already written when the cancel kills the group.
    FakeJob fake("wait-signal", "grandchild 60000 /dev/null\nerr about to wait\n");
    TranscriptionState state;
    auto job = claim(state);
    auto started = job.start(fake.spec);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(started->has_value());
    Child child = std::move(**started);
    EXPECT_EQ(recorded_pid(state), static_cast<uint32_t>(child.pid()));

    std::vector<std::string> err;
    child.read_lines(OutputStream::Stderr, [&](std::string_view l) { err.emplace_back(l); });
    ASSERT_TRUE(appears(fake.ready()));

    {
        LogCapture log;
        EXPECT_EQ(*cancel_transcription(state), true);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"info: Cancelling transcription process with PID: " +
                                                        std::to_string(child.pid())});
    }
    EXPECT_FALSE(running(state));
    EXPECT_FALSE(recorded_pid(state));

    // The next job is accepted at once, before the cancelled one has ended.
    auto next = claim(state);

    auto status = child.wait([&] { job.forget_child(child.pid()); });
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(err, std::vector<std::string>{"about to wait"});
    // next holds the slot under a newer id, so the comparison with the holder fails for job; the
    // release below returns early for the same reason.
    EXPECT_TRUE(job.lost_slot());

    // The cancelled job's late end leaves the next job's slot alone.
    ASSERT_TRUE(job.release().ok());
    EXPECT_TRUE(running(state));
    ASSERT_TRUE(next.release().ok());
    EXPECT_FALSE(running(state));
}

TEST(CancelTranscription, BeforeTheSpawnStopsTheJobFromStarting) {
    FakeJob fake("exit 0");
    TranscriptionState state;
    auto job = claim(state);
    EXPECT_EQ(*cancel_transcription(state), true);
    EXPECT_FALSE(running(state));

    auto third = claim(state);
    // The slot is held again, but by third. start compares the holder with its own id, so a slot
    // that is merely taken does not let the cancelled job spawn.
    auto started = job.start(fake.spec);
    ASSERT_TRUE(started.ok());
    EXPECT_FALSE(started->has_value()) << "a cancelled job never spawns";
    EXPECT_FALSE(fs::exists(fake.ready()));
    EXPECT_FALSE(recorded_pid(state));
    ASSERT_TRUE(job.release().ok());
    EXPECT_TRUE(running(state)) << "the job after the cancel keeps its slot";
}

TEST(CancelTranscription, AfterTheJobEndedAnswersFalse) {
    FakeJob fake("out done");
    TranscriptionState state;
    auto job = claim(state);
    auto started = job.start(fake.spec);
    ASSERT_TRUE(started.ok() && started->has_value());
    Child child = std::move(**started);
    auto status = child.wait([&] { job.forget_child(child.pid()); });
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success());
    EXPECT_FALSE(recorded_pid(state));
    // The child is gone but the job has not released yet: nothing to cancel.
    EXPECT_EQ(*cancel_transcription(state), false);
    // child_started stays set after the child's end, so cancel_slot did not take this for a job
    // yet to start, and the flag is still up.
    EXPECT_TRUE(running(state));
    ASSERT_TRUE(job.release().ok());
}

TEST(SlotClaim, ForgetsOnlyItsOwnChild) {
    TranscriptionState state;
    auto job = claim(state);
    // No such process is needed: forget_child only compares numbers and sends no signal.
    put(state.process_id, std::optional<uint32_t>(4242));
    job.forget_child(1111);
    EXPECT_EQ(recorded_pid(state), 4242u);
    job.forget_child(4242);
    EXPECT_FALSE(recorded_pid(state));
}

TEST(SlotClaim, StartFailureIsTheSystemReason) {
    TempDir tmp;
    TranscriptionState state;
    auto job = claim(state);
    ProcessSpec spec;
    spec.program = tmp.path / "absent";
    auto started = job.start(spec);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "No such file or directory");
    // start had set child_started before the spawn failed, which is why the cancel below answers
    // false; the claim's destructor frees the slot.
    EXPECT_FALSE(recorded_pid(state));
    // Past the start, a cancel has nothing left to stop.
    EXPECT_EQ(*cancel_transcription(state), false);
}

TEST(ChildDescriptors, OnlyTheStandardStreamsReachTheChild) {
    // A descriptor the host leaked without O_CLOEXEC must not reach the child.
    int leaked = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 belong in the child anyway, so only a number from 3 up proves anything.
    ASSERT_GE(leaked, 3);
    FakeJob fake("exit 0");
    auto child = Child::spawn(fake.spec);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child->wait().ok());
    close(leaked);
    auto record = nlohmann::json::parse(read_text(fake.ready()));
    EXPECT_EQ(record["fds"], nlohmann::json::parse("[0,1,2]"));
    // cancel_slot and stop_slot signal the negated pid as a group, which works only if the child
    // leads its own group.
    EXPECT_EQ(record["pgid"], record["pid"]);
}

}  // namespace
}  // namespace qv
