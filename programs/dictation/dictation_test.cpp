// The recorder's parts without a sound server: arguments, device ids, the
// WAV file, pause detection, and whole sessions over a stand-in input with
// a recognizer that answers what it was given.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "programs/dictation/devices.h"
#include "programs/dictation/options.h"
#include "programs/dictation/session.h"
#include "programs/dictation/voice_activity.h"
#include "programs/dictation/wav_file.h"
#include "programs/testing/fixtures.h"

namespace qv::dictation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qv::testing::slurp;
using qv::testing::TempDir;

// ---- arguments

TEST(DictationOptions, ReadsTheHostsCommandLines) {
    auto listing = parse_dictation_options({"--list-devices"});
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_TRUE(listing->list_devices);

    auto recording = parse_dictation_options(
        {"--model", "small", "--output-audio", "/v/1_audio.wav", "--max-duration", "1800", "--device", "-1"});
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_EQ(recording->model, "small");
    EXPECT_EQ(recording->output_audio, "/v/1_audio.wav");
    EXPECT_EQ(recording->max_duration, 1800);
    // The value starts with a dash but must still be taken as the device id and not as another
    // option. It is kept as -1; source_for_id later maps it to the default source.
    EXPECT_EQ(recording->device, -1);

    auto plain = parse_dictation_options({"--output-audio", "a.wav"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->model, "base");
    // Without the option the device stays an empty optional, distinct from an explicit -1.
    EXPECT_FALSE(plain->device);
}

TEST(DictationOptions, RefusesWhatItCannotUse) {
    // The cases sit on the edges of what is accepted. 2147483648 is one more than an int32_t can
    // hold, 0 is the first duration that is not positive, and nan has to be refused although
    // comparing it with zero as "less or equal" gives false.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--model", "base"}, "--output-audio is required"},
        {{"--output-audio"}, "--output-audio needs a value"},
        {{"--output-audio", "a.wav", "--device", "usb"}, "--device needs a device id"},
        {{"--output-audio", "a.wav", "--device", "2147483648"}, "--device needs a device id"},
        {{"--output-audio", "a.wav", "--max-duration", "0"}, "positive number"},
        {{"--output-audio", "a.wav", "--max-duration", "nan"}, "positive number"},
        {{"--output-audio", "a.wav", "--loud"}, "Unknown argument: --loud"},
    };
    for (const auto& [args, text] : cases) {
        auto parsed = parse_dictation_options(args);
        ASSERT_FALSE(parsed) << text;
        EXPECT_THAT(parsed.error(), HasSubstr(text));
    }
}

// ---- devices

TEST(DeviceIds, AreStableNonNegativeAndFollowTheName) {
    const std::string usb = "alsa_input.usb-0d8c_USB_Sound_Device-00.mono-fallback";
    // The second argument is a separate copy of the string, so the id must depend on the
    // characters and not on where they are stored.
    EXPECT_EQ(device_id_for(usb), device_id_for(std::string(usb)));
    EXPECT_NE(device_id_for(usb), device_id_for(usb + "2"));
    // The names include an empty one and one made of bytes above 0x7f, where a signed char would
    // change the hash.
    for (const char* name : {"", "a", "alsa_input.pci-0000_00_1f.3.analog-stereo", "\xff\xff\xff\xff"})
        EXPECT_GE(device_id_for(name), 0) << name;
    // FNV-1a of the empty name, top bit dropped: fixed forever, stored ids rely on it.
    EXPECT_EQ(device_id_for(""), int32_t(2166136261u & 0x7fffffffu));
}

