#pragma once
// Energy-based end-pointing: finds where speech starts and where a pause
// ends it, in 20 ms frames. The noise floor follows the room (it drops at
// once to a quieter frame and creeps up slowly), so a fan or a distant
// street does not count as speech for long.

#include <cstdint>
#include <span>
#include <vector>

namespace qv::dictation {

struct VoiceActivitySettings {
    int sample_rate = 16000;
    double frame_seconds = 0.02;
    double pause_seconds = 0.6;    // silence that ends an utterance
    double onset_seconds = 0.06;   // speech needed to start one
    double margin_db = 10;         // above the noise floor
    double min_speech_db = -50;    // below this (dBFS) nothing is speech
};

struct VoiceEvent {
    enum Kind { speech_started, speech_ended } kind;
    int64_t sample;  // absolute: where the speech began, or where it stopped
};

class VoiceActivity {
public:
    explicit VoiceActivity(VoiceActivitySettings settings = {});

    // Feeds the next samples (any count); events found are appended.
    void feed(std::span<const int16_t> samples, std::vector<VoiceEvent>& events);

    bool in_speech() const { return in_speech_; }
    double noise_floor_db() const { return floor_db_; }

private:
    void frame_done(std::vector<VoiceEvent>& events);

    VoiceActivitySettings settings_;
    int frame_samples_;
    int pause_frames_;
    int onset_frames_;
    int64_t position_ = 0;        // samples fed so far
    double frame_energy_ = 0;     // sum of squares in the current frame
    int frame_fill_ = 0;
    double floor_db_ = 0;
    bool floor_known_ = false;
    bool in_speech_ = false;
    int speech_run_ = 0;          // consecutive speech frames before an onset
    int silence_run_ = 0;         // consecutive quiet frames inside speech
    int64_t run_start_ = 0;       // first sample of the current run
};

// Level of samples in dBFS (-100 for silence).
double level_db(std::span<const int16_t> samples);

}  // namespace qv::dictation
