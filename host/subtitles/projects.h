#pragma once
// Subtitle projects after generation: listing them for the front end,
// finding one by id, renaming, deleting, and removing incomplete ones.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/result.h"
#include "host/shell/command.h"
#include "host/storage/item_store.h"

namespace qv {

struct SubtitleProject {
    std::string id;
    std::string name = "Unknown";
    std::string created;
    std::string video_path;
    std::string subtitle_path;
    std::string duration = "--:--";
    std::string model = "small";
    std::string language = "auto";
    std::optional<std::vector<TranslationEntry>> translations;
};

// {"id","name","created","video_path","subtitle_path","duration","model","language","translations"}.
Json subtitle_project_json(const SubtitleProject& project);

// An entry from a project folder's parsed metadata.
SubtitleProject subtitle_project_from_metadata(const nlohmann::json& metadata, const std::filesystem::path& folder);

// The finished projects of one Subtitles folder, in listing order; a
// missing or unreadable folder gives none, and so do folders without
// readable metadata or without subtitles.json.
std::vector<SubtitleProject> load_subtitle_projects(const std::filesystem::path& subtitles_dir);

// All workspaces (none given) or the one named, greatest id first.
Result<std::vector<SubtitleProject>> list_subtitle_projects(std::string_view user_id,
                                                            const std::optional<std::string>& workspace_id);

// <user folder>/<entry>/Subtitles/<id> holding metadata.json, first match
// in listing order; "Subtitle {} not found" otherwise, and for an id that
// is not an item id.
Result<std::filesystem::path> find_subtitle_project_dir(std::string_view user_id, std::string_view subtitle_id);

// The project's folder, else the older single-user place below backend_root.
std::optional<std::filesystem::path> locate_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                                            const std::filesystem::path& backend_root);

Result<bool> delete_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                     const std::filesystem::path& backend_root);
Status update_subtitle_metadata(std::string_view user_id, std::string_view subtitle_id, const nlohmann::json& updates,
                                const std::filesystem::path& backend_root);

// Removes folders holding metadata.json but no subtitles.json from the
// Subtitles folders one and two levels below storage_base and from the
// older single-user place; folders of running generations stay. Answers
// how many went.
uint64_t delete_incomplete_subtitle_projects(const std::filesystem::path& storage_base,
                                             const std::filesystem::path& backend_root);

void register_project_commands(CommandTable& table);

}  // namespace qv
