// Moving the storage folder, the start-up move of the old storage folder,
// wiping a workspace and the older layout's commands, on small trees in a
// private application data folder per test.

#include "host/storage/storage_move.h"

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/shell/settings.h"
#include "host/storage/library.h"
#include "host/storage/storage_paths.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::snapshot_tree;
using storage_test::StorageTest;
using storage_test::write_text;

using Tree = std::map<std::string, std::string>;

// A private folder on another file system than the test's temp folder, so
// renames into it fail with EXDEV; empty when there is none.
fs::path other_fs_folder() {
    // The error_code overload makes a missing or unreadable /dev/shm plain false instead of an
    // exception, so the caller gets the empty path and skips its test.
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec))
        return {};
    std::string pattern = "/dev/shm/qv-move-XXXXXX";
    // mkdtemp writes the final name over the X's in the string's own buffer, so after success
    // pattern itself is the path of the new folder; a null return means nothing was made.
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Gives each test a back-end root below the test's root and a command table bound to it. Tests
// mostly go through run and move_to, so they check the JSON answers of the commands together with
// the files on disk and the saved settings.
class StorageMove : public StorageTest {
protected:
    // The table-driven tests call TearDown and SetUp by hand between cases, so all state a case
    // may change has to be built again here. The base class goes first because backend is derived
    // from its root.
    void SetUp() override {
        StorageTest::SetUp();
        backend = root / "backend";
        fs::create_directories(backend);
        // Starting from an empty table keeps a repeated SetUp from registering the commands on top
        // of those of the case before.
        table = CommandTable();
        // The callback reads the member when it is called and holds the fixture pointer, so the
        // table must not be used after the fixture is gone.
        register_storage_commands(table, [this] { return backend; });
    }
    void TearDown() override {
        std::error_code ec;
        // This folder is in /dev/shm and not below root, so it needs its own removal; an empty
        // path means the test took none. With the error_code overload a failed removal does not
        // throw out of the teardown.
        if (!elsewhere.empty())
            fs::remove_all(elsewhere, ec);
        StorageTest::TearDown();
    }

    // What the folder picker grants for the session.
    void grant(const std::string& path) {
        (void)state.grants.opened_files.with([&](auto& paths) { paths.insert(path); });
    }

    // Picks the folder, then moves the storage folder there.
    Result<Json> move_to(const std::string& path) {
        // Without the grant the command refuses the folder with "Path not allowed", whatever else
        // is right about it, so the later path checks would never be reached. Tests of that
        // refusal call run directly.
        grant(path);
        return run("change_storage_location", {{"newPath", path}});
    }

    Result<Json> run(const std::string& name, Json args = Json::object()) { return invoke_in(table, name, std::move(args)); }

    // A filled storage folder: the user's library, an archive and a loose file.
    void fill_storage() {
        // The result has three top-level entries: the user's folder, _legacy and loose.txt.
        // files_moved counts such entries and not the files inside them, which is why a full move
        // answers 3.
        make_item("1700000000001", R"({"name":"one"})");
        write_text(workspace("work") / "Voice Notes" / "n1" / "audio.wav", "wav");
        write_text(storage() / "_legacy" / "workspaces.json.bak", "{}");
        write_text(storage() / "loose.txt", "loose");
    }

    // Loads the settings again on each call, so a test sees what was saved; nullopt means no
    // storage folder has been chosen.
    std::optional<std::string> chosen_base() { return load_app_settings().base_storage_path; }

    // Root handed to the commands and the start-up move; a test may point it at another folder
    // before calling migrate_default_storage.
    fs::path backend;
    // Set only by tests that need a second file system; TearDown removes whatever it names.
    fs::path elsewhere;
    CommandTable table;
};

// ---- change_storage_location ----

struct ChangeCase {
    std::string name;
    // Builds the target and returns newPath.
    std::function<std::string()> target;
    Json expected;  // the whole answer; "<target>" in new_path stands for newPath
    // Top-level names that must still be in the old storage folder afterwards. "USER" stands for
    // the test's user id and is swapped in by the loop; a name not given here must have arrived in
    // the target.
    std::vector<std::string> left_in_old;
    bool settings_written;
};

