/*
 * Connects the storage commands, called by name with JSON arguments, to the functions that do the
 * work on disk. A handler typically decodes its arguments, asks for the signed-in user, calls one
 * storage function and turns the outcome into JSON; TRY leaves at the first failure and passes the
 * error on. Arguments are decoded before the user is looked up, so a malformed call reports its
 * argument even when nobody is signed in. Handlers keep nothing between calls: user and grants
 * come from the state in the call. register_storage_commands puts them all into the table.
 */
#include "host/storage/commands.h"

#include "host/shell/active_user.h"
#include "host/storage/library.h"
#include "host/storage/storage_move.h"
#include "host/storage/storage_paths.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace {

// Bytes given as a list of numbers 0-255.
Result<std::string> decode_bytes(const Json& value) {
    // Text is refused as well, so content has to arrive as a list of numbers; an empty list is
    // valid and gives an empty string.
    if (!value.is_array())
        return Error{"invalid type: expected a sequence"};
    std::string out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // Decoded as a wider type first, so that 256 gets the range message below and not a
        // general decoding error. One bad element fails the whole list, and nothing decoded so far
        // is returned.
        auto byte = decode_json_value<uint32_t>(element);
        if (!byte.ok())
            return Error{byte.error()};
        if (*byte > 255)
            return Error{"invalid value: integer `" + std::to_string(*byte) + "`, expected u8"};
        // The cast keeps the bits: 200 is stored as the byte 0xC8 even where char is signed. The
        // string is a byte buffer here and need not be valid UTF-8.
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

Result<Json> list_workspaces_command(CommandCall& call) {
    auto user = TRY(require_active_user(call.state.user));
    Json out = Json::array();
    for (const auto& workspace : TRY(list_workspaces(user)))
        out.push_back(workspace_json(workspace));
    return out;
}

Result<Json> create_workspace_command(CommandCall& call) {
    auto name = TRY(call.args.required<std::string>("name"));
    auto color = TRY(call.args.required<std::string>("color"));
    auto user = TRY(require_active_user(call.state.user));
    return workspace_json(TRY(create_workspace(user, name, color)));
}

Result<Json> delete_workspace_command(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("workspaceId"));
    auto user = TRY(require_active_user(call.state.user));
    TRY(delete_workspace(user, id));
    // Answers true, where the other commands here without a result of their own answer null. A
    // caller that checks the value depends on the difference.
    return true;
}

Result<Json> rename_workspace_command(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("workspaceId"));
    auto name = TRY(call.args.required<std::string>("newName"));
    auto user = TRY(require_active_user(call.state.user));
    return workspace_json(TRY(rename_workspace(user, id, name)));
}

Result<Json> get_active_workspace_command(CommandCall& call) {
    auto user = TRY(require_active_user(call.state.user));
    return Json(TRY(get_active_workspace(user)));
}

Result<Json> set_active_workspace_command(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("workspaceId"));
    auto user = TRY(require_active_user(call.state.user));
    TRY(set_active_workspace(user, id));
    return Json(nullptr);
}

// Needs no signed-in user, because it reports the base folder shared by all users and not the
// folder of one.
Result<Json> get_transcripts_path_command(CommandCall&) { return Json(path_text(resolve_storage_base())); }

// The listing is handed over as finished text in encoded_answer, so the null returned here does
// not mean an empty list. Setting the text happens only after both arguments, the user and the
// listing itself have succeeded.
Result<Json> list_transcriptions_command(CommandCall& call) {
    auto workspace = TRY(call.args.optional<std::string>("workspaceId"));
    auto newest = TRY(call.args.optional<uint32_t>("newest"));
    auto user = TRY(require_active_user(call.state.user));
    // Tests whether "newest" was given, not its value, so a count of 0 still takes the branch for
    // the newest entries. A missing workspaceId is passed on as absent and left for the listing
    // function to settle.
    call.encoded_answer = TRY(newest ? list_newest_transcriptions_text(user, workspace, *newest)
                                     : list_transcriptions_text(user, workspace));
    return Json(nullptr);
}

Result<Json> update_transcript_metadata_command(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("transcriptId"));
    auto updates = TRY(call.args.required<Json>("updates"));
    auto user = TRY(require_active_user(call.state.user));
    // The storage function takes a plain nlohmann::json, so the updates are converted here. Which
    // fields may be changed is not decided in this handler.
    TRY(update_transcript_metadata(user, id, nlohmann::json(updates)));
    return Json(nullptr);
}

Result<Json> delete_transcription_command(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("transcriptionId"));
    auto user = TRY(require_active_user(call.state.user));
    TRY(delete_transcription(user, id));
    return Json(nullptr);
}

