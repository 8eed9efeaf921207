/*
 * Decides what each part of the summary may contain and repairs text that generation left
 * unfinished. summary_sections fixes the order and the token limits, while section_grammar and
 * section_terminator give the form and the end of a section's text. close_section passes finished
 * text through and sends the rest to close_sentence or close_bullets, so that it ends with the
 * same terminator. section_opening relies on those terminators to leave exactly one blank line
 * between sections.
 */
#include "programs/summarize/summary_layout.h"

#include <cctype>

namespace qv::summarize {
namespace {

// Anything but control characters, markup marks and (first) white space.
constexpr std::string_view sentence_rules = R"(
sentence ::= first rest* end
first ::= [^\x00-\x20\x7F*#]
rest ::= [^\x00-\x1F\x7F*#]
end ::= [.!?]
)";

constexpr std::string_view stand_in = "No details were given.";

bool is_end_mark(char c) { return c == '.' || c == '!' || c == '?'; }

// The length of text without a UTF-8 sequence cut off at its end.
size_t complete_utf8_length(std::string_view text) {
    size_t end = text.size();
    size_t back = 0;
    // Steps back over continuation bytes to the lead byte. For "Na" followed by E2 82, back stops
    // at 1; the lead E2 needs 3 bytes and 2 are there, so the length drops from 4 to 2.
    while (back < 4 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == end)
        return end - back;
    unsigned char lead = static_cast<unsigned char>(text[end - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need == back + 1 || need == 1 ? end : end - back - 1;
}

// A sentence cut short: trailing spaces and clause marks dropped, an end mark
// added. Empty when nothing but marks and spaces is left.
std::string close_sentence(std::string_view text) {
    std::string out(text.substr(0, complete_utf8_length(text)));
    auto loose = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == ':' || c == '-';
    };
    while (!out.empty() && loose(out.back()))
        out.pop_back();
    // Leading marks stay in the text; this scan just finds out whether anything else is there, so
    // " ... " counts as empty.
    size_t first = 0;
    while (first < out.size() && (std::isspace(static_cast<unsigned char>(out[first])) || is_end_mark(out[first])))
        ++first;
    if (first == out.size())
        return "";
    if (!is_end_mark(out.back()))
        out += '.';
    return out;
}

std::string close_bullets(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        bool whole = end != std::string_view::npos;
        std::string_view line = text.substr(start, whole ? end - start : std::string_view::npos);
        start = whole ? end + 1 : text.size();
        if (line.empty())
            continue;
        // A line that got its line break was finished under the grammar and is kept as it is; only
        // the last, open line needs closing.
        if (whole) {
            out += std::string(line) + "\n";
            continue;
        }
        std::string_view body = line.starts_with("- ") ? line.substr(2) : line.starts_with("-") ? line.substr(1) : line;
        if (std::string closed = close_sentence(body); !closed.empty())
            out += "- " + closed + "\n";
    }
    if (out.empty())
        out = "- " + std::string(stand_in) + "\n";
    return out + "\n";
}

}  // namespace

// The limits add up to 432 tokens for a short summary (48 + 160 + 224) and 656 for a detailed one
// (48 + 160 + 128 + 320).
std::vector<Section> summary_sections(bool detailed) {
    std::vector<Section> sections = {
        {"MAIN TOPIC", SectionShape::Sentence, 48},
        {"KEY TAKEAWAYS", SectionShape::Bullets, 160},
    };
    if (detailed)
        sections.push_back({"TOPICS DISCUSSED", SectionShape::Bullets, 128});
    sections.push_back({"SUMMARY", SectionShape::Paragraph, detailed ? 320 : 224});
    return sections;
}

std::string section_grammar(SectionShape shape) {
    // The rules start with a line break, which ends the root rule they are appended to.
    std::string rules(sentence_rules);
    if (shape == SectionShape::Bullets)
        return "root ::= item item? item? item? item? \"\\n\"\nitem ::= \"- \" sentence \"\\n\"" + rules;
    // rest also admits end marks, so one "sentence" can hold a whole paragraph.
    return "root ::= sentence \"\\n\"" + rules;
}

std::string_view section_terminator(SectionShape shape) { return shape == SectionShape::Bullets ? "\n\n" : "\n"; }

std::string close_section(SectionShape shape, std::string_view text, bool complete) {
    if (complete && text.ends_with(section_terminator(shape)))
        return std::string(text);
    if (shape == SectionShape::Bullets)
        return close_bullets(text);
    std::string closed = close_sentence(text);
    return (closed.empty() ? std::string(stand_in) : closed) + "\n";
}

std::string section_opening(const Section& section, bool first, SectionShape previous) {
    std::string heading = std::string(section.heading) + ":\n";
    return first || previous == SectionShape::Bullets ? heading : "\n" + heading;
}

}  // namespace qv::summarize