// Every way a requested folder can be accepted or refused, with the complete answer. In a refused
// case the old storage folder has to be identical to what it was before the call.
TEST_F(StorageMove, ChangeLocationCases) {
    // The lambdas read root when they are called, after the loop has rebuilt the fixture, but the
    // expected error text takes user right here. The table therefore relies on the user id being
    // the same after every SetUp.
    std::vector<ChangeCase> cases = {
        {"into a folder that does not exist yet",
         [this]() { return (root / "new" / "deep").string(); },
         {{"success", true}, {"new_path", "<target>"}, {"files_moved", 3}, {"error", nullptr}},
         {},
         true},
        // Moving the rest would leave the user's library behind, out of sight.
        {"into a folder holding a same-named user folder",
         [this]() {
             // Two of the three names clash while _legacy is free, yet all three must stay:
             // clashes are looked for before the first entry moves, and the error lists each of
             // them.
             write_text(root / "new" / user / "mine.txt", "already there");
             write_text(root / "new" / "loose.txt", "other");
             return (root / "new").string();
         },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr},
          {"error", "Nothing was moved: the chosen folder already holds " + user + ", loose.txt"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"into the current storage folder",
         [this]() { return storage().string(); },
         {{"success", true}, {"new_path", "<target>"}, {"files_moved", 0}, {"error", nullptr}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"onto a file",
         [this]() {
             // The target itself is a regular file, which gets its own message; the next case puts
             // the file one level higher, so that creating the folder fails with the system's
             // error instead.
             write_text(root / "afile", "x");
             return (root / "afile").string();
         },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr}, {"error", "Selected path is not a directory"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"below a file",
         [this]() {
             write_text(root / "afile", "x");
             return (root / "afile" / "sub").string();
         },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr},
          {"error", "Cannot create directory: Not a directory"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"into a folder that takes no files",
         []() { return std::string("/proc/self"); },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr}, {"error", "<not writable>"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"inside the current storage folder",
         [this]() { return (user_dir() / "nested").string(); },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr},
          {"error", "Selected path is inside the current storage folder"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"a relative path",
         []() { return std::string("relative/folder"); },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr},
          {"error", "Selected path is not a valid absolute path"}},
         {"USER", "_legacy", "loose.txt"},
         false},
        {"a path with a NUL",
         [this]() { return (root / "new").string() + std::string("\0/x", 3); },
         {{"success", false}, {"new_path", nullptr}, {"files_moved", nullptr},
          {"error", "Selected path is not a valid absolute path"}},
         {"USER", "_legacy", "loose.txt"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once and will run TearDown after the last case,
        // so tearing down first and setting up second keeps the calls paired and gives each case
        // an untouched tree.
        TearDown();
        SetUp();
        fill_storage();
        // Taken before the target is built; the targets write only outside the storage folder, so
        // any later difference comes from the command.
        auto before = snapshot_tree(storage());
        std::string target = c.target();
        auto answer = move_to(target);
        // A refused move is still an ok answer with success false inside it; an error here would
        // mean the command itself failed, which none of these cases expects.
        ASSERT_TRUE(answer.ok()) << answer.error();
        Json expected = c.expected;
        if (expected["new_path"] == "<target>")
            expected["new_path"] = target;
        // The reason after the prefix comes from the system and can differ, so only the prefix is
        // checked. The real text is then copied into expected, which lets the comparison of the
        // whole answer still cover the other fields.
        if (expected["error"] == "<not writable>") {
            ASSERT_TRUE((*answer)["error"].is_string());
            EXPECT_TRUE((*answer)["error"].get<std::string>().starts_with("Directory is not writable: "));
            expected["error"] = (*answer)["error"];
        }
        // Comparing the complete dumps also catches a field that was added or dropped, which
        // checks of single fields would miss.
        EXPECT_EQ(answer->dump(), expected.dump());

        std::vector<std::string> left;
        for (const auto& name : c.left_in_old)
            left.push_back(name == "USER" ? user : name);
        // Goes through all three entries of fill_storage, so each is accounted for on one side:
        // still in the old folder, or gone from it and present in the target.
        for (const auto& name : {user, std::string("_legacy"), std::string("loose.txt")}) {
            bool stays = std::find(left.begin(), left.end(), name) != left.end();
            EXPECT_EQ(fs::exists(storage() / name), stays) << name;
            if (!stays)
                EXPECT_TRUE(fs::exists(fs::path(target) / name)) << name;
        }
        // The test for a writable folder must not leave its probe file behind, neither after a
        // move nor after a refusal.
        EXPECT_FALSE(fs::exists(fs::path(target) / ".brevin_write_test"));
        // A new fixture has no settings file, so its mere existence tells whether the command
        // saved anything. Choosing the current folder is the case that succeeds without a save:
        // nothing moves and nothing is written.
        EXPECT_EQ(fs::exists(settings_path()), c.settings_written);
        if (c.settings_written)
            EXPECT_EQ(chosen_base(), target);
        if (!(*answer)["success"].get<bool>())
            EXPECT_EQ(snapshot_tree(storage()), before);
    }
}

TEST_F(StorageMove, SettingsThatCannotBeSavedFailTheChange) {
    // An application data folder below a file: nothing can be saved there.
    write_text(root / "afile", "x");
    ::setenv("APP_DATA_DIR", (root / "afile" / "app").c_str(), 1);
    // The folder was granted and can be created, so the only thing left to fail is recording the
    // choice.
    auto answer = move_to((root / "new").string());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["success"], false);
    EXPECT_EQ((*answer)["new_path"], nullptr);
    // The count is 0 and not null as in the refusals above: the test put nothing into the storage
    // folder, and it is the save that fails. new_path stays null because the new folder was not
    // recorded.
    EXPECT_EQ((*answer)["files_moved"], 0);
    EXPECT_TRUE((*answer)["error"].get<std::string>().starts_with("Failed to save settings: ")) << *answer;
    EXPECT_FALSE(load_app_settings().base_storage_path);
}

TEST_F(StorageMove, ATakenNameKeepsBothSidesAndTheStorageFolder) {
    fill_storage();
    // Only the user's folder clashes here; _legacy and loose.txt would have been free to move.
    write_text(root / "new" / user / "mine.txt", "already there");
    auto old_tree = snapshot_tree(storage());
    // Checks only that the command answered; the snapshots below show that it changed nothing.
    ASSERT_TRUE(move_to((root / "new").string()).ok());
    EXPECT_EQ(snapshot_tree(storage()), old_tree);
    // An exact comparison, so it also fails if one of the entries without a clash had been moved
    // in, or if the existing file had been merged with the user's library.
    EXPECT_EQ(snapshot_tree(root / "new"), (Tree{{user, "dir"}, {user + "/mine.txt", "file:already there"}}));
    // With no setting saved, the base still resolves to the old folder, where the library still
    // is.
    EXPECT_EQ(resolve_storage_base(), storage());
}

