/*
 * Exercises the project functions and their commands on real folders in a temporary tree. The
 * fixture sets up two workspaces and builds project folders with chosen files present or absent;
 * each test then lists, renames, deletes or sweeps and looks at what is left on disk. Calls
 * through invoke also cover argument handling, while direct calls let a test pass its own backend
 * root. The last test surrounds the tree with links and odd ids and checks that a folder outside
 * it stays unchanged.
 */
#include "host/subtitles/projects.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "host/storage/workspaces.h"
#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

class ProjectsTest : public SubtitlesTest {
public:
    // The base set-up has to run first, because saving the workspaces relies on the user and
    // storage it prepares. Without "work" in the configuration, listing would pass over projects
    // made there.
    void SetUp() override {
        SubtitlesTest::SetUp();
        Workspace work{"work", "Work", "#112233", "2025-01-01T00:00:00+00:00", false};
        ASSERT_TRUE(save_workspaces_config(user, {{default_workspace(), work}, "personal"}).ok());
    }

    // Only names the place. A test that wants the older layout creates the folders below it.
    fs::path backend_root() const { return tmp.path / "app"; }

    // Metadata is written exactly as given, so a test can pass broken JSON, and nullopt leaves the
    // file out. Passing false for subtitles makes an unfinished project.
    fs::path make_project(const std::string& id, const std::optional<std::string>& metadata, bool subtitles = true,
                          const std::string& workspace = "personal") {
        fs::path folder = subtitles_dir(workspace) / id;
        fs::create_directories(folder);
        if (metadata)
            write_text(folder / "metadata.json", *metadata);
        if (subtitles)
            write_text(folder / "subtitles.json", "[]");
        return folder;
    }
    // Sets the id that listing reports, which is independent of the folder name given to
    // make_project.
    static std::string meta_for(const std::string& id) { return R"({"subtitle_id":")" + id + R"("})"; }

    std::vector<std::string> listed_ids(Json args = Json::object()) {
        auto listed = invoke("list_subtitle_projects", std::move(args));
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. The check below then keeps a failed answer from being read.
        EXPECT_TRUE(listed.ok()) << listed.error();
        std::vector<std::string> out;
        if (listed.ok())
            for (const auto& entry : *listed)
                out.push_back(entry["id"]);
        return out;
    }
};

// Comparing the dumped text covers key order and the difference between null and an empty list as
// well as the values. The project path is compared separately because it depends on the temporary
// folder.
TEST_F(ProjectsTest, EntriesComeFromTheMetadataWithDefaults) {
    const struct {
        const char* name;
        std::string metadata;
        std::string expected;  // after the subtitle_path, which is checked apart
    } cases[] = {
        {"everything given",
         R"({"subtitle_id":"1","video_filename":"Talk","created_at":"2025-03-05T23:30:00+00:00","video_path":"/v.mp4",
             "duration":"1:02:05","model":"tiny","language":"de",
             "translations":[{"languageCode":"fr","languageName":"French","filePath":"/p/subtitles_fr.json"}]})",
         R"({"id":"1","name":"Talk","created":"Mar 05, 2025","video_path":"/v.mp4","duration":"1:02:05","model":"tiny","language":"de","translations":[{"languageCode":"fr","languageName":"French","filePath":"/p/subtitles_fr.json"}]})"},
        {"nothing given", "{}",
         R"({"id":"","name":"Unknown","created":"","video_path":"","duration":"--:--","model":"small","language":"auto","translations":null})"},
        {"nulls and numbers count as absent",
         R"({"subtitle_id":5,"video_filename":null,"created_at":7,"language":null,"model":null,"duration":3})",
         R"({"id":"","name":"Unknown","created":"","video_path":"","duration":"--:--","model":"small","language":"auto","translations":null})"},
        {"the date in the offset the text carries",
         R"({"created_at":"2025-03-05T23:30:00-05:00","translations":[]})",
         R"({"id":"","name":"Unknown","created":"Mar 05, 2025","video_path":"","duration":"--:--","model":"small","language":"auto","translations":[]})"},
        {"a created text that is not a time stamp is shown as it is",
         R"({"created_at":"yesterday","translations":"none"})",
         R"({"id":"","name":"Unknown","created":"yesterday","video_path":"","duration":"--:--","model":"small","language":"auto","translations":null})"},
        {"one malformed translation voids the list",
         R"({"translations":[{"languageCode":"fr","languageName":"French","filePath":"/x"},{"languageCode":"de"}]})",
         R"({"id":"","name":"Unknown","created":"","video_path":"","duration":"--:--","model":"small","language":"auto","translations":null})"},
        {"a top level that is not an object", "[1,2]",
         R"({"id":"","name":"Unknown","created":"","video_path":"","duration":"--:--","model":"small","language":"auto","translations":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty Subtitles folder, so nothing from the case before can
        // show up in the answer.
        fs::remove_all(subtitles_dir());
        fs::path folder = make_project("1700000000000", c.metadata);
        auto listed = invoke("list_subtitle_projects");
        ASSERT_TRUE(listed.ok()) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        // A copy, so that erasing subtitle_path here leaves the full record for the key order
        // check below.
        Json entry = (*listed)[0];
        EXPECT_EQ(entry["subtitle_path"], (folder / "subtitles.json").string());
        entry.erase("subtitle_path");
        EXPECT_EQ(entry.dump(), c.expected);
        // The key order of the record.
        std::vector<std::string> keys;
        for (const auto& item : (*listed)[0].items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created", "video_path", "subtitle_path", "duration",
                                                  "model", "language", "translations"}));
    }
}

