/*
 * Translates a batch of text pieces with a single run of the apertium program. Each piece is
 * escaped for apertium's stream format and ended with a NUL, and all are sent to the child process
 * as one input. The output is cut at its NULs, which must match the pieces one for one, since
 * results are paired with sources by position. Each result is then unescaped, trimmed and cleared
 * of marks its source didn't contain.
 */
#include "programs/translate/apertium.h"

#include <algorithm>

#include "programs/common/child.h"

namespace qv::translation {

namespace {

constexpr std::string_view escaped_characters = "\\[]^$/@<>{}";
constexpr std::string_view unknown_marks = "*#@";
// Closes each piece like apertium's own text reader does, so a final full
// stop is kept rather than taken for the end of the input.
constexpr std::string_view piece_end = "[]";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Trims before measuring, so trailing blank lines don't use up the limit. The limit counts bytes
// from the end, and the cut may fall inside a line.
std::string last_lines(std::string_view text, size_t max_bytes) {
    text = trim(text);
    if (text.size() > max_bytes)
        text = text.substr(text.size() - max_bytes);
    return std::string(text);
}

}  // namespace

std::string stream_escape(std::string_view piece) {
    std::string out;
    out.reserve(piece.size() + piece.size() / 8 + piece_end.size());
    for (size_t i = 0; i < piece.size(); ++i) {
        char c = piece[i];
        auto byte = static_cast<unsigned char>(c);
        // Has to come before the control character test, which would turn these into plain spaces.
        // The run starts at the line break or tab, so spaces ahead of it stay ordinary text, while
        // those after it go into the block.
        if (c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') {
            // A run of white space that breaks lines stays one format block.
            size_t end = i;
            while (end < piece.size() && is_ascii_space(piece[end]))
                ++end;
            out += '[';
            out += piece.substr(i, end - i);
            out += ']';
            // The loop's own increment then lands on the first character after the run.
            i = end - 1;
        } else if (byte < 0x20 || byte == 0x7f) {
            // This covers NUL too, so a piece can't contain the byte that separates pieces.
            out += ' ';
        } else if (c == '~') {
            out += "[~]";  // apertium's tools treat a bare tilde as a joiner
        } else {
            if (escaped_characters.find(c) != std::string_view::npos)
                out += '\\';
            out += c;
        }
    }
    out += piece_end;
    return out;
}

// Undoes stream_escape: block brackets go and their contents stay, so "[~]" gives "~" and the
// closing "[]" gives nothing. The backslash case comes first, so an escaped bracket is copied as
// text and doesn't open or close a block.
std::string stream_unformat(std::string_view stream) {
    std::string out;
    out.reserve(stream.size());
    bool in_block = false;
    for (size_t i = 0; i < stream.size(); ++i) {
        char c = stream[i];
        if (c == '\\' && i + 1 < stream.size()) {
            out += stream[++i];
        } else if (c == '[' && !in_block) {
            in_block = true;
        } else if (c == ']' && in_block) {
            in_block = false;
        } else if (c != '\0') {
            out += c;
        }
    }
    return out;
}

// Works mark by mark over the whole piece. With source "see foo", "ver *foo" becomes "ver foo"; if
// the source has a "*" anywhere, every "*" in the translation is kept.
std::string drop_unknown_marks(std::string_view source, std::string_view translated) {
    std::string out(translated);
    for (char mark : unknown_marks)
        if (source.find(mark) == std::string_view::npos)
            out.erase(std::remove(out.begin(), out.end(), mark), out.end());
    return out;
}

// A piece counts only once its NUL has arrived: with two expected, "a", NUL, "b" fails as 1 of 2.
// After the last one, only NULs and white space may follow.
Result<std::vector<std::string>> split_flushed_output(std::string_view output, size_t expected) {
    std::vector<std::string> pieces;
    pieces.reserve(expected);
    size_t at = 0;
    while (pieces.size() < expected) {
        size_t nul = output.find('\0', at);
        if (nul == std::string_view::npos)
            return Error{"apertium returned " + std::to_string(pieces.size()) + " of " + std::to_string(expected) +
                         " pieces"};
        pieces.emplace_back(output.substr(at, nul - at));
        at = nul + 1;
    }
    for (char c : output.substr(at))
        if (c != '\0' && !is_ascii_space(c))
            return Error{"apertium returned more pieces than it was given"};
    return pieces;
}

std::vector<std::string> apertium_arguments(const ApertiumRun& run) {
    return {"-f", "none", "-u", "-z", "-d", run.data_dir.string(), run.mode};
}

Result<std::vector<std::string>> translate_pieces(const ApertiumRun& run, const std::vector<std::string>& pieces,
                                                  const std::function<void(size_t done)>& progress) {
    if (pieces.empty())
        return std::vector<std::string>{};
    std::string input;
    for (const auto& piece : pieces) {
        input += stream_escape(piece);
        input += '\0';
    }

    auto child = TRY(programs::Child::start(run.program, apertium_arguments(run), true));
    std::string output;
    size_t done = 0;
    auto code = TRY(child.communicate(input, [&](std::string_view chunk) {
        output += chunk;
        // Chunks can break anywhere, so finished pieces are counted by their NULs. For three
        // pieces, a chunk holding one NUL reports 1 and a next one holding two reports 3. The cap
        // keeps extra NULs from reporting more than the total.
        size_t now = done + static_cast<size_t>(std::count(chunk.begin(), chunk.end(), '\0'));
        now = std::min(now, pieces.size());
        if (now != done && progress)
            progress(now);
        done = now;
    }));
    // Checked before splitting, so a failed run reports the program's own error text and not a
    // mere shortage of pieces.
    if (code != 0)
        return Error{"apertium failed (exit status " + std::to_string(code) + "): " +
                     last_lines(child.error_output(), 2000)};

    auto raw = TRY(split_flushed_output(output, pieces.size()));
    std::vector<std::string> translations;
    translations.reserve(raw.size());
    // Trimming comes after unescaping, since outer line breaks are still inside blocks until then.
    // White space around a piece is therefore not returned.
    for (size_t i = 0; i < raw.size(); ++i)
        translations.push_back(drop_unknown_marks(pieces[i], trim(stream_unformat(raw[i]))));
    return translations;
}

}  // namespace qv::translation
