/*
 * Runs the list, update, delete and file commands of the library against real folders on disk and
 * compares the JSON, error texts and file bytes they produce. A test lays out items below the user
 * folder, sends a command by name through invoke, then looks at the answer and, for writes, at the
 * disk again. The fixture adds a second workspace, addressed as "work", beside "personal", so
 * listings can span both. Table-driven tests reuse one item id from case to case, so they clear or
 * overwrite that item before the next listing or update.
 */
#include "host/storage/library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::StorageTest;
using storage_test::write_text;

class Library : public StorageTest {
protected:
    // The base set-up runs first because invoke and the folders come from it. A failed ASSERT here
    // makes googletest skip the test body, so no test runs without the second workspace.
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_TRUE(invoke("create_workspace", {{"name", "Work"}, {"color", "#112233"}}).ok());
    }

    // ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty array
    // is returned. The caller then goes on and fails on its own size or field checks.
    Json list(Json args = Json::object()) {
        auto answer = invoke("list_transcriptions", std::move(args));
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? *answer : Json::array();
    }

    // The one listed entry of an item with this metadata.
    Json entry_for(const std::optional<std::string>& metadata) {
        // Clears what earlier cases left in the personal workspace, so exactly one entry can be
        // listed and no old audio or metadata file carries over. Any item the calling test placed
        // there goes too.
        fs::remove_all(transcriptions());
        make_item("1700000000000", metadata);
        auto all = list({{"workspaceId", "personal"}});
        EXPECT_EQ(all.size(), 1u);
        // A null value stands in for a missing entry: looking up a field in it gives null, so the
        // caller's comparison fails instead of reading past the end of the array.
        return all.empty() ? Json() : all[0];
    }

    // Sets the access and modification times alike, in whole seconds. Call it after the last write
    // to the file, since writing moves the modification time to now again. A failed ASSERT leaves
    // only this helper, not the test that called it.
    static void set_mtime(const fs::path& file, time_t seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
};

// Ids compare as text, not as numbers: "2" comes before "1700000000001" because '2' is greater
// than '1', and "10" comes last because '0' is less than '7'. A numeric sort would put 2 at the
// end.
TEST_F(Library, NewestIdFirstByByteOrderAcrossWorkspaces) {
    make_item("10", "{}");
    make_item("1700000000000", "{}");
    make_item("2", "{}", true, "work");
    make_item("1700000000001", "{}", true, "work");
    auto ids = [](const Json& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e["id"]);
        return out;
    };
    EXPECT_EQ(ids(list()), (std::vector<std::string>{"2", "1700000000001", "1700000000000", "10"}));
    // An explicit null means the same as leaving the workspace out: all four items of both
    // workspaces are answered.
    EXPECT_EQ(ids(list({{"workspaceId", nullptr}})).size(), 4u);
    EXPECT_EQ(ids(list({{"workspaceId", "work"}})), (std::vector<std::string>{"2", "1700000000001"}));
    struct Case {
        std::string id;
        std::string error;
    } unknown[] = {{"", "Workspace '' not found for current user"},
                   {"Work", "Workspace 'Work' not found for current user"}};
    // An empty string counts as a named workspace that does not exist, not as "all workspaces".
    // The second case shows that the lookup goes by the id "work" and does not accept the display
    // name "Work".
    for (const auto& c : unknown) {
        auto answer = invoke("list_transcriptions", {{"workspaceId", c.id}});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.error);
    }
}

// Items 2 to 5 each break one condition for being listed, while item 1 meets them all. Number 4 is
// complete but lies directly in the workspace folder, where find_transcription_dir would still
// find it, so listing and addressing follow different rules.
TEST_F(Library, OnlyRealFoldersHoldingATranscriptAreListed) {
    make_item("1", "{}");
    make_item("2", "{}", false);                              // download or failed job
    write_text(transcriptions() / "3", "a file");             // not a folder
    write_text(workspace() / "4" / "transcript.txt", "x");    // older place, not listed
    write_text(workspace() / "4" / "metadata.json", "{}");
    fs::create_directories(root / "elsewhere" / "5");
    write_text(root / "elsewhere" / "5" / "transcript.txt", "x");
    // The link's target is a real folder with a transcript, so only its being a link can keep it
    // out of the list.
    fs::create_symlink(root / "elsewhere" / "5", transcriptions() / "5");
    auto all = list();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["id"], "1");
}