// A failure halfway puts back what had moved, so the library is always
// whole in the folder the settings name.
TEST_F(StorageMove, AFailedCopyPutsEverythingBack) {
    elsewhere = other_fs_folder();
    if (elsewhere.empty())
        GTEST_SKIP() << "no second file system";
    fill_storage();
    // A pipe cannot be copied to another file system; whatever moved before it goes back.
    write_text(storage() / "zz-folder" / "pipe-next-door.txt", "x");
    // Copying handles folders, regular files and links, so the pipe makes the copy of zz-folder
    // fail. Its regular neighbour means that part of the folder may already have been copied by
    // then, and that part has to disappear again.
    ASSERT_EQ(::mkfifo((storage() / "zz-folder" / "pipe").c_str(), 0600), 0);
    auto before = snapshot_tree(storage());
    auto answer = move_to(elsewhere.string());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["success"], false) << *answer;
    // The error names the top-level entry that failed, not the pipe inside it.
    EXPECT_EQ((*answer)["error"], "The storage folder was not changed: zz-folder could not be copied");
    EXPECT_EQ(snapshot_tree(storage()), before);
    // Covers both kinds of remains: entries that had arrived completely and the unfinished copy of
    // zz-folder.
    EXPECT_TRUE(snapshot_tree(elsewhere).empty());
    EXPECT_FALSE(load_app_settings().base_storage_path);
}

// An open transcript follows a move by listing again: every path the list
// answers, the translations' too, is in the new folder.
TEST_F(StorageMove, TheListAfterAMoveNamesTheNewPlaces) {
    auto item = make_item("1700000000001", "");
    write_text(item / "talk.wav", "RIFF");
    write_text(item / "transcript_es.txt", "[00:00:00] hola\n");
    // The translation's filePath is stored as an absolute path in the old storage folder. After
    // the move nothing is there any more, so the list must not answer this path as it was written.
    Json metadata = {{"audio_filename", "talk.wav"},
                     {"translations", {{{"languageCode", "es"}, {"languageName", "Spanish"},
                                        {"filePath", (item / "transcript_es.txt").string()}}}}};
    write_text(item / "metadata.json", metadata.dump());
    ASSERT_TRUE(run("list_workspaces").ok());
    ASSERT_EQ((*move_to((root / "new").string()))["success"], true);

    auto listed = list_transcriptions(user, std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // Spelled out in full because item still names the old place. Only the base changes; the part
    // from the user id down to the item folder is the same on both sides.
    fs::path moved = root / "new" / user / "personal" / "Transcriptions" / "1700000000001";
    const auto& entry = listed->front();
    EXPECT_EQ(entry.transcript_path, (moved / "transcript.txt").string());
    EXPECT_EQ(entry.audio_path, (moved / "talk.wav").string());
    ASSERT_EQ(entry.translations.size(), 1u);
    EXPECT_EQ(entry.translations[0].file_path, (moved / "transcript_es.txt").string());
    // And a save through the new path lands.
    EXPECT_TRUE(write_transcript_file(user, entry.transcript_path, "[00:00:00] edited\n").ok());
    // Reading through the path built by hand, and not the one the list answered, proves that the
    // save reached the moved file.
    EXPECT_EQ(read_text(moved / "transcript.txt"), "[00:00:00] edited\n");
}

TEST_F(StorageMove, MoveToAnotherFileSystemCopiesAndRemovesSources) {
    elsewhere = other_fs_folder();
    if (elsewhere.empty())
        GTEST_SKIP() << "no second file system";
    fill_storage();
    // The target is relative, so the link points at its neighbour loose.txt before and after the
    // move. As a fourth top-level entry it raises files_moved from 3 to 4.
    fs::create_symlink("loose.txt", storage() / "link");
    auto before = snapshot_tree(storage());
    auto answer = move_to(elsewhere.string());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), Json({{"success", true}, {"new_path", elsewhere.string()}, {"files_moved", 4},
                                    {"error", nullptr}})
                                  .dump());
    // Snapshot keys are relative to the folder given, so the trees of two different places can be
    // compared directly.
    EXPECT_EQ(snapshot_tree(elsewhere), before);
    EXPECT_TRUE(snapshot_tree(storage()).empty());
    // Asked separately to show that a link was made at the destination and not a copy of the file
    // it points to.
    EXPECT_TRUE(fs::is_symlink(elsewhere / "link"));
}

TEST_F(StorageMove, CopyNeverReplacesAndKeepsWhatWasCopied) {
    write_text(root / "src" / "a" / "1.txt", "one");
    write_text(root / "src" / "b.txt", "new");
    write_text(root / "dst" / "b.txt", "old");
    // b.txt exists on both sides and stops the copy. Nothing is asserted about folder a, since
    // whether it is reached before the failure depends on the order in which the entries are
    // visited.
    auto copied = copy_dir_recursive(root / "src", root / "dst");
    EXPECT_FALSE(copied.ok());
    EXPECT_TRUE(copied.error().starts_with("Failed to copy \"" + (root / "src" / "b.txt").string() + "\": "))
        << copied.error();
    EXPECT_EQ(read_text(root / "dst" / "b.txt"), "old");
    // Copying leaves its source alone, on failure too; removing sources is the business of the
    // callers that move.
    EXPECT_TRUE(fs::exists(root / "src" / "b.txt"));

    auto missing = copy_dir_recursive(root / "nothing", root / "dst2");
    EXPECT_EQ(missing.error(), "Failed to read directory \"" + (root / "nothing").string() +
                                   "\": No such file or directory");
    // Quoting doubles each backslash and adds the outer quotes: the six characters C:\a\b become
    // ten.
    EXPECT_EQ(quoted_path("C:\\a\\b"), "\"C:\\\\a\\\\b\"");
}

