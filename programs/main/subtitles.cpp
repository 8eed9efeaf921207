/*
 * Cuts recognised segments into short subtitle cues and writes cues as JSON. cut_cues takes a
 * segment's own timed words, or estimates them with spread_words when there are none, and collects
 * them until the next word would break the word or time limit. A cue doesn't cross from one
 * segment into the next.
 */
#include "programs/main/subtitles.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "host/core/utf8.h"

namespace qv::speech {
namespace {

// Words of a segment that came without word times: the segment's time
// shared out by character count.
std::vector<Word> spread_words(const Segment& seg) {
    std::vector<std::string> texts;
    size_t pos = 0;
    const std::string& t = seg.text;
    while (pos < t.size()) {
        const size_t begin = t.find_first_not_of(' ', pos);
        if (begin == std::string::npos) break;
        const size_t end = std::min(t.find(' ', begin), t.size());
        // The leading space matches the form of recognised words, so cut_cues can join either kind
        // by plain appending.
        texts.push_back(" " + t.substr(begin, end - begin));
        pos = end;
    }
    size_t chars = 0;
    for (const auto& w : texts) chars += w.size();
    std::vector<Word> words;
    double at = seg.start;
    for (const auto& w : texts) {
        // The space counts too: "ab abcd" over 0 to 4 s has shares of 3 and 5 out of 8, giving
        // 0-1.5 and 1.5-4.
        const double len = chars ? (seg.end - seg.start) * double(w.size()) / double(chars) : 0;
        words.push_back({w, at, at + len});
        at += len;
    }
    // Removes the rounding error left by adding up the shares.
    if (!words.empty()) words.back().end = seg.end;
    return words;
}

std::string trim_spaces(std::string text) {
    const auto b = text.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

// Times written are rounded to the millisecond; whisper gives centiseconds.
double ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

std::vector<Cue> cut_cues(const std::vector<Segment>& segments, unsigned max_words, double max_duration) {
    std::vector<Cue> cues;
    for (const auto& seg : segments) {
        const auto words = seg.words.empty() ? spread_words(seg) : seg.words;
        Cue cue;
        unsigned count = 0;
        auto flush = [&] {
            if (count == 0) return;
            cue.text = trim_spaces(cue.text);
            if (!cue.text.empty()) cues.push_back(cue);
            cue = Cue{};
            count = 0;
        };
        for (const auto& word : words) {
            if (trim_spaces(word.text).empty()) continue;
            // Checked before the word is added. An empty cue takes any word, so one word longer
            // than max_duration still gets a cue of its own.
            if (count > 0 && (count >= max_words || word.end - cue.start > max_duration)) flush();
            if (count == 0) cue.start = word.start;
            cue.text += word.text;
            cue.end = std::max(cue.end, word.end);
            ++count;
        }
        flush();
    }
    for (auto& cue : cues) {
        cue.start = ms(cue.start);
        cue.end = std::max(cue.start, ms(cue.end));
    }
    return cues;
}

std::string subtitle_json(const std::vector<Cue>& cues) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (size_t i = 0; i < cues.size(); ++i) {
        nlohmann::ordered_json cue;
        cue["id"] = std::to_string(i + 1);
        cue["start_time"] = cues[i].start;
        cue["end_time"] = cues[i].end;
        // dump throws on invalid UTF-8, so the text is cleaned first.
        cue["text"] = utf8_lossy(cues[i].text);
        doc.push_back(std::move(cue));
    }
    return doc.dump(2) + "\n";
}

}  // namespace qv::speech
