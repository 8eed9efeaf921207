#pragma once
// Which media files a job may copy into a new item of the library.

#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/shell/app_state.h"

namespace qv {

// The path a transcription or subtitle job may take its media from: a file
// the user picked in our open dialog this session (as picked), or a regular
// file inside the signed-in user's own storage tree (resolved; link imports
// put their audio there). Anything else is refused before anything is made
// or copied: "File not allowed: {path}. Choose it in the file dialog."
Result<std::string> checked_media_source(SessionGrants& grants, UserContext& user, std::string_view path);

}  // namespace qv