// Fills one workspace with folders that fail to count as finished projects, each for a different
// reason, next to a few that do count.
TEST_F(ProjectsTest, ListingChoosesWorkspacesAndSortsIdsAsBytes) {
    make_project("9", meta_for("9"));
    make_project("10", meta_for("10"), false);  // no subtitles: not finished
    // Here subtitles.json is itself a folder. The name exists, but the project does not count as
    // finished.
    fs::create_directories(make_project("13", meta_for("13"), false) / "subtitles.json");
    make_project("nometa", std::nullopt);
    make_project("noid", "{}");
    make_project("broken", "{not json");
    // The byte E9 on its own is not valid UTF-8, so this metadata is unreadable and the project is
    // left out.
    make_project("latin1", "{\"subtitle_id\":\"\xe9\"}");
    make_project("11", meta_for("11"), true, "work");
    write_text(subtitles_dir() / "stray.txt", "not a folder");
    fs::create_directories(tmp.path / "outside" / "12");
    write_text(tmp.path / "outside" / "12" / "metadata.json", meta_for("12"));
    // The target has readable metadata, but the project is reached only through a link and so must
    // not be listed.
    fs::create_symlink(tmp.path / "outside" / "12", subtitles_dir() / "12");

    // "9" comes before "11" because ids compare as text; by number they would be the other way
    // round. The empty id is the "noid" folder, whose metadata is readable but names no id.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"9", "11", ""}));
    // A null workspaceId means the same as leaving it out.
    EXPECT_EQ(listed_ids({{"workspaceId", nullptr}}), (std::vector<std::string>{"9", "11", ""}));
    EXPECT_EQ(listed_ids({{"workspaceId", "work"}}), (std::vector<std::string>{"11"}));
    EXPECT_EQ(listed_ids({{"workspaceId", "nowhere"}}), (std::vector<std::string>{}));
    // A path in place of an id matches no configured workspace, so the real "personal" folder is
    // not reached by it.
    EXPECT_EQ(listed_ids({{"workspaceId", "../personal"}}), (std::vector<std::string>{}));
}

