/*
 * Checks child-process handling against real programs such as /bin/sh, and line splitting and tail
 * keeping against in-memory strings. Process tests usually build a spec with shell() and hand it
 * to run_lines(), which gathers both streams and waits; tests that need the handle spawn directly.
 * The same binary can also play a second host: with one environment variable set, static
 * initialization takes over and never reaches the tests. Ends that happen outside the host's
 * control are polled for with a bound, not expected at once.
 */
#include "host/core/subprocess.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Run as a stand-in host by Child.DiesWithTheHostNotWithTheThreadThatStartedIt:
// starts a child from a thread that then ends, reports the child's pid and
// whether it outlived that thread, and waits to be killed.
const bool stand_in_host = [] {
    // This runs during static initialization, so a normal run returns false here and goes on to
    // its tests.
    const char* report = std::getenv("QV_TEST_STAND_IN_HOST");
    if (!report)
        return false;
    // Static storage lets the captureless thread lambda fill it and keeps the handle alive after
    // that thread ends; destroying the handle would kill the child being observed.
    static std::optional<Child> child;
    std::thread([] {
        ProcessSpec spec;
        spec.program = "/bin/sleep";
        spec.args = {"60"};
        if (auto started = Child::spawn(spec); started.ok())
            child.emplace(std::move(started).value());
    }).join();
    if (!child)
        _exit(2);
    // A Linux parent-death signal fires when the creating thread ends, not the whole process. The
    // pause gives such a signal time to show its effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at 0, so the pid comparison decides. WNOWAIT leaves an ended child unreaped.
    bool ended = waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == child->pid();
    // The temporary stream closes at the end of this statement, so the rename publishes a complete
    // file and the polling test can't read half a line.
    std::ofstream(std::string(report) + ".tmp") << child->pid() << (ended ? " ended" : " alive") << "\n";
    std::rename((std::string(report) + ".tmp").c_str(), report);
    for (;;)
        pause();
}();

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "qv-subprocess-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

ProcessSpec shell(std::string script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", std::move(script)};
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;
    return spec;
}

struct Collected {
    ExitStatus status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Starts spec with line readers on both streams and waits for it.
Collected run_lines(const ProcessSpec& spec, std::chrono::milliseconds grace = Child::default_grace,
                    size_t max_line = LineSplitter::default_max_line) {
    Collected c;
    auto child = Child::spawn(spec);
    EXPECT_TRUE(child.ok()) << child.error();
    // The handlers run on two reader threads and write into c by reference. wait() returns only
    // after the readers have finished, so c can be returned without the lock.
    std::mutex mutex;
    child->read_lines(OutputStream::Stdout, [&](std::string_view l) {
        std::lock_guard lock(mutex);
        c.out.emplace_back(l);
    }, max_line);
    child->read_lines(OutputStream::Stderr, [&](std::string_view l) {
        std::lock_guard lock(mutex);
        c.err.emplace_back(l);
    }, max_line);
    auto status = child->wait({}, grace);
    EXPECT_TRUE(status.ok()) << status.error();
    if (status.ok())
        c.status = *status;
    return c;
}

// Processes that are gone (reaped, not zombies) answer ESRCH.
bool gone_eventually(pid_t pid) {
    // Signal 0 only tests for existence, and a zombie still passes that test, so the loop goes on
    // until someone reaps the process, for at most about 10 seconds.
    for (int i = 0; i < 1000; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> split_fed(const std::vector<std::string>& chunks, size_t max_line) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); }, max_line);
    for (const auto& chunk : chunks)
        splitter.feed(chunk);
    splitter.finish();
    return lines;
}

TEST(LineSplitter, SplitsLinesWhateverTheChunking) {
    struct Case {
        const char* name;
        std::string input;
        size_t max_line;
        std::vector<std::string> lines;
    };
    // With cap 4, "abc" plus the two-byte \xc3\xa9 would be cut inside the character, so only
    // "abc" stays, while "ab" plus the same character is exactly 4 bytes and stays whole. In
    // "abcd\r\n" the carriage return is a fifth byte but part of the line ending, so nothing is
    // lost.
    const Case cases[] = {
        {"plain", "a\nb\n", 64, {"a", "b"}},
        {"crlf drops one carriage return", "a\r\nb\r\r\n", 64, {"a", "b\r"}},
        {"inner carriage return kept", "a\rb\n", 64, {"a\rb"}},
        {"no final newline", "a\nlast", 64, {"a", "last"}},
        {"empty lines kept", "\n\r\n\n", 64, {"", "", ""}},
        {"invalid utf-8 passes as bytes", "\xff\xfe ok\n", 64, {"\xff\xfe ok"}},
        {"overlong line capped, next line intact", "abcdefghij\nxy\n", 4, {"abcd", "xy"}},
        {"cap never splits a character", "abc\xc3\xa9z\n", 4, {"abc"}},
        {"cap on a character boundary keeps it", "ab\xc3\xa9z\n", 4, {"ab\xc3\xa9"}},
        {"overlong crlf line", "abcdef\r\n", 3, {"abc"}},
        {"overlong line without final newline", "abcdefgh", 4, {"abcd"}},
        {"line exactly at the cap", "abcd\r\n", 4, {"abcd"}},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(split_fed({c.input}, c.max_line), ElementsAreArray(c.lines)) << c.name << " (one chunk)";
        // One byte per feed() puts a chunk boundary at every position, including between "\r" and
        // "\n" and inside a character, so the splitter must carry its state across calls.
        std::vector<std::string> bytes;
        for (char ch : c.input)
            bytes.emplace_back(1, ch);
        EXPECT_THAT(split_fed(bytes, c.max_line), ElementsAreArray(c.lines)) << c.name << " (byte by byte)";
    }
}

