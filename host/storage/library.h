#pragma once
// The transcription library: listing a user's transcriptions, finding,
// retitling, tagging and deleting one, and the file commands of the
// transcript view and the exports.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/storage/item_store.h"

namespace qv {

struct TranscriptionInfo {
    std::string id;
    std::string name;
    std::string created;
    std::string transcript_path;
    std::optional<std::string> audio_path;
    std::string duration = "--:--";
    std::string model = "unknown";
    std::string mode = "Standard";
    bool edited = false;
    std::vector<std::string> tags;
    std::vector<TranslationEntry> translations;
};

Json transcription_info_json(const TranscriptionInfo& info);
// The same, taking the texts over instead of copying them.
Json transcription_info_json(TranscriptionInfo&& info);

// The list as the command answers it.
Json transcriptions_json(std::vector<TranscriptionInfo>&& list);
// The same list as compact JSON text, each record written on its own
// thread: ten thousand records stay well within the list's time budget.
Result<std::string> transcriptions_json_text(std::vector<TranscriptionInfo>&& list);

// The listing as list_transcriptions finds it, as that compact JSON text,
// answered from records kept from earlier listings of the same user. Each
// kept record is checked against its item folder's and metadata.json's file
// times on every call and read again on any difference; records whose times
// were too recent to tell a later change apart are read again too.
Result<std::string> list_transcriptions_text(std::string_view user_id, const std::optional<std::string>& workspace_id);

// The first count records of that listing (its newest items), found from
// the entry names and reading only the items it answers: what a first
// screen shows, whatever the size of the library.
Result<std::string> list_newest_transcriptions_text(std::string_view user_id,
                                                    const std::optional<std::string>& workspace_id, size_t count);

// Drops every kept record (another user, a moved storage folder).
void forget_listings();

// How old an item's file times must be before its record is kept as
// checked; tests shorten it (a negative margin restores the default).
void set_listing_settle_margin(std::chrono::nanoseconds margin);
// Item folders read in full by the kept listing since start.
size_t listing_items_read();

// Lists the user's active workspace into the kept records on a
// low-priority thread, so the first listing after sign-in is answered from
// them; a listing asked for meanwhile takes over at once.
void warm_listing(std::string user_id);

// "Standard", "Precision" or "Rapid" for a model name.
std::string mode_for_model(std::string_view model);

// True when the item folder open as item_dir is one the list shows: it
// holds transcript.txt.
bool holds_transcript(int item_dir);

// The entries of one Transcriptions folder that hold transcript.txt, in
// directory order; a missing or unreadable folder gives none, and so does a
// link on the way below the storage folder. Folders whose names are not
// UTF-8 are no items and are passed over.
std::vector<TranscriptionInfo> scan_transcriptions_dir(const std::filesystem::path& folder);
// The same for the folder open as dir_fd (folder names it in the answers).
std::vector<TranscriptionInfo> scan_transcriptions_at(int dir_fd, const std::filesystem::path& folder);

// All workspaces of the user (no workspace id) or the one named, newest id
// first.
Result<std::vector<TranscriptionInfo>> list_transcriptions(std::string_view user_id,
                                                           const std::optional<std::string>& workspace_id);

// The folder of a transcription: <entry>/Transcriptions/<id>, then
// <entry>/<id> for each folder of the user folder, then <user folder>/<id>;
// it must hold metadata.json and be reached from the user folder without
// any link. Otherwise "Transcription {} not found". Updating and deleting
// act on the handles of that walk, never on the path again.
Result<std::filesystem::path> find_transcription_dir(std::string_view user_id, std::string_view transcription_id);

Status update_transcript_metadata(std::string_view user_id, std::string_view transcription_id,
                                  const nlohmann::json& updates);
Status delete_transcription(std::string_view user_id, std::string_view transcription_id);

// The real path of file_path when it is a regular file inside the user
// folder, checked as the file commands check it. Errors: prefix + "path not
// allowed", or prefix + the system's reason.
Result<std::filesystem::path> user_file_path(std::string_view user_id, std::string_view file_path,
                                             std::string_view prefix);

// Only a regular file inside the user folder (after resolving links), at
// most 64 MiB.
Result<std::string> read_transcript_file(std::string_view user_id, std::string_view file_path);
// Only transcript.txt or a translation transcript_<code>.txt in an item
// folder of a workspace's Transcriptions folder (a regular file or none
// yet), written private to the user.
Status write_transcript_file(std::string_view user_id, std::string_view file_path, std::string_view content);

// Only a path the host's own save dialog handed out this session.
Status save_binary_file(SessionGrants& grants, std::string_view file_path, std::string_view bytes);

}  // namespace qv