// Goes through the three outcomes of a deletion: true when a project went, false when none was
// found, and an error when removal failed.
TEST_F(ProjectsTest, DeletingFindsTheFirstMatchThenTheOlderPlace) {
    make_project("100", meta_for("100"));
    make_project("200", meta_for("200"), true, "personal");
    make_project("200", meta_for("200"), true, "work");
    // Id 300 exists only in the older place, so finding it proves the fallback.
    fs::path legacy = backend_root() / "subtitles" / "300";
    write_text(legacy / "metadata.json", "{}");
    fs::path no_meta = make_project("400", std::nullopt);

    EXPECT_EQ(*delete_subtitle_project(user, "100", backend_root()), true);
    EXPECT_FALSE(fs::exists(subtitles_dir() / "100"));

    EXPECT_EQ(*delete_subtitle_project(user, "200", backend_root()), true);
    // For two booleans, unequal means exactly one is true. Which copy went depends on listing
    // order, so the test does not say.
    EXPECT_NE(fs::exists(subtitles_dir("personal") / "200"), fs::exists(subtitles_dir("work") / "200"))
        << "only one of the two";

    EXPECT_EQ(*delete_subtitle_project(user, "300", backend_root()), true);
    EXPECT_FALSE(fs::exists(legacy));
    // The first call removed the folder, so the same id now finds nothing and answers false.
    EXPECT_EQ(*delete_subtitle_project(user, "300", backend_root()), false);
    EXPECT_EQ(*delete_subtitle_project(user, "999", backend_root()), false);
    EXPECT_EQ(*delete_subtitle_project(user, "400", backend_root()), false) << "a folder without metadata";
    EXPECT_TRUE(fs::exists(no_meta));

    if (geteuid() != 0) {  // permissions do not stop root
        fs::path locked = make_project("500", meta_for("500"), true, "work");
        // Without write permission on the parent, the project can still be found and opened, but
        // its entry cannot be removed.
        fs::permissions(subtitles_dir("work"), fs::perms::owner_read | fs::perms::owner_exec);
        auto failed = delete_subtitle_project(user, "500", backend_root());
        // Restored before the assertions, so that a failing one does not leave a folder that the
        // clean-up cannot empty.
        fs::permissions(subtitles_dir("work"), fs::perms::owner_all);
        ASSERT_FALSE(failed.ok());
        // Searching backwards from position 0 matches only at the start, which makes this a prefix
        // test. The rest of the message comes from the system.
        EXPECT_EQ(failed.error().rfind("Failed to delete subtitle project: ", 0), 0u) << failed.error();
    }
}

