// The storage commands through the real dispatcher, as the headless
// qv-invoke tool runs them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/storage/storage_test_support.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::StorageTest;
using storage_test::write_text;

struct Run {
    int status = -1;
    std::vector<std::string> lines;
};

Run run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = std::string(QV_BUILD_DIR) + "/qv-invoke";
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    Run run;
    int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    EXPECT_EQ(spawned, 0) << tool;
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned == 0)
        ::waitpid(pid, &run.status, 0);
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(out.substr(start, end - start));
    return run;
}

class InvokeTool : public StorageTest {};

TEST_F(InvokeTool, ManagesWorkspacesAndListsAFixtureLibrary) {
    auto created = run_tool({"--user", user, "create_workspace", R"({"name":"A","color":"#112233"})",
                             "rename_workspace", R"({"workspaceId":"a","newName":"Clients"})", "set_active_workspace",
                             R"({"workspaceId":"a"})", "get_active_workspace", "{}"});
    ASSERT_EQ(created.lines.size(), 4u);
    EXPECT_EQ(Json::parse(created.lines[0])["id"], "a");
    EXPECT_EQ(Json::parse(created.lines[1])["name"], "Clients");
    EXPECT_EQ(created.lines[2], "null");
    EXPECT_EQ(created.lines[3], "\"a\"");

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
    EXPECT_EQ(listed.lines[3], "ERROR: Cannot delete the default workspace");
    EXPECT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 1);
    EXPECT_FALSE(fs::exists(workspace("a")));
}

}  // namespace
}  // namespace qv