TEST(OutputTail, KeepsTheNewestLinesWithinItsCap) {
    // The three lines total 12 bytes against a cap of 10, so the oldest goes and 8 bytes remain.
    OutputTail tail(10);
    for (const char* line : {"aaaa", "bbbb", "cccc"})
        tail.add(line);
    EXPECT_EQ(tail.joined(), "bbbb\ncccc");
    EXPECT_EQ(tail.dropped(), 1u);

    // A single line larger than the cap is shortened to its last bytes, not dropped whole.
    OutputTail one(4);
    one.add("0123456789");
    EXPECT_EQ(one.joined(), "6789");
}

TEST(Child, ReadsBothStreamsLineByLineWithRawBytes) {
    // printf in pieces, so lines cross pipe reads.
    auto c = run_lines(shell("printf 'one\\r\\ntw'; printf 'o\\n\\377bad\\n'; printf 'e1\\n' >&2; printf 'tail'"));
    EXPECT_TRUE(c.status.success());
    // The literal is split because b, a and d are hex digits and would otherwise be read as part
    // of the \xff escape.
    EXPECT_THAT(c.out, ElementsAre("one", "two", "\xff" "bad", "tail"));
    EXPECT_THAT(c.err, ElementsAre("e1"));
}

TEST(Child, CapsOverlongLinesFromAPipe) {
    // The 200000-byte line spans many reads of at most 8 KiB, so the cap has to hold across chunks
    // and the skipping has to stop at the newline before "after".
    auto c = run_lines(shell("head -c 200000 /dev/zero | tr '\\0' x; printf '\\nafter\\n'"),
                       Child::default_grace, 1000);
    ASSERT_EQ(c.out.size(), 2u);
    EXPECT_EQ(c.out[0], std::string(1000, 'x'));
    EXPECT_EQ(c.out[1], "after");
}

TEST(Child, ReportsExitCodeOrSignal) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"kill -9 $$", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        auto got = run_lines(shell(c.script)).status;
        EXPECT_EQ(got.code, c.code) << c.script;
        EXPECT_EQ(got.signal, c.signal) << c.script;
    }
}

TEST(Child, ReplacesEnvironmentAndSetsWorkingFolder) {
    TempDir dir;
    ProcessSpec spec;
    spec.program = "/usr/bin/env";
    // Exactly these two lines may come back, which shows nothing is inherited; their order follows
    // the map's sorted keys.
    spec.environment = std::map<std::string, std::string>{{"ONLY", "1"}, {"SECOND", "a b"}};
    spec.working_dir = dir.path;
    spec.stdout_mode = Stdio::Pipe;
    EXPECT_THAT(run_lines(spec).out, ElementsAre("ONLY=1", "SECOND=a b"));

    auto pwd = shell("pwd");
    pwd.working_dir = dir.path;
    // The temporary folder may be reached through a symlink, so the expected path is resolved
    // first.
    EXPECT_THAT(run_lines(pwd).out, ElementsAre(fs::canonical(dir.path).string()));
}

TEST(Child, StartFailuresAreErrorsWithTheSystemReason) {
    TempDir dir;
    ProcessSpec missing_program;
    missing_program.program = dir.path / "nothing-here";
    auto a = Child::spawn(missing_program);
    ASSERT_FALSE(a.ok());
    EXPECT_THAT(a.error(), HasSubstr("No such file"));

    // The shell itself exists here, so only the working folder can make the start fail.
    auto missing_folder = shell("true");
    missing_folder.working_dir = dir.path / "absent";
    auto b = Child::spawn(missing_folder);
    ASSERT_FALSE(b.ok());
    EXPECT_THAT(b.error(), HasSubstr("No such file"));
}

TEST(Child, LeadsItsOwnProcessGroup) {
    auto child = Child::spawn(shell("sleep 60"));
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(getpgid(child->pid()), child->pid());
    EXPECT_NE(getpgid(child->pid()), getpgrp());
}