// Checks what the rewritten file looks like as well as the new name, since other keys in it must
// survive.
TEST_F(ProjectsTest, RenamingRewritesTheMetadata) {
    fs::path folder = make_project("100", R"({"video_filename":"clip","subtitle_id":"100","z":[1]})");
    ASSERT_TRUE(invoke("update_subtitle_metadata", {{"subtitleId", "100"}, {"updates", {{"name", "Interview"}, {"model", "x"}}}}).ok());
    // Keys come back sorted because nlohmann::json orders them by name. "z" is kept though nothing
    // here uses it, and "model" from the updates is not written.
    EXPECT_EQ(read_text(folder / "metadata.json"),
              "{\n  \"subtitle_id\": \"100\",\n  \"video_filename\": \"Interview\",\n  \"z\": [\n    1\n  ]\n}");
    auto listed = invoke("list_subtitle_projects");
    EXPECT_EQ((*listed)[0]["name"], "Interview");

    // None of these offers a name: an object with another key, a plain string, and null. All three
    // succeed and change no value.
    const Json unchanged_updates[] = {Json::object({{"title", "x"}}), Json("name"), Json(nullptr)};
    for (const auto& updates : unchanged_updates) {
        // The keys are out of order and the spacing is uneven, so the comparison shows that the
        // file really was written again.
        write_text(folder / "metadata.json", R"({"z":1,  "video_filename":"a"})");
        auto answer = invoke("update_subtitle_metadata", {{"subtitleId", "100"}, {"updates", updates}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(read_text(folder / "metadata.json"), "{\n  \"video_filename\": \"a\",\n  \"z\": 1\n}")
            << "rewritten, unchanged: " << updates.dump();
    }
    // Whatever JSON the name is, it is copied.
    ASSERT_TRUE(invoke("update_subtitle_metadata", {{"subtitleId", "100"}, {"updates", {{"name", 42}}}}).ok());
    EXPECT_EQ(nlohmann::json::parse(read_text(folder / "metadata.json"))["video_filename"], 42);
    // Listing accepts only text for the name, so the stored 42 falls back to "Unknown".
    EXPECT_EQ((*invoke("list_subtitle_projects"))[0]["name"], "Unknown");

    // A top level that is not an object is written back as it is.
    write_text(folder / "metadata.json", "[1]");
    // An array has nowhere to put a name, so the call succeeds and only the layout of the file
    // changes.
    ASSERT_TRUE(invoke("update_subtitle_metadata", {{"subtitleId", "100"}, {"updates", {{"name", "n"}}}}).ok());
    EXPECT_EQ(read_text(folder / "metadata.json"), "[\n  1\n]");
}

TEST_F(ProjectsTest, RenamingFailuresLeaveTheFileAlone) {
    fs::path broken = make_project("100", "{broken");
    fs::path legacy = backend_root() / "subtitles" / "300";
    // The folder exists but has no metadata.json, so the lookup succeeds and the later check for
    // the file gives the error.
    fs::create_directories(legacy);
    const struct {
        std::string id;
        std::string error;  // prefix
    } cases[] = {
        {"999", "Subtitle metadata not found for ID: 999"},
        {"300", "Subtitle metadata not found for ID: 300"},  // older place without metadata
        {"100", "Failed to parse metadata: "},
    };
    for (const auto& c : cases) {
        auto status = update_subtitle_metadata(user, c.id, {{"name", "x"}}, backend_root());
        ASSERT_FALSE(status.ok()) << c.id;
        EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
    }
    // Parsing fails before anything is written, so the broken text is still there for someone to
    // repair.
    EXPECT_EQ(read_text(broken / "metadata.json"), "{broken");

    // With metadata in place, the same id in the older place can now be renamed.
    write_text(legacy / "metadata.json", R"({"video_filename":"old"})");
    ASSERT_TRUE(update_subtitle_metadata(user, "300", {{"name", "new"}}, backend_root()).ok());
    EXPECT_EQ(nlohmann::json::parse(read_text(legacy / "metadata.json"))["video_filename"], "new");
}

TEST_F(ProjectsTest, CommandsNeedASignedInUserAndTheirArguments) {
    sign_out();
    // The arguments are complete because the commands read them before asking for the user; a
    // missing one would give a different error. The sweep is not among these calls, as it needs no
    // user.
    const std::pair<const char*, Json> calls[] = {
        {"list_subtitle_projects", Json::object()},
        {"delete_subtitle_project", {{"subtitleId", "1"}}},
        {"update_subtitle_metadata", {{"subtitleId", "1"}, {"updates", Json::object()}}},
    };
    for (const auto& [name, args] : calls) {
        auto answer = invoke(name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), "No active user. Please log in first.");
    }
    sign_in();
    // Signed in again, so these failures come from the arguments: two lack a required one, and the
    // last gives a number where text is expected.
    EXPECT_FALSE(invoke("delete_subtitle_project").ok());
    EXPECT_FALSE(invoke("update_subtitle_metadata", {{"subtitleId", "1"}}).ok());
    EXPECT_FALSE(invoke("list_subtitle_projects", {{"workspaceId", 3}}).ok());
    EXPECT_EQ(*invoke("delete_incomplete_subtitle_projects"), Json(0)) << "nothing to remove";
}

// Puts unfinished and kept projects in the current layout, the older workspace layout and the
// single-user place, then sweeps them all at once.
TEST_F(ProjectsTest, CleanupRemovesIncompleteFoldersInEveryPlace) {
    fs::path current = make_project("1", "{}", false);
    fs::path complete = make_project("2", "{}", true);
    // Has neither file. Without metadata.json the sweep does not take it for an incomplete
    // project.
    fs::path unborn = make_project("3", std::nullopt, false);
    fs::path other_ws = make_project("4", "{}", false, "work");
    // One level below the storage folder, where the older layout has no user folder above the
    // workspace.
    fs::path old_ws = storage() / "oldspace" / "Subtitles" / "5";
    write_text(old_ws / "metadata.json", "{}");
    fs::path legacy = backend_root() / "subtitles" / "6";
    write_text(legacy / "metadata.json", "{}");
    fs::path legacy_done = backend_root() / "subtitles" / "7";
    write_text(legacy_done / "metadata.json", "{}");
    write_text(legacy_done / "subtitles.json", "[]");
    // A plain file among the top folders must not disturb the walk.
    write_text(storage() / "file-not-folder", "x");

    // The four are 1, 4, 5 and 6: each has metadata.json and no subtitles.json.
    EXPECT_EQ(delete_incomplete_subtitle_projects(storage(), backend_root()), 4u);
    for (const auto& gone : {current, other_ws, old_ws, legacy})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const auto& kept : {complete, unborn, legacy_done})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // A second sweep finds nothing, which shows that the kept folders are not counted either.
    EXPECT_EQ(delete_incomplete_subtitle_projects(storage(), backend_root()), 0u);
    // Folders that do not exist count as empty, not as an error.
    EXPECT_EQ(delete_incomplete_subtitle_projects(tmp.path / "none", tmp.path / "none"), 0u);
}

