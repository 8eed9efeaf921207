// transcribe_audio through the headless qv-invoke tool, as a user runs it:
// the tool sits in a packaged layout whose resources/brevin/main is the
// fake program, so the launcher finds it beside the tool's own file.

#include <algorithm>

#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/core/subprocess.h"
#include "host/shell/command.h"

namespace qv {
namespace {

using namespace testing_support;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

TEST(TranscribeAudioInvoke, PrintsEventsAndAResultWithTheTranscript) {
    TempDir tmp;
    fs::path tool = tmp.path / "app" / "qv-invoke";
    fs::create_directories(tool.parent_path());
    fs::copy_file(QV_INVOKE, tool);
    install_fake(tmp.path / "app" / "resources" / "brevin" / "main",
                 "out PROGRESS:10:Loading model\n"
                 "out DURATION:2.5\n"
                 "err PROGRESS:60:Transcribing\n"
                 "write $2 [00:00.000 - 00:02.500] Speaker 1: hello\n"
                 "out PROGRESS:100:Done\n");
    fs::path audio = tmp.path / "media" / "tone.wav";
    write_text(audio, "RIFF");

    ProcessSpec spec;
    spec.program = tool;
    spec.working_dir = tmp.path;
    auto env = current_environment();
    env.erase("QV_FAKE_SCENARIO");
    env["APP_DATA_DIR"] = (tmp.path / "appdata").string();
    env["XDG_STATE_HOME"] = (tmp.path / "state").string();
    spec.environment = env;
    std::string object_form = R"({"options":{"audio_path":")" + audio.string() +
                              R"(","model":"base","enable_diarization":false,"hf_token":"hf_secret"}})";
    std::string array_form = R"({"options":[")" + audio.string() + R"(",null,null,null,true,null,false,null]})";
    spec.args = {"--user", "offline-user", "transcribe_audio", object_form, "transcribe_audio", array_form,
                 "transcribe_audio", R"({"options":{"audio_path":"a","audio_path":"b","enable_diarization":false}})",
                 "cancel_transcription", "{}"};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.code, 1) << "one command failed";

    auto answers = lines_of(run->out);
    ASSERT_EQ(answers.size(), 4u) << run->out;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto result = Json::parse(answers[i]);
        EXPECT_EQ(result["success"], true) << answers[i];
        EXPECT_EQ(result["output"], "PROGRESS:10:Loading model\nDURATION:2.5\nPROGRESS:100:Done");
        std::string id = result["transcription_id"];
        fs::path item = tmp.path / "appdata" / "transcripts" / "offline-user" / "personal" / "Transcriptions" / id;
        EXPECT_EQ(result["output_file"], (item / "transcript.txt").string());
        EXPECT_EQ(read_text(item / "transcript.txt"), "[00:00.000 - 00:02.500] Speaker 1: hello");
        EXPECT_EQ(read_text(item / "tone.wav"), "RIFF");
    }
    EXPECT_EQ(answers[2],
              "ERROR: invalid args `options` for command `transcribe_audio`: TranscriptionOptions: duplicate key "
              "`audio_path`");
    EXPECT_EQ(answers[3], "false");

    std::vector<std::string> events;
    for (const auto& line : lines_of(run->err))
        events.push_back(line);
    std::sort(events.begin(), events.end());
    std::vector<std::string> one_run = {
        R"({"event":"transcription-duration","payload":{"duration":2.5}})",
        R"({"event":"transcription-progress","payload":{"message":"Done","progress":100}})",
        R"({"event":"transcription-progress","payload":{"message":"Loading model","progress":10}})",
        R"({"event":"transcription-progress","payload":{"message":"Transcribing","progress":60}})",
    };
    std::vector<std::string> expected;
    for (const auto& e : one_run)
        expected.insert(expected.end(), {e, e});
    EXPECT_EQ(events, expected) << run->err;

    // The token reached neither a log nor the item.
    for (const char* folder : {"state", "appdata"})
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path / folder))
            if (entry.is_regular_file())
                EXPECT_EQ(read_text(entry.path()).find("hf_secret"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qv
