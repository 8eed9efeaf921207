#include "host/backend/media_download.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host/core/subprocess.h"

#include "host/backend/test_support.h"
#include "host/backend/transcription_runner.h"
#include "host/storage/item_store.h"
#include "host/storage/library.h"

namespace qv {
namespace {

using namespace testing_support;

constexpr const char* user_id = "offline-user";
constexpr const char* link = "https://video.test/watch?v=abc";

// The probe answers with a title and duration; the download prints yt-dlp's
// progress lines and leaves the files given. Lines whose order matters go to
// one stream: the two streams are read by separate threads.
std::string scenario(const std::string& download_steps,
                     const std::string& probe_steps = "out {\"title\":\"Talk: A/B \xce\xb1\",\"duration\":12.5}\n") {
    // The same program file is started twice per download, so "only-with" splits the script by an
    // argument that just one of the two runs has.
    return "only-with --dump-json\n" + probe_steps + "only-with -x\n" + download_steps;
}

// A packaged layout in a private folder: the host at <tmp>/app/qv, the fake
// yt_dlp in <tmp>/app/resources/brevin, the library in <tmp>/appdata.
class MediaDownloadTest : public ::testing::Test {
public:
    void SetUp() override {
        ctx = packaged_layout(tmp.path);
        (void)user.active_user_id.with([](auto& id) { id = user_id; });
    }
    // The environment belongs to the process and would otherwise carry this test's folder into the
    // next one.
    void TearDown() override { ::unsetenv("APP_DATA_DIR"); }

    fs::path program() const { return tmp.path / "app" / "resources" / "brevin" / "yt_dlp"; }
    void install(const std::string& steps) { install_fake(program(), steps); }
    fs::path items() const { return tmp.path / "appdata" / "transcripts" / user_id / "personal" / "Transcriptions"; }
    // A missing folder and an empty one both count: a refused link never creates it, while a
    // failed download removes only its own item from it.
    bool no_items() const {
        std::error_code ec;
        return !fs::exists(items(), ec) || fs::is_empty(items(), ec);
    }

    // Drives one download with the event name that fits the source. Events pile up over several
    // calls within a test, since nothing clears them.
    Result<MediaDownloadResult> run(std::string_view source, std::string_view url = link) {
        MediaDownloadServices services{ctx, user, [this](std::string_view event, const Json& payload) {
                                           // The callback also runs on the two reader threads, so
                                           // appending needs the lock.
                                           std::lock_guard lock(mutex);
                                           events.push_back(std::string(event) + " " + payload.dump());
                                       }};
        services.reader_grace = std::chrono::milliseconds(200);
        std::string event = source == "youtube" ? "youtube-download-progress" : "cloud-download-progress";
        return download_remote_audio(services, event, source, url);
    }

    TempDir tmp;
    LauncherContext ctx;
    UserContext user;
    std::mutex mutex;
    std::vector<std::string> events;
};

// Builds the same text that run records, event name, space and payload, so whole event lists can
// be compared.
std::string progress(int percent, const std::string& message,
                     const std::string& event = "youtube-download-progress") {
    return event + " " + nlohmann::json{{"message", message}, {"progress", percent}}.dump();
}

// Checks one complete YouTube download. 45.2% gives 33 and 100% gives 75; the two stage lines give
// 78 and 92, and the late 10.0% gives 7 and is dropped. The 44.0% line comes on the other stream
// and also scales to 33, so whichever reader is first, exactly one event with 33 is sent. Both a
// webm and a wav are left, and the wav must win.
TEST_F(MediaDownloadTest, FilesTheAudioAsANewItemAndReportsGrowingProgress) {
    install(scenario("record " + (tmp.path / "argv.json").string() +
                     "\n"
                     "out [download] Destination: x.webm\n"
                     "out [download]  45.2% of 1.00MiB at 1MiB/s\n"
                     "err [download]  44.0% of 1.00MiB\n"
                     "out [download] 100.0% of 1.00MiB\n"
                     "out [ExtractAudio] Destination: x.wav\n"
                     "out Deleting original file x.webm\n"
                     "out [download]  10.0% of 1.00MiB\n"
                     "write-output webm old\n"
                     "write-output wav RIFF\n"));
    auto result = run("youtube");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->transcription_id);
    std::string id = *result->transcription_id;
    fs::path item = items() / id;