TEST_F(Library, EntryRecordHasItsFieldsInOrder) {
    auto folder = make_item("1700000000000", R"({"audio_filename":"talk.mp3","created_at":"2025-03-07T14:05:09.123456700+00:00",
        "model":"small","duration":"12:34","edited":true,"tags":["a"],"unknown":1,
        "translations":[{"languageCode":"es","languageName":"Spanish","filePath":"/t/es.txt","extra":0}]})");
    // Without this file audioPath would be null, since the list names an audio file only when it
    // exists.
    write_text(folder / "talk.mp3", "audio");
    auto all = list();
    ASSERT_EQ(all.size(), 1u);
    auto base = folder.string();
    // Comparing the dumped text rather than parsed JSON pins the order of the fields as well as
    // their values. It also shows that the unknown keys "unknown" and "extra" are dropped, and
    // that a translation's filePath is passed on as stored, with no such file created here.
    EXPECT_EQ(all[0].dump(), R"({"id":"1700000000000","name":"talk","created":"Mar 07, 2025","transcriptPath":")" +
                                 base + R"(/transcript.txt","audioPath":")" + base +
                                 R"(/talk.mp3","duration":"12:34","model":"small","mode":"Standard","edited":true,)"
                                 R"("tags":["a"],"translations":[{"languageCode":"es","languageName":"Spanish","filePath":"/t/es.txt"}]})");
}

// A name that is a string wins, then audio_filename without its last extension, then the folder's
// id. Only the last dot counts, so "talk.final.mp3" gives "talk.final" and ".mp3" gives an empty
// name, which is kept rather than replaced by the id. Metadata that is broken, missing or not an
// object still leaves the item listed under its id.
TEST_F(Library, DisplayNameRules) {
    struct Case {
        std::optional<std::string> metadata;
        std::string name;
    } cases[] = {
        {R"({"name":"Interview","audio_filename":"a.mp3"})", "Interview"},
        {R"({"name":5,"audio_filename":"talk.final.mp3"})", "talk.final"},
        {R"({"audio_filename":".mp3"})", ""},
        {R"({"audio_filename":"noext"})", "noext"},
        {R"({"audio_filename":7})", "1700000000000"},
        {R"({})", "1700000000000"},
        {R"([{"name":"x"}])", "1700000000000"},
        {R"({broken)", "1700000000000"},
        {std::nullopt, "1700000000000"},
        {"fifo", "1700000000000"},  // a FIFO in place of the file must not hang the list
    };
    for (const auto& c : cases) {
        // "fifo" is a marker for this loop, not metadata to be written. Opening a FIFO for reading
        // normally blocks until a writer appears, and none does here, so a plain open in the
        // listing would never return.
        if (c.metadata == "fifo") {
            fs::remove_all(transcriptions());
            // No metadata.json may be written here, because mkfifo fails when the name is already
            // taken.
            auto folder = make_item("1700000000000", std::nullopt);
            ASSERT_EQ(::mkfifo((folder / "metadata.json").c_str(), 0600), 0);
            EXPECT_EQ(list()[0]["name"], c.name);
            continue;
        }
        EXPECT_EQ(entry_for(c.metadata)["name"], c.name) << c.metadata.value_or("(none)");
    }
}

