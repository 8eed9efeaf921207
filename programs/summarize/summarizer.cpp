/*
 * Turns transcript lines into a summary that fits the model's context. A transcript that fits is
 * summarised directly; a longer one is packed into chunks, each chunk is turned into notes, and
 * the notes are merged until they fit the summary prompt. Content stays in tokens throughout, so
 * each size is known before anything is fed. The final text is written section by section in one
 * conversation, with headings supplied here and the model's text held to a grammar.
 */
#include "programs/summarize/summarizer.h"

#include <algorithm>
#include <numeric>

#include "programs/summarize/prompts.h"
#include "programs/summarize/summary_layout.h"
#include "programs/summarize/transcript_input.h"

namespace qv::summarize {
namespace {

constexpr int notes_tokens = 128;
// Room for the few tokens a cut-short section is closed with.
constexpr int margin = 32;

size_t total_size(const std::vector<Tokens>& pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), size_t(0),
                           [](size_t sum, const Tokens& piece) { return sum + piece.size(); });
}

// Consecutive pieces packed into groups of at most budget tokens; a piece
// larger than that is cut into budget-sized parts.
std::vector<Tokens> pack(const std::vector<Tokens>& pieces, size_t budget) {
    std::vector<Tokens> groups;
    Tokens current;
    for (const auto& piece : pieces) {
        // The budget must be above zero or this loop never advances. With a budget of 100, pieces
        // of 60, 30 and 250 tokens give groups of 90, 100, 100 and 50.
        for (size_t at = 0; at < piece.size(); at += budget) {
            size_t count = std::min(budget, piece.size() - at);
            // Closes the group before it would overflow, so a piece that fits the budget is never
            // split across two groups.
            if (!current.empty() && current.size() + count > budget) {
                groups.push_back(std::move(current));
                current.clear();
            }
            current.insert(current.end(), piece.begin() + long(at), piece.begin() + long(at + count));
        }
    }
    if (!current.empty())
        groups.push_back(std::move(current));
    return groups;
}

// Joins tokens rather than text: the body was tokenized as content on its own and is not read
// again together with the template.
Tokens joined(const PromptFrame& frame, const Tokens& body) {
    Tokens out = frame.before;
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), frame.after.begin(), frame.after.end());
    return out;
}

// Notes in free text, kept as the tokens drawn: read back as text they could
// cost more context than they took to write.
Result<Tokens> notes_for(Engine& engine, const PromptFrame& frame, const Tokens& body) {
    // Each part starts afresh, so earlier chunks take no context from this one.
    engine.reset();
    TRY(engine.feed(joined(frame, body)));
    GenerateRequest request;
    request.max_tokens = notes_tokens;
    auto notes = TRY(engine.generate(request));
    // Notes of nothing but white space come back empty, and add_notes then drops them.
    if (trim(notes.text).empty())
        return Tokens{};
    return notes.tokens;
}

class Summary {
public:
    Summary(Engine& engine, const SummaryRequest& request, const StepReporter& step)
        : engine_(engine), request_(request), step_(step), sections_(summary_sections(request.detailed)) {}

