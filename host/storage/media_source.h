#pragma once
// Which media files a job may copy into a new item of the library.

#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/storage/item_store.h"

namespace qv {

// The path a transcription or subtitle job may take its media from: a file
// the user picked in our open dialog this session (as picked), or a regular
// file inside the signed-in user's own storage tree (resolved; link imports
// put their audio there). Anything else is refused before anything is made
// or copied: "File not allowed: {file name}. Choose it in the file dialog."
Result<std::string> checked_media_source(SessionGrants& grants, UserContext& user, std::string_view path);

// The link import whose downloaded audio is the file at path (as
// checked_media_source answers it): <workspace>/Transcriptions/<id>/<file>
// of the user, its metadata naming the link ("source", "url", its own id)
// and no transcription yet. Its transcription takes this folder over
// instead of making a second one with a second copy.
std::optional<ItemFolder> downloaded_media_item(std::string_view user_id, std::string_view path);

}  // namespace qv