// A stored mode is used when it is a string; otherwise the mode is derived from the model, so the
// number 1 beside "base" gives "Rapid". "small" and "small.en" fall into different modes, so
// matching on the prefix "small" would break the table. A model that is missing or not a string
// leaves "unknown" and "Standard".
TEST_F(Library, ModeFollowsModelUnlessStored) {
    struct Case {
        std::string metadata;
        std::string model;
        std::string mode;
    } cases[] = {
        {R"({"model":"large-v3"})", "large-v3", "Precision"},
        {R"({"model":"fast2"})", "fast2", "Precision"},
        {R"({"model":"balanced"})", "balanced", "Standard"},
        {R"({"model":"small"})", "small", "Standard"},
        {R"({"model":"small.en"})", "small.en", "Rapid"},
        {R"({"model":"tiny"})", "tiny", "Rapid"},
        {R"({"model":"base"})", "base", "Rapid"},
        {R"({"model":null})", "unknown", "Standard"},
        {R"({"model":3})", "unknown", "Standard"},
        {R"({"mode":"Custom","model":"base"})", "base", "Custom"},
        {R"({"mode":1,"model":"base"})", "base", "Rapid"},
        {R"({})", "unknown", "Standard"},
    };
    for (const auto& c : cases) {
        auto entry = entry_for(c.metadata);
        EXPECT_EQ(entry["model"], c.model) << c.metadata;
        EXPECT_EQ(entry["mode"], c.mode) << c.metadata;
    }
}

// The date is taken as written in its own offset: 23:30 at -05:00 is already March 8 in UTC but is
// shown as Mar 07. A number is not accepted as a time: 1741356309 seconds would fall on Mar 07,
// 2025, yet the transcript's file time is used instead.
TEST_F(Library, CreatedFallsBackToTheTranscriptsChangeTime) {
    struct Case {
        std::string metadata;
        std::string created;
    } cases[] = {
        {R"({"created_at":"2025-03-07T23:30:00-05:00"})", "Mar 07, 2025"},
        {R"({"created_at":"yesterday"})", "Jan 02, 2021"},
        {R"({"created_at":1741356309})", "Jan 02, 2021"},
        {R"({})", "Jan 02, 2021"},
        {R"(not json)", "Jan 02, 2021"},
    };
    for (const auto& c : cases) {
        fs::remove_all(transcriptions());
        auto folder = make_item("1", c.metadata);
        // One second before midnight UTC, so formatting this time in a zone ahead of UTC would
        // show Jan 03 and fail.
        set_mtime(folder / "transcript.txt", 1609631999);  // 2021-01-02T23:59:59Z
        auto all = list();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]["created"], c.created) << c.metadata;
    }
}

// A bad value costs only itself, not the record. The tags 1 and null are dropped while "a" and "b"
// keep their order. Of the translations only "de" remains: "es" has no filePath, "x" is not an
// object, and the languageName of "fr" is a number.
TEST_F(Library, MalformedValuesKeepTheirDefaults) {
    auto entry = entry_for(R"({"duration":[95],"edited":"yes","tags":["a",1,null,"b"],
        "translations":[{"languageCode":"es","languageName":"Spanish"},"x",
                        {"languageCode":"de","languageName":"German","filePath":"/de"},
                        {"languageCode":"fr","languageName":2,"filePath":"/fr"}]})");
    EXPECT_EQ(entry["duration"], "--:--");
    EXPECT_EQ(entry["edited"], false);
    EXPECT_EQ(entry["tags"], Json::array({"a", "b"}));
    EXPECT_EQ(entry["translations"].dump(), R"([{"languageCode":"de","languageName":"German","filePath":"/de"}])");
    auto other = entry_for(R"({"tags":"a","translations":{},"edited":false})");
    EXPECT_EQ(other["tags"], Json::array());
    EXPECT_EQ(other["translations"], Json::array());
}

