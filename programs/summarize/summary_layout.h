#pragma once
// The layout of summary.txt, which the transcript view reads back:
//
//   MAIN TOPIC:
//   One sentence.
//
//   KEY TAKEAWAYS:
//   - A point.
//
//   TOPICS DISCUSSED:        (detailed summaries only)
//   - A subject.
//
//   SUMMARY:
//   One paragraph.
//
// The program writes the headings; the model writes only what is under them,
// held by a grammar to sentences that end in ".", "!" or "?" and carry no
// markup or control characters. So no line under a heading can pass for a
// heading, the reader's search for "SUMMARY" followed by a line break finds
// the heading itself, and the paragraph under it is never empty.

#include <string>
#include <string_view>
#include <vector>

namespace qv::summarize {

enum class SectionShape { Sentence, Bullets, Paragraph };

struct Section {
    std::string_view heading;
    SectionShape shape;
    int max_tokens;
};

std::vector<Section> summary_sections(bool detailed);

// The grammar of a section's text, ending with its terminator: "\n" after a
// sentence or paragraph, a blank line after the bullets.
std::string section_grammar(SectionShape shape);
std::string_view section_terminator(SectionShape shape);

// A section's text as it goes into the file: complete text as it is; text
// cut short by the token limit is closed (a last sentence ended, a dangling
// bullet dropped, the terminator added); nothing usable gives a stand-in.
std::string close_section(SectionShape shape, std::string_view text, bool complete);

// What goes into the conversation before a section's text: its heading,
// after a blank line unless the previous section ended with one.
std::string section_opening(const Section& section, bool first, SectionShape previous);

}  // namespace qv::summarize