    auto answer = to_json(*result);
    // The keys are collected in iteration order, because the answer's key order is part of what is
    // checked.
    std::vector<std::string> keys;
    for (auto& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "file_path", "video_title", "duration", "error",
                                              "transcription_id"}));
    EXPECT_EQ(answer["file_path"], (item / (id + ".wav")).string());
    EXPECT_EQ(answer["video_title"], "Talk: A/B \xce\xb1");
    EXPECT_EQ(answer["duration"], 12.5);
    EXPECT_EQ(answer["error"], nullptr);
    // The content tells the two leftovers apart: the webm holds "old".
    EXPECT_EQ(read_text(item / (id + ".wav")), "RIFF");

    EXPECT_EQ(events, (std::vector<std::string>{
                          progress(0, "Starting download..."),
                          progress(0, "Downloading: Talk: A/B \xce\xb1"),
                          progress(33, "Downloading: Talk: A/B \xce\xb1"),
                          progress(75, "Downloading: Talk: A/B \xce\xb1"),
                          progress(78, "Extracting audio..."),
                          progress(92, "Finalizing..."),
                          progress(100, "Download complete!"),
                      }));

    auto metadata = read_metadata(item);
    EXPECT_EQ(metadata["transcription_id"], id);
    EXPECT_EQ(metadata["source"], "youtube");
    EXPECT_EQ(metadata["url"], link);
    EXPECT_EQ(metadata["audio_filename"], id + ".wav");
    EXPECT_EQ(metadata["video_title"], "Talk: A/B \xce\xb1");
    EXPECT_EQ(metadata["duration"], 12.5);
    EXPECT_TRUE(metadata["created_at"].is_string());

    // The file name comes from the id, the link comes last after "--".
    auto argv = nlohmann::json::parse(read_text(tmp.path / "argv.json"))["argv"];
    // Skips the program name. The "record" step stands after "only-with -x", so these are the
    // arguments of the download, not of the probe.
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    EXPECT_EQ(args, (std::vector<std::string>{"-x", "--audio-format", "wav", "-o", (item / id).string() + ".%(ext)s",
                                              "--no-playlist", "--newline", "--extractor-args",
                                              "youtube:player_client=android_vr", "--", link}));
}