TEST(Child, KillGroupEndsTheChildAndItsDescendants) {
    auto child = Child::spawn(shell("sleep 60 & echo $!; sleep 60"));
    ASSERT_TRUE(child.ok());
    std::mutex mutex;
    std::condition_variable got;
    std::optional<pid_t> grandchild;
    child->read_lines(OutputStream::Stdout, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        grandchild = std::stoi(std::string(line));
        got.notify_all();
    });
    {
        // Killing before the pid line arrives could hit the group before the background sleep
        // exists. The predicate also covers a line delivered before this wait begins.
        std::unique_lock lock(mutex);
        got.wait(lock, [&] { return grandchild.has_value(); });
    }
    child->kill_group(SIGKILL);
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(gone_eventually(*grandchild));
}

TEST(Child, WaitReturnsWhenAGrandchildKeepsThePipesOpen) {
    // The shell exits at once; its background sleep holds stdout and stderr.
    auto c = run_lines(shell("sleep 60 & echo $!; echo bye >&2"), std::chrono::milliseconds(100));
    // The status is the shell's own, which exited before the group was killed, so it still counts
    // as success.
    EXPECT_TRUE(c.status.success());
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_THAT(c.err, ElementsAre("bye"));
    EXPECT_TRUE(gone_eventually(std::stoi(c.out[0])));
}

TEST(Child, WaitReturnsWhenADescendantOutsideTheGroupHoldsThePipes) {
    // setsid moves the sleep into a new session and group, beyond the group kill. wait() can then
    // return only by stopping the blocked readers, after the second 100 ms grace.
    auto c = run_lines(shell("setsid sleep 60 & echo $!"), std::chrono::milliseconds(100));
    EXPECT_TRUE(c.status.success());
    ASSERT_EQ(c.out.size(), 1u);
    pid_t escaped = std::stoi(c.out[0]);
    EXPECT_EQ(::kill(escaped, 0), 0) << "outside the group, so not ours to kill";
    ::kill(escaped, SIGKILL);
}

TEST(Child, DroppingTheHandleKillsAndReapsTheGroup) {
    pid_t pid;
    {
        auto child = Child::spawn(shell("sleep 60"));
        ASSERT_TRUE(child.ok());
        pid = child->pid();
    }
    // Reaped by the destructor itself: no zombie is left answering kill(0).
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Child, PidStaysTakenUntilReaped) {
    auto child = Child::spawn(shell("exit 5"));
    ASSERT_TRUE(child.ok());
    auto exited = child->wait_exit();
    ASSERT_TRUE(exited.ok());
    EXPECT_EQ(exited->code, 5);
    EXPECT_EQ(::kill(child->pid(), 0), 0) << "the zombie still holds its pid";
    auto reaped = child->reap();
    ASSERT_TRUE(reaped.ok());
    EXPECT_EQ(reaped->code, 5);
    EXPECT_NE(::kill(child->pid(), 0), 0);
}

// Unlike gone_eventually(), this counts a zombie as gone, because an orphan's new parent decides
// when it is reaped. The state letter follows the parenthesized command name, which may itself
// contain ")", hence the search from the end: in "42 (sleep) Z 1" the last ")" is at index 9 and
// the state at 11.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty())
        return true;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(Child, DiesWithTheHostNotWithTheThreadThatStartedIt) {
    TempDir dir;
    const auto report = dir.path / "report";
    ProcessSpec spec;
    spec.program = "/proc/self/exe";
    spec.environment = current_environment();
    (*spec.environment)["QV_TEST_STAND_IN_HOST"] = report.string();
    auto host = Child::spawn(spec);
    ASSERT_TRUE(host.ok()) << host.error();

    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(report);
        std::getline(in, text);
    }
    ASSERT_FALSE(text.empty()) << "the stand-in host did not report";
    pid_t pid = std::stoi(text);
    EXPECT_THAT(text, HasSubstr("alive")) << "the child ended with the thread that started it";

    host->kill_group(SIGKILL);
    (void)host->wait();
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = process_gone(pid);
    }
    // Keeps a failed run from leaving the sleep behind.
    if (!gone)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "the child outlived its host";
}

TEST(RunCaptured, KeepsTheTailOfLongOutput) {
    // The kept 1000 bytes are 997 times "a" followed by "END". Exit status 2 is still a successful
    // run_captured() result, with the code inside it.
    auto run = run_captured(shell("head -c 3000000 /dev/zero | tr '\\0' a; printf END; printf oops >&2; exit 2"),
                            1000);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.code, 2);
    EXPECT_EQ(run->out.size(), 1000u);
    EXPECT_TRUE(run->out.ends_with("aaaEND"));
    EXPECT_EQ(run->err, "oops");
}

TEST(SpawnDetached, LeavesNoZombie) {
    TempDir dir;
    fs::path pid_file = dir.path / "pid";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    // The shell reports its pid through a file, since its output goes to /dev/null and
    // spawn_detached() hands back no handle.
    spec.args = {"-c", "echo $$ > '" + pid_file.string() + "'"};
    ASSERT_TRUE(spawn_detached(spec).ok());
    std::string text;
    // The redirection creates the file before echo writes to it, so an empty read means trying
    // again.
    for (int i = 0; i < 1000 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(pid_file) >> text;
    }
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(gone_eventually(std::stoi(text)));
}

}  // namespace
}  // namespace qv
