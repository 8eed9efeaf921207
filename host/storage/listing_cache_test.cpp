// The kept listing against a fresh read of the same folders: after every
// kind of change a user or another program makes, the command's answer is
// what an uncached scan finds.

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/storage/library.h"
#include "host/storage/storage_test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using storage_test::read_text;
using storage_test::StorageTest;
using storage_test::write_text;

std::string meta_named(const std::string& name, const std::string& audio = "talk.mp3") {
    return nlohmann::json{{"name", name},
                          {"audio_filename", audio},
                          {"created_at", "2025-03-07T14:05:09Z"},
                          {"model", "small"},
                          {"tags", {"work"}}}
        .dump();
}

int64_t change_time(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

// Overwrites the file's bytes in place with text of the same size and puts
// its times back: only the change time can tell.
void rewrite_in_place(const fs::path& file, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(static_cast<size_t>(before.st_size), text.size());
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Waits until the file system's clock has moved past every time under top,
// so a change made next gets times of its own.
void pass_file_clock(const fs::path& top) {
    int64_t newest = change_time(top);
    for (const auto& entry : fs::recursive_directory_iterator(top))
        newest = std::max(newest, change_time(entry.path()));
    auto probe = top.parent_path() / "clock-probe";
    for (int i = 0; i < 1000; ++i) {
        write_text(probe, std::to_string(i));
        if (change_time(probe) > newest)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::remove(probe);
}

class ListingCache : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        forget_listings();
    }
    void TearDown() override {
        set_listing_settle_margin(std::chrono::nanoseconds(-1));
        forget_listings();
        StorageTest::TearDown();
    }

    std::string listed() {
        auto text = list_transcriptions_text(user, std::nullopt);
        EXPECT_TRUE(text.ok()) << text.error();
        return text.ok() ? *text : "";
    }
    std::string fresh() {
        auto list = list_transcriptions(user, std::nullopt);
        EXPECT_TRUE(list.ok()) << list.error();
        auto text = transcriptions_json_text(std::move(list).value());
        return text.ok() ? *text : "";
    }

    // Three items; the second with its audio copy and a Spanish translation
    // recorded (the file not yet there).
    void make_library() {
        make_item("1700000000001", meta_named("First"));
        auto second = transcriptions() / "1700000000002";
        auto meta = nlohmann::json::parse(meta_named("Second"));
        meta["translations"] = {{{"languageCode", "es"},
                                 {"languageName", "Spanish"},
                                 {"filePath", "/elsewhere/transcript_es.txt"}}};
        make_item("1700000000002", meta.dump());
        write_text(second / "talk.mp3", "");
        make_item("1700000000003", meta_named("Third"));
    }
};

TEST_F(ListingCache, AnswersWhatAFreshScanFindsAfterEachChange) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& items)> change;
        // The superuser reads a file whatever its mode.
        bool shows = true;
    };
    const Case cases[] = {
        {"metadata edited in place, same size, its time put back",
         [](const fs::path& items) { rewrite_in_place(items / "1700000000001" / "metadata.json", meta_named("Fixed")); }},
        {"metadata replaced by a rename",
         [](const fs::path& items) {
             write_text(items / "1700000000002" / "next.json", meta_named("Renamed title"));
             fs::rename(items / "1700000000002" / "next.json", items / "1700000000002" / "metadata.json");
         }},
        {"item added", [](const fs::path& items) {
             write_text(items / "1700000000009" / "metadata.json", meta_named("New"));
             write_text(items / "1700000000009" / "transcript.txt", "hi\n");
         }},
        {"item removed", [](const fs::path& items) { fs::remove_all(items / "1700000000003"); }},
        {"item folder renamed",
         [](const fs::path& items) { fs::rename(items / "1700000000003", items / "1700000000007"); }},
        {"audio copy added", [](const fs::path& items) { write_text(items / "1700000000001" / "talk.mp3", ""); }},
        {"audio copy removed", [](const fs::path& items) { fs::remove(items / "1700000000002" / "talk.mp3"); }},
        {"translation file added",
         [](const fs::path& items) { write_text(items / "1700000000002" / "transcript_es.txt", "hola\n"); }},
        {"transcript removed", [](const fs::path& items) { fs::remove(items / "1700000000001" / "transcript.txt"); }},
        {"item folder swapped for a link",
         [](const fs::path& items) {
             auto away = items.parent_path().parent_path().parent_path() / "away";
             fs::rename(items / "1700000000001", away);
             fs::create_directory_symlink(away, items / "1700000000001");
         }},
        {"metadata made unreadable",
         [](const fs::path& items) { fs::permissions(items / "1700000000003" / "metadata.json", fs::perms::none); },
         ::geteuid() != 0},
        {"metadata made a link",
         [](const fs::path& items) {
             auto file = items / "1700000000003" / "metadata.json";
             fs::rename(file, items / "1700000000003" / "real.json");
             fs::create_symlink("real.json", file);
         }},
    };
    // Records count as checked at once; each change comes after the file
    // clock has moved on, so only the keys can tell it.
    set_listing_settle_margin(std::chrono::nanoseconds(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(transcriptions());
        forget_listings();
        make_library();
        auto before = listed();
        EXPECT_EQ(before, fresh());
        pass_file_clock(transcriptions());
        auto reads = listing_items_read();
        EXPECT_EQ(listed(), before);
        EXPECT_EQ(listing_items_read(), reads) << "a checked record was read again";
        c.change(transcriptions());
        auto after = listed();
        if (c.shows)
            EXPECT_NE(after, before) << "the change did not reach the listing";
        EXPECT_EQ(after, fresh());
    }
}

