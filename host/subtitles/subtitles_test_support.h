/*
 * Gives a test a throwaway library in which commands run against real files but without a window.
 * SetUp points APP_DATA_DIR into a temporary folder and signs a user in before the test body
 * starts; the path helpers build their folders from that same folder and the current user name.
 * invoke looks a command up in one shared table and runs it on the fixture's own state and host,
 * so a sign_out or grant_save takes effect for the next command.
 */
#pragma once
// Shared fixture of the subtitle tests: a private application data folder
// (APP_DATA_DIR) with a signed-in user, a packaged layout for the fake
// back-end program, and the subtitle commands run as the dispatcher runs
// them.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/subtitles/commands.h"

namespace qv::subtitles_test {

namespace fs = std::filesystem;
using namespace qv::testing_support;

// Drops events and exit requests, so a command that reports progress runs to its end with nobody
// listening.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

// Built on the first call and then shared by the tests of the process; what differs between tests
// reaches a command through CommandCall, not through the table.
inline const CommandTable& subtitles_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_subtitles_commands(t);
        return t;
    }();
    return table;
}

// Every entry below a folder with its type and bytes or link target, to
// prove a tree was not touched.
inline std::map<std::string, std::string> snapshot_tree(const fs::path& top) {
    // Keyed by relative path in a sorted map, so two snapshots compare equal whatever order the
    // directory iterator gave.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto rel = fs::relative(it->path(), top).string();
        // Does not follow links: a link to a folder is recorded by its target, and pointing it
        // elsewhere shows up as a difference.
        auto status = it->symlink_status(ec);
        if (fs::is_symlink(status))
            out[rel] = "link:" + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_directory(status))
            out[rel] = "dir";
        else
            out[rel] = "file:" + read_text(it->path());
    }
    return out;
}

class SubtitlesTest : public ::testing::Test {
public:
    void SetUp() override {
        ::setenv("APP_DATA_DIR", app_data().c_str(), 1);
        fs::create_directories(tmp.path / "cwd");
        sign_in();
    }
    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        // Owner rights go back on while tmp still exists, since the members are destroyed after
        // TearDown.
        std::error_code ec;
        // Tests may leave read-only folders behind.
        for (auto it = fs::recursive_directory_iterator(tmp.path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

    void sign_in(const std::string& id = "offline-user") {
        // Kept through sign_out, so user_dir() still names the folder of the user who left.
        user = id;
        (void)state.user.active_user_id.with([&](auto& slot) { slot = id; });
    }
    void sign_out() {
        (void)state.user.active_user_id.with([](auto& slot) { slot.reset(); });
    }
    void grant_save(const fs::path& path) {
        (void)state.grants.save_targets.with([&](auto& set) { set.insert(path.string()); });
    }

    Result<Json> invoke(const std::string& name, Json args = Json::object()) {
        const Command* command = subtitles_table().find(name);
        if (!command)
            return Error{"Command " + name + " not found"};
        CommandArgs decoded(name, std::move(args));
        CommandCall call{decoded, state, host};
        auto answer = command->body(call);
        // A command may answer with ready-made JSON text in the call instead of a value; parsing
        // it here lets tests treat both alike.
        if (answer.ok() && call.encoded_answer)
            return Json::parse(*call.encoded_answer);
        return answer;
    }

    fs::path app_data() const { return tmp.path / "appdata"; }
    fs::path storage() const { return app_data() / "transcripts"; }
    fs::path user_dir() const { return storage() / user; }
    fs::path subtitles_dir(const std::string& workspace = "personal") const {
        return user_dir() / workspace / "Subtitles";
    }

    TempDir tmp;
    std::string user;
    AppState state;
    NullHost host;
};

}  // namespace qv::subtitles_test
