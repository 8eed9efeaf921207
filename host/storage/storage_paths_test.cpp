/*
 * Exercises the storage folder choice, id checks, folder creation, permissions and the removal of
 * leftover temp files on real folders. Each test lays out files, links or modes on disk, then
 * calls the functions directly or sends commands through invoke, and compares the answers and what
 * is on disk afterwards. Since the storage folder is worked out from the settings on every call, a
 * choice made in the middle of a test counts from the next call on.
 */
#include "host/storage/storage_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/core/atomic_file.h"
#include "host/shell/settings.h"
#include "host/storage/item_store.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using storage_test::StorageTest;
using storage_test::read_text;
using storage_test::write_text;

class StoragePaths : public StorageTest {
protected:
    // Passing nullopt clears the choice, which is not the same setting as an empty string, though
    // both lead to the default folder.
    void choose(const std::optional<std::string>& base) {
        ASSERT_TRUE(update_app_settings([&](AppSettings& s) { s.base_storage_path = base; }).ok());
    }
};

TEST_F(StoragePaths, StorageFolderIsTheChosenOneWhenReachable) {
    // Only "existing" is made. "existing/new" therefore lacks just its last part, while
    // "gone/deeper" lacks its parent too, and that is the line between using a choice and falling
    // back.
    fs::create_directories(root / "existing");
    write_text(root / "afile", "x");
    struct Case {
        std::optional<std::string> chosen;
        fs::path expected;
    } cases[] = {
        {std::nullopt, app_data / "transcripts"},
        {(root / "existing").string(), root / "existing"},
        // A file passes the test; creating the user folder fails later.
        {(root / "afile").string(), root / "afile"},
        // Missing folder whose parent exists: created on first use.
        {(root / "existing" / "new").string(), root / "existing" / "new"},
        // Unreachable (parent missing too): the default.
        {(root / "gone" / "deeper").string(), app_data / "transcripts"},
        {"", app_data / "transcripts"},
    };
    for (const auto& c : cases) {
        choose(c.chosen);
        EXPECT_EQ(resolve_storage_base(), c.expected) << c.chosen.value_or("(unset)");
        // The command must report the same folder that the function resolves, or the window would
        // show a place other than the one in use.
        auto answer = invoke("get_transcripts_path");
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(*answer, c.expected.string());
    }
    // The unreachable choice stays recorded so it is used once it is back.
    choose((root / "gone" / "deeper").string());
    (void)resolve_storage_base();
    EXPECT_EQ(load_app_settings().base_storage_path, (root / "gone" / "deeper").string());
}

TEST_F(StoragePaths, FirstUserCommandCreatesAChosenMissingFolder) {
    fs::create_directories(root / "parent");
    choose((root / "parent" / "library").string());
    ASSERT_TRUE(invoke("list_workspaces").ok());
    // One command has to make four levels here: the chosen folder, the user folder, the workspace
    // and its kind folder.
    EXPECT_TRUE(fs::is_directory(root / "parent" / "library" / user / "personal" / "Transcriptions"));
    // Had the missing folder been taken for unreachable, the library would have appeared here
    // instead.
    EXPECT_FALSE(fs::exists(app_data / "transcripts"));
}

TEST_F(StoragePaths, ChosenFileMakesTheUserFolderFail) {
    // resolve_storage_base asks only whether the entry exists, so a plain file is accepted as a
    // choice and the failure comes when folders are made inside it.
    write_text(root / "afile", "x");
    choose((root / "afile").string());
    auto answer = invoke("list_workspaces");
    ASSERT_FALSE(answer.ok());
    // None of the storage path functions adds this prefix; it belongs to the command, and the
    // system's description follows it.
    EXPECT_TRUE(answer.error().starts_with("Failed to create user directory: ")) << answer.error();
}

TEST_F(StoragePaths, EnsureWorkspaceDirsStopsAtTheFirstFailure) {
    auto ws = workspace("work");
    // A file takes the name of the second of the three folders, so the first must be made and the
    // third never tried.
    write_text(ws / "Voice Notes", "in the way");
    auto status = ensure_workspace_dirs(user, "work");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with("Failed to create Voice Notes directory: ")) << status.error();
    EXPECT_TRUE(fs::is_directory(ws / "Transcriptions"));
    EXPECT_FALSE(fs::exists(ws / "Subtitles"));
    // Existing folders are no error.
    fs::remove(ws / "Voice Notes");
    // The first call adds the two folders still lacking, the second finds all three in place; both
    // must succeed.
    ASSERT_TRUE(ensure_workspace_dirs(user, "work").ok());
    ASSERT_TRUE(ensure_workspace_dirs(user, "work").ok());
    EXPECT_TRUE(fs::is_directory(ws / "Subtitles"));
}

