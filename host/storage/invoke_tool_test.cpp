// The storage commands through the real dispatcher, as the headless
// qv-invoke tool runs them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/storage/storage_test_support.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::StorageTest;
using storage_test::write_text;

// The status is the raw wait status, to be decoded with WIFEXITED and its kin. It stays -1 when no
// process was started, which does not count as a normal exit. Lines hold the answers without their
// newlines.
struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Starts the tool with a pipe as its standard output, reads the pipe to its end and only then
// reaps the process. Nothing limits the time here, so commands that might hang go through
// run_tool_bounded instead.
ToolRun run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = std::string(QV_BUILD_DIR) + "/qv-invoke";
    argv.push_back(tool.data());
    // posix_spawn takes pointers to mutable text, so argv points into this copy, which has to stay
    // alive and unchanged until the spawn returns.
    std::vector<std::string> copy = args;
    for (auto& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    // Close-on-exec keeps both original pipe ends out of the tool. The duplicate made as
    // descriptor 1 does not inherit that flag and stays open.
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ToolRun run;
    int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    EXPECT_EQ(spawned, 0) << tool;
    std::string out;
    char buffer[4096];
    // End of file comes only once every write end is closed, which is why the parent closed its
    // own first. Reading before waiting also keeps a tool with much output from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned == 0)
        ::waitpid(pid, &run.status, 0);
    // Only text closed by a newline becomes a line: "a\nb\nc" yields "a" and "b", and the
    // unfinished "c" is dropped.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(out.substr(start, end - start));
    return run;
}

// The returned pointers refer to the caller's strings, so both arguments must outlive the vector
// and must not be resized while it is in use.
std::vector<char*> tool_argv(std::string& tool, std::vector<std::string>& args) {
    std::vector<char*> argv{tool.data()};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// The tool run with its answers into a file, killed after a deadline and
// kept to a modest address space: a command that hangs or swells fails
// the test instead of the machine.
ToolRun run_tool_bounded(std::vector<std::string> args, const fs::path& out_file, unsigned seconds = 20) {
    std::string tool = std::string(QV_BUILD_DIR) + "/qv-invoke";
    // Built before the fork because the concurrent test calls this from several threads, and the
    // child of a threaded process may only make async-signal-safe calls until it executes another
    // program. Allocating memory is not one of them.
    auto argv = tool_argv(tool, args);
    ToolRun run;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Truncation matters when a test uses the same output file twice: answers of the earlier
        // run must not be read as those of the later one.
        int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(null, 2);
        // The limit is 2 GiB, soft and hard alike. Both it and the alarm set below survive execv,
        // so they bind the tool itself. Code after execv runs only if that call failed, and _exit
        // then leaves without running the test process's exit handlers.
        struct rlimit memory {size_t{2} << 30, size_t{2} << 30};
        ::setrlimit(RLIMIT_AS, &memory);
        ::alarm(seconds);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    // This wait has no timeout of its own; it ends because the alarm kills a tool that overruns.
    // If the fork failed, the status remains -1.
    if (pid > 0)
        ::waitpid(pid, &run.status, 0);
    auto text = storage_test::read_text(out_file);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(text.substr(start, end - start));
    return run;
}

class InvokeTool : public StorageTest {};

// Each command is a name followed by its JSON arguments and gives one line, in order. The two runs
// are separate processes, so what the second one sees has come through the disk.
TEST_F(InvokeTool, ManagesWorkspacesAndListsAFixtureLibrary) {
    auto created = run_tool({"--user", user, "create_workspace", R"({"name":"A","color":"#112233"})",
                             "rename_workspace", R"({"workspaceId":"a","newName":"Clients"})", "set_active_workspace",
                             R"({"workspaceId":"a"})", "get_active_workspace", "{}"});
    ASSERT_EQ(created.lines.size(), 4u);
    // The id comes out as "a" for the name "A" and does not follow the rename: the later commands
    // still use "a" once the name is "Clients".
    EXPECT_EQ(Json::parse(created.lines[0])["id"], "a");
    EXPECT_EQ(Json::parse(created.lines[1])["name"], "Clients");
    // A command without a result answers null, and a text result is printed as JSON, quotes
    // included.
    EXPECT_EQ(created.lines[2], "null");
    EXPECT_EQ(created.lines[3], "\"a\"");

    // Added between the runs, so the second process must find it on disk. The listing is expected
    // to take the name from the audio file without its extension and to show the model "base" as
    // "Rapid".
    auto item = make_item("1741356309123", R"({"audio_filename":"talk.mp3","model":"base"})", true, "a");
    auto listed = run_tool({"--user", user, "list_transcriptions", R"({"workspaceId":"a"})", "delete_workspace",
                            R"({"workspaceId":"a"})", "list_workspaces", "{}", "delete_workspace",
                            R"({"workspaceId":"personal"})"});
    ASSERT_EQ(listed.lines.size(), 4u);
    auto list = Json::parse(listed.lines[0]);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "talk");
    EXPECT_EQ(list[0]["mode"], "Rapid");
    EXPECT_EQ(list[0]["transcriptPath"], (item / "transcript.txt").string());
    EXPECT_EQ(listed.lines[1], "true");
    EXPECT_EQ(Json::parse(listed.lines[2]).size(), 1u);
    // A failing command still takes its place among the lines, and its failure turns the exit
    // status into 1.
    EXPECT_EQ(listed.lines[3], "ERROR: Cannot delete the default workspace");
    EXPECT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 1);
    EXPECT_FALSE(fs::exists(workspace("a")));
}

