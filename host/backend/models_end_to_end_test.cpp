// The model commands as a user reaches them: qv-invoke in a packaged layout
// whose model_manager is the real program (its test build, which reads a
// test catalogue), a loopback mirror serving a generated model, and main
// transcribing with the model the host downloaded.

#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "host/backend/launcher.h"
#include "host/backend/test_support.h"
#include "host/shell/command.h"

namespace qv {
namespace {

using namespace testing_support;

// Gives two lower-case digits per byte, so a SHA-1 of 20 bytes becomes 40 characters. The fixture
// writes this text into the catalogue as the model's expected hash.
std::string sha1_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Sets length to the bytes actually written, 20 for SHA-1. The loop must stop there, because
    // the rest of the larger buffer is uninitialised.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Serves /models/<name> on 127.0.0.1. While held, a response waits before
// its first byte, so a test can watch the download in flight.
class Mirror {
public:
    Mirror() {
        server_.Get(R"(/models/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Runs on a server thread, while serve, hold and release are called from the test's
            // side. The wait gives up the mutex, so release can take it and clear held_.
            std::unique_lock lock(mutex_);
            // The predicate lets a request through at once when nothing is held, and the 60 second
            // limit lets a held one go on even if no release comes, so a failing test ends instead
            // of hanging.
            released_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
            // The lock is held again after the wait, so files_ cannot change between this lookup
            // and the copy into the response.
            auto file = files_.find(req.matches[1]);
            if (file == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(file->second, "application/octet-stream");
        });
        // Binding comes before the thread starts, so port_ is set by the time base_url is read and
        // tests running side by side get different ports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Holds the constructor until the server loop runs, so neither a download nor the
        // destructor's stop can come ahead of it.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Mirror() {
        // A handler still waiting on held_ would keep the server from finishing, and join could
        // then block until the 60 seconds ran out.
        release();
        server_.stop();
        thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }
    void serve(const std::string& name, std::string body) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(body);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_, as files_ is, since server threads read both.
    bool held_ = false;
    std::map<std::string, std::string> files_;
};

// Tries a hard link first, which costs no copying of large programs, and falls back to a copy
// where linking fails, for example when the two paths are on different file systems.
void place_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Mode 0750. After a hard link it applies to the one inode that both names share.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
}

// Joined, the words read " Bonjour tout le monde.", each bringing its own leading space. The
// transcript check at the end of the download test looks for this sentence, so the two must change
// together.
const char* script_json =
    R"({"language":"fr","segments":[{"start":0,"end":2,"words":[[" Bonjour",0],[" tout",0.6],[" le",1.2],[" monde.",1.5]]}]})";

// One qv-invoke run: answers holds its stdout lines, one per command in the order given, and
// events its parsed stderr lines. When the program does not start, both stay empty.
struct InvokeRun {
    ExitStatus status;
    std::vector<std::string> answers;
    std::vector<Json> events;
};

// Each test gets its own folder, mirror and environment, so installed models and logs do not carry
// over. Only the model bytes are shared, being generated once for the suite.
class ModelsEndToEnd : public ::testing::Test {
protected:
    // One generated model for the suite: the scripted tiny speech model when
    // the engines are built, else plain bytes.
    static void SetUpTestSuite() {
        suite_dir = new TempDir;
#ifdef QV_TINY_MODEL_GEN
        write_text(suite_dir->path / "script.json", script_json);
        ProcessSpec gen;
        gen.program = QV_TINY_MODEL_GEN;
        gen.args = {(suite_dir->path / "ggml-base.bin").string(), (suite_dir->path / "script.json").string()};
        auto run = run_captured(gen);
        // The message is the generator's stderr when it ran and failed, and the launch error when
        // it did not run at all.
        ASSERT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : run.error());
        model = read_text(suite_dir->path / "ggml-base.bin");
#else
        // 307200 bytes. The catalogue takes size and hash from this same string, so its content
        // does not matter to verification.
        model = std::string(300 * 1024, 'm');
#endif
    }
    static void TearDownTestSuite() {
        delete suite_dir;
        suite_dir = nullptr;
    }

