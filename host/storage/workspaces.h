#pragma once
// A user's workspaces and the active one, kept in workspaces.json in the
// user folder. Every change is a load-change-save under the file's lock,
// held against other threads and other processes alike.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct Workspace {
    std::string id;
    std::string name;
    std::string color;
    std::string created_at;
    bool is_default = false;
    bool operator==(const Workspace&) const = default;
};

struct WorkspacesConfig {
    std::vector<Workspace> workspaces;
    std::string active_workspace_id;
    bool operator==(const WorkspacesConfig&) const = default;
};

inline constexpr std::string_view default_workspace_id = "personal";

Workspace default_workspace();

// Records in their file key order.
Json workspace_json(const Workspace& workspace);
Json workspaces_config_json(const WorkspacesConfig& config);

// Strict reading: unknown keys ignored, a missing or mistyped required key
// fails the whole text.
Result<WorkspacesConfig> parse_workspaces_config(std::string_view text);

// Reads the file, creating it (with the default workspace) on first use and
// repairing an empty list or a dangling active id; recreates the item-kind
// folders of every workspace.
Result<WorkspacesConfig> load_workspaces_config(std::string_view user_id);
Status save_workspaces_config(std::string_view user_id, const WorkspacesConfig& config);

// The active workspace of the user, or "personal" when the file cannot be
// loaded: where item-creating jobs file new items.
std::string active_workspace_or_personal(std::string_view user_id);

// Lower-cased (full Unicode), every character that is not a letter or digit
// replaced by "_".
std::string workspace_id_from_name(std::string_view name);

// "#RRGGBB" with hexadecimal digits of either case.
bool is_workspace_color(std::string_view color);

// The workspace commands over the active user's file.
Result<std::vector<Workspace>> list_workspaces(std::string_view user_id);
Result<Workspace> create_workspace(std::string_view user_id, std::string_view name, std::string_view color);
Status delete_workspace(std::string_view user_id, std::string_view workspace_id);
Result<Workspace> rename_workspace(std::string_view user_id, std::string_view workspace_id, std::string_view new_name);
Result<std::string> get_active_workspace(std::string_view user_id);
Status set_active_workspace(std::string_view user_id, std::string_view workspace_id);

}  // namespace qv
