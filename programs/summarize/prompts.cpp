/*
 * Builds the system and user messages for the three requests: notes on a part, notes merged from
 * notes, and the summary. Each user message holds body_marker once, between an introduction and
 * the instructions, and the engine's frame splits the prompt there. The language reaches the
 * system message by way of language_name, which decides what may stand in it.
 */
#include "programs/summarize/prompts.h"

#include <cctype>
#include <map>

namespace qv::summarize {
namespace {

std::string system_prompt(const std::optional<std::string>& language) {
    std::string text =
        "You summarise transcripts of recorded conversations, talks and meetings. Use only what the transcript "
        "says and never invent names, numbers or facts. Write plain text without markdown.";
    // No language and a code that language_name refuses end the same way: the model is told to
    // follow the transcript's language.
    auto name = language ? language_name(*language) : std::nullopt;
    if (name)
        text += " Write in " + *name + ", whatever language the instructions are in.";
    else
        text += " Write in the language of the transcript.";
    return text;
}

// Blank lines set the content apart from the text around it. Callers append their instructions to
// this, so the model reads them after the content, just before it answers.
std::string body(std::string_view intro) { return std::string(intro) + "\n\n" + std::string(body_marker) + "\n\n"; }

}  // namespace

std::optional<std::string> language_name(std::string_view code) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},   {"cs", "Czech"},     {"da", "Danish"},
        {"de", "German"},     {"el", "Greek"},     {"en", "English"},   {"es", "Spanish"},   {"et", "Estonian"},
        {"fa", "Persian"},    {"fi", "Finnish"},   {"fr", "French"},    {"he", "Hebrew"},    {"hi", "Hindi"},
        {"hr", "Croatian"},   {"hu", "Hungarian"}, {"id", "Indonesian"}, {"it", "Italian"},  {"ja", "Japanese"},
        {"ko", "Korean"},     {"lt", "Lithuanian"}, {"lv", "Latvian"},  {"ms", "Malay"},     {"nl", "Dutch"},
        {"no", "Norwegian"},  {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},
        {"sk", "Slovak"},     {"sl", "Slovenian"}, {"sr", "Serbian"},   {"sv", "Swedish"},   {"th", "Thai"},
        {"tr", "Turkish"},    {"uk", "Ukrainian"}, {"ur", "Urdu"},      {"vi", "Vietnamese"}, {"zh", "Chinese"},
    };
    // The code goes into our own instructions, so only a plain code does.
    if (code.empty() || code.size() > 12)
        return std::nullopt;
    std::string lower;
    for (char c : code) {
        // The cast matters: isalpha is undefined for negative values, which a plain char can hold
        // for bytes above 127. Refusing quotes, spaces and line breaks also keeps the code inside
        // its quotation marks below.
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-')
            return std::nullopt;
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    // Drops the region: "PT-br" is "pt-br" by now and is looked up as "pt". Without a "-", find
    // gives npos and substr keeps the whole code.
    std::string base = lower.substr(0, lower.find('-'));
    if (auto it = names.find(base); it != names.end())
        return it->second;
    // A well-formed code missing from the table is still passed on, as in "haw", and the model has
    // to make sense of it.
    return "the language with the code \"" + lower + "\"";
}

std::vector<ChatMessage> notes_messages(const std::optional<std::string>& language) {
    return {{"system", system_prompt(language)},
            {"user", body("Here is one part of a longer transcript:") +
                         "Write short notes on the main points of this part: what was discussed, decisions, numbers "
                         "and open questions. Use at most eight short lines starting with \"- \"."}};
}

std::vector<ChatMessage> merge_messages(const std::optional<std::string>& language) {
    return {{"system", system_prompt(language)},
            {"user", body("Here are notes on consecutive parts of one recording:") +
                         "Merge them into one set of short notes on the main points, in the order they came up. "
                         "Use at most eight short lines starting with \"- \"."}};
}

std::vector<ChatMessage> summary_messages(bool from_notes, bool detailed, const std::optional<std::string>& language) {
    std::string ask = body(from_notes ? "Here are notes on the consecutive parts of one recording:"
                                      : "Here is the transcript of a recording:");
    // The headings named here are the sections the summarizer later opens itself, one at a time,
    // so a change to their names or order has to be made in both places.
    ask += "Summarise the whole recording in these sections:\n"
           "MAIN TOPIC: one sentence on what the recording is about.\n"
           "KEY TAKEAWAYS: three to five points, each a line starting with \"- \".\n";
    if (detailed)
        ask += "TOPICS DISCUSSED: the subjects in the order they came up, each a line starting with \"- \".\n";
    // The explicit std::string is needed because two string literals cannot be joined with +.
    ask += std::string("SUMMARY: one paragraph of ") + (detailed ? "five to eight" : "three to five") + " sentences.";
    return {{"system", system_prompt(language)}, {"user", ask}};
}

}  // namespace qv::summarize