// Ids and links that would lead out of the tree find nothing, remove
// nothing and write nothing.
TEST_F(ProjectsTest, HostileIdsAndLinksLeaveTheOutsideAlone) {
    // The outside folder copies the layouts that lookups expect. Its projects have metadata and no
    // subtitles, so the sweep would remove them if it ever followed a link there.
    fs::path sentinel = tmp.path / "sentinel";
    write_text(sentinel / "Subtitles" / "77" / "metadata.json", R"({"subtitle_id":"77"})");
    write_text(sentinel / "1" / "metadata.json", "{}");
    write_text(sentinel / "subtitles" / "8" / "metadata.json", "{}");
    // Links inside the tree to folders outside it.
    fs::create_symlink(sentinel, user_dir() / "linked-workspace");
    fs::create_directories(subtitles_dir("work"));
    fs::create_symlink(sentinel / "1", subtitles_dir("work") / "1");
    fs::create_symlink(sentinel / "Subtitles", storage() / "oldlink" );
    fs::create_directories(storage() / "oldws");
    fs::create_symlink(sentinel / "Subtitles", storage() / "oldws" / "Subtitles");
    fs::create_directories(backend_root());
    fs::create_symlink(sentinel / "subtitles", backend_root() / "subtitles");
    // Taken once the links are in place and before the first call, to compare with the state at
    // the end.
    auto before = snapshot_tree(sentinel);

    // The first three ids name real projects behind links; the others try to climb out by path.
    // The NUL literal is split in two because "\07" would be read as one octal escape, and the
    // length 3 keeps the text from ending at the NUL.
    const std::string ids[] = {"77", "1", "8", "../../../../sentinel/1", "..", ".", "", "/", "1/..", std::string("7\0" "7", 3),
                               std::string(tmp.path / "sentinel" / "1")};
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto deleted = delete_subtitle_project(user, id, backend_root());
        // A refused id is an ordinary "nothing found", so deletion answers false and not an error.
        ASSERT_TRUE(deleted.ok()) << deleted.error();
        EXPECT_FALSE(*deleted);
        auto updated = update_subtitle_metadata(user, id, {{"name", "pwned"}}, backend_root());
        ASSERT_FALSE(updated.ok());
        // The message repeats the id in full, the one with the NUL included.
        EXPECT_EQ(updated.error(), "Subtitle metadata not found for ID: " + id);
    }
    EXPECT_EQ(delete_incomplete_subtitle_projects(storage(), backend_root()), 0u);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{}) << "nothing behind a link is listed";
    // The real check: whatever the calls answered, the outside folder must be the same as before.
    EXPECT_EQ(snapshot_tree(sentinel), before);
}

}  // namespace
}  // namespace qv
