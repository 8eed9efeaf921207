/*
 * Exercises the keyring store at three levels: key checks that need no keyring, operations against
 * a real Secret Service on the session bus, and behaviour when the bus is missing or silent. The
 * real-keyring tests skip without a bus and finish by deleting what they wrote; secret-tool gives
 * an outside view of the stored items. The bus-failure tests start this same binary again with an
 * environment variable set; the child runs the operations and prints its answers, and the parent
 * checks them.
 */
#include "host/platform/credential_store.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;

// The code stays -1 when the pipe or the spawn fails or the child dies by a signal, so it cannot
// pass for success.
struct Finished {
    int exit_code = -1;
    std::string out;
};

// Runs argv with the current environment plus overrides; collects stdout.
Finished run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    // A map holds one value per name, so an override replaces the inherited variable instead of
    // standing beside it.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [k, v] : env)
        merged[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : merged)
        env_text.push_back(k + "=" + v);
    // These point into the strings of env_text and argv_copy, so both vectors must be complete
    // first: growth could move the strings and leave dangling pointers. Each array has to end with
    // a null pointer.
    std::vector<char*> envp, args;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read would not report end of file and the loop below
    // would hang.
    close(fds[1]);
    Finished done;
    if (rc != 0) {
        close(fds[0]);
        return done;
    }
    char buffer[4096];
    ssize_t n;
    // Reading to the end comes before waitpid, because a child with more output than the pipe
    // holds would block and not exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        done.out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    done.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
}

// A Secret Service must be reachable where the suites run with a session
// bus; only a machine without one skips.
#define REQUIRE_SESSION_BUS()                                                   \
    do {                                                                        \
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                           \
            GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset)"; \
    } while (0)

// A service name of this run alone, so a developer's own keyring is never
// touched by a test.
std::string test_service(std::string_view tag) {
    return "com.quorvane.test." + std::string(tag) + "." + std::to_string(getpid());
}

TEST(CredentialStore, RefusesEntryKeysTheKeyringCannotHold) {
    auto store = secret_service_store();
    // The explicit length 12 keeps the zero byte in the third case: 10 characters, the zero and x.
    struct Case {
        std::string service, account;
    } cases[] = {
        {"", "auth_token"},
        {"com.brevin.transcription", ""},
        {std::string("com.brevin\0x", 12), "auth_token"},
        {"com.brevin.transcription", "\xff\xfe"},
    };
    for (auto& c : cases)
        EXPECT_FALSE(store->entry(c.service, c.account).ok()) << c.service << " / " << c.account;
    EXPECT_TRUE(store->entry("com.brevin.transcription", "auth_token").ok());
}