// Seconds are rounded to the nearest whole one: 7384.6 becomes 7385, which is 2 hours, 3 minutes
// and 5 seconds. Below an hour the minutes are padded to two digits, as in 01:35, while the hour
// is not padded. Text passes through unchanged. Negative values and 1e400, which is beyond the
// range of a double, show the default.
TEST_F(Library, DurationFromTheRecordedSecondsOrText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"duration":95})", "01:35"},          {R"({"duration":7384.6})", "2:03:05"},
        {R"({"duration":"12:34"})", "12:34"},     {R"({"duration":-1})", "--:--"},
        {R"({"duration":null})", "--:--"},        {R"({"duration":1e400})", "--:--"},
        {R"({})", "--:--"},
    };
    for (const auto& [metadata, shown] : cases)
        EXPECT_EQ(entry_for(metadata)["duration"], shown) << metadata;
}

TEST_F(Library, AudioPathOnlyForASingleSafeNameThatExists) {
    // This file really exists one level above the item, so "../outside.mp3" has to be refused for
    // its form and not because nothing is there. Likewise "sub/a.mp3" is created below and still
    // not listed.
    write_text(transcriptions() / "outside.mp3", "x");
    struct Case {
        std::string audio_filename;
        bool create;
        bool listed;
    } cases[] = {
        {"talk.mp3", true, true},
        {"talk.mp3", false, false},
        {"../outside.mp3", false, false},
        {"sub/a.mp3", true, false},
        {"..", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Removes just the item. Clearing the whole Transcriptions folder, as entry_for does,
        // would also delete outside.mp3 and leave the "../" case proving nothing.
        fs::remove_all(transcriptions() / "1700000000000");
        auto folder = make_item("1700000000000", Json{{"audio_filename", c.audio_filename}}.dump());
        if (c.create)
            write_text(folder / c.audio_filename, "audio");
        auto entry = list()[0];
        if (c.listed)
            EXPECT_EQ(entry["audioPath"], (folder / c.audio_filename).string());
        else
            EXPECT_TRUE(entry["audioPath"].is_null()) << c.audio_filename;
    }
}

// Item ids are digits: a folder whose name is not even text is no item, and
// is not listed with an empty id the page could not address.
TEST_F(Library, FoldersWhoseNamesAreNotUtf8AreSkipped) {
    // The bytes 0xff and 0xfe never occur in UTF-8, though the file system accepts them in a name.
    make_item("17\xff\xfe", "{}");
    make_item("1700000000000", R"({"audio_filename":"a.mp3"})");
    write_text(transcriptions() / "1700000000000" / "a.mp3", "");
    auto answer = invoke("list_transcriptions");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The failure message replaces invalid bytes because a default dump throws on them, which
    // would hide the size mismatch being reported. The strict dump at the end of the test checks
    // that the real answer holds no such bytes.
    ASSERT_EQ(answer->size(), 1u) << answer->dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ((*answer)[0]["id"], "1700000000000");
    EXPECT_NO_THROW((void)answer->dump());
}

class LibraryUpdates : public Library {};

// Only the keys are filtered, not the types of their values: "model" is ignored, but the number 42
// is stored as a name. Updates that are not an object change nothing and still succeed. Metadata
// of null becomes an object, while an array is refused once there is a key to set and accepted
// when there is none.
TEST_F(LibraryUpdates, OnlyEditedTagsAndNameAreCopied) {
    struct Case {
        std::string before;
        Json updates;
        std::string after;  // parsed and compared; empty: refused and bytes unchanged
    } cases[] = {
        {R"({"name":"old","keep":{"x":1}})", {{"name", "New"}, {"model", "hack"}}, R"({"name":"New","keep":{"x":1}})"},
        {R"({"a":1})", {{"edited", true}, {"tags", {"x", "y"}}}, R"({"a":1,"edited":true,"tags":["x","y"]})"},
        {R"({"a":1})", {{"name", 42}}, R"({"a":1,"name":42})"},
        {R"({"a":1})", Json::array({1, 2}), R"({"a":1})"},
        {R"({"a":1})", "text", R"({"a":1})"},
        {"null", {{"name", "x"}}, R"({"name":"x"})"},
        {"[1,2]", Json::object(), "[1,2]"},
        {"[1,2]", {{"tags", {"x"}}}, ""},
    };
    for (const auto& c : cases) {
        auto folder = make_item("1700000000000", c.before);
        auto answer = invoke("update_transcript_metadata", {{"transcriptId", "1700000000000"}, {"updates", c.updates}});
        auto text = read_text(folder / "metadata.json");
        if (c.after.empty()) {
            EXPECT_FALSE(answer.ok()) << c.before;
            EXPECT_EQ(text, c.before);
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_TRUE(answer->is_null());
            // The values are compared first, so a wrong key shows up apart from a mere difference
            // in layout. The text check then holds even where nothing was changed: "[1,2]" comes
            // back spread over several indented lines.
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.after)) << c.before;
            // Always rewritten whole, pretty and sorted.
            EXPECT_EQ(text, nlohmann::json::parse(c.after).dump(2));
        }
    }
    // Unparsable metadata is reported and left byte for byte as it was, so a rename cannot wipe
    // out what the file still holds.
    auto folder = make_item("1700000000000", "{broken");
    auto broken = invoke("update_transcript_metadata", {{"transcriptId", "1700000000000"}, {"updates", {{"name", "x"}}}});
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().starts_with("Failed to parse metadata: ")) << broken.error();
    EXPECT_EQ(read_text(folder / "metadata.json"), "{broken");
}