// The import's transcription runs on the downloaded file: the download's
// folder becomes the item, so the library holds one folder with one copy of
// the audio, listed under the remote title after a reload.
TEST_F(MediaDownloadTest, ItsTranscriptionTakesTheDownloadOverWithTheRemoteTitle) {
    // Follows a download into its transcription three ways: the first run takes the item over, a
    // second run on the same file makes a new item, and a failing run removes the import.
    install(scenario("write-output wav RIFF\n"));
    TranscriptionState transcription;
    SupportLoggerState support;
    TranscriptionServices services{ctx, transcription, user, support, {}};
    services.reader_grace = std::chrono::milliseconds(200);
    // Downloads afresh on each call, then installs the transcription program beside yt_dlp and
    // runs it on the new file. The options carry only the audio path, so the link to the download
    // has to be found from the file itself.
    auto transcribe = [&](const std::string& main_steps) {
        auto download = run("youtube");
        EXPECT_TRUE(download.ok()) << download.error();
        install_fake(program().parent_path() / "main", main_steps);
        TranscriptionOptions options;
        options.audio_path = *download->file_path;
        auto result = transcribe_audio(services, options);
        EXPECT_TRUE(result.ok()) << result.error();
        return std::pair{*download, *result};
    };

    auto [download, result] = transcribe("write $2 Speaker 1: hi\n");
    ASSERT_TRUE(result.success) << result.error.value_or("");
    const std::string& id = *download.transcription_id;
    EXPECT_EQ(result.transcription_id, id);
    ASSERT_EQ(std::distance(fs::directory_iterator(items()), fs::directory_iterator()), 1) << "one folder";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(items() / id))
        files.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison. A second copy
    // of the audio would show up as a fourth name.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{id + ".wav", "metadata.json", "transcript.txt"})) << "one copy";

    auto metadata = read_metadata(items() / id);
    // The download writes no "name" key, so this one comes from the transcription, while "url" and
    // "audio_filename" must survive from the download.
    EXPECT_EQ(metadata["name"], "Talk: A/B \xce\xb1");
    EXPECT_EQ(metadata["url"], link) << "the download's record stays";
    EXPECT_EQ(metadata["audio_filename"], id + ".wav");
    // Reads the library again from disk, so the title and audio path must have been stored, not
    // just returned.
    auto listed = list_transcriptions(user_id, std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "Talk: A/B \xce\xb1");
    EXPECT_EQ(listed->front().audio_path, download.file_path);

    // A second run on the same file is a transcription of a library file:
    // its own folder and copy, the first item untouched.
    TranscriptionOptions again;
    again.audio_path = *download.file_path;
    auto second = transcribe_audio(services, again);
    ASSERT_TRUE(second.ok() && second->success);
    // The first item already has its transcript, so this run must not take it over again.
    EXPECT_NE(second->transcription_id, id);
    EXPECT_TRUE(fs::exists(items() / id / (id + ".wav")));

    // A failed transcription of an import leaves nothing of it behind.
    auto [failed_download, failed] = transcribe("err no speech\nexit 1\n");
    // The lambda expects an ok Result even here: a failing program is reported through success
    // being false, not as an error of the call.
    EXPECT_FALSE(failed.success);
    EXPECT_FALSE(fs::exists(items() / *failed_download.transcription_id));
}

TEST_F(MediaDownloadTest, CloudAsksForBestMp3AndFallsBackToItsTitleWhenTheProbeFails) {
    // The probe exits with 1 while the download succeeds, so the run must go on with the fallback
    // title and no duration.
    install(scenario("record " + (tmp.path / "argv.json").string() + "\nwrite-output mp3 ID3\n",
                     "err ERROR: Unsupported URL\nexit 1\n"));
    auto result = run("cloud", "http://share.test/f.mp3");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->video_title, "Cloud Audio");
    EXPECT_FALSE(result->duration);
    EXPECT_EQ(to_json(*result)["duration"], nullptr);
    // The second event is the first to carry a title, so the fallback shows here.
    EXPECT_EQ(events.at(1), progress(0, "Downloading: Cloud Audio", "cloud-download-progress"));
    EXPECT_EQ(events.back(), progress(100, "Download complete!", "cloud-download-progress"));
    auto metadata = read_metadata(items() / *result->transcription_id);
    EXPECT_EQ(metadata["source"], "cloud");
    EXPECT_EQ(metadata["video_title"], "Cloud Audio");
    EXPECT_EQ(metadata["duration"], nullptr);
    auto argv = nlohmann::json::parse(read_text(tmp.path / "argv.json"))["argv"];
    // Index 0 is the program itself. Quality "0" is yt-dlp's best setting for the mp3 conversion.
    EXPECT_EQ(argv[1], "-x");
    EXPECT_EQ(argv[2], "--audio-format");
    EXPECT_EQ(argv[3], "mp3");
    EXPECT_EQ(argv[4], "--audio-quality");
    EXPECT_EQ(argv[5], "0");
}

