/*
 * Checks the name rules, the text-only containment rule and the one that follows links, the last
 * against a small directory tree built and removed under the system's temporary directory.
 */
#include "host/core/path_component.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qv {

namespace fs = std::filesystem;

TEST(PathComponent, SafeComponents) {
    struct Case {
        std::string id;
        bool safe;
    };
    // The NUL case passes its length of 3, since a plain literal would stop at the NUL and become
    // the valid name "a".
    const Case cases[] = {
        {"abc", true},     {"1734264000123", true}, {"Été-2024", true}, {"", false},   {".", false},
        {"..", false},     {"a/b", false},          {"a\\b", false},    {"c:", false}, {"/abs", false},
        {std::string("a\0b", 3), false},            {"...", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_component(c.id), c.safe) << c.id;
    EXPECT_EQ(check_component("..", "workspace id").error(), "Invalid workspace id: ..");
}

TEST(PathComponent, ItemIdsAreDigits) {
    EXPECT_TRUE(is_item_id("1734264000123"));
    // The last entry has 21 digits, one over the limit of 20.
    for (auto bad : {"", "12a", "-1", "1.5", " 1", "123456789012345678901"})
        EXPECT_FALSE(is_item_id(bad)) << bad;
}

TEST(PathComponent, LexicalContainment) {
    EXPECT_TRUE(is_strictly_under("/data/u", "/data/u/x"));
    EXPECT_TRUE(is_strictly_under("/data/u/", "/data/u/x/y"));
    EXPECT_FALSE(is_strictly_under("/data/u", "/data/u"));
    EXPECT_FALSE(is_strictly_under("/data/u", "/data/u/../v"));
    // A plain text prefix test would accept this one, as "/data/user" starts with "/data/u".
    EXPECT_FALSE(is_strictly_under("/data/u", "/data/user"));
    EXPECT_FALSE(is_strictly_under("/data/u", "/etc"));
}

TEST(PathComponent, SymlinkOutOfTheTreeDoesNotResolveUnder) {
    auto root = fs::temp_directory_path() / ("qv-path-" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(root);
    fs::create_directories(root / "tree");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret") << "x";
    fs::create_symlink(root / "outside", root / "tree" / "link");
    EXPECT_TRUE(resolves_under(root / "tree", root / "tree" / "new-file"));
    // The link leads to root/outside/secret, although the written path starts inside root/tree.
    EXPECT_FALSE(resolves_under(root / "tree", root / "tree" / "link" / "secret"));
    EXPECT_FALSE(resolves_under(root / "tree", root / "tree" / ".." / "outside"));
    fs::remove_all(root);
}

}  // namespace qv