// The path comes whole from the caller, so the user is passed along with it: the storage function
// needs to know whose folder the path must lie in. Writing below works the same way.
Result<Json> read_transcript_file_command(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("filePath"));
    auto user = TRY(require_active_user(call.state.user));
    return Json(TRY(read_transcript_file(user, path)));
}

Result<Json> write_transcript_file_command(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("filePath"));
    auto content = TRY(call.args.required<std::string>("content"));
    auto user = TRY(require_active_user(call.state.user));
    TRY(write_transcript_file(user, path, content));
    return Json(nullptr);
}

// Takes no user, because the file may lie anywhere the user chose to save it. What decides is the
// session's grants, so even a transcript path inside the user's own folder is refused unless it
// was granted.
Result<Json> save_binary_file_command(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("filePath"));
    auto bytes = TRY(call.args.required_with<std::string>("content", decode_bytes));
    TRY(save_binary_file(call.state.grants, path, bytes));
    return Json(nullptr);
}

// Refusals and results share one shape: a path that is not allowed gives a successful answer whose
// first field is false, not an Error. Only an argument that cannot be decoded fails the command
// itself.
Result<Json> change_storage_location_command(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("newPath"));
    // Only a folder the user picked in our dialog this session (or the
    // storage folder itself) can receive the whole library.
    auto picked = call.state.grants.opened_files.with([&](auto& paths) { return paths.contains(path); });
    // If the set of picked folders cannot be read, that counts as not picked. Both comparisons
    // work on the path as written and do not look at the disk, so another spelling of the same
    // folder does not match.
    if ((!picked.ok() || !*picked) && std::filesystem::path(path) != resolve_storage_base())
        return storage_change_result_json(
            {false, std::nullopt, std::nullopt, "Path not allowed: choose the folder in the folder picker"});
    // Kept as a value and not unwrapped, so that the listings below are dropped whatever the
    // outcome was.
    auto changed = change_storage_location(path);
    // The kept records name the old folder.
    forget_listings();
    return storage_change_result_json(std::move(changed));
}

}  // namespace

// Handlers are added under the exact names callers use, so renaming one here breaks its callers.
// The lambdas hold their own copy of backend_root and stay valid after this function returns.
void register_storage_commands(CommandTable& table, BackendRootFn backend_root) {
    // Calling an empty std::function throws, so an unset backend_root is turned into an empty path
    // here. The root is worked out on each call, not once at registration.
    auto root = [backend_root] { return backend_root ? backend_root() : std::filesystem::path(); };
    table.add("list_workspaces", list_workspaces_command);
    table.add("create_workspace", create_workspace_command);
    table.add("delete_workspace", delete_workspace_command);
    table.add("rename_workspace", rename_workspace_command);
    table.add("get_active_workspace", get_active_workspace_command);
    table.add("set_active_workspace", set_active_workspace_command);
    table.add("get_transcripts_path", get_transcripts_path_command);
    table.add("list_transcriptions", list_transcriptions_command);
    table.add("update_transcript_metadata", update_transcript_metadata_command);
    table.add("delete_transcription", delete_transcription_command);
    table.add("read_transcript_file", read_transcript_file_command);
    table.add("write_transcript_file", write_transcript_file_command);
    table.add("save_binary_file", save_binary_file_command);
    table.add("change_storage_location", change_storage_location_command);
    // The root is asked for only after the arguments and the user are settled. Without
    // "allWorkspaces" the flag is false and the call concerns the one workspace.
    table.add("delete_all_workspace_data", [root](CommandCall& call) -> Result<Json> {
        auto id = TRY(call.args.required<std::string>("workspaceId"));
        // Set by the wipes of every workspace.
        auto every = TRY(call.args.optional<bool>("allWorkspaces")).value_or(false);
        auto user = TRY(require_active_user(call.state.user));
        return workspace_data_delete_result_json(TRY(delete_all_workspace_data(user, id, root(), every)));
    });
    table.add("check_legacy_data",
              [root](CommandCall&) -> Result<Json> { return legacy_data_status_json(check_legacy_data(root())); });
    // Needs a user, since the old data is moved into that user's library. The check above and the
    // archive below work on the back end's folder alone and do without one.
    table.add("migrate_legacy_data", [root](CommandCall& call) -> Result<Json> {
        auto user = TRY(require_active_user(call.state.user));
        return migration_result_json(TRY(migrate_legacy_data(user, root())));
    });
    table.add("archive_legacy_data",
              [root](CommandCall&) -> Result<Json> { return migration_result_json(archive_legacy_data(root())); });
}

}  // namespace qv
