#pragma once
// Subtitle cues cut from timed words, and the segment file they go into.

#include <string>
#include <vector>

#include "programs/main/speech_engine.h"

namespace qv::speech {

struct Cue {
    double start = 0;
    double end = 0;
    std::string text;
};

// A cue never spans two recognised segments, holds at most max_words words
// and lasts at most max_duration seconds, unless a single word alone is
// longer. Segments without word times are cut by spreading their time over
// their words in proportion to word length.
std::vector<Cue> cut_cues(const std::vector<Segment>& segments, unsigned max_words, double max_duration);

// One JSON array of {"id","start_time","end_time","text"} objects, ids "1",
// "2", … in order.
std::string subtitle_json(const std::vector<Cue>& cues);

}  // namespace qv::speech
