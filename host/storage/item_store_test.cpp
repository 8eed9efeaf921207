/*
 * Exercises item folders and their metadata.json on a real file system, through the public
 * functions of the item store. Folder tests check naming, exclusive creation and refused path
 * parts. Metadata tests seed a file, call a reader or an updater, then read the raw file back, so
 * they see what is stored and not only the returned status. Readers are expected to turn bad input
 * into an empty object, while updaters must report an error and leave the file as it was. Two
 * tests run eight threads on one folder to check that no id or key is lost.
 */
#include "host/storage/item_store.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/core/path_component.h"
#include "host/shell/system_info.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::StorageTest;
using storage_test::write_text;

class ItemStore : public StorageTest {};

TEST_F(ItemStore, KindsLiveInTheirWorkspaceFolders) {
    struct Case {
        ItemKind kind;
        const char* folder;
    } cases[] = {
        {ItemKind::Transcription, "Transcriptions"},
        {ItemKind::DownloadedMedia, "Transcriptions"},
        {ItemKind::VoiceNote, "Voice Notes"},
        {ItemKind::SubtitleProject, "Subtitles"},
    };
    for (const auto& c : cases) {
        // Two kinds share Transcriptions, so their folders may be made in the same millisecond;
        // the second then has to take the next free number.
        auto item = create_item_folder(user, "work", c.kind);
        ASSERT_TRUE(item.ok()) << item.error();
        EXPECT_EQ(item->path, workspace("work") / c.folder / item->id);
        EXPECT_TRUE(is_item_id(item->id)) << item->id;
        EXPECT_TRUE(fs::is_directory(item->path));
    }
    // The workspace id and the user id both become path components, so a climbing value is refused
    // in either position.
    EXPECT_FALSE(create_item_folder(user, "..", ItemKind::Transcription).ok());
    EXPECT_FALSE(create_item_folder("../x", "work", ItemKind::Transcription).ok());
}

TEST_F(ItemStore, TakenIdsAreSkippedNeverReused) {
    auto kind_dir = transcriptions("personal");
    // Occupy the next stretch of millisecond names, one with content.
    auto start = std::stoull(unix_millis_text());
    std::set<std::string> taken;
    // Covers 300 milliseconds from start. If creation reads the clock inside that stretch, it must
    // step past the end, for example to start + 300; if the loop took longer, the id is free
    // anyway and the check below still holds.
    for (unsigned long long id = start; id < start + 300; ++id) {
        fs::create_directories(kind_dir / std::to_string(id));
        taken.insert(std::to_string(id));
    }
    write_text(kind_dir / std::to_string(start + 1) / "metadata.json", R"({"keep":true})");
    write_text(kind_dir / std::to_string(start + 2), "");  // a file also blocks the name
    auto item = create_item_folder_in(kind_dir);
    ASSERT_TRUE(item.ok()) << item.error();
    EXPECT_EQ(taken.count(item->id), 0u) << item->id;
    EXPECT_TRUE(fs::is_empty(item->path));
    EXPECT_EQ(read_text(kind_dir / std::to_string(start + 1) / "metadata.json"), R"({"keep":true})");
}

TEST_F(ItemStore, ConcurrentCreatorsGetDistinctFolders) {
    auto kind_dir = transcriptions("personal");
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::string> ids;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Created outside the lock, so the threads really race for names; the mutex guards
                // only the set.
                auto item = create_item_folder_in(kind_dir);
                ASSERT_TRUE(item.ok());
                std::lock_guard lock(mutex);
                ids.insert(item->id);
            }
        });
    for (auto& t : threads)
        t.join();
    // 8 threads times 25 folders. A set drops duplicates, so two creators given the same id would
    // make it smaller than 200.
    EXPECT_EQ(ids.size(), 200u);
}

TEST_F(ItemStore, WrittenMetadataIsPrettyWithSortedKeys) {
    auto folder = make_item("1", std::nullopt, false);
    // Keys are assigned out of alphabetical order on purpose, so the sorted text below cannot come
    // from insertion order.
    nlohmann::json meta;
    meta["transcription_id"] = "1";
    meta["model"] = "base";
    meta["audio_filename"] = "talk.mp3";
    meta["language"] = nullptr;
    meta["created_at"] = "2025-03-07T14:05:09+00:00";
    meta["enable_diarization"] = false;
    ASSERT_TRUE(write_metadata(folder, meta).ok());
    // Compared as exact text: a null value keeps its key, and no newline follows the closing
    // brace.
    EXPECT_EQ(read_text(folder / "metadata.json"), "{\n"
                                                   "  \"audio_filename\": \"talk.mp3\",\n"
                                                   "  \"created_at\": \"2025-03-07T14:05:09+00:00\",\n"
                                                   "  \"enable_diarization\": false,\n"
                                                   "  \"language\": null,\n"
                                                   "  \"model\": \"base\",\n"
                                                   "  \"transcription_id\": \"1\"\n"
                                                   "}");
}

TEST_F(ItemStore, ReadersFallBackToAnEmptyObject) {
    // nullptr stands for a missing file. The last three are valid JSON whose top level is not an
    // object, so parsing succeeds and the type check has to reject them.
    const char* files[] = {nullptr, "", "{broken", "[1,2]", "null", "\"text\""};
    for (const char* text : files) {
        auto folder = make_item("7", std::nullopt, false);
        // Every turn uses folder 7 again, so the text of the turn before must go first; removing a
        // missing file is no error.
        fs::remove(folder / "metadata.json");
        if (text)
            write_text(folder / "metadata.json", text);
        auto meta = read_metadata(folder);
        EXPECT_TRUE(meta.is_object() && meta.empty()) << (text ? text : "(missing)");
    }
    auto folder = make_item("8", R"({"a":"x","b":3})", false);
    EXPECT_EQ(metadata_text(read_metadata(folder), "a"), "x");
    // The number 3 is not converted to text.
    EXPECT_EQ(metadata_text(read_metadata(folder), "b"), std::nullopt);
}

