/*
 * Cuts a transcript or a JSON segment list into kept text and pieces to translate, then puts the
 * translations back in place. cut_transcript sorts each line and feeds its parts to one
 * CutDocument, while SegmentDocument holds a CutDocument per segment and flattens their pieces
 * into one list. Order is the only link between a piece and its place, so translations must reach
 * join in the order pieces() gave. Joining changes nothing in the document, so it can be repeated.
 */
#include "programs/translate/document.h"

#include <cctype>
#include <optional>

namespace qv::translation {

namespace {

constexpr std::string_view header_prefixes[] = {"Audio File:", "Language:", "Duration:", "Segments:",
                                                "Speaker Detection:"};
constexpr std::string_view language_prefix = "Language:";

// Plain comparisons, so the answer does not depend on the locale, and the bytes of non-ASCII UTF-8
// characters are neither spaces nor digits.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the same buffer as text; CutDocument::translate relies on that to
// measure what was cut from the front.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_header_line(std::string_view trimmed) {
    if (trimmed.starts_with("==="))
        return true;
    for (auto prefix : header_prefixes)
        if (trimmed.starts_with(prefix))
            return true;
    return false;
}

char closing_bracket(char open) { return open == '[' ? ']' : ')'; }

// Digits at text[at], between min and max of them; answers how many.
size_t digits_at(std::string_view text, size_t at, size_t min, size_t max) {
    size_t n = 0;
    while (at + n < text.size() && n < max && is_digit(text[at + n]))
        ++n;
    // Too many digits fail instead of matching in part: with min 1 and max 2, "123:" gives 0, not
    // 2. Since 0 means failure, min has to be at least 1.
    if (n < min || (at + n < text.size() && n == max && is_digit(text[at + n])))
        return 0;
    return n;
}

// A segment stamp at text[at]: "[H:MM:SS]" or "(HH:MM:SS)"; answers the
// offset just past it.
std::optional<size_t> stamp_at(std::string_view text, size_t at) {
    // Read unchecked, so at must lie inside text. For "[0:01:05]" at 0, i is 3 after the hour and
    // its colon, then 6 and 8 after the two rounds below, and the bracket at 8 gives 9.
    char open = text[at];
    if (open != '[' && open != '(')
        return std::nullopt;
    size_t i = at + 1;
    size_t n = digits_at(text, i, 1, 2);
    if (!n || i + n >= text.size() || text[i + n] != ':')
        return std::nullopt;
    i += n + 1;
    for (int part = 0; part < 2; ++part) {
        if (digits_at(text, i, 2, 2) != 2)
            return std::nullopt;
        i += 2;
        if (part == 0) {
            if (i >= text.size() || text[i] != ':')
                return std::nullopt;
            ++i;
        }
    }
    if (i >= text.size() || text[i] != closing_bracket(open))
        return std::nullopt;
    return i + 1;
}

// An inline time mark at text[at]: "[5:30]", "(05:30)", "[1:02:03]".
std::optional<size_t> time_mark_at(std::string_view text, size_t at) {
    char open = text[at];
    if (open != '[' && open != '(')
        return std::nullopt;
    size_t i = at + 1;
    size_t first = digits_at(text, i, 1, 2);
    if (!first || i + first >= text.size() || text[i + first] != ':')
        return std::nullopt;
    i += first + 1;
    size_t second = digits_at(text, i, 1, 2);
    if (!second)
        return std::nullopt;
    size_t after = i + second;
    // A two-part mark ends here: "[5:30]" gives 6. It needs two digits after the colon, so "[5:3]"
    // stays ordinary text, while "[1:2:03]" still passes the three-part check below.
    if (second == 2 && after < text.size() && text[after] == closing_bracket(open))
        return after + 1;
    if (after >= text.size() || text[after] != ':' || digits_at(text, after + 1, 2, 2) != 2)
        return std::nullopt;
    after += 3;
    if (after >= text.size() || text[after] != closing_bracket(open))
        return std::nullopt;
    return after + 1;
}

// Where the text of a segment line starts: after the first stamp that is
// followed by a colon, and the spaces after that colon.
std::optional<size_t> segment_text_start(std::string_view line) {
    // In "Speaker 1 [0:01:05]: Hi" the stamp at 10 ends at 19, where the colon is, and the answer
    // is 21. A stamp without a colon after it is passed over and the search goes on.
    for (size_t at = 0; at < line.size(); ++at) {
        auto end = stamp_at(line, at);
        if (!end)
            continue;
        size_t i = *end;
        while (i < line.size() && is_space(line[i]))
            ++i;
        if (i >= line.size() || line[i] != ':')
            continue;
        ++i;
        while (i < line.size() && is_space(line[i]))
            ++i;
        // This equals line.size() when nothing follows the colon; the line still counts as a
        // segment, just without a piece.
        return i;
    }
    return std::nullopt;
}

// Each stretch between marks becomes its own piece: "Hi [5:30] there" gives "Hi" and "there", with
// " [5:30] " kept between them.
void translate_between_marks(CutDocument& doc, std::string_view text) {
    size_t piece_start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        auto end = time_mark_at(text, at);
        if (!end)
            continue;
        doc.translate(text.substr(piece_start, at - piece_start));
        doc.keep(text.substr(at, *end - at));
        piece_start = *end;
        // One short of the end, because the loop's ++at then lands on the first character after
        // the mark; directly adjacent marks are both found this way.
        at = *end - 1;
    }
    doc.translate(text.substr(piece_start));
}