TEST(CredentialStore, RealKeyringStoresReplacesAndDeletes) {
    // The skip returns from the function it stands in, so the check is a macro and comes before
    // the store is used.
    REQUIRE_SESSION_BUS();
    auto store = secret_service_store(std::chrono::seconds(20));
    std::string service = test_service("roundtrip");
    auto entry = store->entry(service, "auth_token");
    ASSERT_TRUE(entry.ok()) << entry.error();
    auto& e = **entry;

    auto first = e.set_secret("first.token.value");
    // gnome-keyring started with an empty stdin has no login collection and
    // waits on a prompt nobody answers; "printf '\n' |" creates it unlocked.
    ASSERT_TRUE(first.ok()) << first.error() << " (does the keyring have an unlocked default collection?)";
    auto replaced = e.set_secret("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.sig");
    ASSERT_TRUE(replaced.ok()) << replaced.error();

    // Other programs find the entry by the two attributes alone.
    auto lookup = run({"secret-tool", "lookup", "service", service, "account", "auth_token"});
    EXPECT_EQ(lookup.exit_code, 0);
    EXPECT_EQ(lookup.out, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.sig");
    auto search = run({"secret-tool", "search", "--all", "service", service, "account", "auth_token"});
    // Each listed item is expected to have one line starting with "secret = ", so counting those
    // lines counts items; at + 1 moves the search past the last hit.
    size_t items = 0;
    for (size_t at = search.out.find("\nsecret = "); at != std::string::npos;
         at = search.out.find("\nsecret = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << "replacing must not leave a second item:\n" << search.out;

    auto read = e.get_secret();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), std::optional<std::string>("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.sig"));

    auto first_delete = e.delete_secret();
    ASSERT_TRUE(first_delete.ok()) << first_delete.error();
    EXPECT_TRUE(first_delete.value());
    auto second_delete = e.delete_secret();
    ASSERT_TRUE(second_delete.ok()) << second_delete.error();
    EXPECT_FALSE(second_delete.value());

    auto gone = e.get_secret();
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_EQ(gone.value(), std::nullopt);
    EXPECT_NE(run({"secret-tool", "lookup", "service", service, "account", "auth_token"}).exit_code, 0);
}

TEST(CredentialStore, RealKeyringKeepsSecretsByteForByte) {
    REQUIRE_SESSION_BUS();
    auto store = secret_service_store(std::chrono::seconds(20));
    auto entry = store->entry(test_service("bytes"), "auth_token");
    ASSERT_TRUE(entry.ok());
    // Each value would expose a different loss: trimmed blanks, changed encoding, a cut at the
    // zero byte (6 + 1 + 5 = 12 bytes), or a size limit.
    const std::string secrets[] = {
        "  spaces kept  \n",
        "Grüße, 東京 \U0001F600",
        std::string("before\0after", 12),
        std::string(16384, 'x'),
    };
    for (auto& secret : secrets) {
        // Each write replaces the one before under the same key, so a single delete at the end
        // clears up.
        ASSERT_TRUE((*entry)->set_secret(secret).ok());
        auto read = (*entry)->get_secret();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), std::optional<std::string>(secret));
    }
    EXPECT_TRUE((*entry)->delete_secret().ok());
}

TEST(CredentialStore, EntriesOfDifferentServicesOrAccountsAreSeparate) {
    REQUIRE_SESSION_BUS();
    auto store = secret_service_store(std::chrono::seconds(20));
    std::string a = test_service("a"), b = test_service("b");
    auto entry_a = store->entry(a, "auth_token");
    auto entry_b = store->entry(b, "auth_token");
    // entry_b differs from entry_a only in the service and this one only in the account, so a
    // lookup that ignored either text would return token-a.
    auto entry_other_account = store->entry(a, "other");
    ASSERT_TRUE(entry_a.ok() && entry_b.ok() && entry_other_account.ok());
    ASSERT_TRUE((*entry_a)->set_secret("token-a").ok());
    EXPECT_EQ((*entry_b)->get_secret().value(), std::nullopt);
    EXPECT_EQ((*entry_other_account)->get_secret().value(), std::nullopt);
    EXPECT_FALSE((*entry_b)->delete_secret().value());
    EXPECT_EQ((*entry_a)->get_secret().value(), std::optional<std::string>("token-a"));
    EXPECT_TRUE((*entry_a)->delete_secret().value());
}