TEST(DeviceList, PrintsTheHostsRecordAndFindsIdsAgain) {
    // The quotes in the first name check that the JSON text is escaped.
    std::vector<InputDevice> devices = {
        {device_id_for("mic.a"), "mic.a", "Built-in Audio \"Analog\"", false},
        {device_id_for("mic.b"), "mic.b", "USB Microphone", true},
    };
    // The text is compared exactly, so the key order counts as well: id, name, isDefault.
    EXPECT_EQ(device_list_json(devices),
              "[{\"id\":" + std::to_string(devices[0].id) +
                  ",\"name\":\"Built-in Audio \\\"Analog\\\"\",\"isDefault\":false},{\"id\":" +
                  std::to_string(devices[1].id) + ",\"name\":\"USB Microphone\",\"isDefault\":true}]");
    EXPECT_EQ(source_for_id(devices, devices[1].id), "mic.b");
    EXPECT_EQ(source_for_id(devices, std::nullopt), std::nullopt);
    EXPECT_EQ(source_for_id(devices, -1), std::nullopt);
    EXPECT_EQ(source_for_id(devices, 7), std::nullopt);  // unplugged: the default takes over
}

// ---- WAV file

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte, which is stored last. The bytes 80 3e 00 00 give 0x3e80, which
    // is 16000; the cast keeps 0x80 from being sign-extended.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return v;
}

TEST(WavWriter, KeepsItsSizesCurrentEverySecond) {
    TempDir dir;
    const auto file = dir / "rec.wav";
    auto wav = WavWriter::create(file, 16000);
    ASSERT_TRUE(wav) << wav.error();
    // 1600 samples are 0.1 s at 16 kHz and take 3200 bytes.
    std::vector<int16_t> tenth(1600, 1000);
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(wav->append(tenth));
    // A recorder killed now leaves a header that covers the first two seconds.
    std::string bytes = slurp(file);
    // The writer is still open here, so this also checks that all 2.5 s of samples have reached
    // the file, although the header covers only two.
    ASSERT_EQ(bytes.size(), 44u + 25 * 3200);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(le32(bytes, 40), 2u * 32000);
    // The RIFF size leaves out its own first 8 bytes, so it is the data size plus the other 36
    // bytes of the 44-byte header: 64036 for 64000 bytes of data.
    EXPECT_EQ(le32(bytes, 4), 36u + 2 * 32000);

    ASSERT_TRUE(wav->finish());
    bytes = slurp(file);
    // Finishing brings in the half second that the last update did not cover, raising the data
    // size from 64000 to 80000.
    EXPECT_EQ(le32(bytes, 40), 25u * 3200);
    EXPECT_EQ(le32(bytes, 4), 36u + 25 * 3200);
}

TEST(WavWriter, NamesTheFileItCannotCreate) {
    TempDir dir;
    // The parent directory does not exist; creating the file must fail with a message, not make
    // the directory.
    auto wav = WavWriter::create(dir / "missing" / "rec.wav", 16000);
    ASSERT_FALSE(wav);
    EXPECT_THAT(wav.error(), HasSubstr("Cannot create the recording"));
}

// ---- pause detection

// Audio described as (seconds, dBFS) pieces: a 220 Hz tone at that level,
// or digital silence for -100.
std::vector<int16_t> audio(const std::vector<std::pair<double, double>>& pieces) {
    std::vector<int16_t> out;
    for (auto [seconds, db] : pieces) {
        // The level is an RMS value and a sine peaks at the square root of 2 times its RMS, so -20
        // dB gives a peak of about 4634. Levels above roughly -3 dB would no longer fit 16 bits.
        const double amplitude = db <= -100 ? 0 : 32767 * std::sqrt(2.0) * std::pow(10.0, db / 20);
        const size_t n = size_t(std::lround(seconds * 16000));
        // The phase follows the total length so far and not i, so the tone has no jump where two
        // loud pieces meet.
        for (size_t i = 0; i < n; ++i)
            out.push_back(int16_t(std::lround(amplitude * std::sin(2 * M_PI * 220 * double(out.size()) / 16000))));
    }
    return out;
}

