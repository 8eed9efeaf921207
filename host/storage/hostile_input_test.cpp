// Every command that turns an argument, a stored id or the signed-in user
// into a path, fed hostile values: each must refuse, and a sentinel tree
// beside the storage folder must come through byte for byte.

#include <gtest/gtest.h>

#include "host/storage/item_store.h"
#include "host/storage/storage_test_support.h"
#include "host/storage/workspaces.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::snapshot_tree;
using storage_test::StorageTest;
using storage_test::write_text;

// One command with its arguments, so that a test can list many different commands and run them in
// a single loop.
struct Call {
    std::string command;
    Json args;
};

// Builds a storage folder full of ways out of it, and beside it a sentinel tree that looks like a
// real library. The sentinel has to be well formed: a command that strayed there would find an
// item to read, rename or delete, and so be noticed.
class HostileInput : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        sentinel = root / "sentinel";
        write_text(sentinel / "file.txt", "keep");
        write_text(sentinel / "Transcriptions" / "1700000000000" / "metadata.json", R"({"name":"outside"})");
        write_text(sentinel / "Transcriptions" / "1700000000000" / "transcript.txt", "outside");
        write_text(sentinel / "1700000000000" / "metadata.json", "{}");

        // Run before any link is made, because create_symlink fails when the folder that should
        // hold the link does not exist.
        ASSERT_TRUE(invoke("list_workspaces").ok());
        auto personal = transcriptions();
        // Links inside the user folder that lead out of it.
        fs::create_symlink(sentinel, user_dir() / "evil");
        // Here the workspace folder is real and only the Transcriptions folder below it leads out,
        // so checking the workspace folder alone would not notice.
        fs::create_directories(workspace("linkedkind"));
        fs::create_symlink(sentinel / "Transcriptions", workspace("linkedkind") / "Transcriptions");
        // The links sit at different depths: a whole item in the workspace, an item directly in
        // the user folder, and a single transcript inside a real item. Each one needs a check at
        // its own level.
        fs::create_symlink(sentinel / "Transcriptions" / "1700000000000", personal / "1700000000009");
        fs::create_symlink(sentinel / "1700000000000", user_dir() / "1700000000011");
        fs::create_directories(personal / "1700000000010");
        write_text(personal / "1700000000010" / "metadata.json", "{}");
        fs::create_symlink(sentinel / "file.txt", personal / "1700000000010" / "transcript.txt");
        fs::create_symlink(sentinel / "file.txt", workspace() / "linkfile.txt");
        // A genuine item, to show the same commands still work inside.
        inside = make_item("1700000000020", "{}") / "transcript.txt";

        // A hand-edited workspaces file naming places outside.
        Json list = Json::array();
        // Storing the odd ids means that looking them up succeeds, so a refusal has to come from
        // checking the path and not from an unknown workspace.
        for (const auto& id : stored_ids())
            list.push_back({{"id", id}, {"name", id}, {"color", "#000000"}, {"createdAt", "t"},
                            {"isDefault", id == "personal"}});
        write_text(user_dir() / "workspaces.json", Json{{"workspaces", list}, {"activeWorkspaceId", "personal"}}.dump());
        // Taken last, once the sentinel is complete, because every later comparison is made
        // against this copy.
        before = snapshot_tree(sentinel);
        ASSERT_FALSE(before.empty());
    }

    // Mixes climbing, absolute and linked names with ids that hold a backslash or a colon, which
    // separate path parts on Windows.
    std::vector<std::string> stored_ids() const {
        return {"personal", "..", "../../../sentinel", sentinel.string(), "evil", "a\\b", "c:d", "linkedkind"};
    }

    // Asks for two things: the command reports an error, and the sentinel is unchanged. Comparing
    // after each call ties any damage to the call that caused it, where a check at the end would
    // only show that one of them did it.
    void expect_refused(const Call& call) {
        // With the replace handler, dump does not throw on text that is not valid UTF-8, so odd
        // arguments can still be shown in the trace.
        SCOPED_TRACE(call.command + " " + call.args.dump(-1, ' ', false, Json::error_handler_t::replace));
        auto answer = invoke(call.command, call.args);
        EXPECT_FALSE(answer.ok()) << "answered " << (answer.ok() ? answer->dump() : "");
        EXPECT_EQ(snapshot_tree(sentinel), before);
    }

    fs::path sentinel;
    // The transcript file of the genuine item 1700000000020, not the item's folder.
    fs::path inside;
    std::map<std::string, std::string> before;
};

