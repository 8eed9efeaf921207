/*
 * Records on one thread and recognizes on another. The capture thread writes each chunk to the WAV
 * file, feeds it to the voice detection and publishes samples and events under mutex_. run(), on
 * the caller's thread, cuts lines out of that audio and releases the lock while it recognizes or
 * prints, so capture is not held up. Positions are sample counts from the start of the recording.
 * start_capture() must come before run(), which returns only once capture has ended.
 */
#include "programs/dictation/session.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace qv::dictation {
namespace {

using Clock = std::chrono::steady_clock;

int64_t samples_for(double seconds) { return int64_t(std::llround(seconds * capture_rate)); }

// Counts the CPU time of all the process's threads, so a pass that keeps two threads busy for one
// second costs about two.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

}  // namespace

Session::Session(AudioInput& input, WavWriter& wav, Output& out, SessionSettings settings,
                 const std::atomic<bool>& stop_requested)
    : input_(input), wav_(wav), out_(out), settings_(settings), stop_requested_(stop_requested) {}

Session::~Session() { abandon(); }

void Session::start_capture() { capture_ = std::thread([this] { capture_loop(); }); }

// The flag is looked at once per chunk, so the join can last as long as a read in progress. A
// repeated call finds nothing to join.
void Session::abandon() {
    halt_ = true;
    if (capture_.joinable()) capture_.join();
}

std::optional<std::string> Session::capture_error() const {
    std::lock_guard lock(mutex_);
    return capture_error_;
}

void Session::capture_loop() {
    // At least one sample, since an empty chunk would never bring captured closer to the limit.
    const size_t chunk = size_t(std::max<int64_t>(1, samples_for(settings_.chunk_seconds)));
    const int64_t limit = samples_for(settings_.max_duration);
    std::vector<int16_t> samples(chunk);
    std::vector<VoiceEvent> found;
    VoiceActivity voice(settings_.voice);
    int64_t captured = 0;
    SessionEnd end = SessionEnd::stopped;
    std::optional<std::string> failure;

    for (;;) {
        if (stop_requested_ || halt_) break;
        if (captured >= limit) {
            end = SessionEnd::max_duration;
            break;
        }
        // The last chunk is shortened to end exactly at the limit: with chunks of 1600 and a limit
        // of 4000, the reads are 1600, 1600 and 800.
        std::span<int16_t> part(samples.data(), size_t(std::min<int64_t>(int64_t(chunk), limit - captured)));
        if (auto read = input_.read(part); !read) {
            failure = read.error();
            break;
        }
        if (auto written = wav_.append(part); !written) {
            failure = written.error();
            break;
        }
        captured += int64_t(part.size());
        found.clear();
        voice.feed(part, found);
        {
            std::lock_guard lock(mutex_);
            // Scales to the range from -1 up to just under 1: -32768 becomes -1.0 and 16384
            // becomes 0.5.
            for (int16_t s : part) audio_.push_back(float(s) / 32768.0f);
            audio_end_ = captured;
            for (const auto& event : found) {
                events_.push_back(event);
                if (event.kind == VoiceEvent::speech_ended) ++ends_pending_;
            }
        }
        changed_.notify_all();
    }
    // Every way out of the loop passes here, so the file is finished after a failure too. The
    // first failure is the one kept.
    if (auto finished = wav_.finish(); !finished && !failure) failure = finished.error();
    if (failure) end = SessionEnd::failed;
    {
        std::lock_guard lock(mutex_);
        capture_ended_ = true;
        end_ = end;
        capture_error_ = failure;
    }
    // A nonzero time marks the end of capture and starts the stop budget.
    stopped_at_ns_ = now_ns();
    changed_.notify_all();
}

// The caller holds mutex_. audio_[0] is the sample at audio_base_, and both ends are clamped to
// what is held: with samples 1000 to 5000 in memory, a request for 800 to 6000 yields 1000 to
// 5000, and clip.end tells the caller so.
Session::Clip Session::copy_clip(int64_t from, int64_t to) {
    from = std::clamp(from, audio_base_, audio_end_);
    to = std::clamp(to, from, audio_end_);
    Clip clip;
    clip.samples.assign(audio_.begin() + (from - audio_base_), audio_.begin() + (to - audio_base_));
    clip.end = to;
    return clip;
}

// Drops the audio before the given position; the caller holds mutex_. The clamp means the base
// only moves forward, so a position already dropped changes nothing.
void Session::keep_from(int64_t sample) {
    sample = std::clamp(sample, audio_base_, audio_end_);
    audio_.erase(audio_.begin(), audio_.begin() + (sample - audio_base_));
    audio_base_ = sample;
}

// False while capture runs, so final passes during the recording are not cut short. Afterwards the
// remaining ones share a single budget.
bool Session::stop_deadline_passed() const {
    const int64_t stopped = stopped_at_ns_;
    return stopped != 0 && now_ns() - stopped > int64_t(settings_.stop_budget_seconds * 1e9);
}

bool Session::partial_unwanted() const { return ends_pending_ > 0 || stop_requested_ || halt_ || stopped_at_ns_ != 0; }