TEST_F(LibraryUpdates, ItemsAreFoundInCurrentAndOlderPlaces) {
    struct Case {
        fs::path folder;
        bool with_metadata;
        bool found;
    } cases[] = {
        {transcriptions("work") / "1700000000001", true, true},
        {workspace("work") / "1700000000002", true, true},   // no Transcriptions level
        {user_dir() / "1700000000003", true, true},           // directly in the user folder
        {transcriptions() / "1700000000004", false, false},  // listed, but not addressable
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        write_text(c.folder / "transcript.txt", "x");
        if (c.with_metadata)
            write_text(c.folder / "metadata.json", "{}");
        auto id = c.folder.filename().string();
        // Looked up before the deletion, which removes the folder. Both calls must agree: what is
        // found can be deleted, and what is not found stays on disk.
        auto found = find_transcription_dir(user, id);
        EXPECT_EQ(found.ok(), c.found) << c.folder;
        auto deleted = invoke("delete_transcription", {{"transcriptionId", id}});
        if (c.found) {
            ASSERT_TRUE(deleted.ok()) << deleted.error();
            EXPECT_FALSE(fs::exists(c.folder));
        } else {
            ASSERT_FALSE(deleted.ok());
            EXPECT_EQ(deleted.error(), "Transcription " + id + " not found");
            EXPECT_TRUE(fs::exists(c.folder));
        }
    }
}