// The length is given because the constructor would otherwise stop at the NUL and yield just "17".
// The five characters are 1, 7, NUL and two dots.
const std::string nul_id = std::string("17\0..", 5);
// Longer than the 255 bytes that common file systems accept for one name, and longer than the 4096
// that Linux accepts for a path.
const std::string long_text(5000, 'a');

// The list holds ids that are stored in workspaces.json and ones that are not, such as "" and
// "a/b", so neither a successful lookup nor a failed one may lead to a path outside.
TEST_F(HostileInput, WorkspaceIdsAreRefused) {
    std::vector<std::string> ids = {"..", "../../../sentinel", sentinel.string(), "evil", "a\\b", "c:d",
                                    "", ".", "a/b", nul_id, long_text};
    for (const auto& id : ids) {
        expect_refused({"delete_workspace", {{"workspaceId", id}}});
        expect_refused({"set_active_workspace", {{"workspaceId", id}}});
        expect_refused({"list_transcriptions", {{"workspaceId", id}}});
        if (id != "evil")  // renaming touches no folder, so a linked one may be renamed
            expect_refused({"rename_workspace", {{"workspaceId", id}, {"newName", "x"}}});
    }
    // The folder itself is a real one, so this refusal depends on looking at the Transcriptions
    // link inside it.
    expect_refused({"list_transcriptions", {{"workspaceId", "linkedkind"}}});
    EXPECT_EQ(*invoke("get_active_workspace"), "personal");
    // Jobs creating items go through the same checks, and fall back to
    // "personal" when the stored active workspace names a place outside.
    for (const auto& id : ids)
        EXPECT_FALSE(create_item_folder(user, id, ItemKind::Transcription).ok()) << id;
    EXPECT_FALSE(create_item_folder(user, "linkedkind", ItemKind::Transcription).ok());
    // Only the active id is replaced and the list of workspaces stays, so the id is still a known
    // one. The fallback must therefore come from where its folder leads.
    for (const auto& active : {"evil", "../../../sentinel", "linkedkind"}) {
        auto text = storage_test::read_text(user_dir() / "workspaces.json");
        auto doc = Json::parse(text);
        doc["activeWorkspaceId"] = active;
        write_text(user_dir() / "workspaces.json", doc.dump());
        EXPECT_EQ(active_workspace_or_personal(user), "personal") << active;
    }
    EXPECT_EQ(snapshot_tree(sentinel), before);
    // Creating takes a name and not an id, but a name of 5000 characters must be refused as well.
    expect_refused({"create_workspace", {{"name", long_text}, {"color", "#000000"}}});
}

// Item 1700000000000 exists only in the sentinel, and 1700000000009 and 1700000000011 only as
// links to it. The 5000 digits look like an ordinary id apart from their length, and
// "1700000000020/.." starts with the genuine item and then climbs out of it.
TEST_F(HostileInput, ItemIdsAreRefused) {
    std::vector<std::string> ids = {"..",
                                    "../../../sentinel/Transcriptions/1700000000000",
                                    (sentinel / "Transcriptions" / "1700000000000").string(),
                                    "1700000000000",  // only reachable through links
                                    "1700000000009",
                                    "1700000000011",
                                    "1700000000020/..",
                                    nul_id,
                                    "",
                                    std::string(5000, '1')};
    for (const auto& id : ids) {
        expect_refused({"update_transcript_metadata", {{"transcriptId", id}, {"updates", {{"name", "x"}}}}});
        expect_refused({"delete_transcription", {{"transcriptionId", id}}});
    }
    // The genuine item is still addressable.
    EXPECT_TRUE(invoke("update_transcript_metadata",
                       {{"transcriptId", "1700000000020"}, {"updates", {{"name", "fine"}}}}).ok());
}

