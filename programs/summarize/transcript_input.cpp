/*
 * Turns the bytes of a transcript file into cleaned lines of speech. transcript_lines runs
 * clean_text over the whole file first, then trims each line, drops blank and header lines and
 * lets read_line split off the speaker and the time mark. It remembers the last speaker, so that
 * consecutive turns of one speaker are joined. clean_text leaves line breaks alone, since the
 * split depends on them.
 */
#include "programs/summarize/transcript_input.h"

#include <array>
#include <cctype>

#include "host/core/utf8.h"

namespace qv::summarize {
namespace {

constexpr std::array header_prefixes = {"Audio File:", "Language:", "Duration:", "Segments:", "Speaker Detection:"};

bool is_header(std::string_view line) {
    if (line.starts_with("==="))
        return true;
    for (std::string_view prefix : header_prefixes)
        if (line.starts_with(prefix))
            return true;
    return false;
}

bool digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size())
        return false;
    for (size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// "[HH:MM:SS]" or "(H:MM:SS)" at pos: its length, or 0.
size_t time_mark(std::string_view line, size_t pos) {
    if (pos >= line.size() || (line[pos] != '[' && line[pos] != '('))
        return 0;
    char close = line[pos] == '[' ? ']' : ')';
    // Two digits are tried before one. "[00:01:02]" gives hours 2 and a length of 10, "(0:00:09)"
    // gives hours 1 and a length of 9.
    size_t hours = digits(line, pos + 1, 2) ? 2 : digits(line, pos + 1, 1) ? 1 : 0;
    size_t at = pos + 1 + hours;
    if (!hours || at + 7 > line.size() || line[at] != ':' || !digits(line, at + 1, 2) || line[at + 3] != ':' ||
        !digits(line, at + 4, 2) || line[at + 6] != close)
        return 0;
    return at + 7 - pos;
}

struct Turn {
    std::string speaker;
    std::string text;
};

// "Speaker [00:01:02]: text" -> {Speaker, text}; a line without a time mark
// is all text.
Turn read_line(std::string_view line) {
    for (size_t pos = line.find_first_of("[("); pos != std::string_view::npos; pos = line.find_first_of("[(", pos + 1)) {
        size_t mark = time_mark(line, pos);
        if (!mark)
            continue;
        std::string_view after = trim(line.substr(pos + mark));
        // A time mark counts only with a colon after it, so a time quoted within the speech is
        // passed over and the search goes on at the next bracket.
        if (after.empty() || after.front() != ':')
            continue;
        return {std::string(trim(line.substr(0, pos))), std::string(trim(after.substr(1)))};
    }
    return {"", std::string(line)};
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string clean_text(std::string_view text) {
    std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so replacing single bytes
    // here cannot break one. A carriage return or a tab becomes a space too.
    for (char& c : valid)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
            c = ' ';
    return valid;
}

std::vector<std::string> transcript_lines(std::string_view file_text) {
    std::string text = clean_text(file_text);
    std::vector<std::string> out;
    std::string speaker;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || is_header(line))
            continue;
        Turn turn = read_line(line);
        if (turn.text.empty())
            continue;
        // Consecutive lines of one speaker read as one turn.
        if (!out.empty() && !turn.speaker.empty() && turn.speaker == speaker) {
            out.back() += " " + turn.text;
            continue;
        }
        // A line without a speaker clears the name, so the same speaker after it starts a new line
        // instead of being joined to it.
        speaker = turn.speaker;
        out.push_back(turn.speaker.empty() ? turn.text : turn.speaker + ": " + turn.text);
    }
    return out;
}

}  // namespace qv::summarize