TEST_F(StoragePaths, DirHasEntriesCountsUnreadableAsNotEmpty) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "nested" / "inner");
    write_text(root / "withfile" / "a", "x");
    EXPECT_FALSE(dir_has_entries(root / "empty"));
    // A subfolder counts as an entry just as a file does, even when it is empty itself.
    EXPECT_TRUE(dir_has_entries(root / "nested"));
    EXPECT_TRUE(dir_has_entries(root / "withfile"));
    // A missing folder fails to list just as an unreadable one does, and needs no permission bits,
    // which root would ignore.
    EXPECT_TRUE(dir_has_entries(root / "missing"));
}

TEST_F(StoragePaths, IdsBecomeComponentsOnlyWhenSafe) {
    fs::create_directories(user_dir());
    fs::create_directories(root / "outside");
    // "linked" is a fine name for a path component, so the id check lets it through and only the
    // test of where the path resolves can refuse it.
    fs::create_symlink(root / "outside", user_dir() / "linked");
    // The row with a NUL gives its length, 3, because a plain literal would end at the NUL and
    // become the acceptable id "a". Errors are compared by their start.
    struct Case {
        std::string user_id;
        std::string workspace_id;
        std::string error_start;  // empty: accepted
    } cases[] = {
        {user, "work", ""},
        {"offline-user", "été_2024", ""},
        {"..", "work", "Invalid user id: .."},
        {"a/b", "work", "Invalid user id: a/b"},
        {"", "work", "Invalid user id: "},
        {user, "..", "Invalid workspace id: .."},
        {user, ".", "Invalid workspace id: ."},
        {user, "a\\b", "Invalid workspace id: a\\b"},
        {user, "c:d", "Invalid workspace id: c:d"},
        {user, std::string("a\0b", 3), "Invalid workspace id: "},
        {user, "/etc", "Invalid workspace id: /etc"},
        {user, "linked", "Path not allowed: "},
    };
    for (const auto& c : cases) {
        auto dir = transcriptions_dir(c.user_id, c.workspace_id);
        if (c.error_start.empty()) {
            ASSERT_TRUE(dir.ok()) << dir.error();
            // No workspace folder is made for the accepted rows: a path is answered whether or not
            // anything is there yet.
            EXPECT_EQ(*dir, storage() / c.user_id / c.workspace_id / "Transcriptions");
        } else {
            ASSERT_FALSE(dir.ok()) << c.user_id << " " << c.workspace_id;
            EXPECT_TRUE(dir.error().starts_with(c.error_start)) << dir.error();
        }
    }
    EXPECT_EQ(*voice_notes_dir(user, "w"), storage() / user / "w" / "Voice Notes");
    EXPECT_EQ(*workspace_subtitles_dir(user, "w"), storage() / user / "w" / "Subtitles");
    EXPECT_EQ(*workspaces_config_path(user), storage() / user / "workspaces.json");
}