// Covers absolute paths, climbing paths, links at several depths, folders given in place of files,
// an empty path and one that is too long. In the NUL case the part before the NUL is the genuine
// transcript, so a check that stopped there would accept it. The length 31 counts the NUL and the
// 30 characters after it.
TEST_F(HostileInput, FilePathsAreRefused) {
    auto user = user_dir();
    std::vector<std::string> paths = {
        (sentinel / "file.txt").string(),
        (user / ".." / ".." / ".." / "sentinel" / "file.txt").string(),
        (workspace() / "linkfile.txt").string(),
        (transcriptions() / "1700000000010" / "transcript.txt").string(),
        (user / "evil" / "file.txt").string(),
        (user / "evil" / "Transcriptions" / "1700000000000" / "transcript.txt").string(),
        inside.string() + std::string("\0/../../../../sentinel/file.txt", 31),
        workspace().string(),
        sentinel.string(),
        "",
        "/" + long_text,
    };
    for (const auto& path : paths) {
        expect_refused({"read_transcript_file", {{"filePath", path}}});
        expect_refused({"write_transcript_file", {{"filePath", path}, {"content", "HACKED"}}});
        expect_refused({"save_binary_file", {{"filePath", path}, {"content", {72, 65}}}});
    }
    // A granted save path with more after a NUL is not the granted path.
    auto granted = (root / "export.txt").string();
    (void)state.grants.save_targets.with([&](auto& set) { set.insert(granted); });
    expect_refused({"save_binary_file", {{"filePath", granted + std::string("\0x", 2)}, {"content", {72}}}});
    // Refusals use the commands' own prefixes.
    auto refused = invoke("write_transcript_file", {{"filePath", (sentinel / "file.txt").string()}, {"content", "x"}});
    // The reason is the same for all three commands, and only the prefix tells which one refused.
    // The texts are compared in full, so a change of wording has to be made here too.
    EXPECT_EQ(refused.error(), "Failed to write transcript: path not allowed");
    refused = invoke("read_transcript_file", {{"filePath", (workspace() / "linkfile.txt").string()}});
    EXPECT_EQ(refused.error(), "Failed to read transcript file: path not allowed");
    // The path is that of the genuine transcript, which the transcript commands accept. Saving
    // binary files goes by granted paths alone, and this one was not granted.
    refused = invoke("save_binary_file", {{"filePath", inside.string()}, {"content", {72}}});
    EXPECT_EQ(refused.error(), "Failed to write file: path not allowed");
    // The genuine transcript is still readable and writable.
    EXPECT_TRUE(invoke("write_transcript_file", {{"filePath", inside.string()}, {"content", "ok"}}).ok());
    EXPECT_EQ(*invoke("read_transcript_file", {{"filePath", inside.string()}}), "ok");
}

// Here the user id itself would become a folder name. An absolute id matters because joining an
// absolute path with the / operator of std::filesystem drops the left side, so sentinel.string()
// would name the sentinel itself. The item ids used in the calls exist there and would be found.
TEST_F(HostileInput, UserIdsAreRefused) {
    std::vector<std::string> users = {"..", ".", "../../sentinel", sentinel.string(), "a/b", "", nul_id, long_text};
    for (const auto& id : users) {
        sign_in(id);
        for (const auto& call : std::vector<Call>{
                 {"list_workspaces", Json::object()},
                 {"create_workspace", {{"name", "A"}, {"color", "#000000"}}},
                 {"get_active_workspace", Json::object()},
                 {"set_active_workspace", {{"workspaceId", "personal"}}},
                 {"list_transcriptions", Json::object()},
                 {"delete_transcription", {{"transcriptionId", "1700000000000"}}},
                 {"update_transcript_metadata", {{"transcriptId", "1700000000000"}, {"updates", {{"name", "x"}}}}},
                 {"read_transcript_file", {{"filePath", (sentinel / "file.txt").string()}}},
                 {"write_transcript_file", {{"filePath", (sentinel / "file.txt").string()}, {"content", "x"}}},
             })
            expect_refused(call);
    }
    // Opening a user's library can create its workspaces file, so one in the sentinel would show
    // that it had been taken for a user folder.
    EXPECT_FALSE(fs::exists(root / "sentinel" / "workspaces.json"));
}

// Listing everything must not fail because of a few bad entries: it leaves out the linked item
// 1700000000009 and keeps the two real folders.
TEST_F(HostileInput, WholeLibraryCommandsStayInside) {
    auto listed = invoke("list_transcriptions");
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);  // the genuine item, and the one whose transcript is a link
    for (const auto& entry : *listed)
        EXPECT_NE(entry["name"], "outside");
    // The first screen's listing reads by the same rules.
    auto newest = invoke("list_transcriptions", {{"newest", 5}});
    ASSERT_TRUE(newest.ok()) << newest.error();
    // Five is more than the two items present, so the limit cuts nothing and both listings must
    // agree entry by entry.
    EXPECT_EQ(*newest, *listed);
    // None of these is a whole number from 0 up, so each has to fail while the argument is decoded
    // and not be rounded or converted.
    for (const Json& count : {Json(-1), Json("5"), Json(1.5)})
        expect_refused({"list_transcriptions", {{"newest", count}}});
    ASSERT_TRUE(invoke("list_workspaces").ok());
    ASSERT_TRUE(invoke("rename_workspace", {{"workspaceId", "evil"}, {"newName", "renamed"}}).ok());
    // Deleting a workspace whose kind folder is a link removes the link only.
    ASSERT_TRUE(invoke("delete_workspace", {{"workspaceId", "linkedkind"}}).ok());
    // symlink_status does not follow links, so a leftover link would count as existing even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(workspace("linkedkind"))));
    EXPECT_EQ(snapshot_tree(sentinel), before);
}