std::vector<std::pair<char, double>> detect(const std::vector<int16_t>& samples) {
    VoiceActivity voice;
    std::vector<VoiceEvent> events;
    // Odd chunk sizes: frames must not depend on how samples arrive.
    for (size_t at = 0; at < samples.size(); at += 777)
        voice.feed(std::span(samples).subspan(at, std::min<size_t>(777, samples.size() - at)), events);
    std::vector<std::pair<char, double>> out;
    // Positions are rounded to tenths of a second, which hides the offset of a frame boundary:
    // sample 40120 is 25.075 tenths and becomes 2.5.
    for (const auto& e : events)
        out.push_back({e.kind == VoiceEvent::speech_started ? 'S' : 'E', std::round(double(e.sample) / 1600) / 10});
    return out;
}

TEST(VoiceActivity, FindsUtterancesAndTheirPauses) {
    using Events = std::vector<std::pair<char, double>>;
    // An end is reported where the voice stopped, not where the pause became long enough to tell.
    // With the 0.3 s gap, speech runs from 1.0 to 1 + 1 + 0.3 + 1 = 3.3 s. Steady sound at -40 dB
    // must not count as speech, nor must -55 dB after digital silence, so being louder than the
    // background is not enough. Speech that is still going on when the samples end gets no end
    // event.
    const std::vector<std::tuple<const char*, std::vector<std::pair<double, double>>, Events>> cases = {
        {"silence only", {{3, -100}}, {}},
        {"one utterance", {{1, -100}, {1.5, -20}, {1, -100}}, {{'S', 1.0}, {'E', 2.5}}},
        {"short gaps stay inside", {{1, -100}, {1, -20}, {0.3, -100}, {1, -20}, {1, -100}}, {{'S', 1.0}, {'E', 3.3}}},
        {"two utterances", {{0.5, -100}, {1, -20}, {1, -100}, {1, -25}, {1, -100}},
         {{'S', 0.5}, {'E', 1.5}, {'S', 2.5}, {'E', 3.5}}},
        {"speech over a noisy room", {{1, -40}, {1.5, -15}, {1, -40}}, {{'S', 1.0}, {'E', 2.5}}},
        {"too quiet to be speech", {{1, -100}, {1, -55}, {1, -100}}, {}},
        {"still talking at the end", {{0.5, -100}, {2, -20}}, {{'S', 0.5}}},
    };
    for (const auto& [name, pieces, expected] : cases) EXPECT_EQ(detect(audio(pieces)), expected) << name;
}

// ---- sessions

