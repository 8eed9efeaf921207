// Voice notes in a private storage tree: saving, listing and deleting, with
// hostile note ids, recording paths and hand-made note folders.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backend/notes.h"
#include "host/core/rfc3339.h"
#include "host/storage/storage_test_support.h"
#include "host/storage/workspaces.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::snapshot_tree;
using storage_test::write_text;
using ::testing::HasSubstr;

// Runs the storage and note commands as a signed-in user against a private tree, with a sentinel
// folder under the same root but outside the user's storage. Tests plant files, links and pipes by
// hand, call the commands, then look at both the answers and the disk. Where a path or id could
// lead out of the tree, a snapshot taken beforehand shows whether anything was touched.
class Notes : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        register_note_commands(table);
        register_storage_commands(table);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // working workspace commands.
        ASSERT_TRUE(invoke_note("list_workspaces").ok());
        sentinel = root / "sentinel";
        write_text(sentinel / "secret.wav", "outside");
        // This folder holds both note.txt, which listing looks for, and metadata.json, which
        // deletion looks for. A link to it would therefore pass as a note if links were followed.
        write_text(sentinel / "9000" / "note.txt", "outside note");
        write_text(sentinel / "9000" / "metadata.json", "{}");
    }

    Result<Json> invoke_note(const std::string& name, Json args = Json::object()) {
        return invoke_in(table, name, std::move(args));
    }

    fs::path notes(const std::string& ws = "personal") const { return workspace(ws) / "Voice Notes"; }

    // The recorder's file, where start_dictation puts it.
    fs::path recording(const std::string& name = "1700000000000_audio.wav") {
        write_text(notes() / name, "RIFF....WAVE");
        return notes() / name;
    }

    // The audio argument is Json so that a test can pass null as well as a path. EXPECT is used
    // because the fatal ASSERT forms do not compile in a function that returns a value; a failed
    // save is recorded and yields a null Json.
    Json save(const std::string& content, const Json& audio, const std::string& model = "small") {
        auto saved = invoke_note("save_note", {{"content", content}, {"audioPath", audio}, {"model", model}});
        EXPECT_TRUE(saved.ok()) << saved.error();
        return saved.ok() ? *saved : Json();
    }

    // Passing null instead of a name asks for the notes of all workspaces.
    Json list(const Json& workspace = "personal") {
        auto listed = invoke_note("list_notes", {{"workspaceId", workspace}});
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed.ok() ? *listed : Json();
    }

    CommandTable table;
    fs::path sentinel;
};

