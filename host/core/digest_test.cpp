/*
 * Checks the digests against known SHA values, then the background digest against the direct one,
 * then reading from a file offset. The direct digest is pinned to fixed values first, so the
 * larger test can use it as its reference.
 */
#include "host/core/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StreamDigest, KnownDigestsInAnyPieces) {
    struct Case {
        DigestKind kind;
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const auto& c : cases) {
        StreamDigest whole(c.kind);
        whole.update(c.input);
        EXPECT_EQ(whole.finish_hex(), c.hex);
        // Fed byte by byte after a reset, the same digest.
        StreamDigest pieces(c.kind);
        // If reset() left any of this behind, the comparison below would fail.
        pieces.update("junk fed before the reset");
        pieces.reset();
        for (char ch : c.input)
            pieces.update(&ch, 1);
        EXPECT_EQ(pieces.finish_hex(), c.hex);
    }
}

TEST(BackgroundDigest, MatchesTheDirectDigestOverManySlabsInOddPieces) {
    // 19 MiB and 77 bytes fill four slabs of 4 MiB and part of a fifth, so a slab has to be reused
    // and drain() has to queue a part-filled one.
    std::string data(19 * 1024 * 1024 + 77, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    StreamDigest sha1(DigestKind::Sha1), sha256(DigestKind::Sha256);
    sha1.update(data);
    sha256.update(data);
    std::vector<std::string> expected = {sha1.finish_hex(), sha256.finish_hex()};

    BackgroundDigest background({DigestKind::Sha1, DigestKind::Sha256});
    background.update("bytes from a start that was abandoned", 37);
    background.reset();
    // Pieces run 1, 4, 13, 40 and so on, never zero and never above 1000003, so they fall across
    // slab borders; min() cuts the last one to what is left.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 1000003 + 1)
        background.update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(background.finish_hex(), expected);
    // Finished means reset: the next digest starts empty.
    EXPECT_EQ(background.finish_hex()[1], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StreamDigest, FilesAreReadFromTheGivenOffset) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-digest-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the writable string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path dir = pattern;
    auto path = dir / "data";
    std::ofstream(path) << "xxabc";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    StreamDigest digest(DigestKind::Sha256);
    // From offset 2 in pieces of 2, the reads give "ab", then "c", then the end, so the "xx" is
    // not hashed.
    ASSERT_TRUE(digest_fd(fd, digest, 2, 2).ok());
    EXPECT_EQ(digest.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ::close(fd);
    EXPECT_FALSE(digest_fd(-1, digest).ok());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