// Commands run on several worker threads at once, each call on its own
// private main context.
TEST(CredentialStore, RealKeyringServesConcurrentCalls) {
    REQUIRE_SESSION_BUS();
    auto store = secret_service_store(std::chrono::seconds(20));
    std::string service = test_service("concurrent");
    auto writer = store->entry(service, "auth_token");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->set_secret("shared-token").ok());

    constexpr int threads = 8, rounds = 5;
    // One list per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::vector<std::string> failures[threads];
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop changes it while the threads run; the rest is shared by
        // reference and outlives the joins.
        workers.emplace_back([&, t] {
            auto entry = store->entry(service, "auth_token");
            for (int r = 0; r < rounds && entry.ok(); ++r) {
                auto read = (*entry)->get_secret();
                if (!read.ok())
                    failures[t].push_back(read.error());
                else if (read.value() != std::optional<std::string>("shared-token"))
                    failures[t].push_back("wrong value");
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // front() is evaluated only when the expectation fails, that is when the list has an element.
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    EXPECT_TRUE((*writer)->delete_secret().ok());
}

// The unreachable-keyring cases need a process whose D-Bus connection was
// never made, so each re-runs this test binary filtered to itself; the child
// does the three operations and prints one line per answer.
constexpr const char* probe_variable = "QV_KEYRING_PROBE_TIMEOUT_MS";

// Runs in the child, where the variable is known to be set. The limit applies to each operation
// separately, and all three run even if an earlier one fails, so the answers come in a fixed order
// that the parent can match by position.
std::string probe_answers() {
    auto store = secret_service_store(std::chrono::milliseconds(std::atoi(std::getenv(probe_variable))));
    auto entry = store->entry("com.quorvane.test.unreachable", "auth_token");
    if (!entry.ok())
        return "entry failed\n";
    std::string out;
    auto set = (*entry)->set_secret("t");
    out += set.ok() ? "store ok\n" : "store error: " + set.error() + "\n";
    auto get = (*entry)->get_secret();
    out += get.ok() ? "get ok\n" : "get error: " + get.error() + "\n";
    auto del = (*entry)->delete_secret();
    out += del.ok() ? "delete ok\n" : "delete error: " + del.error() + "\n";
    return out;
}

std::string run_probe(const std::string& bus_address, int timeout_ms) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example --gtest_filter=CredentialStore.SilentBusTimesOut, so the child runs only the
    // calling test.
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    auto done = run({fs::read_symlink("/proc/self/exe").string(), filter},
                    {{"DBUS_SESSION_BUS_ADDRESS", bus_address}, {probe_variable, std::to_string(timeout_ms)}});
    auto begin = done.out.find("<<");
    auto end = done.out.find(">>");
    if (begin == std::string::npos || end == std::string::npos)
        return "no probe output:\n" + done.out;
    // The markers separate the answers from the test framework's own output. In "ab<<xy>>" begin
    // is 2 and end is 6, so two characters from position 4 are taken: "xy".
    return done.out.substr(begin + 2, end - begin - 2);
}

// The variable both marks the child and carries its time limit.
bool in_probe() { return std::getenv(probe_variable) != nullptr; }

// Text after the last newline is dropped, so input without one gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

struct TempDir {
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qv-keyring-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(CredentialStore, NoSessionBusGivesErrorsNotAHang) {
    // Must come first: a child that went on to run_probe would start another child, and so on.
    if (in_probe()) {
        std::printf("<<%s>>", probe_answers().c_str());
        return;
    }
    TempDir dir;
    // Nothing in the fresh folder has this name, so the connection has no socket to reach; the
    // 20000 ms limit is far above what that failure needs.
    auto answers = lines(run_probe("unix:path=" + (dir.path / "no-bus").string(), 20000));
    ASSERT_EQ(answers.size(), 3u);
    const char* prefixes[] = {"store error: ", "get error: ", "delete error: "};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].rfind(prefixes[i], 0), 0u) << answers[i];
        EXPECT_GT(answers[i].size(), std::strlen(prefixes[i])) << "the cause is missing";
    }
}

TEST(CredentialStore, SilentBusTimesOut) {
    if (in_probe()) {
        std::printf("<<%s>>", probe_answers().c_str());
        return;
    }
    // A socket that accepts connections (the kernel's backlog does that) and
    // never says a word.
    TempDir dir;
    fs::path socket_path = dir.path / "silent";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);

    auto answers = lines(run_probe("unix:path=" + socket_path.string(), 300));
    // Closed only after the child has ended; earlier, connecting would be refused and give a
    // different error.
    close(listener);
    ASSERT_EQ(answers.size(), 3u);
    // Each operation must report the limit, including those that follow the first cancelled
    // connection attempt.
    for (auto& answer : answers)
        EXPECT_NE(answer.find("did not answer within 300 ms"), std::string::npos) << answer;
}

}  // namespace
}  // namespace qv