// Processes on one data folder (qv-invoke beside the window) each change
// workspaces.json, one item's metadata.json and settings.json at the same
// time: every change a process saw acknowledged is still there at the end.
TEST_F(InvokeTool, ConcurrentProcessesKeepEveryAcknowledgedChange) {
    ASSERT_EQ(run_tool({"--user", user, "list_workspaces", "{}"}).lines.size(), 1u);
    make_item("1700000000000", R"({"keep":"me"})");
    constexpr int creators = 8, rounds = 25;
    std::vector<std::vector<std::string>> jobs;
    // Every name is unique across the processes, such as "P3 W7" for k = 3 and i = 7, so 8 times
    // 25 creations should give 200 different ids.
    for (int k = 0; k < creators; ++k) {
        std::vector<std::string> args = {"--user", user};
        for (int i = 0; i < rounds; ++i)
            args.insert(args.end(), {"create_workspace", Json{{"name", fmt::format("P{} W{}", k, i)}, {"color", "#112233"}}.dump()});
        jobs.push_back(args);
    }
    // Adds one process that patches the shared item 25 times. The three calls below each write a
    // different key, so a lost update shows up as a missing or stale key.
    auto updates = [&](const std::function<Json(int)>& change) {
        std::vector<std::string> args = {"--user", user};
        for (int i = 0; i < rounds; ++i)
            args.insert(args.end(), {"update_transcript_metadata", Json{{"transcriptId", "1700000000000"}, {"updates", change(i)}}.dump()});
        jobs.push_back(args);
    };
    updates([](int i) { return Json{{"name", fmt::format("n{}", i)}}; });
    updates([](int i) { return Json{{"edited", i % 2 == 0}}; });
    updates([](int i) { return Json{{"tags", {fmt::format("t{}", i)}}}; });
    // These two jobs pass no user, and each changes its own key in the shared settings.
    std::vector<std::string> language = {}, microphone = {};
    for (int i = 0; i < rounds; ++i) {
        language.insert(language.end(), {"save_ui_language", Json{{"language", fmt::format("l{}", i)}}.dump()});
        microphone.insert(microphone.end(), {"set_selected_microphone", Json{{"deviceId", i}}.dump()});
    }
    jobs.push_back(language);
    jobs.push_back(microphone);

    // Declared after the jobs, so it is destroyed first: when an assertion leaves the test early,
    // the futures wait for their threads while the jobs still exist. The async policy makes the
    // processes overlap; deferred calls would run one by one in get().
    std::vector<std::future<ToolRun>> running;
    for (size_t j = 0; j < jobs.size(); ++j)
        running.push_back(std::async(std::launch::async, [&, j] {
            return run_tool_bounded(jobs[j], root / fmt::format("out-{}.txt", j), 120);
        }));
    std::set<std::string> acknowledged;
    for (size_t j = 0; j < running.size(); ++j) {
        auto run = running[j].get();
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "job " << j;
        ASSERT_EQ(run.lines.size(), size_t{rounds}) << "job " << j;
        // Jobs 0 to 7 are the creators; only their answers are workspaces with an id.
        if (j < creators)
            for (const auto& line : run.lines)
                acknowledged.insert(Json::parse(line)["id"].get<std::string>());
    }
    // A smaller set would mean that two creations were answered with the same id.
    EXPECT_EQ(acknowledged.size(), size_t{creators * rounds});

    auto listed = run_tool({"--user", user, "list_workspaces", "{}", "list_transcriptions", "{}", "get_app_settings", "{}"});
    ASSERT_EQ(listed.lines.size(), 3u);
    std::set<std::string> kept;
    for (const auto& workspace : Json::parse(listed.lines[0]))
        kept.insert(workspace["id"].get<std::string>());
    // The list may hold further workspaces, such as the default one, so only the acknowledged ids
    // are looked up and the sizes are not compared.
    for (const auto& id : acknowledged)
        EXPECT_TRUE(kept.contains(id)) << id << " was acknowledged but lost";
    auto metadata = nlohmann::json::parse(storage_test::read_text(transcriptions() / "1700000000000" / "metadata.json"));
    // Each process applies its own changes in order, so the round with i = 24 decides: "n24",
    // "t24", and true because 24 is even. The untouched "keep" must survive all 75 patches.
    EXPECT_EQ(metadata, (nlohmann::json{{"keep", "me"}, {"name", "n24"}, {"edited", true}, {"tags", {"t24"}}}));
    auto settings = Json::parse(listed.lines[2]);
    EXPECT_EQ(settings["ui_language"], "l24");
    EXPECT_EQ(settings["selected_microphone_id"], 24);
}