// Called without the lock, as recognition is slow. A line without text prints nothing and leaves
// its number to the next one.
void Session::final_line(Recognizer& recognizer, const Clip& clip) {
    std::string text = shown_;
    shown_.clear();
    // Under a tenth of a second there is nothing to hear.
    if (int64_t(clip.samples.size()) >= samples_for(0.1)) {
        auto heard = recognizer.recognize(clip.samples, true, [this] { return stop_deadline_passed(); });
        // A final pass cut short keeps the live text the user already saw.
        if (heard) text = *heard;
    }
    if (text.empty()) return;
    out_.text(line_, text);
    out_.line_break();
    lines_.push_back(std::move(text));
    ++line_;
}

SessionEnd Session::run(Recognizer& recognizer) {
    const int64_t step = samples_for(settings_.partial_step_seconds);
    const int64_t max_line = samples_for(settings_.max_line_seconds);
    const int64_t preroll = samples_for(settings_.preroll_seconds);
    const int64_t tail = samples_for(settings_.tail_seconds);
    bool in_line = false;
    int64_t line_start = 0;
    int64_t partial_end = 0;
    Clock::time_point next_partial = Clock::now();
    bool announced_stop = false;

    std::unique_lock lock(mutex_);
    for (;;) {
        // A live pass needs both enough new audio since the last one and the pause that its CPU
        // use imposed.
        const bool partial_due =
            in_line && !capture_ended_ && audio_end_ - partial_end >= step && Clock::now() >= next_partial;
        // How far the line's speech reaches: to its end when that is queued
        // (a recognizer behind the microphone), else to the latest sample.
        const int64_t reach = !events_.empty() && events_.front().kind == VoiceEvent::speech_ended
                                  ? events_.front().sample
                                  : audio_end_;
        // Tested before the events are handled, so a long stretch is split before its end closes
        // it: with a longest line of 10 s, 23 s of speech gives 10, 10 and 3.
        const bool line_full = in_line && reach - line_start > max_line;
        if (events_.empty() && !capture_ended_ && !partial_due && !line_full) {
            // Idle: keep only what a coming start of speech may reach back to.
            if (!in_line) keep_from(audio_end_ - preroll - samples_for(1.0));
            // The timeout matters because next_partial can come due without any notification.
            changed_.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        if (capture_ended_ && !announced_stop) {
            announced_stop = true;
            lock.unlock();
            out_.status("stopping", "Stopping...");
            out_.status("finalizing", "Finalizing transcription...");
            lock.lock();
            continue;
        }
        // A line that goes on too long without a pause closes at its
        // longest and the speech goes on in the next one.
        if (line_full) {
            Clip clip = copy_clip(line_start, line_start + max_line);
            // The next line begins at the very sample where this clip ended, so nothing is lost or
            // heard twice.
            line_start = partial_end = clip.end;
            keep_from(line_start);
            lock.unlock();
            final_line(recognizer, clip);
            lock.lock();
            continue;
        }
        if (!events_.empty()) {
            const VoiceEvent event = events_.front();
            events_.pop_front();
            if (event.kind == VoiceEvent::speech_started) {
                in_line = true;
                // The preroll cannot reach behind audio already dropped: a start at 10000 with a
                // preroll of 3000 and a base of 8000 begins the line at 8000.
                line_start = std::max(audio_base_, event.sample - preroll);
                partial_end = line_start;
                keep_from(line_start);
                continue;
            }
            // Matches the increment in capture_loop() even when no line is open; a leftover count
            // would make partial_unwanted() suppress all later live text.
            --ends_pending_;
            if (!in_line) continue;
            Clip clip = copy_clip(line_start, event.sample + tail);
            in_line = false;
            // Keeps the audio from the end of speech, not from the end of the tail, so the preroll
            // of a line that follows closely can still use it.
            keep_from(event.sample);
            lock.unlock();
            final_line(recognizer, clip);
            lock.lock();
            continue;
        }
        // Reached only with the event queue empty, so a line still open here was cut off by the
        // end of capture and closes at the last sample.
        if (capture_ended_) {
            if (in_line) {
                Clip clip = copy_clip(line_start, audio_end_);
                in_line = false;
                lock.unlock();
                final_line(recognizer, clip);
                lock.lock();
            }
            break;
        }
        // A live pass over the line so far.
        Clip clip = copy_clip(line_start, audio_end_);
        partial_end = clip.end;
        lock.unlock();
        const auto started = Clock::now();
        const double cpu_before = process_cpu_seconds();
        auto heard = recognizer.recognize(clip.samples, false, [this] { return partial_unwanted(); });
        const double cpu_used = process_cpu_seconds() - cpu_before;
        // Spaces the starts of live passes: at a share of 0.5, a pass that used 0.6 s of CPU puts
        // the next one at least 1.2 s after this one's start.
        next_partial = started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(cpu_used / settings_.partial_cpu_share));
        // Asked again after the pass, because text that arrives once the speech has ended would
        // only precede the final line.
        if (heard && !heard->empty() && *heard != shown_ && !partial_unwanted()) {
            shown_ = *heard;
            out_.text(line_, shown_);
        }
        lock.lock();
    }
    const SessionEnd end = end_;
    lock.unlock();
    // The thread still sets stopped_at_ns_ and notifies after capture_ended_ turns true, so it is
    // joined before returning. The result is printed after a failed capture too, with the lines
    // completed so far.
    if (capture_.joinable()) capture_.join();
    out_.result(joined(lines_));
    return end;
}

}  // namespace qv::dictation