// Reads the mode of the entry itself, not of a link's target, and drops the file type bits, so
// 040700 becomes 0700. If lstat fails, info stays zero and the caller's comparison fails as well.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Transcripts of private meetings: what the library makes is the user's
// alone, and a library made before keeps working once it is made private.
TEST_F(StoragePaths, LibraryFilesAndFoldersArePrivate) {
    // Sets up a library that other users can read, with an item inside, before any command has
    // run.
    fs::create_directories(user_dir());
    ::chmod(user_dir().c_str(), 0755);
    auto old_item = make_item("1700000000000", R"({"name":"old"})");
    ::chmod(old_item.c_str(), 0755);
    ::chmod((old_item / "metadata.json").c_str(), 0644);
    ASSERT_TRUE(invoke("list_workspaces").ok());
    // Closing the user folder is enough to keep others from the old item, since they can no longer
    // pass through to it; the item's own mode is not checked.
    EXPECT_EQ(mode_of(user_dir()), 0700u);
    EXPECT_EQ(mode_of(user_dir() / "workspaces.json"), 0600u);
    ASSERT_TRUE(invoke("create_workspace", {{"name", "Work"}, {"color", "#000000"}}).ok());
    EXPECT_EQ(mode_of(workspace("work")), 0700u);
    EXPECT_EQ(mode_of(transcriptions("work")), 0700u);

    auto item = create_item_folder(user, "work", ItemKind::Transcription);
    ASSERT_TRUE(item.ok()) << item.error();
    EXPECT_EQ(mode_of(item->path), 0700u);
    ASSERT_TRUE(write_metadata(item->path, {{"name", "new"}}).ok());
    EXPECT_EQ(mode_of(item->path / "metadata.json"), 0600u);
    write_text(root / "meeting.wav", "RIFF");
    ::chmod((root / "meeting.wav").c_str(), 0644);
    // The source is readable by all, so 0600 on the copy shows that the mode is not carried over.
    ASSERT_TRUE(copy_regular_file_atomic(root / "meeting.wav", item->path / "meeting.wav").ok());
    EXPECT_EQ(mode_of(item->path / "meeting.wav"), 0600u);
    write_text(item->path / "transcript.txt", "[00:00:00] hi\n");
    // The transcript exists before the command writes it, so this covers replacing a file as well
    // as making one.
    ASSERT_TRUE(invoke("write_transcript_file",
                       {{"filePath", (item->path / "transcript.txt").string()}, {"content", "[00:00:00] hello\n"}}).ok());
    EXPECT_EQ(mode_of(item->path / "transcript.txt"), 0600u);

    // The older item is still listed and changed as before.
    ASSERT_TRUE(invoke("update_transcript_metadata", {{"transcriptId", "1700000000000"}, {"updates", {{"tags", {"a"}}}}}).ok());
    auto listed = invoke("list_transcriptions", {{"workspaceId", "personal"}});
    ASSERT_TRUE(listed.ok());
    // The item created above lies in "work", so "personal" lists the old one alone. Its name must
    // survive the update that added the tags, which shows that updates are merged into the
    // metadata.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["name"], "old");
    EXPECT_EQ((*listed)[0]["tags"], Json::array({"a"}));
}

// What killed saves left behind goes at the next start, but only our own
// temp names in our own folders: the settings folder and the storage tree
// down to the items, not the web view's data and nothing behind a link.
TEST_F(StoragePaths, InterruptedSavesGoOnlyFromOurFolders) {
    // Sets the modification time to 1000000000 seconds, in the year 2001, and leaves the access
    // time alone, so that no file here looks freshly written.
    auto old_file = [&](const fs::path& path) {
        write_text(path, "partial");
        struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    ASSERT_TRUE(invoke("list_workspaces").ok());
    auto item = make_item("1700000000000", "{}");
    // These span the depths searched: the settings file's folder itself, the user folder one level
    // below the storage folder, and the item folder four levels below it.
    const std::vector<fs::path> ours = {
        app_data / ".settings.json.tmp-a1B2c3",
        user_dir() / ".workspaces.json.tmp-a1B2c3",
        item / ".metadata.json.tmp-a1B2c3",
        item / ".talk.wav.tmp-a1B2c3",
        item / ".talk.wav.partial",
    };
    // Each of these is spared for its own reason: the first two lie below the application data
    // folder, which is searched without its subfolders; "sub" is a fifth level, one past the
    // limit; "outside" is reached only through the link made below; and transcript.txt is no temp
    // name.
    const std::vector<fs::path> others = {
        app_data / "webview" / ".cache.tmp-a1B2c3",
        app_data / "models" / ".ggml.bin.tmp-a1B2c3",
        item / "sub" / ".deeper.tmp-a1B2c3",
        root / "outside" / ".far.tmp-a1B2c3",
        item / "transcript.txt",
    };
    for (const auto& path : ours)
        old_file(path);
    for (const auto& path : others)
        old_file(path);
    fs::create_symlink(root / "outside", workspace() / "linked");
    // The count must match exactly, so a removal anywhere beyond the listed files would show here
    // too.
    EXPECT_EQ(remove_interrupted_library_saves(), ours.size());
    for (const auto& path : ours)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : others)
        EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace qv