    Result<std::string> run() {
        const size_t context = size_t(engine_.context_size());
        // The first heading is made part of the frame, so the model's answer already starts with
        // it; summary_from relies on this and does not feed it again.
        const std::string opening = section_opening(sections_.front(), true, SectionShape::Sentence);
        auto direct = TRY(engine_.frame(summary_messages(false, request_.detailed, request_.language), body_marker, opening));
        auto from_notes = TRY(engine_.frame(summary_messages(true, request_.detailed, request_.language), body_marker, opening));
        const size_t writing = writing_budget();

        std::vector<Tokens> lines;
        for (const auto& line : request_.lines)
            lines.push_back(engine_.tokenize(line + "\n"));
        // The test counts the prompt and the room for writing, not just the transcript, since the
        // answer shares the same context.
        if (total_size(lines) + direct.overhead() + writing <= context) {
            step_("Processing chunk 1/1");
            // The lines fit the context together, so pack gives one group, and write_summary has
            // made sure there is at least one line.
            return summary_from(direct, pack(lines, context).front());
        }

        auto notes_frame = TRY(engine_.frame(notes_messages(request_.language), body_marker, ""));
        // Room is kept for the prompt, 128 tokens of notes and a margin of 32; the rest of the
        // context goes to the chunk.
        const size_t chunk_budget = TRY(budget(context, notes_frame.overhead() + notes_tokens + margin));
        auto chunks = pack(lines, chunk_budget);
        std::vector<Tokens> notes;
        for (size_t i = 0; i < chunks.size(); ++i) {
            step_("Processing chunk " + std::to_string(i + 1) + "/" + std::to_string(chunks.size()));
            add_notes(notes, TRY(notes_for(engine_, notes_frame, chunks[i])));
        }

        const size_t notes_budget = TRY(budget(context, from_notes.overhead() + writing));
        auto merge_frame = TRY(engine_.frame(merge_messages(request_.language), body_marker, ""));
        const size_t merge_budget = TRY(budget(context, merge_frame.overhead() + notes_tokens + margin));
        // Each pass leaves at most one note per group and goes on only with fewer groups than
        // notes, so the count falls and the loop ends.
        while (total_size(notes) > notes_budget) {
            auto groups = pack(notes, merge_budget);
            // Groups of one note each would never shrink; the body is cut below.
            if (groups.size() >= notes.size())
                break;
            std::vector<Tokens> merged;
            for (size_t i = 0; i < groups.size(); ++i) {
                step_("Combining notes: chunk group " + std::to_string(i + 1) + "/" + std::to_string(groups.size()));
                add_notes(merged, TRY(notes_for(engine_, merge_frame, groups[i])));
            }
            notes = std::move(merged);
        }
        step_("Combining notes of " + std::to_string(chunks.size()) + " chunks");
        Tokens body;
        for (const auto& note : notes)
            body.insert(body.end(), note.begin(), note.end());
        // Cuts from the end, so the notes on the earliest parts are kept.
        if (body.size() > notes_budget)
            body.resize(notes_budget);
        return summary_from(from_notes, body);
    }

private:
    static Result<size_t> budget(size_t context, size_t reserved) {
        // Leaves at least 64 tokens for content and keeps the unsigned subtraction from wrapping.
        // With a context of 4096, reserving 4000 leaves 96, while reserving 4040 is an error.
        if (reserved + 64 > context)
            return Error{"the model's context is too small for the prompt"};
        return context - reserved;
    }

    // What the finished summary may add to the conversation: each section's limit and heading,
    // plus the margin for closing texts.
    size_t writing_budget() const {
        size_t total = margin;
        for (size_t i = 0; i < sections_.size(); ++i)
            total += size_t(sections_[i].max_tokens) +
                     engine_.tokenize(section_opening(sections_[i], i == 0, SectionShape::Sentence)).size();
        return total;
    }

    void add_notes(std::vector<Tokens>& notes, Tokens drawn) {
        if (drawn.empty())
            return;
        // The blank line is stored with the note, so the sizes compared with the budgets already
        // include it.
        Tokens gap = engine_.tokenize("\n\n");
        drawn.insert(drawn.end(), gap.begin(), gap.end());
        notes.push_back(std::move(drawn));
    }

    // The sections one after another in one conversation: our heading, the
    // model's text under its grammar, closed where the limit cut it short.
    Result<std::string> summary_from(const PromptFrame& frame, const Tokens& body) {
        engine_.reset();
        TRY(engine_.feed(joined(frame, body)));
        std::string file;
        SectionShape previous = SectionShape::Sentence;
        for (size_t i = 0; i < sections_.size(); ++i) {
            const Section& section = sections_[i];
            std::string opening = section_opening(section, i == 0, previous);
            if (i > 0)
                TRY(engine_.feed(engine_.tokenize(opening)));
            GenerateRequest request;
            request.max_tokens = section.max_tokens;
            request.grammar = section_grammar(section.shape);
            request.stop_suffix = std::string(section_terminator(section.shape));
            auto generated = TRY(engine_.generate(request));
            std::string text = close_section(section.shape, generated.text, generated.complete);
            // The generated text is already in the conversation, so only what closing added is
            // fed: if "The team met" became "The team met.\n", that is ".\n". After the last
            // section nothing reads on, and the feed is skipped.
            size_t common = 0;
            while (common < text.size() && common < generated.text.size() && text[common] == generated.text[common])
                ++common;
            if (i + 1 < sections_.size() && common < text.size())
                TRY(engine_.feed(engine_.tokenize(text.substr(common))));
            // The opening is added for the first section too, since generate returns only what
            // follows it.
            file += opening + text;
            previous = section.shape;
        }
        return file;
    }

    // References, not copies: the caller's engine, request and step must outlive this object,
    // which write_summary keeps just for one run.
    Engine& engine_;
    const SummaryRequest& request_;
    const StepReporter& step_;
    std::vector<Section> sections_;
};

}  // namespace

Result<std::string> write_summary(Engine& engine, const SummaryRequest& request, const StepReporter& step) {
    // Without lines, pack would return no group and taking its first one would be undefined.
    if (request.lines.empty())
        return Error{"the transcript holds no text"};
    return Summary(engine, request, step).run();
}

}  // namespace qv::summarize