// ---- migrate_default_storage ----

TEST_F(StorageMove, StartupMigrationCases) {
    // setup runs after the loop has created a filled old folder, so each case only states how it
    // departs from that. moved tells whether the start-up move should take place.
    struct Case {
        std::string name;
        std::function<void()> setup;
        bool moved;
    };
    std::vector<Case> cases = {
        {"old folder, no default folder", []() {}, true},
        {"old folder, empty default folder", [this]() { fs::create_directories(storage()); }, true},
        {"both hold data",
         [this]() { write_text(storage() / "mine.txt", "mine"); }, false},
        {"a folder already chosen",
         [this]() {
             // A saved choice is enough to stop the move, even though the chosen folder x is never
             // created.
             ASSERT_TRUE(update_app_settings([&](AppSettings& s) { s.base_storage_path = (root / "x").string(); })
                             .ok());
         },
         false},
        {"old folder is a link",
         [this]() {
             // The data still exists, but behind a link: the start-up move leaves such an old
             // folder as it is instead of taking the link or what it points to.
             fs::rename(backend / "transcripts", root / "real");
             fs::create_symlink(root / "real", backend / "transcripts");
         },
         false},
        {"old folder empty",
         [this]() {
             // An old folder without entries counts as nothing to move, so no setting is saved
             // either.
             fs::remove_all(backend / "transcripts");
             fs::create_directories(backend / "transcripts");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_text(backend / "transcripts" / user / "personal" / "Transcriptions" / "1" / "metadata.json", "{}");
        c.setup();
        // The three snapshots are taken after setup, so a case that must not move anything is
        // compared with the state it arranged itself.
        auto old_before = snapshot_tree(backend / "transcripts");
        auto default_before = snapshot_tree(storage());
        auto settings_before = load_app_settings();

        migrate_default_storage(backend);
        if (c.moved) {
            EXPECT_FALSE(fs::exists(backend / "transcripts"));
            EXPECT_EQ(snapshot_tree(storage()), old_before);
            // The default folder is written into the settings as if it had been chosen. That
            // record is what makes the move happen once, as the second call below shows.
            EXPECT_EQ(chosen_base(), storage().string());
            // The next start finds the setting and leaves a new old folder alone.
            write_text(backend / "transcripts" / "again.txt", "x");
            migrate_default_storage(backend);
            EXPECT_TRUE(fs::exists(backend / "transcripts" / "again.txt"));
            EXPECT_FALSE(fs::exists(storage() / "again.txt"));
        } else {
            // When the move does not apply, the old folder, the default folder and the settings
            // must all be exactly as setup left them.
            EXPECT_EQ(snapshot_tree(backend / "transcripts"), old_before);
            EXPECT_EQ(snapshot_tree(storage()), default_before);
            EXPECT_EQ(load_app_settings(), settings_before);
        }
    }
}

TEST_F(StorageMove, StartupMigrationAcrossFileSystemsCopies) {
    elsewhere = other_fs_folder();
    if (elsewhere.empty())
        GTEST_SKIP() << "no second file system";
    // Puts the old folder on the other file system, so a rename into the default storage folder
    // fails with EXDEV and the move has to copy and then remove the source.
    backend = elsewhere;
    write_text(backend / "transcripts" / user / "workspaces.json", "{}");
    write_text(backend / "transcripts" / "a" / "b" / "c.txt", "deep");
    auto before = snapshot_tree(backend / "transcripts");
    migrate_default_storage(backend);
    EXPECT_EQ(snapshot_tree(storage()), before);
    EXPECT_FALSE(fs::exists(backend / "transcripts"));
    EXPECT_EQ(chosen_base(), storage().string());
}

// ---- delete_all_workspace_data ----

class WorkspaceWipe : public StorageMove {
protected:
    // Fills two workspaces alike, so a wipe of one can be told from a wipe of both. In each, the
    // lists show two transcriptions, one voice note and one subtitle project; the other entries
    // are there to be removed without being counted, or to be kept.
    void SetUp() override {
        StorageMove::SetUp();
        for (const auto& ws : {"personal", "work"}) {
            make_item("1700000000001", "{}", true, ws);
            make_item("1700000000002", "{}", true, ws);
            // A link import not transcribed (yet): never listed.
            make_item("1700000000003", R"({"source":"youtube"})", false, ws);
            write_text(workspace(ws) / "Voice Notes" / "1700000000004" / "note.txt", "said");
            write_text(workspace(ws) / "Voice Notes" / "1700000000004" / "metadata.json", "{}");
            // A dictation's own recording, and a folder that is no note.
            write_text(workspace(ws) / "Voice Notes" / "1700000000005_audio.wav", "wav");
            write_text(workspace(ws) / "Voice Notes" / "broken" / "audio.wav", "wav");
            // Text reached through a link: the notes list passes it over.
            write_text(workspace(ws) / "Voice Notes" / "linked" / "audio.wav", "wav");
            // The link points to a file in the same folder, so it is passed over for being a link,
            // not for leading elsewhere.
            fs::create_symlink("audio.wav", workspace(ws) / "Voice Notes" / "linked" / "note.txt");
            write_text(workspace(ws) / "Subtitles" / "1700000000006" / "metadata.json", "{}");
            // A subtitle project is listed when it has readable metadata and its subtitles file;
            // the two folders below each lack one of these.
            write_text(workspace(ws) / "Subtitles" / "1700000000006" / "subtitles.json", "[]");
            // Not listed: metadata that is no JSON, and a generation that never finished.
            write_text(workspace(ws) / "Subtitles" / "unreadable" / "metadata.json", "{not json");
            write_text(workspace(ws) / "Subtitles" / "unreadable" / "subtitles.json", "[]");
            write_text(workspace(ws) / "Subtitles" / "1700000000007" / "metadata.json", "{}");
        }
        // Kept: a file directly in Transcriptions, a file in Subtitles, a
        // folder without metadata beside the kind folders.
        write_text(transcriptions("work") / "readme.txt", "keep");
        // Items in Subtitles are folders, so a file lying directly there is no item and survives
        // the wipe.
        write_text(workspace("work") / "Subtitles" / "loose.srt", "keep");
        write_text(workspace("work") / "plain" / "x.txt", "keep");
        // An item of the older place directly in the workspace folder.
        write_text(workspace("work") / "1600000000000" / "metadata.json", "{}");
        write_text(user_dir() / "workspaces.json", R"({"workspaces":[
            {"id":"personal","name":"Personal","color":"#111111","createdAt":"t","isDefault":true},
            {"id":"work","name":"Work","color":"#222222","createdAt":"t"}],"activeWorkspaceId":"personal"})");
        // In the older layout's notes a folder and a plain file are both items, while in its
        // subtitles only folders are. A wipe of every workspace therefore empties notes and leaves
        // old.srt.
        write_text(backend / "notes" / "oldnote" / "a.wav", "wav");
        write_text(backend / "notes" / "old.wav", "wav");
        write_text(backend / "subtitles" / "oldproj" / "p.json", "{}");
        write_text(backend / "subtitles" / "old.srt", "keep");
    }

    Json counts(int t, int v, int s) {
        return Json{{"success", true},
                    {"transcriptions_deleted", t},
                    {"voice_notes_deleted", v},
                    {"subtitles_deleted", s},
                    {"error", nullptr}};
    }

    // What the lists show: the count a wipe must report.
    size_t listed() {
        // Asks without a workspace, so the number spans all of the user's workspaces and drops by
        // two whether "work" or "personal" is wiped.
        auto transcriptions = list_transcriptions(user, std::nullopt);
        return transcriptions.ok() ? transcriptions->size() : 0;
    }
};

