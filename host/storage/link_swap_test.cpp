// Commands that delete or write in the storage tree while another thread
// keeps swapping a link in for a folder on the way: whatever the timing,
// nothing outside the tree is removed or written.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/core/dir_handle.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::snapshot_tree;
using storage_test::StorageTest;
using storage_test::write_text;

constexpr const char* item_id = "1700000000000";
constexpr int runs = 150;

class LinkSwap : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_TRUE(invoke("list_workspaces").ok());
        outside = root / "outside";
    }

    // The outside looks just like the folder it stands in for.
    void make_outside() {
        fs::remove_all(outside);
        fill_item(outside / item_id, "outside");
        write_text(outside / "stray.txt", "keep");
        before = snapshot_tree(outside);
    }

    void TearDown() override {
        set_openat2_enabled(true);
        StorageTest::TearDown();
    }

    static void fill_item(const fs::path& folder, const std::string& text) {
        write_text(folder / "metadata.json", R"({"name":")" + text + R"("})");
        write_text(folder / "transcript.txt", "[00:00:00] " + text + "\n");
    }

    // Runs call `runs` times while the folder at swapped flips between
    // itself and a link to the outside; the real folder gets its item back
    // whenever a call removed it.
    void race(const fs::path& swapped, const std::function<void()>& call) {
        make_outside();
        fs::path aside = swapped.string() + ".real";
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            std::error_code ec;
            while (!stop) {
                if (::rename(swapped.c_str(), aside.c_str()) != 0)
                    continue;
                if (!fs::exists(aside / item_id / "metadata.json", ec))
                    fill_item(aside / item_id, "inside");
                ::symlink(outside.c_str(), swapped.c_str());
                std::this_thread::yield();
                ::unlink(swapped.c_str());
                ::rename(aside.c_str(), swapped.c_str());
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < runs; ++i)
            call();
        stop = true;
        swapper.join();
        EXPECT_EQ(snapshot_tree(outside), before);
    }

    fs::path outside;
    std::map<std::string, std::string> before;
};

TEST_F(LinkSwap, CommandsNeverActThroughASwappedInLink) {
    auto item_file = (transcriptions() / item_id / "transcript.txt").string();
    struct Case {
        const char* name;
        std::string command;
        Json args;
    };
    const std::vector<Case> cases = {
        {"delete", "delete_transcription", {{"transcriptionId", item_id}}},
        {"wipe", "delete_all_workspace_data", {{"workspaceId", "personal"}}},
        {"write", "write_transcript_file", {{"filePath", item_file}, {"content", "HACKED"}}},
        {"update", "update_transcript_metadata", {{"transcriptId", item_id}, {"updates", {{"name", "HACKED"}}}}},
    };
    for (bool openat2 : {true, false}) {
        set_openat2_enabled(openat2);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2 ? " (openat2)" : " (step by step)"));
            fill_item(transcriptions() / item_id, "inside");
            race(transcriptions(), [&] { (void)invoke(c.command, c.args); });
        }
    }
}

}  // namespace
}  // namespace qv
