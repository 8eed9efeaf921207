/*
 * Turns a model id into the path of its installed file. The id is matched exactly against a fixed
 * table, and the table's own strings are joined onto the folder that models_dir picks from the
 * environment.
 */
#include "programs/main/models.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace qv::speech {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> catalogue{{
    {"base", "ggml-base.bin"},
    {"small", "ggml-small.bin"},
    {"fast2", "ggml-large-v3-turbo.bin"},
}};

std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so an empty MODELS_DIR falls through to
    // APP_DATA_DIR.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

std::filesystem::path models_dir() {
    if (auto p = env_path("MODELS_DIR"); !p.empty()) return p;
    if (auto p = env_path("APP_DATA_DIR"); !p.empty()) return p / "models";
    if (auto p = env_path("XDG_DATA_HOME"); !p.empty()) return p / "Brevin" / "models";
    if (auto p = env_path("HOME"); !p.empty()) return p / ".local" / "share" / "Brevin" / "models";
    return std::filesystem::path(".brevin") / "models";
}

Result<std::filesystem::path> resolve_model_file(std::string_view id) {
    // Only catalogue ids ever become path components.
    for (const auto& [known, file] : catalogue) {
        if (known != id) continue;
        auto path = models_dir() / known / file;
        std::error_code ec;
        // With ec the check returns false instead of throwing, so a folder that cannot be read
        // also ends as "not installed".
        if (!std::filesystem::is_regular_file(path, ec))
            return error("Model '" + std::string(id) + "' is not installed (expected " + path.string() +
                         "). Download it in the model settings first.");
        return path;
    }
    return error("Unknown model: " + std::string(id));
}

}  // namespace qv::speech