TEST_F(WorkspaceWipe, CountsWhatTheListsShowAndLeavesTheRest) {
    struct Case {
        std::string workspace;
        bool all_workspaces;
        Json expected;
        Tree work_after;  // what stays in the "work" workspace folder
        bool older_layout_wiped;
    };
    // Taken from the fixture as first set up; it stays valid for later cases because SetUp writes
    // the same contents each time.
    Tree work_full = snapshot_tree(workspace("work"));
    // The kind folders remain and their items are gone, counted or not: three from Transcriptions,
    // four from Voice Notes and three from Subtitles, but only 2, 1 and 1 are reported. The older
    // item 1600000000000 beside them goes as well.
    Tree work_wiped = {{"Transcriptions", "dir"},
                       {"Transcriptions/readme.txt", "file:keep"},
                       {"Voice Notes", "dir"},
                       {"Subtitles", "dir"},
                       {"Subtitles/loose.srt", "file:keep"},
                       {"plain", "dir"},
                       {"plain/x.txt", "file:keep"}};
    // A wipe of every workspace is asked for one workspace at a time, so even with that flag
    // "work" stays full when "personal" is named. The unknown workspace is no error; it answers
    // zeros.
    std::vector<Case> cases = {
        {"work", false, counts(2, 1, 1), work_wiped, false},
        {"personal", false, counts(2, 1, 1), work_full, false},
        {"personal", true, counts(2, 1, 1), work_full, true},
        {"nosuch", false, counts(0, 0, 0), work_full, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workspace + (c.all_workspaces ? " (all)" : ""));
        TearDown();
        SetUp();
        ASSERT_TRUE(run("list_workspaces").ok());
        Tree personal_before = snapshot_tree(workspace("personal"));
        Tree notes_before = snapshot_tree(backend / "notes"), subtitles_before = snapshot_tree(backend / "subtitles");
        Json args = {{"workspaceId", c.workspace}};
        if (c.all_workspaces)
            args["allWorkspaces"] = true;
        size_t shown_before = listed();
        auto answer = run("delete_all_workspace_data", args);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->dump(), c.expected.dump());
        // Both workspaces start with two listed items, so the difference is 4 - 2 = 2 for either
        // of them and 4 - 4 = 0 for the unknown one.
        EXPECT_EQ(shown_before - listed(), c.expected["transcriptions_deleted"].get<size_t>())
            << "the count is what left the list";
        EXPECT_EQ(snapshot_tree(workspace("work")), c.work_after);
        if (c.workspace == "personal")
            EXPECT_EQ(snapshot_tree(workspace("personal")),
                      (Tree{{"Transcriptions", "dir"}, {"Voice Notes", "dir"}, {"Subtitles", "dir"}}));
        else
            EXPECT_EQ(snapshot_tree(workspace("personal")), personal_before);
        // Wiping a workspace that has no folder must not create one.
        EXPECT_FALSE(fs::exists(workspace("nosuch")));
        // Beside the back end, only a wipe of every workspace takes the older layout's items.
        if (c.older_layout_wiped) {
            EXPECT_EQ(snapshot_tree(backend / "notes"), Tree{});
            EXPECT_EQ(snapshot_tree(backend / "subtitles"), (Tree{{"old.srt", "file:keep"}}));
        } else {
            EXPECT_EQ(snapshot_tree(backend / "notes"), notes_before);
            EXPECT_EQ(snapshot_tree(backend / "subtitles"), subtitles_before);
        }
        EXPECT_TRUE(fs::exists(user_dir() / "workspaces.json"));
    }
}