// Covers both preference lists, also when the requested format is absent. For YouTube ".M4A" has
// rank 2 against 3 for opus; for cloud opus has 2 against 3 for webm and 4 for wav.
TEST_F(MediaDownloadTest, PicksTheFileTheSourcePrefers) {
    struct Case {
        const char* source;
        std::vector<std::string> left;
        std::string chosen;
    } cases[] = {
        {"youtube", {"webm", "wav"}, "wav"},
        {"youtube", {"opus", "M4A"}, "M4A"},
        {"cloud", {"wav", "mp3"}, "mp3"},
        {"cloud", {"webm", "opus", "wav"}, "opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.chosen);
        std::string steps;
        for (const auto& ext : c.left)
            steps += "write-output " + ext + " x\n";
        install(scenario(steps));
        auto result = run(c.source);
        ASSERT_TRUE(result.ok()) << result.error();
        std::string id = *result->transcription_id;
        // Extensions are lowered for the comparison only, so the path keeps "M4A" as it is on
        // disk.
        EXPECT_EQ(result->file_path, (items() / id / (id + "." + c.chosen)).string());
    }
}

// Both cases fail after the item folder was made, one by the exit code and one because only "part"
// and "json" files remain. The first also shows that the error text joins the stderr lines and
// leaves out the stdout line between them.
TEST_F(MediaDownloadTest, FailuresAnswerAnErrorAndLeaveNoItem) {
    struct Case {
        const char* name;
        std::string steps;  // empty: no program installed
        std::string error;
    } cases[] = {
        {"failing download", scenario("err ERROR: first\nout [download] 5.0%\nerr second line\nexit 1\n"),
         "yt-dlp failed: ERROR: first\nsecond line"},
        {"no audio left", scenario("write-output part x\nwrite-output json {}\n"),
         "Download completed but audio file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.steps);
        auto result = run("youtube");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        // Checked after each case, so a folder left by one failure can't be hidden by the next.
        EXPECT_TRUE(no_items());
    }
}

// No script is installed, so resolving the program fails. That happens after the folder was made
// and the first event was sent, hence one event but no item.
TEST_F(MediaDownloadTest, MissingProgramAnswersTheResolverTextAndLeavesNoItem) {
    auto result = run("youtube");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("yt_dlp"), std::string::npos) << result.error();
    EXPECT_TRUE(no_items());
    EXPECT_EQ(events, std::vector<std::string>{progress(0, "Starting download...")});
}

TEST_F(MediaDownloadTest, RefusesAnythingButAnHttpLinkBeforeStartingAnything) {
    // Has no "only-with", so a start for either the probe or the download would write the file
    // that must be absent below.
    install("record " + (tmp.path / "argv.json").string() + "\n");
    const char* refused[] = {
        "file:///etc/passwd", "--exec=touch /tmp/x", "-x", "", "ftp://a.test/f.mp3", "javascript:alert(1)",
        "https://a.test/x y", "https://a.test/\n--exec", "https://", "https:///etc/passwd",
    };
    // The list covers other schemes, option-like text, an empty link, a space, a line break, and
    // two links without a host: one ends after the scheme, the other has a third slash.
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        auto result = run("cloud", url);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Only http and https links can be downloaded");
    }
    EXPECT_FALSE(fs::exists(tmp.path / "argv.json"));
    EXPECT_TRUE(no_items());
    // The link is checked before the first event, so not even "Starting download..." is sent.
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaDownloadTest, NeedsASignedInUser) {
    // A working program is installed, so the missing user is the only reason left to fail.
    install(scenario("write-output wav x\n"));
    (void)user.active_user_id.with([](auto& id) { id.reset(); });
    auto result = run("youtube");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No active user. Please log in first.");
    EXPECT_TRUE(events.empty());
}

// The first two lines are plain percents. "x%" is skipped for the number after it, and "50%.webm"
// doesn't end in "%". The last two lack the "[download]" tag or any percent sign.
TEST(DownloadProgressLine, PercentComesFromTheFirstPercentToken) {
    struct Case {
        const char* line;
        std::optional<float> percent;
    } cases[] = {
        {"[download]  45.2% of 10.00MiB at 1.00MiB/s ETA 00:05", 45.2f},
        {"[download] 100% of 4.30KiB in 00:00:00", 100.0f},
        {"[download] x% 12.5% of", 12.5f},
        {"[download] Destination: 50%.webm", std::nullopt},
        {"[info] 45.2% done", std::nullopt},
        {"[download] Resuming", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_download_progress(c.line), c.percent) << c.line;
}

// Under GTK the process locale follows LANG; yt-dlp prints a decimal point
// whatever it is.
TEST(DownloadProgressLine, ReadsTheDecimalPointUnderACommaLocale) {
    // Changes the process locale for this test; where none with a decimal comma is installed, the
    // test fails instead of passing without having checked anything.
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "no locale with a decimal comma here";
    // "45,2%" must give nothing rather than 45: the text before the percent sign has to be a
    // number as a whole.
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"[download]  45.2% of 10.00MiB at 1.00MiB/s ETA 00:05", 45.2f},
        {"[download]   0.5% of ~ 3.10GiB", 0.5f},
        {"[download]  45,2% of 10.00MiB", std::nullopt},
    };
    for (const auto& [line, percent] : cases)
        EXPECT_EQ(parse_download_progress(line), percent) << line;
    // A value cut to 45 would give the same 33 here, so it is the comparison above that catches a
    // lost fraction.
    EXPECT_EQ(download_progress_from_percent(*parse_download_progress(cases[0].first)), 33u);
}

