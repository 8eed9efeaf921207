#pragma once
// The transcript text file the front end reads: header lines, a rule, then
// one line per segment, "[HH:MM:SS]: text" or "SPEAKER_1 [HH:MM:SS]: text".

#include <optional>
#include <string>
#include <vector>

#include "programs/main/speech_engine.h"

namespace qv::speech {

struct TranscriptHeader {
    std::string audio_file;  // the file name shown
    std::string language;
    double duration = 0;
    std::optional<unsigned> speakers;  // set when speakers were told apart
};

// "HH:MM:SS" of whole seconds (hours not wrapped).
std::string clock_text(double seconds);

std::string format_transcript(const TranscriptHeader& header, const std::vector<Segment>& segments);

}  // namespace qv::speech
