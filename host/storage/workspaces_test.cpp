/*
 * Runs the workspace commands by name through the fixture's invoke and checks both the JSON answer
 * and what is left on disk, down to the exact text of workspaces.json and the folders beside it.
 * Tests that need a damaged or unusual state write the file directly first. When the saved state
 * itself is the subject they read it back raw or through parse_workspaces_config, because a
 * command would load the file and might repair it before the check. The id rule and the concurrent
 * creates are tested by direct calls instead.
 */
#include "host/storage/workspaces.h"

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/core/log_capture.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::StorageTest;
using storage_test::write_text;

class Workspaces : public StorageTest {
protected:
    fs::path file() const { return user_dir() / "workspaces.json"; }

    // Goes through list_workspaces, so the call is itself a load: it creates a missing file and
    // repairs a damaged one before the ids are seen. A failed command is recorded as a test
    // failure and gives an empty list.
    std::vector<std::string> ids() {
        auto list = invoke("list_workspaces");
        EXPECT_TRUE(list.ok()) << list.error();
        std::vector<std::string> out;
        if (list.ok())
            for (const auto& w : *list)
                out.push_back(w["id"].get<std::string>());
        return out;
    }

    // A refused creation records a failure and returns a null Json, so a caller's lookup of "id"
    // compares unequal instead of ending the test run.
    Json create(const std::string& name, const std::string& color = "#112233") {
        auto answer = invoke("create_workspace", {{"name", name}, {"color", color}});
        EXPECT_TRUE(answer.ok()) << name << ": " << answer.error();
        return answer.ok() ? *answer : Json();
    }
};

// A file with workspaces a, b, c (b default when asked), active id given.
std::string three_workspaces(const std::string& active, bool b_default) {
    // Workspace a leaves isDefault out on purpose of the format: an absent flag must read as
    // false. With b_default false no workspace is the default. The active id is spliced in
    // unescaped, so it must hold no quote or backslash.
    return R"({"workspaces":[
      {"id":"a","name":"A","color":"#111111","createdAt":"t"},
      {"id":"b","name":"B","color":"#222222","createdAt":"t","isDefault":)" +
           std::string(b_default ? "true" : "false") + R"(},
      {"id":"c","name":"C","color":"#333333","createdAt":"t","isDefault":false}],
      "activeWorkspaceId":")" +
           active + "\"}";
}