TEST_F(Notes, SaveListAndDeleteKeepTheRecordingBesideThem) {
    const fs::path source = recording();
    const Json note = save("Hello world.\nSecond line", source.string());
    const std::string id = note["id"];
    const fs::path folder = notes() / id;
    EXPECT_EQ(note["content"], "Hello world.\nSecond line");
    EXPECT_EQ(note["model"], "small");
    // The answer names the copy inside the note's folder, which keeps the recording's file name,
    // and not the source path that was sent.
    EXPECT_EQ(note["audioPath"], (folder / "1700000000000_audio.wav").string());
    EXPECT_THAT(note["created"].get<std::string>(), ::testing::MatchesRegex("[A-Z][a-z]{2} [0-9]{2}, 20[0-9]{2} at [0-9]{2}:[0-9]{2} [AP]M"));
    EXPECT_EQ(read_text(folder / "note.txt"), "Hello world.\nSecond line");
    EXPECT_EQ(read_text(folder / "1700000000000_audio.wav"), "RIFF....WAVE");

    auto metadata = nlohmann::json::parse(read_text(folder / "metadata.json"));
    EXPECT_EQ(metadata["note_id"], id);
    EXPECT_EQ(metadata["workspace_id"], "personal");
    EXPECT_EQ(metadata["audio_path"], note["audioPath"]);
    EXPECT_TRUE(parse_rfc3339(metadata["created_at"].get<std::string>()).ok());

    // The answer and the listing agree, key order included.
    EXPECT_EQ(list().dump(), Json::array({note}).dump());
    EXPECT_EQ(list(nullptr).dump(), Json::array({note}).dump());

    auto deleted = invoke_note("delete_note", {{"noteId", id}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
    EXPECT_FALSE(fs::exists(folder));
    // Only the note's folder with its copy goes. The source stays beside it and, being a plain
    // file, does not show up in the listing that follows.
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(list(), Json::array());
}

TEST_F(Notes, SavesInTheSameMillisecondGetFoldersOfTheirOwn) {
    // Ids come from a millisecond clock, and five saves in a tight loop can fall within one
    // millisecond. A set drops duplicates, so its size is 5 only when every save got an id of its
    // own.
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.insert(save("note " + std::to_string(i), nullptr)["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 5u);
    Json listed = list();
    ASSERT_EQ(listed.size(), 5u);
    // Later saves must also get ids that sort higher, not merely different ones, or the newest
    // note would not come first.
    EXPECT_EQ(listed[0]["content"], "note 4");  // newest first
}

TEST_F(Notes, OnlyTheUsersOwnRecordingsAreCopied) {
    // The link's own name lies inside the user's tree while its target does not, so checking the
    // name alone would let it through. Creating a link makes no parent folders: the notes folder
    // has to exist once SetUp is done.
    fs::create_symlink(sentinel / "secret.wav", notes() / "link_audio.wav");
    fs::create_directories(notes() / "folder_audio.wav");
    // Opening a pipe for reading waits for a writer, so a copy that did not check the file type
    // first would hang here.
    ASSERT_EQ(::mkfifo((notes() / "fifo_audio.wav").c_str(), 0600), 0);
    // Another user's storage folder is outside this user's tree.
    write_text(storage() / "someone-else" / "personal" / "Voice Notes" / "1_audio.wav", "theirs");
    const auto before = snapshot_tree(sentinel);
    // Each entry breaks one condition: outside the tree, a link, a folder, a pipe, a path that
    // climbs out through "..", another user's file, a relative path, a missing file and an empty
    // path. The climbing path begins with the user's own notes folder, so comparing the unresolved
    // text's prefix would accept it.
    const std::vector<Json> refused = {
        (sentinel / "secret.wav").string(),
        (notes() / "link_audio.wav").string(),
        (notes() / "folder_audio.wav").string(),
        (notes() / "fifo_audio.wav").string(),
        (notes() / ".." / ".." / ".." / ".." / "sentinel" / "secret.wav").string(),
        (storage() / "someone-else" / "personal" / "Voice Notes" / "1_audio.wav").string(),
        "personal/Voice Notes/1700000000000_audio.wav",
        (notes() / "missing.wav").string(),
        "",
    };
    // Creates the recording that the relative entry would name if it were taken from the user's
    // folder, so that entry does not fail merely for want of a file there.
    recording();
    for (const auto& audio : refused) {
        const Json note = save("text", audio);
        EXPECT_TRUE(note["audioPath"].is_null()) << audio;
        // The two entries are note.txt and metadata.json: a refused recording still gives a
        // complete note and leaves no partial copy behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(notes() / note["id"].get<std::string>()), {}), 2) << audio;
    }
    EXPECT_EQ(snapshot_tree(sentinel), before);

    // A recording whose name would take the place of the note's own files.
    const Json renamed = save("text", recording("note.txt").string());
    // The recording is accepted but stored as audio.wav. Under its own name it would replace the
    // saved text with "RIFF....WAVE".
    EXPECT_EQ(renamed["audioPath"], (notes() / renamed["id"].get<std::string>() / "audio.wav").string());
    EXPECT_EQ(read_text(notes() / renamed["id"].get<std::string>() / "note.txt"), "text");
}

TEST_F(Notes, DeleteRefusesIdsThatAreNotOneSafeName) {
    const Json kept = save("keep me", nullptr);
    fs::create_symlink(sentinel / "9000", notes() / "9001");
    // The snapshot spans the whole root, so it covers the kept note, the link and the sentinel
    // folder at once.
    const auto before_storage = snapshot_tree(root);
    // The last two ids hold no forward slash, yet a colon or a backslash is refused as well.
    for (const char* id : {"", ".", "..", "../personal", "a/b", "/tmp", "personal:x", "..\\x"}) {
        auto deleted = invoke_note("delete_note", {{"noteId", id}});
        ASSERT_FALSE(deleted.ok()) << id;
        EXPECT_EQ(deleted.error(), std::string("Invalid note id: ") + id);
    }
    // A linked folder is not a note folder: nothing outside is touched.
    auto linked = invoke_note("delete_note", {{"noteId", "9001"}});
    ASSERT_TRUE(linked.ok());
    auto unknown = invoke_note("delete_note", {{"noteId", "12345"}});
    ASSERT_TRUE(unknown.ok());
    EXPECT_TRUE(unknown->is_null());
    EXPECT_EQ(snapshot_tree(root), before_storage);
    // The link 9001 is not counted as a note by the listing either.
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(Notes, DeleteFindsTheNoteInAnyWorkspaceThenInTheOlderSharedFolder) {
    ASSERT_TRUE(create_workspace(user, "Work", "#112233").ok());
    write_text(notes("work") / "100" / "note.txt", "work note");
    write_text(notes("work") / "100" / "metadata.json", "{}");
    write_text(notes("work") / "101" / "note.txt", "no metadata");
    const fs::path backend_root = root / "backend";
    // This note has no metadata.json and is still deleted below, so that requirement holds for
    // workspace folders but not for the older shared one.
    write_text(backend_root / "notes" / "200" / "note.txt", "old layout");

    // Calls the function directly, since this way the back-end root can be a folder of the test's
    // own.
    ASSERT_TRUE(delete_note(user, "100", backend_root).ok());
    EXPECT_FALSE(fs::exists(notes("work") / "100"));
    // Without metadata.json a folder is not found in its workspace.
    ASSERT_TRUE(delete_note(user, "101", backend_root).ok());
    EXPECT_TRUE(fs::exists(notes("work") / "101"));
    ASSERT_TRUE(delete_note(user, "200", backend_root).ok());
    EXPECT_FALSE(fs::exists(backend_root / "notes" / "200"));
}

TEST_F(Notes, ListingToleratesWhatHandsAndOtherProgramsLeave) {
    // Without a metadata value the file is not written at all, which keeps missing metadata apart
    // from metadata with bad contents.
    auto note = [&](const std::string& id, const std::optional<std::string>& metadata) {
        write_text(notes() / id / "note.txt", "text " + id);
        if (metadata) write_text(notes() / id / "metadata.json", *metadata);
    };
    note("10", R"({"created_at":"2025-03-05T14:07:00-05:00","model":"fast2","audio_path":"/nowhere/a.wav"})");
    // The date does not parse and the model is a number, yet the note is kept: each unusable field
    // falls back on its own, to an empty date and to "base".
    note("9", R"({"created_at":"yesterday","model":7})");
    note("11", std::nullopt);
    write_text(notes() / "12" / "metadata.json", "{}");                          // no note.txt
    fs::create_symlink(sentinel / "9000", notes() / "13");                       // a link out
    fs::create_directories(notes() / "14");
    fs::create_symlink(sentinel / "secret.wav", notes() / "14" / "note.txt");    // text from outside
    fs::create_directories(notes() / "15");
    ASSERT_EQ(::mkfifo((notes() / "15" / "note.txt").c_str(), 0600), 0);        // would block a reader
    note("16", std::nullopt);
    // The note's text is a regular file, so the note must still be listed, without waiting on the
    // pipe that stands in for its metadata.
    ASSERT_EQ(::mkfifo((notes() / "16" / "metadata.json").c_str(), 0600), 0);
    recording();                                                                 // files are passed over

    const Json listed = list();
    // Current millisecond clocks give 13-digit ids, for which text order and age agree. The short
    // ids here make the difference visible.
    std::vector<std::string> ids;
    for (const auto& n : listed) ids.push_back(n["id"]);
    // Compared as text: "9" sorts before "16".
    EXPECT_THAT(ids, ::testing::ElementsAre("9", "16", "11", "10"));
    EXPECT_EQ(listed[0]["created"], "");
    EXPECT_EQ(listed[0]["model"], "base");
    // The stamp's 14:07 with offset -05:00 shows as 02:07 PM; shifted to UTC it would read 07:07
    // PM.
    EXPECT_EQ(listed[3]["created"], "Mar 05, 2025 at 02:07 PM");
    EXPECT_EQ(listed[3]["model"], "fast2");
    // The metadata's audio path leads outside the tree to no existing file, so it is not passed
    // on.
    EXPECT_TRUE(listed[3]["audioPath"].is_null());
    EXPECT_EQ(listed[2]["content"], "text 11");
}

TEST_F(Notes, ListingFollowsTheWorkspacesFile) {
    ASSERT_TRUE(create_workspace(user, "Work", "#112233").ok());
    write_text(notes("work") / "300" / "note.txt", "work");
    write_text(notes() / "200" / "note.txt", "personal");
    EXPECT_EQ(list("work").size(), 1u);
    // An unknown workspace is an empty answer, not an error.
    EXPECT_EQ(list("nope"), Json::array());
    EXPECT_EQ(list(nullptr).size(), 2u);
    // Notes of all workspaces are merged before sorting: 300 from "work" precedes 200 from
    // "personal".
    EXPECT_EQ(list(nullptr)[0]["id"], "300");

    // With an unreadable workspaces file even "personal" cannot be listed, although its folder and
    // note are still on disk.
    write_text(user_dir() / "workspaces.json", "not json");
    EXPECT_FALSE(invoke_note("list_notes", {{"workspaceId", "personal"}}).ok());
}

TEST_F(Notes, EveryCommandNeedsASignedInUser) {
    sign_out();
    // The arguments are well formed, so the missing user is what makes each call fail.
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"save_note", {{"content", "x"}, {"audioPath", nullptr}, {"model", "base"}}},
             {"list_notes", {{"workspaceId", "personal"}}},
             {"delete_note", {{"noteId", "1"}}}}) {
        auto answer = invoke_note(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_THAT(answer.error(), HasSubstr("user")) << name;
    }
}

}  // namespace
}  // namespace qv