TEST_F(ListingCache, RecordsThatRestOnLinksOrTheTranscriptTimeAreRecheckedToo) {
    set_listing_settle_margin(std::chrono::nanoseconds(0));
    auto outside = root / "outside.mp3";
    write_text(outside, "");
    make_item("1700000000001", meta_named("Linked audio"));
    fs::create_symlink(outside, transcriptions() / "1700000000001" / "talk.mp3");
    // No date recorded: the transcript's time is the date.
    make_item("1700000000002", R"({"name":"Undated"})");
    listed();
    pass_file_clock(transcriptions());
    auto before = listed();
    ASSERT_EQ(before, fresh());
    // Neither change touches the item folder or its metadata.json.
    fs::remove(outside);
    auto transcript = transcriptions() / "1700000000002" / "transcript.txt";
    timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, transcript.c_str(), times, 0), 0);
    auto after = listed();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, fresh());
}

TEST_F(ListingCache, AJustWrittenItemIsReadAgainEvenWhenItsTimesDoNotMove) {
    // The default margin: everything here was written just now.
    make_item("1700000000001", meta_named("Before"));
    listed();
    // Only the change time's clock tick tells this apart, and it may be the
    // same tick.
    rewrite_in_place(transcriptions() / "1700000000001" / "metadata.json", meta_named("After!"));
    auto reads = listing_items_read();
    auto after = listed();
    EXPECT_EQ(listing_items_read(), reads + 1);
    EXPECT_NE(after.find("After!"), std::string::npos);
    EXPECT_EQ(after, fresh());
}

TEST_F(ListingCache, EachUserGetsOnlyTheirOwnLibrary) {
    set_listing_settle_margin(std::chrono::nanoseconds(0));
    make_item("1700000000001", meta_named("Mine"));
    auto mine = listed();
    std::string other = "offline-user";
    sign_in(other);
    ASSERT_TRUE(invoke("list_workspaces").ok());
    write_text(storage() / other / "personal" / "Transcriptions" / "1700000000005" / "metadata.json",
               meta_named("Theirs"));
    write_text(storage() / other / "personal" / "Transcriptions" / "1700000000005" / "transcript.txt", "x\n");
    auto theirs = list_transcriptions_text(other, std::nullopt);
    ASSERT_TRUE(theirs.ok()) << theirs.error();
    EXPECT_EQ(theirs->find("Mine"), std::string::npos);
    EXPECT_NE(theirs->find("Theirs"), std::string::npos);
    EXPECT_EQ(listed(), mine);
}

TEST_F(ListingCache, AWarmUpFillsTheRecordsOfTheActiveWorkspace) {
    set_listing_settle_margin(std::chrono::nanoseconds(0));
    make_library();
    pass_file_clock(transcriptions());
    auto reads = listing_items_read();
    warm_listing(user);
    // The warm-up gives way to a listing asked for meanwhile, so wait for
    // it to have read everything before listing.
    for (int i = 0; i < 5000 && listing_items_read() < reads + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(listing_items_read(), reads + 3);
    EXPECT_EQ(list_transcriptions_text(user, "personal").value_or(""), fresh());
    EXPECT_EQ(listing_items_read(), reads + 3);
}

// The first screen's answer is the full listing's head for every count:
// entries that are no items (a folder without transcript.txt, a file) are
// passed over at the top as well as further down.
TEST_F(ListingCache, TheNewestRecordsAreTheHeadOfTheFullListing) {
    make_library();
    make_item("1700000000009", meta_named("No transcript yet"), false);
    make_item("1700000000007", std::nullopt);
    make_item("1700000000004", meta_named("Fourth"));
    write_text(transcriptions() / "1700000000008", "a file, not an item");
    make_item("1600000000000", meta_named("Oldest"), false);
    auto full = nlohmann::json::parse(listed());
    ASSERT_EQ(full.size(), 5u);
    EXPECT_EQ(full[0]["id"], "1700000000007");
    for (const std::optional<std::string>& workspace : {std::optional<std::string>{}, std::optional<std::string>{"personal"}})
        for (size_t count = 0; count <= full.size() + 1; ++count) {
            auto newest = list_newest_transcriptions_text(user, workspace, count);
            ASSERT_TRUE(newest.ok()) << newest.error();
            auto head = nlohmann::json::array();
            for (size_t i = 0; i < std::min(count, full.size()); ++i)
                head.push_back(full[i]);
            EXPECT_EQ(nlohmann::json::parse(*newest), head) << count;
        }
    EXPECT_FALSE(list_newest_transcriptions_text(user, "nowhere", 5).ok());
}

}  // namespace
}  // namespace qv
