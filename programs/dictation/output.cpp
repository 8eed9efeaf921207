/*
 * Writes the marker lines, all through line(), which flattens the text, adds the newline and
 * flushes. The mutex keeps lines from different threads whole.
 */
#include "programs/dictation/output.h"

#include <string>

#include "programs/common/markers.h"

namespace qv::dictation {

void Output::line(std::FILE* stream, std::string_view prefix, std::string_view rest) {
    const std::string text = std::string(prefix) + programs::one_line(rest) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Output::ready() { line(out_, "READY", ""); }

void Output::status(std::string_view status, std::string_view message) {
    // line() writes its prefix unchanged, so a status that becomes part of the prefix has to be
    // flattened here.
    line(out_, "STATUS:" + programs::one_line(status) + ":", message);
}

void Output::text(int number, std::string_view text) { line(out_, "TEXT:" + std::to_string(number) + ":", text); }

void Output::line_break() { line(out_, "LINE_BREAK", ""); }

void Output::result(std::string_view text) { line(out_, "RESULT:", text); }

void Output::error(std::string_view message) { line(err_, "ERROR:", message); }

}  // namespace qv::dictation