    // app/qv-invoke beside resources/brevin/{model_manager, main}.
    ModelsEndToEnd() {
        place_program(QV_INVOKE, app() / "qv-invoke");
        place_program(QV_MODEL_MANAGER_TESTBUILD, app() / "resources/brevin/model_manager");
#ifdef QV_MAIN_PROGRAM
        place_program(QV_MAIN_PROGRAM, app() / "resources/brevin/main");
#else
        // The steps that run main are compiled out under the same macro, so a file at this path is
        // enough here.
        touch(app() / "resources/brevin/main", true);
#endif
        mirror.serve("ggml-base.bin", model);
        catalogue(sha1_hex(model));
        fs::create_directories(tmp.path / "tmp");
        // Starts from the test's own environment and overrides the entries that decide where data,
        // logs and temporary files go, which keeps a run inside tmp. TMPDIR gets a folder of its
        // own so that a test can check it is empty afterwards.
        env = current_environment();
        env["APP_DATA_DIR"] = data().string();
        env["XDG_STATE_HOME"] = (tmp.path / "state").string();
        env["TMPDIR"] = (tmp.path / "tmp").string();
        env["QUORVANE_MODEL_SOURCE"] = mirror.base_url();
        env["QUORVANE_MODEL_CATALOGUE"] = (tmp.path / "catalogue.json").string();
    }

    fs::path app() const { return tmp.path / "app"; }
    fs::path data() const { return tmp.path / "data"; }
    fs::path installed() const { return data() / "models/base/ggml-base.bin"; }

    void catalogue(const std::string& sha1) {
        // Only the hash is a parameter, and the size is the model's real one. A test may call this
        // again before invoke to replace the entry the constructor wrote.
        write_text(tmp.path / "catalogue.json",
                   nlohmann::json{{"base", {{"file_name", "ggml-base.bin"}, {"size_bytes", model.size()}, {"sha1", sha1}}}}
                       .dump());
    }

    // "LEVEL event" of each entry qv-invoke wrote to the support log.
    std::vector<std::string> support_events() const {
        std::vector<std::string> out;
        std::istringstream lines(read_text(tmp.path / "state/Quorvane/logs/support.log"));
        for (std::string line; std::getline(lines, line);) {
            // The log holds one JSON object per line. A line that does not parse throws and so
            // fails the test, and entries keep the order of the file.
            auto entry = nlohmann::json::parse(line);
            out.push_back(entry["level"].get<std::string>() + " " + entry["event"].get<std::string>());
        }
        return out;
    }

    // Runs qv-invoke with NAME 'JSON' pairs; on_event sees each event as it comes.
    InvokeRun invoke(std::vector<std::string> args, std::function<void(const Json&)> on_event = {}) {
        ProcessSpec spec;
        spec.program = app() / "qv-invoke";
        // A flat list of command name and JSON argument in turn, so four strings are two commands
        // run by one process.
        spec.args = std::move(args);
        spec.environment = env;
        spec.working_dir = tmp.path;
        spec.stdout_mode = Stdio::Pipe;
        spec.stderr_mode = Stdio::Pipe;
        InvokeRun run;
        auto child = Child::spawn(spec);
        EXPECT_TRUE(child.ok()) << child.error();
        if (!child.ok())
            return run;
        child->read_lines(OutputStream::Stdout, [&](std::string_view line) { run.answers.emplace_back(line); });
        child->read_lines(OutputStream::Stderr, [&](std::string_view line) {
            // Parsing without exceptions turns a bad line into a discarded value. Such a line, or
            // one without a payload, fails the test and is dropped, so on_event can read payload
            // without checking for it.
            auto event = Json::parse(line, nullptr, false);
            if (event.is_discarded() || !event.contains("payload")) {
                ADD_FAILURE() << "not an event: " << line;
                return;
            }
            run.events.push_back(event);
            if (on_event)
                on_event(event);
        });
        // The callbacks write into run by reference, so the child is waited for before run is
        // returned.
        auto status = child->wait();
        EXPECT_TRUE(status.ok()) << status.error();
        if (status.ok())
            run.status = *status;
        return run;
    }

