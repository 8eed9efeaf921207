/*
 * Turns a stream of samples into start and end events for speech. feed() sums squares until a
 * frame is full; frame_done() then compares the frame's level with the noise floor, moves the
 * floor and counts loud or quiet frames in a row until a run is long enough to switch state.
 * Partial frames, runs and the floor carry over between calls, so the events do not depend on how
 * the input is cut up.
 */
#include "programs/dictation/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace qv::dictation {
namespace {

constexpr double silence_db = -100;
constexpr double floor_lowest_db = -90;
// How fast the floor creeps up, per frame: slowly while speech goes on, so a
// long sentence is not swallowed, faster in quiet frames.
constexpr double rise_in_speech_db = 0.01;
constexpr double rise_in_quiet_db = 0.05;

double energy_db(double sum_squares, int count) {
    // The logarithm of zero is minus infinity, so a frame of zeros gets a fixed level instead.
    if (count <= 0 || sum_squares <= 0) return silence_db;
    const double rms = std::sqrt(sum_squares / count) / 32768.0;
    return std::max(silence_db, 20.0 * std::log10(rms));
}

}  // namespace

double level_db(std::span<const int16_t> samples) {
    double sum = 0;
    for (int16_t s : samples) sum += double(s) * s;
    return energy_db(sum, int(samples.size()));
}

// Lengths are rounded because a quotient just under a whole number would lose a frame if
// truncated. The defaults give 320 samples a frame, 30 pause frames and 3 onset frames.
VoiceActivity::VoiceActivity(VoiceActivitySettings settings)
    : settings_(settings),
      frame_samples_(std::max(1, int(std::lround(settings.sample_rate * settings.frame_seconds)))),
      pause_frames_(std::max(1, int(std::lround(settings.pause_seconds / settings.frame_seconds)))),
      onset_frames_(std::max(1, int(std::lround(settings.onset_seconds / settings.frame_seconds)))) {}

void VoiceActivity::feed(std::span<const int16_t> samples, std::vector<VoiceEvent>& events) {
    for (int16_t s : samples) {
        frame_energy_ += double(s) * s;
        ++frame_fill_;
        ++position_;
        if (frame_fill_ == frame_samples_) frame_done(events);
    }
}

void VoiceActivity::frame_done(std::vector<VoiceEvent>& events) {
    const double db = energy_db(frame_energy_, frame_fill_);
    const int64_t frame_start = position_ - frame_fill_;
    frame_energy_ = 0;
    frame_fill_ = 0;

    // The first frame tells what the room sounds like.
    if (!floor_known_) {
        floor_db_ = std::max(floor_lowest_db, db);
        floor_known_ = true;
    }
    const bool loud = db > floor_db_ + settings_.margin_db && db > settings_.min_speech_db;
    // The loud test above uses the floor from before this frame. At 50 frames a second the floor
    // climbs at most 0.5 dB a second in loud frames and 2.5 dB in quiet ones.
    floor_db_ = std::max(floor_lowest_db, std::min(db, floor_db_ + (loud ? rise_in_speech_db : rise_in_quiet_db)));

    if (!in_speech_) {
        if (!loud) {
            speech_run_ = 0;
            return;
        }
        // The event points back to the run's first frame: loud frames at samples 3200, 3520 and
        // 3840 report 3200, though it is only known at 4160.
        if (speech_run_++ == 0) run_start_ = frame_start;
        if (speech_run_ >= onset_frames_) {
            in_speech_ = true;
            silence_run_ = 0;
            events.push_back({VoiceEvent::speech_started, run_start_});
        }
        return;
    }
    if (loud) {
        silence_run_ = 0;
        return;
    }
    if (silence_run_++ == 0) run_start_ = frame_start;
    if (silence_run_ >= pause_frames_) {
        in_speech_ = false;
        speech_run_ = 0;
        events.push_back({VoiceEvent::speech_ended, run_start_});
    }
}

}  // namespace qv::dictation
