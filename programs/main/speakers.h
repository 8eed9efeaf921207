#pragma once
// Telling speakers apart without any trained model: per-segment acoustic
// statistics (cepstral means and spreads; in accurate mode also their
// deltas and the voice pitch) clustered bottom-up, either into a given
// number of speakers or until the closest two groups are further apart than
// a fixed threshold.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "programs/main/options.h"

namespace qv::speech {

struct Span {
    double start = 0;
    double end = 0;
};

struct SpeakerLabels {
    std::vector<std::string> labels;  // one per span: "SPEAKER_1", … in order of first appearance
    unsigned speakers = 0;
};

SpeakerLabels label_speakers(const std::vector<float>& samples, const std::vector<Span>& spans, DiarizationMode mode,
                             std::optional<unsigned> speakers);

// Distance between the voices of two stretches of audio, on the scale the
// threshold uses (for tuning and tests).
double voice_distance(const std::vector<float>& samples, Span a, Span b, DiarizationMode mode);

}  // namespace qv::speech
