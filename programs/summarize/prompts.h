#pragma once
// What the model is asked. The instructions are ours and framed by the
// model's chat template; the transcript or notes go in at body_marker as
// plain content.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/summarize/engine.h"

namespace qv::summarize {

// A character the cleaned content never holds, so the marker is found once.
inline constexpr std::string_view body_marker = "\x1e" "CONTENT" "\x1e";

// "German" for "de"; a code of another form than letters and "-" gives none.
std::optional<std::string> language_name(std::string_view code);

// Notes on one part of a long transcript.
std::vector<ChatMessage> notes_messages(const std::optional<std::string>& language);
// Shorter notes from the notes of several parts.
std::vector<ChatMessage> merge_messages(const std::optional<std::string>& language);
// The summary itself, from the transcript or from the notes of its parts.
std::vector<ChatMessage> summary_messages(bool from_notes, bool detailed, const std::optional<std::string>& language);

}  // namespace qv::summarize