    static inline TempDir* suite_dir = nullptr;
    static inline std::string model;
    TempDir tmp;
    Mirror mirror;
    std::map<std::string, std::string> env;
};

// Compared as a whole, so an extra or missing field fails the test. It has no timestamp, which
// tells it apart from a step relayed from the progress file.
const Json preparing = Json::parse(R"({"event":"model-download-progress","payload":)"
                                   R"({"message":"Preparing to download model...","progress":0,"status":"preparing"}})");
const Json complete = Json::parse(R"({"event":"model-download-progress","payload":)"
                                  R"({"message":"Model download complete!","progress":100,"status":"complete"}})");

TEST_F(ModelsEndToEnd, DownloadRelaysProgressThenTheModelIsCheckedUsedAndDeleted) {
    // The mirror answers only once a relayed step has reached the page.
    mirror.hold();
    auto downloaded = invoke({"download_model", R"({"modelId":"base"})", "check_model_status", R"({"modelId":"base"})"},
                             [&](const Json& event) {
                                 // The preparing event has no timestamp and leaves the mirror
                                 // held. The first relayed step lets the download go on, which
                                 // guarantees at least one step between preparing and complete.
                                 if (event["payload"].contains("timestamp"))
                                     mirror.release();
                             });
    ASSERT_TRUE(downloaded.status.success());
    ASSERT_EQ(downloaded.answers.size(), 2u);
    // Compared as text, so the order of the fields and the explicit null count too.
    EXPECT_EQ(downloaded.answers[0], Json({{"success", true},
                                           {"model_path", installed().string()},
                                           {"display_name", "Rapid (Base)"},
                                           {"error", nullptr}})
                                         .dump());
    auto status = Json::parse(downloaded.answers[1]);
    EXPECT_EQ(status["downloaded"], true);
    EXPECT_EQ(status["model_path"], installed().string());
    EXPECT_EQ(read_text(installed()), model);

    ASSERT_GE(downloaded.events.size(), 3u);
    EXPECT_EQ(downloaded.events.front(), preparing);
    EXPECT_EQ(downloaded.events.back(), complete);
    EXPECT_EQ(downloaded.events[1]["payload"]["status"], "downloading");
    double last = 0;
    // Covers the relayed steps between the first and last event: with five events, indexes 1 to 3.
    // Writing i + 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < downloaded.events.size(); ++i) {
        const auto& step = downloaded.events[i]["payload"];
        EXPECT_EQ(downloaded.events[i]["event"], "model-download-progress");
        EXPECT_EQ(step["model_id"], "base");
        EXPECT_GT(step["timestamp"].get<double>(), last) << "a step is relayed once";
        last = step["timestamp"].get<double>();
    }
    EXPECT_TRUE(fs::is_empty(tmp.path / "tmp")) << "the progress folder is removed";
    EXPECT_THAT(support_events(), ::testing::ElementsAre("INFO model.download_started", "INFO model.download_completed"));

