#pragma once
// Helpers for the program tests: private temporary folders and media
// fixtures made at setup with the real tools (ffmpeg, espeak-ng, sox).

#include <filesystem>
#include <string>
#include <vector>

namespace qv::testing {

// A private mkdtemp folder, removed with everything in it when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a program (searched on PATH) with its output discarded; answers its
// exit status, or -1 when it could not be run.
int run_tool(const std::vector<std::string>& argv);

// Same, and throws with the command line when it does not exit 0 (fixtures
// that cannot be made make the test fail loudly).
void make_fixture(const std::vector<std::string>& argv);

// Text of a file, empty when it cannot be read.
std::string slurp(const std::filesystem::path& file);

}  // namespace qv::testing