// Data files replaced by a link to an endless device or by a FIFO: every
// command answers at once, with the reason, instead of hanging (holding the
// file's lock) or reading without end.
TEST_F(InvokeTool, PlantedDataFilesNeitherHangNorSwellTheHost) {
    ASSERT_EQ(run_tool({"--user", user, "list_workspaces", "{}"}).lines.size(), 1u);
    auto zero = make_item("1700000000001", std::nullopt);
    fs::create_symlink("/dev/zero", zero / "metadata.json");
    auto fifo = make_item("1700000000002", std::nullopt);
    ASSERT_EQ(::mkfifo((fifo / "metadata.json").c_str(), 0600), 0);
    // mkfifo fails on an existing name, so the fixture's transcript has to go first.
    fs::remove(fifo / "transcript.txt");
    ASSERT_EQ(::mkfifo((fifo / "transcript.txt").c_str(), 0600), 0);
    auto project = workspace() / "Subtitles" / "1700000000003";
    fs::create_directories(project);
    ASSERT_EQ(::mkfifo((project / "subtitles.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", app_data / "settings.json");

    auto update = [](const char* id) {
        return Json{{"transcriptId", id}, {"updates", {{"name", "x"}}}}.dump();
    };
    struct Case {
        std::string command, args, answer;
    };
    // The link is refused while it is being opened, the FIFO by its type. Commands that are given
    // a path reject the FIFO as not allowed, while the microphone query falls back to null when
    // the settings cannot be read.
    const std::vector<Case> cases = {
        {"update_transcript_metadata", update("1700000000001"), "ERROR: Failed to read metadata: Too many levels of symbolic links"},
        {"update_transcript_metadata", update("1700000000002"), "ERROR: Failed to read metadata: not a regular file"},
        {"read_transcript_file", Json{{"filePath", (fifo / "transcript.txt").string()}}.dump(),
         "ERROR: Failed to read transcript file: path not allowed"},
        {"load_subtitles", Json{{"subtitlePath", (project / "subtitles.json").string()}}.dump(),
         "ERROR: Failed to read subtitle file: path not allowed"},
        {"get_selected_microphone", "{}", "null"},
    };
    // All commands share one process and one deadline, so a single hang would also cost the
    // answers of those after it.
    std::vector<std::string> args = {"--user", user};
    for (const auto& c : cases)
        args.insert(args.end(), {c.command, c.args});
    args.insert(args.end(), {"list_transcriptions", "{}"});
    auto run = run_tool_bounded(args, root / "out.txt");
    ASSERT_TRUE(WIFEXITED(run.status)) << "killed by signal " << WTERMSIG(run.status);
    ASSERT_EQ(run.lines.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.lines[i], cases[i].answer) << cases[i].command;
    // The list still shows both items, with the defaults for what cannot be read.
    auto listed = Json::parse(run.lines.back());
    ASSERT_EQ(listed.size(), 2u);
    // The item with the higher id is expected first, and each name falls back to the id.
    EXPECT_EQ(listed[0]["name"], "1700000000002");
    EXPECT_EQ(listed[1]["name"], "1700000000001");

    // The same for the workspace list itself.
    fs::remove(user_dir() / "workspaces.json");
    ASSERT_EQ(::mkfifo((user_dir() / "workspaces.json").c_str(), 0600), 0);
    run = run_tool_bounded({"--user", user, "list_workspaces", "{}"}, root / "out.txt");
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(run.lines.size(), 1u);
    // Here an error is expected, not a default list.
    EXPECT_EQ(run.lines[0], "ERROR: Failed to read workspaces config: not a regular file");
}

}  // namespace
}  // namespace qv
