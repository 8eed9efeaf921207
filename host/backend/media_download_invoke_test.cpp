// The link download commands through the headless qv-invoke tool: the tool
// sits in a packaged layout whose resources/brevin/yt_dlp is the fake
// program, so the commands' names, arguments and events are the real ones.
#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/core/subprocess.h"
#include "host/shell/command.h"

namespace qv {
namespace {

using namespace testing_support;

// Counts only lines closed by a newline: "a\nb\n" gives two, while text after the last newline is
// dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

TEST(MediaDownloadInvoke, CommandsAnswerResultsAndEmitTheirOwnEvents) {
    TempDir tmp;
    ProcessSpec spec = packaged_invoke(tmp);
    fs::path brevin = tmp.path / "app" / "resources" / "brevin";
    touch(brevin / "main", true);
    // One script serves both runs: the steps after "--dump-json" answer the probe, those after
    // "-x" act as the download. It leaves an mp3 and a wav, so an ".mp3" answer shows that the
    // cloud order was used.
    install_fake(brevin / "yt_dlp",
                 "only-with --dump-json\n"
                 "out {\"title\":\"Song\",\"duration\":3}\n"
                 "only-with -x\n"
                 "out [download]  50.0% of 1KiB\n"
                 "write-output mp3 ID3\n"
                 "write-output wav RIFF\n");

    // One call of the tool runs three commands: a good link, a link with a refused scheme, and a
    // good link under the wrong argument name. Each must answer with one line, in this order.
    spec.args = {"--user", "offline-user",
                 "download_cloud_audio", R"({"url":"https://share.test/f"})",
                 "download_youtube_audio", R"({"youtubeUrl":"file:///etc/passwd"})",
                 "download_youtube_audio", R"({"url":"https://video.test/v"})"};
    auto run = run_captured(spec);
    ASSERT_TRUE(run.ok()) << run.error();

    auto answers = lines_of(run->out);
    ASSERT_EQ(answers.size(), 3u) << run->out << run->err;
    auto result = Json::parse(answers[0]);
    // The id is not known beforehand, so it is read from the answer and the expected path is built
    // from it.
    std::string id = result["transcription_id"];
    fs::path item = tmp.path / "appdata" / "transcripts" / "offline-user" / "personal" / "Transcriptions" / id;
    // Compared as text, which fixes the order of the keys as well as their values.
    EXPECT_EQ(answers[0], Json({{"success", true},
                                {"file_path", (item / (id + ".mp3")).string()},
                                {"video_title", "Song"},
                                {"duration", 3.0},
                                {"error", nullptr},
                                {"transcription_id", id}})
                              .dump());
    EXPECT_EQ(answers[1], "ERROR: Only http and https links can be downloaded");
    EXPECT_NE(answers[2].find("youtubeUrl"), std::string::npos) << answers[2];

    std::vector<std::string> events = lines_of(run->err);
    // Only the first command appears, because the other two fail before their first event. The 37
    // is 50.0 times 0.75, truncated from 37.5.
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"event":"cloud-download-progress","payload":{"message":"Starting download...","progress":0}})",
                          R"({"event":"cloud-download-progress","payload":{"message":"Downloading: Song","progress":0}})",
                          R"({"event":"cloud-download-progress","payload":{"message":"Downloading: Song","progress":37}})",
                          R"({"event":"cloud-download-progress","payload":{"message":"Download complete!","progress":100}})",
                      }));
}

}  // namespace
}  // namespace qv