// 250 would scale to 187.5 and is capped at 75; 0.9 scales to 0.675 and truncates to 0; a negative
// and NaN both give 0.
TEST(DownloadProgressLine, ScalesToThreeQuartersAndCaps) {
    std::pair<float, uint32_t> cases[] = {{45.2f, 33}, {44.0f, 33}, {100.0f, 75}, {250.0f, 75},
                                          {-3.0f, 0},  {0.9f, 0},   {NAN, 0}};
    for (auto [percent, progress] : cases)
        EXPECT_EQ(download_progress_from_percent(percent), progress) << percent;
}

#ifdef QV_YT_DLP_PROGRAM
// The whole chain on loopback: the built yt_dlp program drives the system's
// yt-dlp, which fetches a direct file and extracts WAV audio with FFmpeg.
TEST_F(MediaDownloadTest, RealProgramFetchesADirectFileFromALoopbackServer) {
    if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg"))
        GTEST_SKIP() << "yt-dlp or ffmpeg not installed";
    ProcessSpec make;
    make.program = "/usr/bin/ffmpeg";
    // Makes one second of a 440 Hz tone as mp3, so the program has to convert it to produce the
    // expected wav.
    make.args = {"-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-b:a", "32k",
                 (tmp.path / "tone.mp3").string()};
    auto made = run_captured(make);
    ASSERT_TRUE(made.ok() && made->status.success());
    std::string audio = read_text(tmp.path / "tone.mp3");

    httplib::Server server;
    server.Get("/tone.mp3", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(audio, "audio/mpeg");
    });
    // Bound before the thread starts, so the port is known for the link and a failure can still
    // return with no thread running.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    // Waits until the server runs, so the download doesn't start ahead of it.
    while (!server.is_running())
        std::this_thread::yield();

    fs::create_directories(program().parent_path());
    fs::copy_file(QV_YT_DLP_PROGRAM, program());
    // Keeps the program's home inside the private folder and turns proxies off, so the request
    // reaches the loopback server directly.
    ctx.environment = {{"HOME", tmp.path.string()}, {"PATH", "/usr/bin:/bin"}, {"no_proxy", "*"}};
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/tone.mp3";
    // The "youtube" label only selects wav output, the file order and the texts; the link may lead
    // anywhere.
    auto result = run("youtube", url);
    // The server is stopped and the thread joined before the first assertion: an early return with
    // the thread still joinable would end the whole test process.
    server.stop();
    serving.join();

    ASSERT_TRUE(result.ok()) << result.error();
    std::string id = *result->transcription_id;
    EXPECT_EQ(result->file_path, (items() / id / (id + ".wav")).string());
    EXPECT_EQ(read_text(*result->file_path).substr(0, 4), "RIFF");
    EXPECT_EQ(result->video_title, "tone");
    EXPECT_EQ(events.front(), progress(0, "Starting download..."));
    // Searched for instead of comparing the full list, because the percents in between depend on
    // the real run.
    EXPECT_NE(std::find(events.begin(), events.end(), progress(78, "Extracting audio...")), events.end());
    EXPECT_EQ(events.back(), progress(100, "Download complete!"));
    EXPECT_EQ(read_metadata(items() / id)["url"], url);
}
#endif

}  // namespace
}  // namespace qv
