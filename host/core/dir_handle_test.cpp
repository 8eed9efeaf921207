/*
 * Runs the folder operations on a real temporary tree that has links leading out of it, and checks
 * that what lies outside is neither reached nor changed. Each test runs twice, once with openat2
 * allowed and once with the step-by-step walk, so both ways must give the same results and the
 * same error texts. SetUp() builds a new tree for every run and TearDown() removes it.
 */
#include "host/core/dir_handle.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The parameter is handed to set_openat2_enabled(): true allows openat2, false forces the walk.
class DirHandle : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-dirs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        set_openat2_enabled(GetParam());
        // tree/a/b/file, and links out of it at every level.
        fs::create_directories(root / "tree" / "a" / "b");
        std::ofstream(root / "tree" / "a" / "b" / "file") << "inside";
        fs::create_directories(root / "outside" / "b");
        std::ofstream(root / "outside" / "b" / "file") << "outside";
        std::ofstream(root / "outside" / "keep") << "keep";
        // An absolute link, a relative one and one to a file, so that a folder link and a final
        // link are both covered.
        fs::create_symlink(root / "outside", root / "tree" / "out");
        fs::create_symlink("../../outside", root / "tree" / "a" / "rel");
        fs::create_symlink(root / "outside" / "keep", root / "tree" / "a" / "b" / "filelink");
        tree = std::move(open_dir(root / "tree")).value();
    }
    void TearDown() override {
        // The switch is process-wide, so it is put back for tests that run later.
        set_openat2_enabled(true);
        fs::remove_all(root);
    }
    bool outside_intact() {
        return fs::exists(root / "outside" / "keep") && fs::exists(root / "outside" / "b" / "file");
    }
    fs::path root;
    UniqueFd tree;
};

TEST_P(DirHandle, OpensBeneathWithoutEverFollowingALink) {
    EXPECT_TRUE(open_beneath(tree.get(), "a/b").ok());
    EXPECT_TRUE(open_beneath(tree.get(), "a/b/file", O_RDONLY).ok());
    EXPECT_TRUE(open_beneath(tree.get(), "").ok()) << "the folder itself";
    // The first five meet a link, on the way or at the end. The last three are refused by their
    // text alone, even "../tree/a" and "a/../a", which would lead back into the tree.
    for (const char* refused : {"out", "out/b", "a/rel", "a/rel/b/file", "a/b/filelink", "../tree/a", "/etc", "a/../a"}) {
        // The file link is opened without O_DIRECTORY; otherwise it would be refused for not being
        // a folder, and the link check would go untested.
        auto opened = open_beneath(tree.get(), refused, refused == std::string("a/b/filelink") ? O_RDONLY : O_RDONLY | O_DIRECTORY);
        EXPECT_FALSE(opened.ok()) << refused;
    }
    // The walk gets ENOTDIR for a link in the middle and has to turn it into this text to match
    // openat2.
    EXPECT_EQ(open_beneath(tree.get(), "out/b").error(), "Too many levels of symbolic links");
    EXPECT_EQ(open_beneath(tree.get(), "a/missing").error(), "No such file or directory");
}

TEST_P(DirHandle, MakesFoldersPrivateAndNeverThroughALink) {
    auto made = make_dirs_beneath(tree.get(), "new/deeper");
    ASSERT_TRUE(made.ok()) << made.error();
    struct stat info {};
    ASSERT_EQ(::stat((root / "tree" / "new" / "deeper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(make_dirs_beneath(tree.get(), "a/b").ok()) << "existing folders are no error";
    // mkdirat finds "out" existing and goes on, so it is the open without following that has to
    // stop this before "made" is created.
    EXPECT_FALSE(make_dirs_beneath(tree.get(), "out/made").ok());
    EXPECT_FALSE(make_dirs_beneath(tree.get(), "a/rel/made").ok());
    EXPECT_FALSE(fs::exists(root / "outside" / "made"));
}

TEST_P(DirHandle, RemovesTreesAndLinksAsLinks) {
    // A folder holding links out: the links go, what they point at stays.
    fs::create_directories(root / "tree" / "item" / "sub");
    std::ofstream(root / "tree" / "item" / "sub" / "f") << "x";
    fs::create_symlink(root / "outside", root / "tree" / "item" / "link");
    fs::create_symlink(root / "outside", root / "tree" / "item" / "sub" / "link");
    ASSERT_TRUE(remove_tree_at(tree.get(), "item").ok());
    // symlink_status looks at the entry itself, so a link left behind would count as existing
    // whatever it points at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree" / "item")));
    ASSERT_TRUE(remove_tree_at(tree.get(), "out").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree" / "out")));
    EXPECT_TRUE(remove_tree_at(tree.get(), "missing").ok());
    // None of these is a single entry name, so they are refused before anything is removed.
    for (const char* name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(remove_tree_at(tree.get(), name).ok()) << name;
    EXPECT_TRUE(outside_intact());
    EXPECT_TRUE(fs::exists(root / "tree" / "a" / "b" / "file"));
}

TEST_P(DirHandle, ListsWithoutFollowing) {
    // The opened folder lives only to the end of this statement, which is enough because the
    // entries hold copies of the names.
    auto entries = list_dir(open_beneath(tree.get(), "a")->get());
    ASSERT_TRUE(entries.ok());
    std::map<std::string, EntryType> types;
    for (const auto& entry : *entries)
        types[entry.name] = entry.type;
    // Compared as a map, since the listing order is up to the file system. The link shows as a
    // link although it leads to a folder.
    EXPECT_EQ(types, (std::map<std::string, EntryType>{{"b", EntryType::Directory}, {"rel", EntryType::Link}}));
    EXPECT_EQ(entry_type_at(tree.get(), "out"), EntryType::Link);
    EXPECT_EQ(entry_type_at(tree.get(), "nothing"), EntryType::Missing);
}

// The names given here mark in the test output which of the two ways failed.
INSTANTIATE_TEST_SUITE_P(Walks, DirHandle, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "StepByStep"; });

}  // namespace
}  // namespace qv