TEST_F(ItemStore, MergeKeepsUnknownKeysAndRefusesNonObjects) {
    struct Case {
        const char* before;
        const char* after;  // nullptr: refused, file unchanged
    } cases[] = {
        {R"({"zeta":1,"name":"old","nested":{"k":[1]}})", R"({"name":"new","nested":{"k":[1]},"zeta":1})"},
        {"null", R"({"name":"new"})"},
        {"[1,2]", nullptr},
        {"\"text\"", nullptr},
    };
    for (const auto& c : cases) {
        auto folder = make_item("5", c.before, false);
        // The nested braces build the object {"name":"new"}, since a list of pairs that start with
        // a string becomes a JSON object.
        auto status = merge_metadata(folder, {{"name", "new"}});
        if (c.after) {
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_EQ(nlohmann::json::parse(read_text(folder / "metadata.json")), nlohmann::json::parse(c.after));
        } else {
            EXPECT_FALSE(status.ok()) << c.before;
            // Raw text, not parsed values: a refused merge must not even reformat the file.
            EXPECT_EQ(read_text(folder / "metadata.json"), c.before);
        }
    }
    auto folder = make_item("6", std::nullopt, false);
    auto missing = merge_metadata(folder, {{"name", "x"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to read metadata: No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "metadata.json"));
    write_text(folder / "metadata.json", "{oops");
    auto broken = merge_metadata(folder, {{"name", "x"}});
    ASSERT_FALSE(broken.ok());
    // Only the prefix is fixed; the rest is the JSON parser's own wording.
    EXPECT_TRUE(broken.error().starts_with("Failed to parse metadata: ")) << broken.error();
}

TEST_F(ItemStore, ATranslationReplacesTheSameLanguageAndGoesLast) {
    // Key order here does not matter because the comparisons parse both sides, but list order
    // does: in the second case es stood first and must end up after fr.
    const std::string es_new = R"({"filePath":"/new/es","languageCode":"es","languageName":"Spanish"})";
    struct Case {
        const char* before;
        std::string after;  // empty: left unchanged
    } cases[] = {
        {R"({"model":"base"})", R"({"model":"base","translations":[)" + es_new + "]}"},
        {R"({"translations":[{"languageCode":"es","filePath":"old"},{"languageCode":"fr"}]})",
         R"({"translations":[{"languageCode":"fr"},)" + es_new + "]}"},
        // Elements without a text code are never removed.
        {R"({"translations":[{"languageName":"es"},"es",{"languageCode":1},{"languageCode":"es"}]})",
         R"({"translations":[{"languageName":"es"},"es",{"languageCode":1},)" + es_new + "]}"},
        {"null", R"({"translations":[)" + es_new + "]}"},
        {R"({"translations":"not a list"})", ""},
        {"[1]", ""},
    };
    for (const auto& c : cases) {
        auto folder = make_item("9", c.before, false);
        (void)record_translation(folder, TranslationEntry{"es", "Spanish", "/new/es"});
        // The table mixes accepted and refused input, so the file's content decides and the status
        // is dropped.
        auto text = read_text(folder / "metadata.json");
        if (c.after.empty())
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.before)) << c.before;
        else
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(c.after)) << c.before;
    }
    // Inside the file the entry's keys are sorted; in results they keep their order.
    auto folder = make_item("10", "{}", false);
    ASSERT_TRUE(record_translation(folder, TranslationEntry{"de", "German", "/p"}).ok());
    // Six spaces, because the keys lie three levels deep: top object, translations list, entry.
    EXPECT_NE(read_text(folder / "metadata.json")
                  .find("\"filePath\": \"/p\",\n      \"languageCode\": \"de\",\n      \"languageName\": \"German\""),
              std::string::npos);
    EXPECT_EQ(translation_entry_json({"de", "German", "/p"}).dump(),
              R"({"languageCode":"de","languageName":"German","filePath":"/p"})");
    // Missing metadata: nothing is created.
    auto bare = make_item("11", std::nullopt, false);
    EXPECT_FALSE(record_translation(bare, TranslationEntry{"de", "German", "/p"}).ok());
    EXPECT_FALSE(fs::exists(bare / "metadata.json"));
}

TEST_F(ItemStore, ConcurrentUpdatesLoseNothing) {
    auto folder = make_item("12", R"({"base":true})", false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // True for i = 0, 5, 10, 15 and 20, so each thread records its own language five
                // times and merges 20 distinct keys such as k3_7.
                if (i % 5 == 0)
                    (void)record_translation(folder, TranslationEntry{"l" + std::to_string(t), "L", "/x"});
                else
                    ASSERT_TRUE(merge_metadata(folder, {{"k" + std::to_string(t) + "_" + std::to_string(i), i}}).ok());
            }
        });
    for (auto& t : threads)
        t.join();
    auto meta = read_metadata(folder);
    // base, 8 times 20 merged keys and translations make 162. An updater that saved over another's
    // change would leave fewer.
    EXPECT_EQ(meta.size(), 1u + 8 * 20 + 1);
    // Each repeat replaces the thread's earlier entry, so 40 calls leave one entry for each of l0
    // to l7.
    EXPECT_EQ(meta["translations"].size(), 8u);
    EXPECT_EQ(meta["base"], true);
}

}  // namespace
}  // namespace qv
