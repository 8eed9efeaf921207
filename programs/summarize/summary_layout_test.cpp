#include "programs/summarize/summary_layout.h"

#include <gtest/gtest.h>

namespace qv::summarize {
namespace {

TEST(SummaryLayout, ClosesSectionsTheLimitCutShort) {
    struct Case {
        SectionShape shape;
        std::string text;
        bool complete;
        std::string closed;
    };
    const Case cases[] = {
        {SectionShape::Sentence, "The budget is tight.\n", true, "The budget is tight.\n"},
        {SectionShape::Sentence, "The budget is tight, and", false, "The budget is tight, and.\n"},
        {SectionShape::Sentence, "The budget is tight, ", false, "The budget is tight.\n"},
        {SectionShape::Paragraph, "Costs rose. Then", false, "Costs rose. Then.\n"},
        // A character cut in half is dropped rather than left broken.
        {SectionShape::Paragraph, "Caf\xC3", false, "Caf.\n"},
        {SectionShape::Paragraph, "Na\xE2\x82", false, "Na.\n"},
        {SectionShape::Paragraph, "", false, "No details were given.\n"},
        {SectionShape::Paragraph, " ... ", false, "No details were given.\n"},
        {SectionShape::Bullets, "- One.\n- Two.\n\n", true, "- One.\n- Two.\n\n"},
        {SectionShape::Bullets, "- One.\n- Tw", false, "- One.\n- Tw.\n\n"},
        {SectionShape::Bullets, "- One.\n- ", false, "- One.\n\n"},
        {SectionShape::Bullets, "- ", false, "- No details were given.\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(close_section(c.shape, c.text, c.complete), c.closed) << c.text;
}

TEST(SummaryLayout, SummaryComesLastAndTopicsOnlyWhenDetailed) {
    auto headings = [](bool detailed) {
        std::vector<std::string> out;
        for (const auto& section : summary_sections(detailed))
            out.emplace_back(section.heading);
        return out;
    };
    EXPECT_EQ(headings(false), (std::vector<std::string>{"MAIN TOPIC", "KEY TAKEAWAYS", "SUMMARY"}));
    EXPECT_EQ(headings(true), (std::vector<std::string>{"MAIN TOPIC", "KEY TAKEAWAYS", "TOPICS DISCUSSED", "SUMMARY"}));
}

TEST(SummaryLayout, HeadingsAreSeparatedByOneBlankLine) {
    // The detailed list has four sections, so index 3 is SUMMARY, which follows the bullets of
    // TOPICS DISCUSSED. For the first section the previous shape is ignored.
    auto sections = summary_sections(true);
    EXPECT_EQ(section_opening(sections[0], true, SectionShape::Sentence), "MAIN TOPIC:\n");
    EXPECT_EQ(section_opening(sections[1], false, SectionShape::Sentence), "\nKEY TAKEAWAYS:\n");
    // The bullets end with their own blank line.
    EXPECT_EQ(section_opening(sections[3], false, SectionShape::Bullets), "SUMMARY:\n");
}

}  // namespace
}  // namespace qv::summarize
