/*
 * Tests label_speakers on speech made on the spot: espeak-ng speaks four sentences in two voices,
 * sox joins them, and the suite set-up keeps the decoded samples and the time range of each turn
 * in static members. The tests either let chunks cut those ranges into spans, with the true voice
 * noted beside each, or pick spans by hand to reach an edge case. expect_split_by_voice then
 * compares labels with voices pair by pair, while other tests state the exact labels.
 */
#include "programs/main/speakers.h"

#include <gtest/gtest.h>

#include "programs/common/media.h"
#include "programs/testing/fixtures.h"

namespace qv::speech {
namespace {

using qv::testing::make_fixture;
using qv::testing::TempDir;

// Two synthetic voices (a low male one, "A", and a high female one, "B")
// speaking in turns A B A B, joined into one file with sox.
class Speakers : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since speech synthesis and decoding are too
    // slow to repeat for each test.
    static void SetUpTestSuite() {
        TempDir dir;
        const std::vector<std::pair<const char*, const char*>> parts = {
            {"A", "The quick brown fox jumps over the lazy dog while the farmer watches from the gate."},
            {"B", "She sells sea shells by the sea shore every summer morning before breakfast."},
            {"A", "Numbers like seven, twelve and forty two are written on the old wooden board."},
            {"B", "Please remember to close the window when the rain begins to fall tonight."},
        };
        // Becomes the sox command line: the program, the parts in speaking order, then the output,
        // which sox expects as the last file name.
        std::vector<std::string> join = {"sox"};
        // Where the next turn starts in the joined audio, in seconds. sox puts its inputs end to
        // end, so adding up the lengths of the parts gives the position of each turn.
        double at = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto file = (dir / ("part" + std::to_string(i) + ".wav")).string();
            const bool a = parts[i].first[0] == 'A';
            make_fixture({"espeak-ng", "-v", a ? "en-us" : "en-us+f3", "-p", a ? "35" : "75", "-w", file, parts[i].second});
            join.push_back(file);
            // A part is decoded just to measure it; the samples under test come from the joined
            // file further down.
            auto samples = programs::decode_speech_audio(file, nullptr);
            ASSERT_TRUE(samples.ok()) << samples.error();
            const double len = double(samples->size()) / programs::speech_sample_rate;
            turns.push_back({parts[i].first[0], {at, at + len}});
            at += len;
        }
        join.push_back((dir / "joined.wav").string());
        make_fixture(join);
        auto samples = programs::decode_speech_audio(dir / "joined.wav", nullptr);
        ASSERT_TRUE(samples.ok()) << samples.error();
        audio = new std::vector<float>(std::move(samples).value());
    }
    static void TearDownTestSuite() {
        delete audio;
        audio = nullptr;
        turns.clear();
    }

    // Each turn cut into pieces of about 1.5 s, as recognised segments are.
    static void chunks(std::vector<Span>& spans, std::vector<char>& voice, bool only_a = false) {
        for (const auto& [who, span] : turns) {
            if (only_a && who != 'A') continue;
            // A piece needs at least one second left in the turn. A turn from 0 to 4.2 gives
            // 0-1.5, 1.5-3.0 and 3.0-4.2; one that ends at 3.8 stops after two pieces and leaves
            // out the last 0.8 s.
            for (double t = span.start; t + 1.0 <= span.end; t += 1.5) {
                spans.push_back({t, std::min(t + 1.5, span.end)});
                voice.push_back(who);
            }
        }
    }

    // The labels split exactly along the voices: same voice, same label.
    static void expect_split_by_voice(const SpeakerLabels& got, const std::vector<char>& voice) {
        // Has to be fatal: the loops below index labels with positions taken from voice.
        ASSERT_EQ(got.labels.size(), voice.size());
        // Comparing pairs leaves the label names open and catches both mistakes: two voices under
        // one label, and one voice under two.
        for (size_t i = 0; i < voice.size(); ++i)
            for (size_t j = 0; j < voice.size(); ++j)
                EXPECT_EQ(voice[i] == voice[j], got.labels[i] == got.labels[j]) << i << " vs " << j;
    }

    // Owned by the suite: allocated at the end of set-up, freed in tear-down, and read by the
    // tests in between.
    static std::vector<float>* audio;
    // Voice letter and position in the joined audio. Tests index it directly, relying on 0 and 2
    // being A and 1 and 3 being B.
    static std::vector<std::pair<char, Span>> turns;
};
std::vector<float>* Speakers::audio = nullptr;
std::vector<std::pair<char, Span>> Speakers::turns;

