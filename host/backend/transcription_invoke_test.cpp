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

// Keeps just the text in front of a newline: "a\nb\n" gives "a" and "b", while "a\nb" drops "b".
// An empty line stays in the list as an empty string, so the answer counts below also catch stray
// blank output.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Runs four commands through one process, so the second transcription succeeds only if the first
// gave its job slot back.
TEST(TranscribeAudioInvoke, PrintsEventsAndAResultWithTheTranscript) {
    TempDir tmp;
    ProcessSpec spec = packaged_invoke(tmp);
    // "$2" is the transcript path, because main_arguments puts the audio path first and the
    // transcript path second. The one PROGRESS line on stderr shows that both streams are searched
    // for markers.
    install_fake(tmp.path / "app" / "resources" / "brevin" / "main",
                 "out PROGRESS:10:Loading model\n"
                 "out DURATION:2.5\n"
                 "err PROGRESS:60:Transcribing\n"
                 "write $2 [00:00.000 - 00:02.500] Speaker 1: hello\n"
                 "out PROGRESS:100:Done\n");
    // The fake never opens the audio, so four bytes are enough. They are compared again below to
    // prove that the copy in the item is exact.
    fs::path audio = tmp.path / "media" / "tone.wav";
    write_text(audio, "RIFF");

    // Leaves out language, num_speakers, diarization_mode and force_cpu, which the object form
    // allows. The path is pasted in unescaped, so the temporary folder's name must hold no quote
    // or backslash.
    std::string object_form = R"({"options":{"audio_path":")" + audio.string() +
                              R"(","model":"base","enable_diarization":false,"hf_token":"hf_secret"}})";
    // The array form has no names, so all eight places must be filled: the path, three nulls,
    // enable_diarization true, a null mode, force_cpu false and a null token.
    std::string array_form = R"({"options":[")" + audio.string() + R"(",null,null,null,true,null,false,null]})";
    // After the options come pairs of command name and JSON arguments. The third names audio_path
    // twice, and its paths were never picked; the duplicate key is still what gets reported,
    // because the options are read before the path is checked.
    spec.args = {"--user", "offline-user", "--pick", audio.string(), "transcribe_audio", object_form, "transcribe_audio", array_form,
                 "transcribe_audio", R"({"options":{"audio_path":"a","audio_path":"b","enable_diarization":false}})",
                 "cancel_transcription", "{}"};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    // The refused third command sets the exit code although the one after it still runs. The false
    // from cancel_transcription is an ordinary answer, not a failure.
    EXPECT_EQ(run->status.code, 1) << "one command failed";

    auto answers = lines_of(run->out);
    ASSERT_EQ(answers.size(), 4u) << run->out;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto result = Json::parse(answers[i]);
        EXPECT_EQ(result["success"], true) << answers[i];
        // The output is the stdout lines joined without a final newline. The 60 percent line went
        // to stderr and must not show up here.
        EXPECT_EQ(result["output"], "PROGRESS:10:Loading model\nDURATION:2.5\nPROGRESS:100:Done");
        std::string id = result["transcription_id"];
        // The item folder is named by the id from the answer, so the two runs are looked up
        // separately and must not share a folder.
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
    // Events from stdout and stderr have no fixed order between them, so both sides are compared
    // sorted. The list below is already in that order: duration before progress, then by message
    // text.
    std::sort(events.begin(), events.end());
    std::vector<std::string> one_run = {
        R"({"event":"transcription-duration","payload":{"duration":2.5}})",
        R"({"event":"transcription-progress","payload":{"message":"Done","progress":100}})",
        R"({"event":"transcription-progress","payload":{"message":"Loading model","progress":10}})",
        R"({"event":"transcription-progress","payload":{"message":"Transcribing","progress":60}})",
    };
    // Two runs give every event twice, and doubling each entry in place keeps the list sorted.
    // Since the whole of stderr is compared, a log line printed there would also fail the test.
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

// The page may hand any path to the two jobs that copy media into the
// library. Only a file the user chose in our dialog, or one already in the
// user's own library, is taken; anything else (a private key in the test)
// is refused before an item is made, so it can never be read back.
TEST(TranscribeAudioInvoke, MediaTheUserNeverChoseIsRefusedBeforeAnythingIsMade) {
    TempDir tmp;
    ProcessSpec spec = packaged_invoke(tmp);
    install_fake(tmp.path / "app" / "resources" / "brevin" / "main", "write $2 [00:00.000 - 00:01.000] Speaker 1: hi\n");
    fs::path key = tmp.path / "home" / ".ssh" / "id_ed25519";
    write_text(key, "PRIVATE KEY");
    fs::path workspace = tmp.path / "appdata" / "transcripts" / "offline-user" / "personal";
    fs::path download = workspace / "Transcriptions" / "1700000000000";
    // The folder stands for an earlier download in the user's library, with one real media file
    // and one link that leads out of the library.
    write_text(download / "metadata.json", "{}");
    write_text(download / "talk.webm", "WEBM");
    fs::create_symlink(key, download / "key.webm");

    // Builds the arguments through Json, so that any path is escaped correctly.
    auto transcribe = [](const fs::path& path) {
        return Json{{"options", {{"audio_path", path.string()}, {"enable_diarization", false}}}}.dump();
    };
    auto subtitles = [](const fs::path& path) { return Json{{"options", {{"video_path", path.string()}}}}.dump(); };
    // The first four requests must be refused: the key itself for both jobs, a link inside the
    // library that leads to it, and a spelling with ".." in it. The fifth names a real file in the
    // library.
    spec.args = {"--user", "offline-user",
                 "transcribe_audio", transcribe(key),
                 "generate_subtitles", subtitles(key),
                 "transcribe_audio", transcribe(download / "key.webm"),
                 "transcribe_audio", transcribe(tmp.path / "home" / ".ssh" / ".." / ".ssh" / "id_ed25519"),
                 "transcribe_audio", transcribe(download / "talk.webm")};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    auto answers = lines_of(run->out);
    ASSERT_EQ(answers.size(), 5u) << run->out;
    // The file name in the middle differs between requests, for example key.webm for the link, so
    // only the fixed start and end are compared.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(answers[i].starts_with("ERROR: File not allowed: ") && answers[i].ends_with("Choose it in the file dialog."))
            << answers[i];
    EXPECT_EQ(answers[0], "ERROR: File not allowed: id_ed25519. Choose it in the file dialog.");
    // A download in the library is the user's own: it is transcribed.
    EXPECT_EQ(Json::parse(answers[4])["success"], true) << answers[4];

    // The fifth request makes an item of its own beside the download. A refused request that had
    // already made its folder would raise the count above two.
    std::vector<fs::path> items;
    for (const auto& entry : fs::directory_iterator(workspace / "Transcriptions"))
        items.push_back(entry.path());
    EXPECT_EQ(items.size(), 2u) << "the download and its transcription only";
    // fs::is_empty throws for a path that does not exist, so this also needs the Subtitles folder
    // to be there.
    EXPECT_TRUE(fs::is_empty(workspace / "Subtitles"));
    // Links are skipped because key.webm still leads to the key and would be read through. The
    // scan has to come before the next run, which copies the key into the library with the user's
    // consent.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path / "appdata"))
        if (entry.is_regular_file() && !entry.is_symlink())
            EXPECT_EQ(read_text(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();

    // Picked in the dialog, the same file is the user's choice and is taken.
    spec.args = {"--user", "offline-user", "--pick", key.string(), "transcribe_audio", transcribe(key)};
    run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(Json::parse(lines_of(run->out).at(0))["success"], true) << run->out;
}

// The real speech program of the build tree, on a scripted tiny model: the
// transcript it writes lands in the item folder. The build tree is itself a
// packaged layout, so qv-invoke finds main beside its own file.
TEST(TranscribeAudioInvoke, RealMainWritesItsTranscriptIntoTheItem) {
    fs::path build = QV_BUILD_DIR;
    fs::path main_program = build / "resources" / "brevin" / "main";
    fs::path model_gen = build / "tests" / "tiny_model_gen";
    if (!fs::exists(main_program) || !fs::exists(model_gen))
        GTEST_SKIP() << "the speech programs are not built";

    TempDir tmp;
    fs::path app_data = tmp.path / "appdata";
    // The words carry their own leading spaces, so joining them gives "Bonjour tout le monde."
    // after the first space is trimmed.
    write_text(tmp.path / "script.json",
               R"({"language":"fr","segments":[{"start":0.0,"end":2.0,"words":[[" Bonjour",0.0],[" tout",0.6],)"
               R"([" le",1.2],[" monde.",1.5]]}]})");
    // The folder and file name follow the model name "base" that the request below asks for.
    fs::create_directories(app_data / "models" / "base");
    ProcessSpec gen;
    gen.program = model_gen;
    gen.args = {(app_data / "models" / "base" / "ggml-base.bin").string(), (tmp.path / "script.json").string()};
    auto made = run_captured(gen);
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
    // The tone contains no speech. It supplies a readable file of known length, and the expected
    // words come from the scripted model.
    ProcessSpec tone;
    tone.program = "/usr/bin/ffmpeg";
    tone.args = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2.5",
                 (tmp.path / "tone.wav").string()};
    auto toned = run_captured(tone);
    ASSERT_TRUE(toned.ok() && toned->status.success());

    ProcessSpec spec;
    spec.program = QV_INVOKE;
    spec.working_dir = tmp.path;
    // Starts from the current environment and changes a few entries, so the child keeps the other
    // variables it may need.
    auto env = current_environment();
    env["APP_DATA_DIR"] = app_data.string();
    env["XDG_STATE_HOME"] = (tmp.path / "state").string();
    env["QV_ENGINE_THREADS"] = "1";
    env["OMP_WAIT_POLICY"] = "PASSIVE";
    spec.environment = env;
    // Both the picked path and the requested one are relative, and tone.wav lies in the working
    // folder set above.
    spec.args = {"--user", "offline-user", "--pick", "tone.wav", "transcribe_audio",
                 R"({"options":{"audio_path":"tone.wav","model":"base","enable_diarization":false}})"};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->status.code, 0) << run->out << run->err;
    auto result = Json::parse(lines_of(run->out).at(0));
    ASSERT_EQ(result["success"], true) << run->out;
    fs::path transcript = result["output_file"].get<std::string>();
    // The item id is not known beforehand, so the test climbs from the transcript past the item
    // folder and compares the folder above it.
    EXPECT_EQ(transcript.parent_path().parent_path(),
              app_data / "transcripts" / "offline-user" / "personal" / "Transcriptions");
    std::string text = read_text(transcript);
    EXPECT_NE(text.find("Audio File: tone.wav\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Bonjour tout le monde."), std::string::npos) << text;
    EXPECT_NE(run->err.find(R"({"event":"transcription-progress","payload":{"message":"Done","progress":100}})"),
              std::string::npos)
        << run->err;
    // The length must match the 2.5 seconds that ffmpeg was asked to generate.
    EXPECT_NE(run->err.find(R"({"event":"transcription-duration","payload":{"duration":2.5}})"), std::string::npos)
        << run->err;
}

}  // namespace
}  // namespace qv
