#pragma once
// A private temporary folder (mkdtemp: a fresh name, mode 0700) removed with
// everything in it when the handle goes, so temporary files never sit under
// a name another user could predict or take first.

#include <filesystem>
#include <string_view>

#include "host/core/result.h"

namespace qv {

class TempFolder {
public:
    // <system temp folder>/<prefix>-XXXXXX; the error is the system's reason.
    static Result<TempFolder> create(std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace qv