// The system reads a path only up to a NUL: a chosen storage folder
// "<dir>\u0000/z" would name <dir> itself to every removal below it.
TEST_F(HostileInput, ANulInTheChosenStorageFolderNamesNoFolder) {
    // Laid out like a library with a personal workspace and one item, so the deleting commands
    // below would have something to remove if the path were cut at the NUL.
    fs::path precious = root / "precious";
    write_text(precious / "thesis.txt", "years of work");
    write_text(precious / "personal" / "Transcriptions" / "1700000000000" / "metadata.json", "{}");
    auto kept = snapshot_tree(precious);
    // The explicit length of 3 keeps the NUL and the "/z" after it. The value is written straight
    // to the settings file, which bypasses the checks made when a folder is chosen through a
    // command.
    write_text(app_data / "settings.json",
               Json{{"base_storage_path", precious.string() + std::string("\0/z", 3)}}.dump());
    for (const auto& call : std::vector<Call>{
             {"list_workspaces", Json::object()},
             {"create_workspace", {{"name", "Work"}, {"color", "#000000"}}},
             {"delete_workspace", {{"workspaceId", "work"}}},
             {"delete_all_workspace_data", {{"workspaceId", "personal"}}},
             {"delete_transcription", {{"transcriptionId", "1700000000000"}}},
             {"write_transcript_file",
              {{"filePath", (precious / "personal" / "Transcriptions" / "1700000000000" / "transcript.txt").string()},
               {"content", "x"}}},
         })
        (void)invoke(call.command, call.args);
    EXPECT_EQ(snapshot_tree(precious), kept);
    // The setting is set aside as a whole: the reported base is the ordinary storage folder, not
    // the part before the NUL.
    EXPECT_EQ(*invoke("get_transcripts_path"), storage().string());
}

// The user folder itself may not lead out: nothing is listed from, made in
// or removed through it.
TEST_F(HostileInput, AUserFolderThatIsALinkIsRefused) {
    // The real folder has to move away first, because create_symlink fails when something already
    // stands at that name.
    fs::rename(user_dir(), root / "moved-away");
    fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere / "personal" / "Transcriptions" / "1700000000000");
    write_text(elsewhere / "personal" / "Transcriptions" / "1700000000000" / "metadata.json", "{}");
    write_text(elsewhere / "personal" / "Transcriptions" / "1700000000000" / "transcript.txt", "x");
    fs::create_symlink(elsewhere, user_dir());
    auto kept = snapshot_tree(elsewhere);
    // Does not use expect_refused, which watches the sentinel. The tree at stake here is
    // elsewhere, and it is compared once at the end.
    for (const auto& call : std::vector<Call>{
             {"list_workspaces", Json::object()},
             {"create_workspace", {{"name", "Work"}, {"color", "#000000"}}},
             {"list_transcriptions", Json::object()},
             {"update_transcript_metadata", {{"transcriptId", "1700000000000"}, {"updates", {{"name", "x"}}}}},
             {"delete_transcription", {{"transcriptionId", "1700000000000"}}},
             {"read_transcript_file",
              {{"filePath", (user_dir() / "personal" / "Transcriptions" / "1700000000000" / "transcript.txt").string()}}},
         }) {
        SCOPED_TRACE(call.command);
        EXPECT_FALSE(invoke(call.command, call.args).ok());
    }
    // The wipe answers successfully and not with an error, so the count of 0 and the unchanged
    // tree show that it did not go through the link.
    auto wiped = invoke("delete_all_workspace_data", {{"workspaceId", "personal"}});
    ASSERT_TRUE(wiped.ok());
    EXPECT_EQ((*wiped)["transcriptions_deleted"], 0);
    EXPECT_FALSE(create_item_folder(user, "personal", ItemKind::Transcription).ok());
    EXPECT_EQ(snapshot_tree(elsewhere), kept);
}

}  // namespace
}  // namespace qv