#ifdef QV_MAIN_PROGRAM
    // main, started as the host starts it, finds the model where the host's
    // back-end environment put it.
    ProcessSpec ffmpeg;
    ffmpeg.program = "/usr/bin/ffmpeg";
    // Three seconds of silence are enough, since the expected words come from the model's script
    // and not from the sound.
    ffmpeg.args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "3",
                   (tmp.path / "quiet.wav").string()};
    auto made = run_captured(ffmpeg);
    ASSERT_TRUE(made.ok() && made->status.success());
    // The context qv-invoke itself had.
    LauncherContext ctx = bare_context(app() / "qv-invoke", tmp.path);
    // Must match the APP_DATA_DIR and environment given to qv-invoke, or main would look for the
    // model in another folder.
    ctx.app_data = data();
    ctx.environment = env;
    auto main_program = resolve_backend_invocation(ctx, "main");
    ASSERT_TRUE(main_program.ok()) << main_program.error();
    ProcessSpec transcribe = build_backend_command(*main_program);
    transcribe.args.insert(transcribe.args.end(), {(tmp.path / "quiet.wav").string(),
                                                   (tmp.path / "transcript.txt").string(), "--model", "base",
                                                   "--no-diarization"});
    configure_backend_env(transcribe, ctx);
    set_child_env(transcribe, ctx.environment, "QV_ENGINE_THREADS", "1");
    set_child_env(transcribe, ctx.environment, "OMP_WAIT_POLICY", "PASSIVE");
    auto transcribed = run_captured(transcribe);
    ASSERT_TRUE(transcribed.ok()) << transcribed.error();
    EXPECT_TRUE(transcribed->status.success()) << transcribed->err;
    EXPECT_THAT(read_text(tmp.path / "transcript.txt"), ::testing::HasSubstr("[00:00:00]: Bonjour tout le monde."));
#endif

    // A new process, so the status answer rests on what is on disk and not on anything remembered
    // from the download.
    auto deleted = invoke({"delete_model_from_disk", R"({"modelId":"base"})", "check_model_status", R"({"modelId":"base"})"});
    ASSERT_TRUE(deleted.status.success());
    ASSERT_EQ(deleted.answers.size(), 2u);
    EXPECT_EQ(deleted.answers[0], R"({"success":true,"message":"Rapid (Base) deleted","error":null})");
    EXPECT_EQ(Json::parse(deleted.answers[1])["downloaded"], false);
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(deleted.events.empty());
}

TEST_F(ModelsEndToEnd, AModelThatFailsVerificationIsNeverInstalled) {
    // Has the length of a SHA-1 but is not the model's, while the size stays right, so the hash is
    // the one thing that does not match.
    catalogue(std::string(40, '0'));
    auto run = invoke({"download_model", R"({"modelId":"base"})", "check_model_status", R"({"modelId":"base"})",
                       "list_models", "{}"});
    // A refused download is still an answered command: the process succeeds, and the failure shows
    // only in the answer's success and error fields.
    ASSERT_TRUE(run.status.success());
    ASSERT_EQ(run.answers.size(), 3u);
    auto result = Json::parse(run.answers[0]);
    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result["error"].get<std::string>(), ::testing::HasSubstr("SHA-1 mismatch"));
    EXPECT_EQ(Json::parse(run.answers[1])["downloaded"], false);
    for (const auto& info : Json::parse(run.answers[2])["models"])
        EXPECT_EQ(info["downloaded"], false) << info.dump();
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.front(), preparing);
    for (const auto& event : run.events)
        EXPECT_NE(event, complete) << "no closing event for a refused download";
    EXPECT_FALSE(fs::exists(data() / "models/base"));
    EXPECT_THAT(support_events(), ::testing::ElementsAre("INFO model.download_started"));
}

TEST_F(ModelsEndToEnd, AnUnknownIdIsAnsweredByTheManager) {
    // Joined to the models folder, this id would lead out of it, from data/models to data/base.
    // The checks at the end make sure nothing was created there.
    auto run = invoke({"check_model_status", R"({"modelId":"../base"})", "download_model", R"({"modelId":"../base"})",
                       "delete_model_from_disk", R"({"modelId":"../base"})"});
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(run.answers[0],
              R"({"downloaded":false,"model_path":null,"display_name":"../base","size_mb":0,"error":"Unknown model",)"
              R"("source_is_local":true})");
    EXPECT_EQ(run.answers[1], R"({"success":false,"model_path":null,"display_name":null,"error":"Unknown model"})");
    EXPECT_EQ(run.answers[2], R"({"success":false,"message":null,"error":"Unknown model"})");
    EXPECT_FALSE(fs::exists(tmp.path / "models"));
    EXPECT_FALSE(fs::exists(data() / "base"));
}

}  // namespace
}  // namespace qv