TEST_F(Library, TranscriptFilesRoundTripInsideTheUserFolder) {
    auto folder = make_item("1700000000000", "{}");
    auto file = folder / "transcript.txt";
    ::chmod(file.c_str(), 0600);
    std::string text = "[00:00:01] Grüße\n[00:00:02] second line";
    ASSERT_TRUE(invoke("write_transcript_file", {{"filePath", file.string()}, {"content", text}}).ok());
    auto read = invoke("read_transcript_file", {{"filePath", file.string()}});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, text);
    struct stat info {};
    // The mode is read after the command has written the file, so it shows that rewriting keeps
    // the transcript readable and writable by its owner alone.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    // One invalid sequence after valid text makes the whole read fail; no partial or repaired text
    // is returned.
    write_text(folder / "bad.txt", "ok \xff\xfe");
    auto bad = invoke("read_transcript_file", {{"filePath", (folder / "bad.txt").string()}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Failed to read transcript file: stream did not contain valid UTF-8");
    auto missing = invoke("read_transcript_file", {{"filePath", (folder / "nope.txt").string()}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to read transcript file: No such file or directory");
    // A translation beside it may be created; a folder that is no item yet is
    // not made.
    ASSERT_TRUE(invoke("write_transcript_file", {{"filePath", (folder / "transcript_de.txt").string()}, {"content", "x"}}).ok());
    EXPECT_EQ(read_text(folder / "transcript_de.txt"), "x");
    // The path has the right form for a transcript, so it passes the path rule and fails with the
    // system's reason instead of "path not allowed".
    auto absent = invoke("write_transcript_file",
                         {{"filePath", (transcriptions() / "1700000000001" / "transcript.txt").string()}, {"content", "x"}});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), "Failed to write transcript: No such file or directory");
}

// Each write command writes only files of its own kind in their own places:
// a transcript call can never replace the workspace list or an item's
// metadata, however the path is spelled.
TEST_F(Library, TranscriptWritesTakeOnlyTranscriptFilesOfItems) {
    ASSERT_TRUE(invoke("list_workspaces").ok());
    auto folder = make_item("1700000000000", R"({"name":"kept"})");
    auto workspaces = read_text(user_dir() / "workspaces.json");
    // Each path misses the allowed form in one way, such as a wrong file name, a wrong parent
    // folder, an id that is not digits, or one level too many or too few. The test never creates
    // "abc" or "sub", yet the answer is "path not allowed" and not a missing folder, so the form
    // is judged first.
    const std::vector<fs::path> refused = {
        user_dir() / "workspaces.json",
        user_dir() / "personal" / ".." / "workspaces.json",
        folder / "metadata.json",
        folder / "notes.txt",
        folder / "transcript.txt.bak",
        workspace() / "Voice Notes" / "1700000000000" / "transcript.txt",
        workspace() / "Transcriptions" / "abc" / "transcript.txt",
        workspace() / "transcript.txt",
        folder / "sub" / "transcript.txt",
    };
    for (const auto& path : refused) {
        auto answer = invoke("write_transcript_file", {{"filePath", path.string()}, {"content", "HACKED"}});
        ASSERT_FALSE(answer.ok()) << path;
        EXPECT_EQ(answer.error(), "Failed to write transcript: path not allowed") << path;
    }
    // The error text alone would not show that nothing was written, so both files are compared
    // with their contents from before.
    EXPECT_EQ(read_text(user_dir() / "workspaces.json"), workspaces);
    EXPECT_EQ(read_text(folder / "metadata.json"), R"({"name":"kept"})");
}

TEST_F(Library, BinaryFilesGoOnlyWhereTheSaveDialogPointed) {
    auto target = root / "export.pdf";
    (void)state.grants.save_targets.with([&](auto& set) { set.insert(target.string()); });
    ASSERT_TRUE(invoke("save_binary_file", {{"filePath", target.string()}, {"content", {37, 0, 255, 10}}}).ok());
    // The explicit length of 4 is needed because the zero byte would otherwise end the string
    // after "%".
    EXPECT_EQ(read_text(target), std::string("%\0\xff\n", 4));
    // Empty content is valid and truncates the file. The path was granted once and is now written
    // a second time, so a grant is not used up by the first save.
    ASSERT_TRUE(invoke("save_binary_file", {{"filePath", target.string()}, {"content", Json::array()}}).ok());
    EXPECT_EQ(read_text(target), "");

    struct Case {
        Json content;
        std::string error;
    } invalid[] = {
        {{256}, "invalid args `content` for command `save_binary_file`: invalid value: integer `256`, expected u8"},
        {{-1}, "invalid args `content` for command `save_binary_file`: invalid value: integer `-1`, expected u32"},
        {"abc", "invalid args `content` for command `save_binary_file`: invalid type: expected a sequence"},
    };
    // The target is still granted here, so these calls can only be refused for their content. Both
    // ends of the byte range and a value that is no array are covered, each with its own message.
    for (const auto& c : invalid) {
        auto answer = invoke("save_binary_file", {{"filePath", target.string()}, {"content", c.content}});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.error);
    }
    // In the same folder as the granted file but never granted itself: permission belongs to the
    // exact path and does not extend to its neighbours.
    auto other = root / "other.pdf";
    auto refused = invoke("save_binary_file", {{"filePath", other.string()}, {"content", {1}}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to write file: path not allowed");
    EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace qv