// Answers "<kind> <seconds>" for each clip; finals are counted.
class EchoRecognizer : public Recognizer {
public:
    // Putting the clip's length into the text lets a test check from the printed lines alone which
    // stretch of audio was passed on: 32000 samples in a final pass become "final 2.0".
    Result<std::string> recognize(std::span<const float> clip, bool final, const std::function<bool()>& abort) override {
        // Imitates a long final pass that ends only when the session asks for it, and then returns
        // an error instead of text.
        if (final && hold_finals) {
            while (!abort()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return error("Speech recognition stopped");
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s %.1f", final ? "final" : "live", double(clip.size()) / 16000);
        if (final) ++finals;
        return std::string(text);
    }
    // Not atomic, so it has to be set before the session starts.
    bool hold_finals = false;
    std::atomic<int> finals{0};
};

class Capture {
public:
    // Members are initialized in the order of their declaration, so both files must stay declared
    // before output_, which receives them.
    Capture() : file_(std::tmpfile()), err_(std::tmpfile()), output_(file_, err_) {}
    ~Capture() {
        std::fclose(file_);
        std::fclose(err_);
    }
    Output& output() { return output_; }
    std::vector<std::string> lines() const {
        // What is still buffered must be flushed before reading back from the start. The read
        // leaves the position at the end of the file.
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        // A line longer than 4095 characters would come back as several entries.
        char buf[4096];
        while (std::fgets(buf, sizeof buf, file_)) out.emplace_back(buf, std::strcspn(buf, "\n"));
        return out;
    }

private:
    std::FILE* file_;
    std::FILE* err_;
    Output output_;
};

struct SessionRun {
    std::vector<std::string> lines;
    SessionEnd end;
    uint64_t samples_recorded;
};

// Runs one whole session over in-memory audio and returns what it printed, how it ended and how
// much it recorded. The recording lives in a temporary directory, so only its sample count
// outlasts the call.
SessionRun record(std::vector<int16_t> samples, Pacing pacing, SessionSettings settings, EchoRecognizer& recognizer,
                  const std::function<void(std::atomic<bool>&)>& stopper = {}) {
    TempDir dir;
    auto wav = WavWriter::create(dir / "rec.wav", 16000);
    EXPECT_TRUE(wav);
    auto input = stand_in_input(std::move(samples), pacing);
    Capture capture;
    std::atomic<bool> stop{false};
    Session session(*input, *wav, capture.output(), settings, stop);
    session.start_capture();
    std::thread stopping;
    // The stopper starts after the capture, so its delays count roughly from the first recorded
    // sample. It runs on its own thread because run occupies this one until the session ends.
    if (stopper) stopping = std::thread([&] { stopper(stop); });
    SessionRun run;
    run.end = session.run(recognizer);
    // The thread uses local variables of this function, and destroying a thread that is still
    // joinable would end the program.
    if (stopping.joinable()) stopping.join();
    run.lines = capture.lines();
    run.samples_recorded = wav->samples_written();
    return run;
}

// Clips get 0.3 s before the speech and 0.2 s of the pause after it.
SessionSettings test_settings(double max_duration) {
    SessionSettings settings;
    settings.max_duration = max_duration;
    settings.tail_seconds = 0.2;
    return settings;
}

// The final lines and the result, without live text and status lines.
std::vector<std::string> finals(const std::vector<std::string>& lines) {
    // The live filter matches inside a line, so a result made of live text is dropped too. A test
    // that expects such a result has to look at the unfiltered lines.
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(":live ") == std::string::npos && l.rfind("STATUS:", 0) != 0) out.push_back(l);
    return out;
}

TEST(Session, EachPauseClosesALineAndTheResultJoinsThem) {
    EchoRecognizer recognizer;
    // The speech from 0.5 to 2.0 s gives a clip from 0.2 to 2.2 s, which is 2.0 s long. The speech
    // from 3.0 to 4.0 s gives one from 2.7 to 4.2 s, which is 1.5 s long.
    const auto run = record(audio({{0.5, -100}, {1.5, -20}, {1, -100}, {1, -20}, {2, -100}}),
                            Pacing::as_fast_as_possible, test_settings(6), recognizer);
    EXPECT_EQ(run.end, SessionEnd::max_duration);
    EXPECT_EQ(run.samples_recorded, 6u * 16000);
    EXPECT_THAT(finals(run.lines), ElementsAre("TEXT:0:final 2.0", "LINE_BREAK", "TEXT:1:final 1.5", "LINE_BREAK",
                                               "RESULT:final 2.0 final 1.5"));
    EXPECT_THAT(run.lines, ::testing::Contains("STATUS:stopping:Stopping..."));
}

TEST(Session, LiveTextGrowsWithTheLineInRealTime) {
    EchoRecognizer recognizer;
    const auto run =
        record(audio({{0.2, -100}, {2.5, -20}, {0.8, -100}}), Pacing::real_time, test_settings(3.5), recognizer);
    std::vector<double> live;
    for (const auto& l : run.lines) {
        ASSERT_EQ(l.find("TEXT:1:"), std::string::npos) << "one line only";
        // The prefix "TEXT:0:live " is 12 characters long, so what remains is the clip length in
        // seconds.
        if (l.rfind("TEXT:0:live ", 0) == 0) live.push_back(std::stod(l.substr(12)));
    }
    ASSERT_GE(live.size(), 2u) << ::testing::PrintToString(run.lines);
    // Equal neighbours pass, since two updates can round to the same tenth of a second.
    EXPECT_TRUE(std::is_sorted(live.begin(), live.end()));
    // Speech starts at 0.2 s, less than the 0.3 s kept before it, so the clip begins at 0. It ends
    // 0.2 s after the speech stops at 2.7 s, which gives 2.9.
    EXPECT_EQ(run.lines.back(), "RESULT:final 2.9");
}

TEST(Session, AStopFinishesTheLineBeingSpoken) {
    EchoRecognizer recognizer;
    const auto run = record(audio({{0.2, -100}, {5, -20}}), Pacing::real_time, test_settings(30), recognizer,
                            [](std::atomic<bool>& stop) {
                                // The stop falls in the middle of speech that would last until 5.2
                                // s, so no pause has closed the line.
                                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                stop = true;
                            });
    EXPECT_EQ(run.end, SessionEnd::stopped);
    auto lines = finals(run.lines);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(run.lines);
    // Only the whole seconds are checked, because the exact length depends on when the stop is
    // noticed.
    EXPECT_THAT(lines[0], ::testing::StartsWith("TEXT:0:final 1."));
    EXPECT_EQ(lines[1], "LINE_BREAK");
    // Cutting 7 characters removes "TEXT:0:", so the result must repeat the final text exactly.
    EXPECT_EQ(lines[2], "RESULT:" + lines[0].substr(7));
}

TEST(Session, AFinalPassCutShortByTheStopKeepsTheLiveText) {
    EchoRecognizer recognizer;
    recognizer.hold_finals = true;
    SessionSettings settings = test_settings(30);
    // The held final pass does not end by itself, so this budget decides how long the session
    // waits for it after the stop.
    settings.stop_budget_seconds = 0.2;
    const auto started = std::chrono::steady_clock::now();
    const auto run = record(audio({{0.2, -100}, {5, -20}}), Pacing::real_time, settings, recognizer,
                            [](std::atomic<bool>& stop) {
                                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                stop = true;
                            });
    // The stop at 1.5 s plus the 0.2 s budget makes about 1.7 s. The limit of 3 s leaves slack but
    // is well short of the 5.2 s of audio and the 30 s maximum.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    std::string last_live;
    for (const auto& l : run.lines)
        if (l.rfind("TEXT:0:live", 0) == 0) last_live = l.substr(7);
    ASSERT_FALSE(last_live.empty()) << ::testing::PrintToString(run.lines);
    // With no final text for the line, the result falls back to the last live text that was shown.
    EXPECT_EQ(run.lines.back(), "RESULT:" + last_live);
}

TEST(Session, ALineWithoutAPauseIsClosedAtItsLongest) {
    EchoRecognizer recognizer;
    SessionSettings settings = test_settings(7);
    settings.max_line_seconds = 3;
    // The second clip starts exactly at the cut, without the usual 0.3 s from before it, so no
    // audio is lost or recognized twice.
    const auto run = record(audio({{0.5, -100}, {5.1, -20}, {1.4, -100}}), Pacing::as_fast_as_possible, settings,
                            recognizer);
    // The line from 0.2 s is cut at 3.2 s; the next one runs to the pause at 5.6 s, and 0.2 s on.
    EXPECT_THAT(finals(run.lines), ElementsAre("TEXT:0:final 3.0", "LINE_BREAK", "TEXT:1:final 2.6", "LINE_BREAK",
                                               "RESULT:final 3.0 final 2.6"));
}

TEST(Session, SilenceGivesAnEmptyResult) {
    EchoRecognizer recognizer;
    const auto run = record(audio({{2, -100}}), Pacing::as_fast_as_possible, test_settings(2), recognizer);
    // The result line is printed even when there is no text, so a reader can wait for it in every
    // session.
    EXPECT_EQ(run.lines.back(), "RESULT:");
    // Silence must not reach the recognizer for a final pass at all.
    EXPECT_EQ(recognizer.finals, 0);
}

}  // namespace
}  // namespace qv::dictation
