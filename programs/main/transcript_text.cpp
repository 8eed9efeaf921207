#include "programs/main/transcript_text.h"

#include <cmath>
#include <cstdio>

namespace qv::speech {
namespace {

// A segment must stay on its line: a line break in its text would start a
// line the reader takes for a header or a new segment.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

std::string clock_text(double seconds) {
    const long long total = seconds > 0 && std::isfinite(seconds) ? (long long)std::floor(seconds) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buf;
}

std::string format_transcript(const TranscriptHeader& header, const std::vector<Segment>& segments) {
    std::string out;
    out += "Audio File: " + one_line(header.audio_file) + "\n";
    out += "Language: " + header.language + "\n";
    out += "Duration: " + clock_text(header.duration) + "\n";
    out += "Segments: " + std::to_string(segments.size()) + "\n";
    out += "Speaker Detection: ";
    if (header.speakers)
        out += "Enabled (" + std::to_string(*header.speakers) + (*header.speakers == 1 ? " speaker)" : " speakers)");
    else
        out += "Disabled";
    out += "\n";
    out += std::string(60, '=') + "\n\n";
    for (const auto& seg : segments) {
        if (header.speakers && !seg.speaker.empty()) out += seg.speaker + " ";
        out += "[" + clock_text(seg.start) + "]: " + one_line(seg.text) + "\n\n";
    }
    return out;
}

}  // namespace qv::speech
