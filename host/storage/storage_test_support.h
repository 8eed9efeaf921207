#pragma once
// Shared fixture of the storage tests: a private application data folder
// per test (APP_DATA_DIR), an AppState with a signed-in user, and the
// storage commands run the way the dispatcher runs them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/storage/commands.h"

namespace qv::storage_test {

namespace fs = std::filesystem;

class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

inline const CommandTable& storage_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_storage_commands(t);
        return t;
    }();
    return table;
}

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        app_data = root / "appdata";
        ::setenv("APP_DATA_DIR", app_data.c_str(), 1);
        sign_in(user);
    }

    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        std::error_code ec;
        // Tests may leave read-only folders behind.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    void sign_in(const std::string& id) {
        (void)state.user.active_user_id.with([&](auto& slot) { slot = id; });
    }
    void sign_out() {
        (void)state.user.active_user_id.with([&](auto& slot) { slot.reset(); });
    }

    Result<Json> invoke(const std::string& name, Json args = Json::object()) {
        return invoke_in(storage_table(), name, std::move(args));
    }

    // The same over another table of commands.
    Result<Json> invoke_in(const CommandTable& table, const std::string& name, Json args = Json::object()) {
        const Command* command = table.find(name);
        if (!command)
            return Error{"Command " + name + " not found"};
        CommandArgs decoded(name, std::move(args));
        CommandCall call{decoded, state, host};
        auto answer = command->body(call);
        // A body that wrote its answer as text: read it back as the page would.
        if (answer.ok() && call.encoded_answer)
            return Json::parse(*call.encoded_answer);
        return answer;
    }

    fs::path storage() const { return app_data / "transcripts"; }
    fs::path user_dir() const { return storage() / user; }
    fs::path workspace(const std::string& id = "personal") const { return user_dir() / id; }
    fs::path transcriptions(const std::string& ws = "personal") const { return workspace(ws) / "Transcriptions"; }

    // An item folder under a workspace's Transcriptions folder.
    fs::path make_item(const std::string& id, const std::optional<std::string>& metadata, bool transcript = true,
                       const std::string& ws = "personal") {
        auto folder = transcriptions(ws) / id;
        fs::create_directories(folder);
        if (metadata)
            write_text(folder / "metadata.json", *metadata);
        if (transcript)
            write_text(folder / "transcript.txt", "[00:00:00] hello\n");
        return folder;
    }

    fs::path root;
    fs::path app_data;
    std::string user = "3f2b8c1e-1234-4abc-9def-0123456789ab";
    AppState state;
    NullHost host;
};

// Every entry below a folder: type, bytes and link targets, for proving a
// tree was not touched.
inline std::map<std::string, std::string> snapshot_tree(const fs::path& top) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexical: fs::relative would name a link by its target.
        auto rel = it->path().lexically_relative(top).string();
        auto status = it->symlink_status(ec);
        if (fs::is_symlink(status))
            out[rel] = "link:" + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_directory(status))
            out[rel] = "dir";
        else if (!fs::is_regular_file(status))
            out[rel] = "other";
        else
            out[rel] = "file:" + read_text(it->path());
    }
    return out;
}

}  // namespace qv::storage_test