TEST_F(Workspaces, FirstUseWritesTheDefaultWorkspaceFile) {
    // The user folder has no workspaces.json yet; this first command is what creates it.
    auto answer = invoke("list_workspaces");
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    auto text = read_text(file());
    std::smatch created;
    // The creation time differs on each run, so it is cut out of the saved text and put into the
    // expected text. Everything else can then be compared byte for byte, including the key order,
    // the two-space indent and the missing final newline.
    ASSERT_TRUE(std::regex_search(text, created, std::regex(R"re("createdAt": "([^"]+)")re")));
    EXPECT_EQ(text, "{\n"
                    "  \"workspaces\": [\n"
                    "    {\n"
                    "      \"id\": \"personal\",\n"
                    "      \"name\": \"Personal\",\n"
                    "      \"color\": \"#6366F1\",\n"
                    "      \"createdAt\": \"" +
                        created[1].str() +
                        "\",\n"
                        "      \"isDefault\": true\n"
                        "    }\n"
                        "  ],\n"
                        "  \"activeWorkspaceId\": \"personal\"\n"
                        "}");
    // The fraction of a second may be absent or have three, six or nine digits, and UTC must be
    // written as +00:00, not Z.
    EXPECT_TRUE(std::regex_match(created[1].str(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")));
    for (auto kind : {"Transcriptions", "Voice Notes", "Subtitles"})
        EXPECT_TRUE(fs::is_directory(workspace("personal") / kind)) << kind;
    // The answer is the record in file order.
    EXPECT_EQ(answer->at(0).dump(), R"({"id":"personal","name":"Personal","color":"#6366F1","createdAt":")" +
                                        created[1].str() + R"(","isDefault":true})");
}

TEST_F(Workspaces, LoadRepairsAnEmptyListOrADanglingActiveId) {
    // The last two cases differ just in b's default flag: with it the active id falls back to b
    // although a comes first, without it to a, the first in the list.
    struct Case {
        std::string file;
        std::vector<std::string> ids;
        std::string active;
        std::string warning;  // "{u}" is the user id
    } cases[] = {
        {R"({"workspaces":[],"activeWorkspaceId":"gone"})", {"personal"}, "personal",
         "warn: Workspace config had no workspaces for user {u}, restoring default workspace"},
        {three_workspaces("gone", true), {"a", "b", "c"}, "b",
         "warn: Workspace config had invalid active workspace 'gone' for user {u}, resetting to 'b'"},
        {three_workspaces("gone", false), {"a", "b", "c"}, "a",
         "warn: Workspace config had invalid active workspace 'gone' for user {u}, resetting to 'a'"},
    };
    for (const auto& c : cases) {
        // Capture starts after the seed is written and before the first command, so the warning
        // looked for comes from the load that does the repair.
        write_text(file(), c.file);
        testing_support::LogCapture log;
        auto active = invoke("get_active_workspace");
        std::string warning = c.warning;
        // The user id is the name of the user folder. Each warning must contain "{u}", since
        // replace throws when find returns npos; the 3 is the length of that mark.
        warning.replace(warning.find("{u}"), 3, user_dir().filename().string());
        EXPECT_TRUE(log.has(warning)) << ::testing::PrintToString(log.lines());
        ASSERT_TRUE(active.ok()) << active.error();
        EXPECT_EQ(*active, c.active) << c.file;
        EXPECT_EQ(ids(), c.ids);
        // The repair is saved at once.
        auto saved = parse_workspaces_config(read_text(file()));
        ASSERT_TRUE(saved.ok());
        // The file is parsed directly here, so the check sees what was saved and not a repair made
        // again in memory.
        EXPECT_EQ(saved->active_workspace_id, c.active);
        EXPECT_EQ(saved->workspaces.size(), c.ids.size());
        // The seed writes just the JSON, so these folders have to come from loading it.
        for (const auto& id : c.ids)
            EXPECT_TRUE(fs::is_directory(workspace(id) / "Subtitles")) << id;
    }
}

TEST_F(Workspaces, IntactFileIsReadButNotRewritten) {
    // The line break inside the record and the unknown keys make this text differ from what a save
    // would write, so any rewrite, even one with the same meaning, would show in the comparison.
    std::string text = R"({"workspaces":[{"id":"personal","name":"P","color":"#6366F1","createdAt":"x",
        "extra":1}],"activeWorkspaceId":"personal","unknown":[1,2]})";
    write_text(file(), text);
    ASSERT_TRUE(invoke("list_workspaces").ok());
    EXPECT_EQ(read_text(file()), text);
    // Absent isDefault reads as false and is written on the next save.
    ASSERT_TRUE(invoke("rename_workspace", {{"workspaceId", "personal"}, {"newName", "Mine"}}).ok());
    // A save writes records from the parsed struct. The flag missing from the input therefore
    // appears as false, while the unknown "extra" key, which the struct has no place for, is
    // dropped.
    EXPECT_NE(read_text(file()).find("\"isDefault\": false"), std::string::npos);
    EXPECT_EQ(read_text(file()).find("extra"), std::string::npos);
}

// Repair applies to a file that parses, not to one that doesn't. An empty list with an active id
// is repaired, but the same list without activeWorkspaceId is an error here.
TEST_F(Workspaces, MalformedFileFailsEveryTimeAndIsNeverReplaced) {
    struct Case {
        std::string file;
        std::string cause;
    } cases[] = {
        {"{not json", "parse error at line 1, column 3"},
        {"", "parse error at line 1, column 1"},
        {R"([1,2])", "invalid type: sequence, expected struct WorkspacesConfig"},
        {R"({"workspaces":[]})", "missing field `activeWorkspaceId`"},
        {R"({"activeWorkspaceId":"p"})", "missing field `workspaces`"},
        {R"({"workspaces":{},"activeWorkspaceId":"p"})", "invalid type: map, expected a sequence"},
        {R"({"workspaces":["x"],"activeWorkspaceId":"p"})", "invalid type: string \"x\", expected struct Workspace"},
        {R"({"workspaces":[{"id":"p","name":null,"color":"#000000","createdAt":"t"}],"activeWorkspaceId":"p"})",
         "invalid type: null, expected a string"},
        {R"({"workspaces":[{"id":"p","name":"n","color":"#000000"}],"activeWorkspaceId":"p"})",
         "missing field `createdAt`"},
        {R"({"workspaces":[{"id":"p","name":"n","color":"#000000","createdAt":"t","isDefault":"yes"}],"activeWorkspaceId":"p"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"workspaces":[],"activeWorkspaceId":7})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        write_text(file(), c.file);
        // Three commands run against the same bad text, so a load that replaced the file after the
        // first failure would make the second succeed. list_transcriptions is included because it
        // fails with the same workspace error.
        for (auto command : {"list_workspaces", "get_active_workspace", "list_transcriptions"}) {
            auto answer = invoke(command);
            ASSERT_FALSE(answer.ok()) << command << " " << c.file;
            EXPECT_TRUE(answer.error().starts_with("Failed to parse workspaces config: ")) << answer.error();
            EXPECT_NE(answer.error().find(c.cause), std::string::npos) << answer.error();
        }
        EXPECT_EQ(read_text(file()), c.file);
        // This helper hides the load error and answers "personal", so a job can still file its
        // item while the commands report the broken file.
        EXPECT_EQ(active_workspace_or_personal(user), "personal");
    }
}

TEST(WorkspaceIdRule, LowerCasesAndKeepsOnlyLettersAndDigits) {
    // The rule works by character, not by byte: the emoji takes four bytes but gives one
    // underscore. Spaces are not trimmed, so two on either side of "Work" give two underscores on
    // either side. Dots and slashes are replaced too, so "../etc" becomes "___etc" and no path
    // separator reaches the folder name. The Roman numeral counts as a letter or digit and is
    // lower-cased like one.
    struct Case {
        const char* name;
        const char* id;
    } cases[] = {
        {"My Work!", "my_work_"},
        {"Été 2024", "été_2024"},
        {"  Work  ", "__work__"},
        {"ΟΔΟΣ", "οδος"},  // full lower-casing: final sigma
        {"Straße", "straße"},
        {"東京 Ⅻ", "東京_ⅻ"},
        {"٣ مرات", "٣_مرات"},
        {"../etc", "___etc"},
        {"a/b\\c:d", "a_b_c_d"},
        {"tab\there", "tab_here"},
        {"😀", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workspace_id_from_name(c.name), c.id) << c.name;
}

TEST_F(Workspaces, CreatedIdsNeverCollide) {
    // Uniqueness is judged on the id, not on the name. The second "Work" finds work taken and gets
    // work_1. "Work!" maps to work_, which is free and needs no suffix. "work" then finds both
    // work and work_1 taken and gets work_2.
    EXPECT_EQ(create("Work")["id"], "work");
    EXPECT_EQ(create("Work")["id"], "work_1");
    EXPECT_EQ(create("Work!")["id"], "work_");
    EXPECT_EQ(create("work")["id"], "work_2");
    auto made = create("Été 2024", "#abcdef");
    // Only the start is compared because createdAt varies. The colour comes back in the lower case
    // it was given in.
    EXPECT_TRUE(made.dump().starts_with(R"({"id":"été_2024","name":"Été 2024","color":"#abcdef","createdAt":")"))
        << made.dump();
    EXPECT_EQ(made["isDefault"], false);
    // New workspaces are appended, so the list keeps the order of creation.
    EXPECT_EQ(ids(), (std::vector<std::string>{"personal", "work", "work_1", "work_", "work_2", "été_2024"}));
    EXPECT_TRUE(fs::is_directory(workspace("été_2024") / "Voice Notes"));
    // Creating never changes the active workspace.
    EXPECT_EQ(*invoke("get_active_workspace"), "personal");
}

TEST_F(Workspaces, ConcurrentCreatesLoseNothing) {
    // Creates the file up front, so the threads compete over adding to it and the starting count
    // is known to be one.
    ASSERT_TRUE(invoke("list_workspaces").ok());
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([this] { (void)create_workspace(user, "Team", "#010203"); });
    for (auto& t : threads)
        t.join();
    auto list = ids();
    // One default plus twelve creations makes 13. A load-change-save that overlapped another would
    // lose a record and shorten the list; two threads choosing the same suffix would leave the
    // list at 13 but shrink the set of ids.
    EXPECT_EQ(list.size(), 13u);
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 13u);
}

TEST_F(Workspaces, NameAndColourAreCheckedBeforeAnythingIsWritten) {
    ASSERT_TRUE(invoke("list_workspaces").ok());
    // Taken once before the cases; since no case may write, the same text serves for all of them
    // and for the rename below.
    auto before = read_text(file());
    // Blank means blank in Unicode: the third name holds a tab, an ideographic space and a
    // newline. The colour cases cover too few digits, no "#", a letter outside the hexadecimal
    // range, too many digits and no text. The long name is 256 bytes, one more than the longest
    // accepted.
    struct Case {
        std::string name;
        std::string color;
        std::string error_start;
    } cases[] = {
        {"", "#112233", "Workspace name cannot be empty"},
        {"   ", "#112233", "Workspace name cannot be empty"},
        {"\t\u3000\n", "#112233", "Workspace name cannot be empty"},
        {"Ok", "#12345", "Invalid workspace color: "},
        {"Ok", "112233", "Invalid workspace color: "},
        {"Ok", "#GG0000", "Invalid workspace color: "},
        {"Ok", "#1122334", "Invalid workspace color: "},
        {"Ok", "", "Invalid workspace color: "},
        // Too long for a folder name, in bytes: 86 CJK letters take 258.
        {std::string(256, 'a'), "#112233", "Workspace name is too long. Please use a shorter name."},
    };
    for (const auto& c : cases) {
        auto answer = invoke("create_workspace", {{"name", c.name}, {"color", c.color}});
        ASSERT_FALSE(answer.ok()) << c.name << " " << c.color;
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
        EXPECT_EQ(read_text(file()), before);
    }
    // Rename applies the same blank-name rule as creation, even to a workspace that exists.
    auto blank = invoke("rename_workspace", {{"workspaceId", "personal"}, {"newName", " "}});
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "Workspace name cannot be empty");
    EXPECT_EQ(read_text(file()), before);
    // Arguments are checked by the dispatcher's rules first.
    auto missing = invoke("create_workspace", {{"name", "x"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `color` for command `create_workspace`: command create_workspace missing required key color");
}

TEST_F(Workspaces, ALongNameIsRefusedClearlyAndAShorterOneWorks) {
    std::string cjk;
    // Each letter takes three bytes, so 86 of them make 258 bytes, over the 255 a folder name may
    // have, though the count of characters is far below it.
    for (int i = 0; i < 86; ++i)
        cjk += "\u4f1a";
    auto refused = invoke("create_workspace", {{"name", cjk}, {"color", "#112233"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Workspace name is too long. Please use a shorter name.");
    EXPECT_EQ(ids(), std::vector<std::string>{"personal"});
    // substr counts bytes; 85 * 3 cuts exactly between two letters and gives 255 bytes, the
    // longest name that fits.
    auto fits = create(cjk.substr(0, 85 * 3));
    // Lower-casing and replacement leave these letters as they are, so the id is as long as the
    // name.
    EXPECT_EQ(fits["id"].get<std::string>().size(), 255u);
    EXPECT_TRUE(fs::is_directory(workspace(fits["id"].get<std::string>()) / "Transcriptions"));
}

TEST_F(Workspaces, RenameKeepsIdAndFolder) {
    create("Work");
    // A file placed in the folder shows whether rename moved or rebuilt it: the id, and so the
    // path, must stay "work" while the displayed name changes.
    fs::path marker = workspace("work") / "Transcriptions" / "keep";
    write_text(marker, "x");
    auto renamed = invoke("rename_workspace", {{"workspaceId", "work"}, {"newName", "Clients"}});
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ((*renamed)["id"], "work");
    EXPECT_EQ((*renamed)["name"], "Clients");
    EXPECT_TRUE(fs::exists(marker));
    // The default workspace may be renamed too.
    ASSERT_TRUE(invoke("rename_workspace", {{"workspaceId", "personal"}, {"newName", "Home"}}).ok());
    auto missing = invoke("rename_workspace", {{"workspaceId", "nope"}, {"newName", "X"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Workspace not found");
}

TEST_F(Workspaces, DeleteRemovesFolderAndFallsBackToPersonal) {
    create("Work");
    // Puts content in the folder, so the delete has to remove a filled tree and not just empty
    // directories.
    write_text(workspace("work") / "Transcriptions" / "1" / "transcript.txt", "x");
    ASSERT_TRUE(invoke("set_active_workspace", {{"workspaceId", "work"}}).ok());
    EXPECT_EQ(active_workspace_or_personal(user), "work");
    auto deleted = invoke("delete_workspace", {{"workspaceId", "work"}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(*deleted, true);
    EXPECT_FALSE(fs::exists(workspace("work")));
    EXPECT_EQ(ids(), std::vector<std::string>{"personal"});
    // The deleted workspace was the active one, so the delete also has to move the active id;
    // leaving it at "work" would make it dangle.
    EXPECT_EQ(*invoke("get_active_workspace"), "personal");

    // "work" was removed just above, so a second delete reports it as unknown, while "personal"
    // exists and is refused for being the default.
    struct Case {
        std::string id;
        std::string error;
    } refusals[] = {{"personal", "Cannot delete the default workspace"}, {"work", "Workspace not found"}};
    for (const auto& c : refusals) {
        auto answer = invoke("delete_workspace", {{"workspaceId", c.id}});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_TRUE(fs::is_directory(workspace("personal")));
    auto unknown = invoke("set_active_workspace", {{"workspaceId", "nope"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Workspace not found");
}

TEST_F(Workspaces, DeletingTheActiveOneWithoutPersonalIsRepairedByTheNextLoad) {
    // None of a, b and c is "personal", so the usual fallback after deleting the active workspace
    // points at nothing.
    write_text(file(), three_workspaces("c", true));
    ASSERT_TRUE(invoke("delete_workspace", {{"workspaceId", "c"}}).ok());
    auto saved = parse_workspaces_config(read_text(file()));
    ASSERT_TRUE(saved.ok());
    // The delete saves "personal" without looking whether it exists. Parsing the file directly
    // shows that dangling id; a command would already have repaired it.
    EXPECT_EQ(saved->active_workspace_id, "personal");
    // This load finds the dangling id and resets it to b, the one marked as default.
    EXPECT_EQ(*invoke("get_active_workspace"), "b");
}

TEST_F(Workspaces, EveryCommandNeedsASignedInUser) {
    sign_out();
    // The arguments are complete for each command, so the error expected below cannot be hidden by
    // one about a missing key.
    std::pair<const char*, Json> calls[] = {
        {"list_workspaces", Json::object()},
        {"create_workspace", {{"name", "A"}, {"color", "#112233"}}},
        {"delete_workspace", {{"workspaceId", "a"}}},
        {"rename_workspace", {{"workspaceId", "a"}, {"newName", "B"}}},
        {"get_active_workspace", Json::object()},
        {"set_active_workspace", {{"workspaceId", "a"}}},
        {"list_transcriptions", Json::object()},
        {"update_transcript_metadata", {{"transcriptId", "1"}, {"updates", Json::object()}}},
        {"delete_transcription", {{"transcriptionId", "1"}}},
        {"read_transcript_file", {{"filePath", "/tmp/x"}}},
        {"write_transcript_file", {{"filePath", "/tmp/x"}, {"content", ""}}},
    };
    for (const auto& [name, args] : calls) {
        auto answer = invoke(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), "No active user. Please log in first.") << name;
    }
    // The refusal comes before any disk work: not even the storage root is created.
    EXPECT_FALSE(fs::exists(storage()));
}

}  // namespace
}  // namespace qv
