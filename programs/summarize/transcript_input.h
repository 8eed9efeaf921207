#pragma once
// What of a transcript file the model reads: the spoken text, one line per
// speaker turn ("Alice: ..."), without the header block and the timestamps,
// which cost context and say nothing about the content.

#include <string>
#include <string_view>
#include <vector>

namespace qv::summarize {

// Invalid UTF-8 becomes U+FFFD and control characters spaces, so the
// lines are plain text whatever the file held.
std::vector<std::string> transcript_lines(std::string_view file_text);

// The same cleaning for any text that goes into a prompt or the output.
std::string clean_text(std::string_view text);

// text without white space at either end.
std::string_view trim(std::string_view text);

}  // namespace qv::summarize