TEST_F(WorkspaceWipe, ReportsWhatCouldNotBeRemoved) {
    // Nested deeper than any removal goes: the item stays, whoever runs this.
    fs::path deep = transcriptions("work") / "1700000000009";
    write_text(deep / "transcript.txt", "x");
    // deep grows with every step and ends at the innermost folder, which is why the checks below
    // spell out the item's path again.
    for (int i = 0; i < 140; ++i)
        deep /= "d";
    fs::create_directories(deep);
    auto answer = run("delete_all_workspace_data", {{"workspaceId", "work"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    // A partial failure is an ok answer with success false, so the counts of what did go can be
    // reported next to the error.
    EXPECT_EQ((*answer)["success"], false);
    EXPECT_EQ((*answer)["transcriptions_deleted"], 2) << "what did go is still counted";
    EXPECT_EQ((*answer)["voice_notes_deleted"], 1);
    // The path is given relative to the workspace folder and stops at the item, however deep the
    // entry that resisted.
    EXPECT_EQ((*answer)["error"], "Some items could not be deleted: Transcriptions/1700000000009");
    EXPECT_TRUE(fs::exists(transcriptions("work") / "1700000000009"));
    EXPECT_FALSE(fs::exists(transcriptions("work") / "1700000000001"));
}

TEST_F(WorkspaceWipe, NeedsASignedInUser) {
    sign_out();
    auto answer = run("delete_all_workspace_data", {{"workspaceId", "work"}});
    // Having no signed-in user is an error of the command itself, unlike a failed removal, and it
    // comes before anything is deleted.
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "No active user. Please log in first.");
    EXPECT_TRUE(fs::exists(transcriptions("work") / "1700000000001"));
}

// ---- check / migrate / archive of the older layout ----

class LegacyLayout : public StorageMove {
protected:
    // The older layout: workspaces directly in the storage folder, and a
    // workspaces file, notes and subtitles beside the back end.
    void fill_legacy() {
        // The check finds three of each kind here: transcriptions 2 in oldws and 1 in
        // offline-user, notes n.wav and two entries beside the back end, subtitles p, sproj and
        // stray.srt. notaworkspace has none of the kind folders and must not be taken for a
        // workspace.
        write_text(storage() / "oldws" / "Transcriptions" / "1" / "metadata.json", "{}");
        write_text(storage() / "oldws" / "Transcriptions" / "2" / "metadata.json", "{}");
        write_text(storage() / "oldws" / "Voice Notes" / "n.wav", "wav");
        write_text(storage() / "second" / "Subtitles" / "p" / "project.json", "{}");
        write_text(storage() / "offline-user" / "Transcriptions" / "3" / "metadata.json", "{}");
        write_text(storage() / "notaworkspace" / "file.txt", "x");
        write_text(backend / "workspaces.json", R"({"workspaces":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
        write_text(backend / "notes" / "nfolder" / "a.wav", "wav");
        write_text(backend / "notes" / "nfile.wav", "wav");
        write_text(backend / "subtitles" / "sproj" / "p.json", "{}");
        write_text(backend / "subtitles" / "stray.srt", "x");
    }
    Json status(bool has, int ws, int t, int v, int s) {
        return {{"has_legacy_data", has},
                {"legacy_workspace_count", ws},
                {"legacy_transcription_count", t},
                {"legacy_voice_notes_count", v},
                {"legacy_subtitles_count", s}};
    }
    // The archive command answers in the same shape as the migration, so this builds the expected
    // answer for both.
    Json migration(int ws, int t, int v, int s) {
        return {{"success", true},
                {"workspaces_migrated", ws},
                {"transcriptions_migrated", t},
                {"voice_notes_migrated", v},
                {"subtitles_migrated", s},
                {"error", nullptr}};
    }
    Json answer_of(const std::string& command) {
        auto answer = run(command);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and an empty Json returned, which then fails the caller's comparison as well.
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? *answer : Json();
    }
};

TEST_F(LegacyLayout, CheckCounts) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        Json expected;
    };
    std::vector<Case> cases = {
        {"full older layout", [this]() { fill_legacy(); }, Json()},
        {"only hidden folders and the archive",
         [this]() {
             // Both folders look like workspaces inside; their names alone keep them out of the
             // count.
             write_text(storage() / ".hidden" / "Transcriptions" / "1" / "metadata.json", "{}");
             write_text(storage() / "_legacy" / "Transcriptions" / "1" / "metadata.json", "{}");
         },
         Json()},
        {"a workspaces file alone",
         [this]() { write_text(backend / "workspaces.json", R"({"workspaces":[1,2,3]})"); }, Json()},
        {"unparsable workspaces file, empty notes folder",
         [this]() {
             write_text(backend / "workspaces.json", "{not json");
             fs::create_directories(backend / "notes");
         },
         Json()},
    };
    // Filled in here, where the helper is at hand; the offline user's
    // folder counts for the check (only the moves pass it over).
    cases[0].expected = status(true, 3, 3, 3, 3);
    cases[1].expected = status(false, 0, 0, 0, 0);
    // The workspace count is the length of the file's array, whatever its elements are, but a
    // workspaces file alone does not set has_legacy_data.
    cases[2].expected = status(false, 3, 0, 0, 0);
    // The unparsable file counts as zero workspaces, and the notes folder sets the flag although
    // it is empty.
    cases[3].expected = status(true, 0, 0, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setup();
        EXPECT_EQ(answer_of("check_legacy_data").dump(), c.expected.dump());
    }
}

TEST_F(LegacyLayout, MigrationMovesIntoTheUserFolderOnce) {
    fill_legacy();
    // Occupies the name second in the user's folder, so the legacy workspace of that name cannot
    // move there and must stay complete, without being merged.
    write_text(user_dir() / "second" / "kept.txt", "already here");
    write_text(voice_notes_dir(user, "personal").value() / "nfile.wav", "mine");
    auto second_before = snapshot_tree(storage() / "second");

    // One workspace (oldws) with its two transcriptions; two notes, n.wav and nfolder, since
    // nfile.wav is already taken; one subtitle project, sproj, since p stays with second and
    // stray.srt is no project.
    EXPECT_EQ(answer_of("migrate_legacy_data").dump(), migration(1, 2, 2, 1).dump());
    EXPECT_EQ(snapshot_tree(user_dir() / "oldws"),
              (Tree{{"Transcriptions", "dir"}, {"Transcriptions/1", "dir"}, {"Transcriptions/1/metadata.json", "file:{}"},
                    {"Transcriptions/2", "dir"}, {"Transcriptions/2/metadata.json", "file:{}"},
                    {"Voice Notes", "dir"}, {"Voice Notes/n.wav", "file:wav"}}));
    EXPECT_FALSE(fs::exists(storage() / "oldws"));
    // The workspace already in the user folder, and the offline user's folder, stay.
    EXPECT_EQ(snapshot_tree(storage() / "second"), second_before);
    EXPECT_TRUE(fs::exists(storage() / "offline-user" / "Transcriptions" / "3"));
    // A note already in "personal" stays behind, so the notes folder stays.
    EXPECT_EQ(read_text(voice_notes_dir(user, "personal").value() / "nfile.wav"), "mine");
    // nfolder has left and the clashing file remains, so one taken name does not hold back the
    // other notes.
    EXPECT_EQ(snapshot_tree(backend / "notes"), (Tree{{"nfile.wav", "file:wav"}}));
    EXPECT_TRUE(fs::exists(voice_notes_dir(user, "personal").value() / "nfolder" / "a.wav"));
    // Subtitle files are not projects: they stay, and so does their folder.
    EXPECT_TRUE(fs::exists(workspace_subtitles_dir(user, "personal").value() / "sproj" / "p.json"));
    EXPECT_EQ(snapshot_tree(backend / "subtitles"), (Tree{{"stray.srt", "file:x"}}));
    // The workspaces file: copied for the user, the original kept aside.
    EXPECT_EQ(read_text(user_dir() / "workspaces.json"), R"({"workspaces":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
    // The original now lies in _legacy under another name, so a second migration finds no
    // workspaces file to copy.
    EXPECT_FALSE(fs::exists(backend / "workspaces.json"));
    EXPECT_TRUE(fs::exists(storage() / "_legacy" / "workspaces.json.bak"));

    auto after_first = snapshot_tree(root);
    // What is left clashes again or is no project, so another run moves nothing, reports zeros and
    // leaves the whole tree as it was.
    EXPECT_EQ(answer_of("migrate_legacy_data").dump(), migration(0, 0, 0, 0).dump());
    EXPECT_EQ(snapshot_tree(root), after_first);

    // The archive then takes what the migration left.
    EXPECT_EQ(answer_of("archive_legacy_data").dump(), migration(1, 0, 0, 0).dump());
    // second is the single workspace counted in the archive's answer. The notes and subtitles
    // folders are moved as a whole and do not appear in the counts.
    EXPECT_TRUE(fs::exists(storage() / "_legacy" / "second" / "Subtitles" / "p"));
    EXPECT_EQ(snapshot_tree(storage() / "_legacy" / "notes"), (Tree{{"nfile.wav", "file:wav"}}));
    EXPECT_TRUE(fs::exists(storage() / "_legacy" / "subtitles" / "stray.srt"));
    EXPECT_TRUE(fs::exists(storage() / "offline-user"));
    EXPECT_TRUE(fs::exists(user_dir()));
}

TEST_F(LegacyLayout, ArchiveReplacesOnlyTheWorkspacesFile) {
    fill_legacy();
    auto newer = read_text(backend / "workspaces.json");
    write_text(storage() / "_legacy" / "workspaces.json", "archived earlier");
    fs::create_directories(storage() / "_legacy" / "oldws");  // empty: a plain rename would replace it
    // oldws stays because its name is taken in the archive, which leaves second as the only
    // workspace archived. The taken name does not make the command fail.
    EXPECT_EQ(answer_of("archive_legacy_data").dump(), migration(1, 0, 0, 0).dump());
    // The workspaces file is the exception to never replacing: the one from the back-end root
    // takes the place of the one archived earlier.
    EXPECT_EQ(read_text(storage() / "_legacy" / "workspaces.json"), newer);
    EXPECT_FALSE(fs::exists(backend / "workspaces.json"));
    EXPECT_TRUE(fs::exists(storage() / "oldws" / "Transcriptions" / "1"));
    EXPECT_TRUE(fs::exists(storage() / "_legacy" / "second"));
    EXPECT_FALSE(fs::exists(backend / "notes"));
}

TEST_F(LegacyLayout, MigrationNeedsASignedInUser) {
    fill_legacy();
    sign_out();
    // Covers the whole root, so neither the storage folder nor the back end may change when the
    // command is refused.
    auto before = snapshot_tree(root);
    auto answer = run("migrate_legacy_data");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "No active user. Please log in first.");
    EXPECT_EQ(snapshot_tree(root), before);
}

// ---- hostile input ----

// Ids, paths and links that lead out of the storage tree: each is refused or
// passed over, and a sentinel tree beside it comes through byte for byte.
TEST_F(StorageMove, NothingOutsideTheTreeIsTouched) {
    // Shaped like an older workspace, with kind folders and an item of the older place, so a
    // command that followed one of the links below would find something to remove or move, and the
    // snapshot would show it.
    fs::path sentinel = root / "sentinel";
    write_text(sentinel / "Transcriptions" / "1" / "metadata.json", "{}");
    write_text(sentinel / "Voice Notes" / "n.wav", "wav");
    write_text(sentinel / "1600000000000" / "metadata.json", "{}");
    write_text(sentinel / "file.txt", "keep");
    auto before = snapshot_tree(sentinel);
    auto expect_intact = [&](const std::string& what) { EXPECT_EQ(snapshot_tree(sentinel), before) << what; };

    ASSERT_TRUE(create_dirs(workspace()).ok());
    // Here the workspace folder itself is a link; in "linked" the kind folders are links, and in
    // "inner" only the single items are. Each level has to be refused or passed over separately.
    fs::create_symlink(sentinel, user_dir() / "evil");
    fs::create_directories(workspace("linked"));
    fs::create_symlink(sentinel / "Transcriptions", workspace("linked") / "Transcriptions");
    fs::create_symlink(sentinel / "Voice Notes", workspace("linked") / "Voice Notes");
    fs::create_directories(workspace("inner") / "Transcriptions");
    fs::create_symlink(sentinel / "Transcriptions" / "1", workspace("inner") / "Transcriptions" / "1700000000000");
    fs::create_symlink(sentinel / "1600000000000", workspace("inner") / "1600000000001");
    fs::create_symlink(sentinel, storage() / "linkedws");  // looks like a legacy workspace through the link
    fs::create_symlink(sentinel / "Voice Notes", backend / "notes");

    // The id with the NUL is built with an explicit length, since a plain literal would end at the
    // NUL. "evil" is well formed as a name and is refused because its folder is a link.
    for (const std::string& id : std::vector<std::string>{"..", "../..", "../../sentinel", sentinel.string(), "a/b", "", ".", "c:d",
                                 std::string("x\0y", 3), std::string("evil")}) {
        auto answer = run("delete_all_workspace_data", {{"workspaceId", id}});
        EXPECT_FALSE(answer.ok()) << id;
        expect_intact("delete " + id);
    }
    for (const std::string id : {"linked", "inner"}) {
        auto answer = run("delete_all_workspace_data", {{"workspaceId", id}});
        // These ids are valid and their workspace folders real, so the command succeeds; the links
        // inside them must not add to the count.
        ASSERT_TRUE(answer.ok()) << id;
        EXPECT_EQ((*answer)["transcriptions_deleted"], 0) << id;
        expect_intact("delete " + id);
    }

    // Neither the linked workspace nor the linked notes folder of the back end counts as legacy
    // data.
    EXPECT_EQ(run("check_legacy_data").value().dump(),
              Json({{"has_legacy_data", false},
                    {"legacy_workspace_count", 0},
                    {"legacy_transcription_count", 0},
                    {"legacy_voice_notes_count", 0},
                    {"legacy_subtitles_count", 0}})
                  .dump());
    ASSERT_TRUE(run("migrate_legacy_data").ok());
    expect_intact("migrate");
    EXPECT_TRUE(fs::is_symlink(storage() / "linkedws"));

    // An archive folder that is a link out is refused.
    fs::create_symlink(sentinel, storage() / "_legacy");
    auto archived = run("archive_legacy_data");
    ASSERT_TRUE(archived.ok());
    EXPECT_EQ((*archived)["success"], false);
    // The archive folder is opened without following links, so a link to a real folder is still
    // reported as not a directory. The problem is in the result, as the command itself succeeds.
    EXPECT_EQ((*archived)["error"], "Failed to create _legacy directory: Not a directory");
    expect_intact("archive");
    // Removes the link and not the folder it points to, so the move below does not carry an
    // archive link along.
    fs::remove(storage() / "_legacy");

    // Moving the storage folder moves links as links.
    auto moved = move_to((root / "new").string());
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ((*moved)["success"], true);
    EXPECT_TRUE(fs::is_symlink(root / "new" / "linkedws"));
    expect_intact("move");
    // After the move above, root/new is the storage folder, so the last path lies inside it.
    // move_to grants every path first, which means the refusals come from checks of the path and
    // not from a missing grant.
    for (const std::string& path : std::vector<std::string>{"../escape", "", (root / "new" / user / "x").string()}) {
        auto refused = move_to(path);
        ASSERT_TRUE(refused.ok());
        EXPECT_EQ((*refused)["success"], false) << path;
    }
    expect_intact("refused moves");

    // A folder the user never picked is refused before anything is made.
    auto unpicked = run("change_storage_location", {{"newPath", (root / "unpicked").string()}});
    // Calls run and not move_to, so no grant exists for this folder.
    ASSERT_TRUE(unpicked.ok());
    EXPECT_EQ(unpicked->dump(), Json({{"success", false},
                                      {"new_path", nullptr},
                                      {"files_moved", nullptr},
                                      {"error", "Path not allowed: choose the folder in the folder picker"}})
                                    .dump());
    EXPECT_FALSE(fs::exists(root / "unpicked"));
    // Still the folder of the one accepted move: none of the refusals touched the saved choice.
    EXPECT_EQ(load_app_settings().base_storage_path, (root / "new").string());
}

}  // namespace
}  // namespace qv
