/*
 * Runs the recognition engine against a tiny model with scripted output, so exact texts and times
 * can be expected whatever the audio holds. The suite set-up writes that model to a temporary
 * folder and loads it once; the tests then send silence of a chosen length through transcribe and
 * compare the result, flattened into one string by show. Loading failures and language lookup are
 * tested without the shared engine.
 */
#include "programs/main/speech_engine.h"

#include <fstream>
#include <gtest/gtest.h>

#include "programs/testing/fixtures.h"
#include "programs/testing/tiny_model.h"

namespace qv::speech {
namespace {

using qv::testing::TempDir;

// Every 30 s window of audio decodes to these two segments; "day?" has no
// leading space, so it continues the word " to".
qv::testing::ModelScript test_script() {
    // Tokens carry just a start time. A word's end comes from the next token or the segment's end,
    // so " world." is expected to last from 1.0 to 2.0.
    return {"fr",
            {{0.0, 2.0, {{" Hello", 0.0}, {" world.", 1.0}}},
             {2.0, 4.0, {{" How", 2.0}, {" to", 2.5}, {"day?", 3.2}}}}};
}

class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QV_ENGINE_THREADS", "1", 1);  // suites run side by side
        dir = new TempDir();
        ASSERT_TRUE(qv::testing::write_tiny_model(*dir / "model.bin", test_script()).ok());
        quiet_engine_log();
        auto loaded = SpeechEngine::load(*dir / "model.bin");
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        engine = new SpeechEngine(std::move(loaded).value());
    }
    static void TearDownTestSuite() {
        delete engine;
        delete dir;
    }
    // Sample count at 16 kHz: 4 seconds are 64000 zeros.
    static std::vector<float> silence(double seconds) { return std::vector<float>(size_t(seconds * 16000), 0.0f); }

    static std::string show(const Transcription& t, bool words = false) {
        std::string out = t.language + ":";
        for (const auto& s : t.segments) {
            // to_string writes six decimals and the cut keeps five characters, so 2 s shows as
            // "2.000" but 30 s as "30.00".
            out += " [" + std::to_string(s.start).substr(0, 5) + "-" + std::to_string(s.end).substr(0, 5) + "] " + s.text;
            if (words)
                for (const auto& w : s.words)
                    out += " {" + w.text + " " + std::to_string(w.start).substr(0, 4) + "-" + std::to_string(w.end).substr(0, 4) + "}";
        }
        return out;
    }

    static TempDir* dir;
    static SpeechEngine* engine;
};
TempDir* Engine::dir = nullptr;
SpeechEngine* Engine::engine = nullptr;

TEST_F(Engine, DetectsOrTakesTheLanguage) {
    struct Case {
        std::optional<std::string> language;
        std::string expected;
    };
    // The scripted text stays the same in both cases; only the reported language changes, from the
    // detected "fr" to the given "de".
    const std::vector<Case> cases = {
        {std::nullopt, "fr: [0.000-2.000] Hello world. [2.000-4.000] How today?"},
        {"de", "de: [0.000-2.000] Hello world. [2.000-4.000] How today?"},
    };
    for (const auto& c : cases) {
        RecognitionOptions opts;
        opts.language = c.language;
        auto t = engine->transcribe(silence(4.0), opts);
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_EQ(show(*t), c.expected);
    }
}

TEST_F(Engine, WordTimesFromTokenTimestamps) {
    RecognitionOptions opts;
    opts.word_times = true;
    auto t = engine->transcribe(silence(4.0), opts);
    ASSERT_TRUE(t.ok()) << t.error();
    // "day?" is merged into " to", so the word keeps the start at 2.50 and its end moves to the
    // segment's end at 4.00.
    EXPECT_EQ(show(*t, true),
              "fr: [0.000-2.000] Hello world. { Hello 0.00-1.00} { world. 1.00-2.00}"
              " [2.000-4.000] How today? { How 2.00-2.50} { today? 2.50-4.00}");
}

TEST_F(Engine, NothingPastTheEndOfTheAudio) {
    // The second window starts at 30 s with one second of audio left: its
    // first segment is cut at the end, its second dropped.
    std::vector<double> progress;
    RecognitionOptions opts;
    opts.on_progress = [&](double s) { progress.push_back(s); };
    auto t = engine->transcribe(silence(31.0), opts);
    ASSERT_TRUE(t.ok()) << t.error();
    // The script repeats in the second window as 30-32 and 32-34. The first is cut to 31; the
    // second starts after the audio ends and is left out.
    EXPECT_EQ(show(*t), "fr: [0.000-2.000] Hello world. [2.000-4.000] How today? [30.00-31.00] Hello world.");
    ASSERT_FALSE(progress.empty());
    // Percentages and segment ends reach the same callback, and together they must still not run
    // backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 31.0);
}

TEST_F(Engine, NoAudioNoSegments) {
    // 0.05 s is 800 samples, too short for whisper to decode; that counts as success with an empty
    // result, not as an error.
    auto t = engine->transcribe(silence(0.05), {});
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_TRUE(t->segments.empty());
}

TEST(EngineLoad, RefusesWhatIsNotAModel) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before load
    // reads it.
    std::ofstream(dir / "junk.bin") << "definitely not a model";
    quiet_engine_log();
    for (const char* name : {"junk.bin", "missing.bin"}) {
        auto loaded = SpeechEngine::load(dir / name);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), "Failed to load the speech model " + (dir / name).string() + " (damaged or not a model file)");
    }
}

TEST(KnownLanguage, CodesAndNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en", "en"}, {"DE", "de"}, {"german", "de"}, {"yue", "yue"}, {"xx", std::nullopt}, {"", std::nullopt}};
    for (const auto& [in, out] : cases) EXPECT_EQ(known_language(in), out) << in;
}

}  // namespace
}  // namespace qv::speech