// The line must start with language_prefix. Only the first word after it is replaced: "Language:
// en (auto)" with "es" becomes "Language: es (auto)".
std::string rewrite_language_line(std::string_view line, std::string_view to_code) {
    size_t at = language_prefix.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    size_t end = at;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
        ++end;
    std::string out(line.substr(0, at));
    out += to_code;
    out += line.substr(end);
    return out;
}

}  // namespace

void CutDocument::keep(std::string_view text) {
    if (text.empty())
        return;
    // Neighbouring kept texts share one part; a new one opens only at the start or after a piece.
    if (parts_.empty() || parts_.back().piece)
        parts_.push_back({});
    parts_.back().kept += text;
}

void CutDocument::translate(std::string_view text) {
    std::string_view body = trim(text);
    if (body.empty()) {
        keep(text);
        return;
    }
    // For "  Hi " the pointer difference is 2, so the kept tail starts at 2 + 2 = 4.
    size_t lead = static_cast<size_t>(body.data() - text.data());
    keep(text.substr(0, lead));
    // A piece part and an entry in pieces_ are added together; join counts one against the other,
    // so neither may be added alone.
    parts_.push_back({{}, true});
    pieces_.emplace_back(body);
    keep(text.substr(lead + body.size()));
}

std::string CutDocument::join(const std::vector<std::string>& translations) const {
    std::string out;
    size_t next = 0;
    for (const auto& part : parts_) {
        if (!part.piece) {
            out += part.kept;
            continue;
        }
        // A missing translation falls back to the source piece, and surplus translations are
        // ignored.
        out += next < translations.size() ? translations[next] : pieces_[next];
        ++next;
    }
    return out;
}

CutDocument cut_transcript(std::string_view text, std::string_view to_code) {
    CutDocument doc;
    bool language_written = false;
    bool after_segment = false;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        // Without a newline this takes the whole rest. The newline is put back below only if one
        // was found, so an unterminated last line stays that way.
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        std::string_view trimmed = trim(line);

        // The order of these tests matters: a line starting with "Duration:" is kept even after
        // segments have begun, because headers are tested before continuation lines.
        if (trimmed.empty()) {
            doc.keep(line);
        } else if (is_header_line(trimmed)) {
            // Tests line, not trimmed, because the rewrite counts from the first character; an
            // indented language line is kept unchanged.
            if (!language_written && line.starts_with(language_prefix)) {
                doc.keep(rewrite_language_line(line, to_code));
                language_written = true;
            } else {
                doc.keep(line);
            }
        } else if (auto start = segment_text_start(line)) {
            doc.keep(line.substr(0, *start));
            translate_between_marks(doc, line.substr(*start));
            after_segment = true;
        } else if (after_segment) {
            translate_between_marks(doc, line);
        } else {
            doc.keep(line);  // the reader ignores text before the first segment
        }
        if (newline != std::string_view::npos)
            doc.keep("\n");
    }
    return doc;
}

Result<SegmentDocument> SegmentDocument::parse(std::string_view json_text) {
    nlohmann::ordered_json root;
    try {
        root = nlohmann::ordered_json::parse(json_text);
    } catch (const std::exception& e) {
        return Error{std::string("not a segment file: ") + e.what()};
    }
    if (!root.is_array())
        return Error{"not a segment file: the top level is not a list"};
    SegmentDocument doc;
    size_t index = 0;
    for (const auto& item : root) {
        // Answers null for a missing key and also for an item that is no object, so both end in
        // the error below.
        auto field = [&](const char* key) -> const nlohmann::ordered_json* {
            if (!item.is_object())
                return nullptr;
            auto found = item.find(key);
            return found == item.end() ? nullptr : &*found;
        };
        const auto* id = field("id");
        const auto* start = field("start_time");
        const auto* end = field("end_time");
        const auto* text = field("text");
        // One bad segment rejects the whole file; index counts from 0.
        if (!id || !id->is_string() || !start || !start->is_number() || !end || !end->is_number() || !text ||
            !text->is_string())
            return Error{"segment " + std::to_string(index) + " lacks a text id, number times or a text"};
        Segment segment{*id, *start, *end, {}};
        // Blank text yields no piece, but the segment itself stays in the list.
        segment.text.translate(text->get_ref<const std::string&>());
        doc.segments_.push_back(std::move(segment));
        ++index;
    }
    return doc;
}

std::vector<std::string> SegmentDocument::pieces() const {
    std::vector<std::string> all;
    for (const auto& segment : segments_)
        all.insert(all.end(), segment.text.pieces().begin(), segment.text.pieces().end());
    return all;
}

Result<std::string> SegmentDocument::join(const std::vector<std::string>& translations) const {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    size_t next = 0;
    for (const auto& segment : segments_) {
        // Must match the flattening in pieces(): texts "Hi", " " and "Bye" have counts 1, 0 and 1,
        // so the third segment takes translations[1].
        size_t count = segment.text.pieces().size();
        std::vector<std::string> own;
        for (size_t i = 0; i < count && next + i < translations.size(); ++i)
            own.push_back(translations[next + i]);
        next += count;
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = segment.id;
        item["start_time"] = segment.start_time;
        item["end_time"] = segment.end_time;
        item["text"] = segment.text.join(own);
        out.push_back(std::move(item));
    }
    // dump throws on strings that are not valid UTF-8, which a translation may contain; that
    // becomes an Error.
    try {
        return out.dump(2);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

}  // namespace qv::translation