TEST_F(Speakers, TwoVoicesAreToldApartWithAndWithoutACount) {
    std::vector<Span> spans;
    std::vector<char> voice;
    chunks(spans, voice);
    for (auto mode : {DiarizationMode::fast, DiarizationMode::accurate}) {
        // An empty count makes the distance threshold decide where to stop, so both ways of ending
        // the clustering are tried in both modes.
        for (std::optional<unsigned> count : {std::optional<unsigned>{}, std::optional<unsigned>{2u}}) {
            SCOPED_TRACE(std::string(mode == DiarizationMode::fast ? "fast" : "accurate") + (count ? " with count" : " by threshold"));
            const auto got = label_speakers(*audio, spans, mode, count);
            EXPECT_EQ(got.speakers, 2u);
            // The first span is cut from the first turn, so voice A must get number one.
            EXPECT_EQ(got.labels.front(), "SPEAKER_1");
            expect_split_by_voice(got, voice);
        }
    }
}

TEST_F(Speakers, OneVoiceStaysOneSpeaker) {
    std::vector<Span> spans;
    std::vector<char> voice;
    chunks(spans, voice, true);
    // With several spans of one voice there is something to split wrongly; a single span would
    // pass trivially.
    ASSERT_GE(spans.size(), 4u);
    for (auto mode : {DiarizationMode::fast, DiarizationMode::accurate}) {
        const auto got = label_speakers(*audio, spans, mode, std::nullopt);
        EXPECT_EQ(got.speakers, 1u);
        for (const auto& l : got.labels) EXPECT_EQ(l, "SPEAKER_1");
    }
}

TEST_F(Speakers, CountOfOneAndMoreThanThereAre) {
    std::vector<Span> spans;
    std::vector<char> voice;
    chunks(spans, voice);
    // The given count wins over the threshold: two clearly different voices still end up as one
    // speaker.
    const auto one = label_speakers(*audio, spans, DiarizationMode::fast, 1u);
    EXPECT_EQ(one.speakers, 1u);
    // Asking for more speakers than segments gives one per segment.
    const std::vector<Span> two_spans = {turns[0].second, turns[1].second};
    const auto many = label_speakers(*audio, two_spans, DiarizationMode::fast, 5u);
    EXPECT_EQ(many.labels, (std::vector<std::string>{"SPEAKER_1", "SPEAKER_2"}));
}

TEST_F(Speakers, LabelsFollowFirstAppearance) {
    // B speaks first here, so B is SPEAKER_1.
    const std::vector<Span> spans = {turns[1].second, turns[0].second, turns[3].second, turns[2].second};
    const auto got = label_speakers(*audio, spans, DiarizationMode::fast, std::nullopt);
    EXPECT_EQ(got.labels, (std::vector<std::string>{"SPEAKER_1", "SPEAKER_2", "SPEAKER_1", "SPEAKER_2"}));
}

TEST_F(Speakers, SegmentsTooShortToJudgeTakeTheirNeighboursLabel) {
    const Span a = turns[0].second, b = turns[1].second;
    // Length of the joined audio in seconds, used to place a span wholly behind it.
    const double end = double(audio->size()) / programs::speech_sample_rate;
    const std::vector<Span> spans = {
        a, b,
        {b.start + 1.0, b.start + 1.1},  // too short, inside B
        {end + 5, end + 7},              // past the end: nothing to hear
    };
    const auto got = label_speakers(*audio, spans, DiarizationMode::accurate, std::nullopt);
    // The last two spans can't be judged by their own sound, yet each still gets a label, here
    // that of B, the judged span before them. They must not add a speaker of their own.
    EXPECT_EQ(got.labels, (std::vector<std::string>{"SPEAKER_1", "SPEAKER_2", "SPEAKER_2", "SPEAKER_2"}));
    EXPECT_EQ(got.speakers, 2u);
}

TEST_F(Speakers, NothingToLabel) {
    const auto got = label_speakers(*audio, {}, DiarizationMode::fast, std::nullopt);
    EXPECT_TRUE(got.labels.empty());
    // No spans means zero speakers, whereas the silent spans below still count as one.
    EXPECT_EQ(got.speakers, 0u);
    // Silence only: everything is one unknown-but-single speaker.
    const std::vector<float> silence(16000 * 3, 0.0f);
    const auto quiet = label_speakers(silence, {{0, 1.5}, {1.5, 3}}, DiarizationMode::fast, std::nullopt);
    EXPECT_EQ(quiet.labels, (std::vector<std::string>{"SPEAKER_1", "SPEAKER_1"}));
    EXPECT_EQ(quiet.speakers, 1u);
}

}  // namespace
}  // namespace qv::speech
