/*
 * Exercises the model manager's code in process: parsing a source string, reading the catalogue
 * and its override, choosing folders from the environment, and downloading, checking, listing and
 * deleting models. The store tests share a fixture that pins a catalogue entry to generated bytes
 * and serves them from a loopback mirror, so a download can run through request, partial file,
 * hash check and install. A test then changes one thing, such as the pin, the source or the
 * mirror's behaviour, and looks at the returned JSON, the files on disk and the mirror's request
 * log. Pin and served bytes have to change together unless the mismatch is the point. A derived
 * fixture adds an https mirror with its own certificate.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "programs/model_manager/catalogue.h"
#include "programs/model_manager/catalogue_override.h"
#include "programs/model_manager/model_source.h"
#include "programs/model_manager/model_store.h"
#include "programs/model_manager/test_server.h"

namespace qv::models {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::HasSubstr;
using testing::Not;
using namespace qv::models::test_support;

TEST(ModelSource, AcceptsOnlyTrustworthySources) {
    // For a refused text only ok and local are compared, so kind and where stay empty in those
    // rows.
    struct Case {
        std::string text;
        bool ok;
        ModelSource::Kind kind;
        std::string where;  // folder or base URL
        bool local;         // needs nothing beyond this machine
    };
    // Plain http needs the literal address 127.0.0.1. A host that merely begins with it is another
    // machine: over https it is accepted but not local, over http it is refused. A folder URL is
    // percent-decoded, and a web URL loses its final slash and gets a lower-case scheme while the
    // host keeps its case. A query is refused; a file name appended after "?token=1" would land in
    // the query and not in the path.
    const std::vector<Case> cases = {
        {"", true, ModelSource::Kind::Hub, "", false},
        {"/srv/models/", true, ModelSource::Kind::Folder, "/srv/models/", true},
        {"file:///srv/my%20models", true, ModelSource::Kind::Folder, "/srv/my models", true},
        {"file://localhost/srv/m", true, ModelSource::Kind::Folder, "/srv/m", true},
        {"https://mirror.example/whisper/", true, ModelSource::Kind::Web, "https://mirror.example/whisper", false},
        {"HTTPS://Mirror.Example/w", true, ModelSource::Kind::Web, "https://Mirror.Example/w", false},
        {"http://127.0.0.1:8080/models", true, ModelSource::Kind::Web, "http://127.0.0.1:8080/models", true},
        {"https://127.0.0.1:8443/models", true, ModelSource::Kind::Web, "https://127.0.0.1:8443/models", true},
        {"https://127.0.0.1.evil.example/models", true, ModelSource::Kind::Web, "https://127.0.0.1.evil.example/models", false},
        {"http://localhost/models", false, {}, "", false},
        {"http://127.0.0.1.evil.example/models", false, {}, "", false},
        {"http://mirror.example/models", false, {}, "", false},
        {"file://otherhost/srv/m", false, {}, "", false},
        {"ftp://mirror.example/models", false, {}, "", false},
        {"models/relative", false, {}, "", false},
        {"https://mirror.example/m?token=1", false, {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // This takes the raw text and not a parsed source, so it must also answer for texts that
        // the parser refuses.
        EXPECT_EQ(is_local_source(c.text), c.local);
        auto source = parse_model_source(c.text);
        ASSERT_EQ(source.ok(), c.ok) << (source.ok() ? "" : source.error());
        if (!c.ok) {
            EXPECT_THAT(source.error(), HasSubstr("Unsupported model source"));
            // A refused source holds no value, so the checks below must not run for it.
            continue;
        }
        EXPECT_EQ(source->kind, c.kind);
        if (c.kind == ModelSource::Kind::Folder)
            EXPECT_EQ(source->folder, fs::path(c.where));
        if (c.kind == ModelSource::Kind::Web)
            EXPECT_EQ(source->base_url, c.where);
    }
}

TEST(ModelSource, BuildsFileUrlsFromHubOrMirror) {
    const CatalogueEntry& base = *find_model(builtin_catalogue(), "base");
    // A default-constructed source means the hub. The mirror below gets the same file name
    // appended to its base URL after a slash.
    EXPECT_EQ(model_url(ModelSource{}, base), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
    ModelSource mirror{ModelSource::Kind::Web, {}, "http://127.0.0.1:9/m"};
    EXPECT_EQ(model_url(mirror, base), "http://127.0.0.1:9/m/ggml-base.bin");
}

TEST(Catalogue, ListsTheFourModelsWithConsistentPins) {
    const Catalogue& catalogue = builtin_catalogue();
    std::vector<std::string> ids;
    for (const auto& e : catalogue)
        ids.push_back(e.id);
    // The order counts too, since other tests reach the summary model as index 3 of the list.
    EXPECT_THAT(ids, testing::ElementsAre("base", "small", "fast2", "summary-qwen"));
    for (const auto& e : catalogue) {
        SCOPED_TRACE(e.id);
        EXPECT_TRUE(is_pinned(e));
        // Either pattern accepts an empty text because one kind of hash is enough to pin a model.
        // A hash that is present must have its full length in lower case.
        EXPECT_THAT(e.sha1, testing::MatchesRegex("([0-9a-f]{40})?"));
        EXPECT_THAT(e.sha256, testing::MatchesRegex("([0-9a-f]{64})?"));
        // The size people see must agree with the size the download checks.
        EXPECT_EQ(e.size_mb, static_cast<std::uint32_t>(std::ceil(e.size_bytes / (1024.0 * 1024.0))));
    }
    const CatalogueEntry& qwen = *find_model(catalogue, "summary-qwen");
    EXPECT_EQ(qwen.folder, ModelFolder::Gguf);
    EXPECT_EQ(qwen.size_bytes, 1117320736u);
    // This entry brings its own repository and a fixed revision in the path, unlike "base", whose
    // URL follows main.
    EXPECT_EQ(model_url(ModelSource{}, qwen),
              "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/"
              "91cad51170dc346986eccefdc2dd33a9da36ead9/qwen2.5-1.5b-instruct-q4_k_m.gguf");
    // Lookup is case-sensitive and gives null for an unknown id, so the dereferences above hold
    // only for ids known to exist.
    EXPECT_EQ(find_model(catalogue, "Base"), nullptr);
}

TEST(CatalogueOverride, ReplacesPinsOfKnownModelsOnly) {
    TempDir tmp;
    // Every call overwrites the same file and starts again from the built-in catalogue, so no case
    // inherits changes from the one before.
    auto write = [&](const std::string& json) {
        write_bytes(tmp.path() / "c.json", json);
        return apply_catalogue_override(builtin_catalogue(), tmp.path() / "c.json");
    };
    std::string hash(40, 'a');
    auto good = write(R"({"small": {"file_name": "t.bin", "size_bytes": 3145729, "sha1": ")" + std::string(40, 'A') + R"("}})");
    ASSERT_TRUE(good.ok()) << good.error();
    const CatalogueEntry& small = *find_model(*good, "small");
    EXPECT_EQ(small.file_name, "t.bin");
    EXPECT_EQ(small.size_bytes, 3145729u);
    // The file gave forty capital A's and the entry holds lower-case ones: hashes are normalised
    // on reading, so they can be compared as text with computed digests.
    EXPECT_EQ(small.sha1, hash);
    // 3145729 is 3 * 1048576 + 1, and that one extra byte rounds the shown size up to 4.
    EXPECT_EQ(small.size_mb, 4u);
    EXPECT_EQ(find_model(*good, "base")->file_name, "ggml-base.bin");

    // A SHA-256 entry replaces both pins, so the model's own SHA-1 is not expected.
    auto by_sha256 = write(R"({"base": {"file_name": "t.bin", "size_bytes": 9, "sha256": ")" + std::string(64, 'B') + R"("}})");
    ASSERT_TRUE(by_sha256.ok()) << by_sha256.error();
    EXPECT_EQ(find_model(*by_sha256, "base")->sha256, std::string(64, 'b'));
    EXPECT_EQ(find_model(*by_sha256, "base")->sha1, "");

    // Each pair is an override and a part of the message it must cause. The 40-digit hash is valid
    // as a SHA-1 and therefore too short as a SHA-256. A size of 0 is reported as not positive,
    // while -1 already fails the check for the needed fields.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"tiny": {"file_name": "t.bin", "size_bytes": 1, "sha1": ")" + hash + R"("}})", "unknown model tiny"},
        {R"({"base": {"file_name": "../t.bin", "size_bytes": 1, "sha1": ")" + hash + R"("}})", "invalid file name"},
        {R"({"base": {"file_name": "t.bin", "size_bytes": 0, "sha1": ")" + hash + R"("}})", "must be positive"},
        {R"({"base": {"file_name": "t.bin", "size_bytes": 1, "sha1": "abc"}})", "40 hex digits"},
        {R"({"base": {"file_name": "t.bin", "size_bytes": 1, "sha256": ")" + hash + R"("}})", "64 hex digits"},
        {R"({"base": {"file_name": "t.bin", "size_bytes": 1}})", "sha1 or sha256"},
        {R"({"base": {"file_name": "t.bin", "size_bytes": -1, "sha1": ")" + hash + R"("}})", "needs file_name"},
        {R"([1])", "not a JSON object"},
    };
    for (const auto& [json, text] : bad) {
        SCOPED_TRACE(json);
        auto result = write(json);
        ASSERT_FALSE(result.ok());
        EXPECT_THAT(result.error(), HasSubstr(text));
    }
}

TEST(Settings, ModelsFolderFallsBackToTheApplicationDataFolder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
        std::string gguf;
    };
    // The first setting present wins: MODELS_DIR, then APP_DATA_DIR, then XDG_DATA_HOME, then
    // HOME. A relative XDG_DATA_HOME is skipped, so that row falls through to HOME. The GGUF
    // folder is "gguf" inside the chosen folder unless MODELS_GGUF_DIR names another.
    const std::vector<Case> cases = {
        {{{"MODELS_DIR", "/m/x"}, {"APP_DATA_DIR", "/a"}}, "/m/x", "/m/x/gguf"},
        {{{"MODELS_DIR", "/m/x"}, {"MODELS_GGUF_DIR", "/g/y/"}}, "/m/x", "/g/y/"},
        {{{"APP_DATA_DIR", "/a"}, {"XDG_DATA_HOME", "/x"}}, "/a/models", "/a/models/gguf"},
        {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/Brevin/models", "/x/Brevin/models/gguf"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/Brevin/models",
         "/h/.local/share/Brevin/models/gguf"},
    };
    const char* names[] = {"MODELS_DIR", "MODELS_GGUF_DIR", "APP_DATA_DIR", "XDG_DATA_HOME", "HOME",
                           "QUORVANE_MODEL_SOURCE"};
    // The environment belongs to the whole process, so the old values are put back at the end. The
    // optional keeps "not set" apart from "set to an empty text".
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names)
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    for (const auto& c : cases) {
        // All names are cleared first; otherwise MODELS_DIR from the first row would decide the
        // later ones, and the developer's own HOME could too.
        for (const char* name : names)
            ::unsetenv(name);
        for (const auto& [k, v] : c.env)
            ::setenv(k.c_str(), v.c_str(), 1);
        EXPECT_EQ(settings_from_environment().models_dir, fs::path(c.expected));
        EXPECT_EQ(settings_from_environment().gguf_dir, fs::path(c.gguf));
    }
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// A models folder and a loopback mirror serving a small generated "base".
class ModelStore : public ::testing::Test {
public:
    // The size is 200 * 1024 + 123 = 204923 bytes, deliberately not a multiple of 1024, so the
    // last block of a transfer is a short one.
    ModelStore() : body(generated_bytes(200 * 1024 + 123, 7)) {
        settings.models_dir = tmp.path() / "models";
        settings.source = server.base_url();
        // With one attempt, a dropped connection ends the call at once. Tests about retrying raise
        // this number, and the zero delay keeps them quick.
        settings.attempts = 1;
        settings.retry_delay = std::chrono::milliseconds(0);
        pin("base", "tiny-base.bin", body);
        server.serve("tiny-base.bin", body);
    }

    // Changes only the name, size and SHA-1. The shown size_mb and any SHA-256 stay as they were,
    // which is why "base" is still reported with 142 MB. An id that is not in the catalogue
    // changes nothing.
    void pin(const std::string& id, const std::string& file, const std::string& bytes) {
        for (auto& e : settings.catalogue)
            if (e.id == id) {
                e.file_name = file;
                e.size_bytes = bytes.size();
                e.sha1 = sha1_hex(bytes);
            }
    }

    fs::path installed() const { return settings.models_dir / "base" / "tiny-base.bin"; }
    // The partial file is named after the id and not the file name. Both paths are worked out on
    // each call, so they follow a test that moves models_dir.
    fs::path partial() const { return settings.models_dir / ".partial" / "base.part"; }

    // Runs the download of "base" and copies every reported step into the caller's vector, if
    // there is one. The vector must outlive the call because the callback holds only a pointer to
    // it.
    Json download(std::vector<nlohmann::json>* steps = nullptr, const fs::path& progress = {}) {
        return download_model(settings, "base", progress, [steps](const nlohmann::json& step) {
            if (steps)
                steps->push_back(step);
        });
    }

    TempDir tmp;
    MirrorServer server;
    Settings settings;
    std::string body;
};

TEST_F(ModelStore, DownloadReportsProgressVerifiesAndInstalls) {
    std::vector<nlohmann::json> steps;
    fs::path progress_file = tmp.path() / "progress.json";
    Json result = download(&steps, progress_file);

    ASSERT_EQ(result.value("success", false), true) << result.dump();
    EXPECT_EQ(result["model_path"], installed().string());
    EXPECT_EQ(result["display_name"], "Rapid (Base)");
    EXPECT_EQ(read_bytes(installed()), body);
    EXPECT_FALSE(fs::exists(partial()));

    // One step each for downloading, verifying and complete is the least possible. The assertion
    // also guards the index size() - 2 below.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front()["status"], "downloading");
    EXPECT_EQ(steps[steps.size() - 2]["status"], "verifying");
    EXPECT_EQ(steps.back()["status"], "complete");
    EXPECT_EQ(steps.back()["progress"], 100.0);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        // Timestamps must strictly grow, so two steps can always be put in order. Progress may
        // stand still but must not fall.
        EXPECT_GT(steps[i]["timestamp"].get<double>(), steps[i - 1]["timestamp"].get<double>());
        EXPECT_GE(steps[i]["progress"].get<double>(), steps[i - 1]["progress"].get<double>());
        EXPECT_TRUE(steps[i]["message"].is_string());
    }
    // The file holds the last step; the host deletes it afterwards.
    EXPECT_EQ(nlohmann::json::parse(read_bytes(progress_file)), steps.back());
    // Only the owner may read or write the progress file, and only the owner may enter the folder
    // of partial files.
    EXPECT_EQ(fs::status(progress_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(settings.models_dir / ".partial").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ModelStore, CheckListAndDeleteFollowTheInstalledFile) {
    Json before = check_model(settings, "base");
    // The exact text fixes the keys and their order, and shows that model_path is left out while
    // nothing is installed. The raw string needs its "j" delimiter because "(Base)" followed by a
    // quote would end a plain one.
    EXPECT_EQ(before.dump(), R"j({"downloaded":false,"display_name":"Rapid (Base)","size_mb":142,"source_is_local":true})j");

    ASSERT_TRUE(download()["success"].get<bool>());
    Json after = check_model(settings, "base");
    EXPECT_EQ(after.dump(), R"({"downloaded":true,"model_path":")" + installed().string() +
                                R"j(","display_name":"Rapid (Base)","size_mb":142,"source_is_local":true})j");

    Json list = list_models(settings);
    ASSERT_EQ(list["models"].size(), 4u);
    EXPECT_EQ(list["models"][0].dump(), R"j({"id":"base","display_name":"Rapid (Base)","size_mb":142,"downloaded":true,)j"
                                        R"("model_path":")" + installed().string() + R"("})");
    EXPECT_EQ(list["models"][1]["downloaded"], false);
    EXPECT_FALSE(list["models"][1].contains("model_path"));

    Json deleted = delete_model(settings, "base");
    EXPECT_EQ(deleted["success"], true);
    // The model's whole folder goes, not just the file in it.
    EXPECT_FALSE(fs::exists(settings.models_dir / "base"));
    EXPECT_EQ(check_model(settings, "base")["downloaded"], false);
    Json again = delete_model(settings, "base");
    EXPECT_EQ(again["success"], true) << "deleting an absent model is not an error";
    EXPECT_THAT(again["message"].get<std::string>(), HasSubstr("not on disk"));
}

TEST_F(ModelStore, DeleteRemovesALinkedFolderButNotItsTarget) {
    fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_bytes(elsewhere / "keep.bin", "x");
    fs::create_directories(settings.models_dir);
    fs::create_directory_symlink(elsewhere, settings.models_dir / "base");
    EXPECT_EQ(delete_model(settings, "base")["success"], true);
    // symlink_status looks at the link itself. A plain exists follows links, so it would also say
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(settings.models_dir / "base")));
    // A recursive delete that followed the link would have removed this file.
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
}

TEST_F(ModelStore, BadDownloadsInstallNothing) {
    struct Case {
        std::string name;
        // The functions reach the fixture through a base class reference, which works because its
        // members are public; a test class could not use protected ones that way.
        std::function<void(ModelStore&)> arrange;
        std::string error;
    };
    // Each row breaks one thing. The wrong-hash bytes have the right length, so only the hash can
    // reject them. The short file ends after 1000 of 204923 bytes, and the missing one is pinned
    // under a name the mirror does not serve.
    const std::vector<Case> cases = {
        {"wrong hash", [](ModelStore& t) { t.server.serve("tiny-base.bin", generated_bytes(t.body.size(), 8)); },
         "SHA-1 mismatch"},
        {"too long", [](ModelStore& t) { t.server.serve("tiny-base.bin", t.body + "extra"); }, "more data than"},
        {"too short", [](ModelStore& t) { t.server.serve("tiny-base.bin", t.body.substr(0, 1000)); }, "wrong size"},
        {"missing", [](ModelStore& t) { t.server.serve("other.bin", t.body); t.pin("base", "gone.bin", t.body); },
         "HTTP 404"},
        {"redirect to http",
         [](ModelStore& t) { t.server.redirect("tiny-base.bin", t.server.origin() + "/models/copy.bin"); },
         "non-https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that a leftover of an earlier one cannot pass or fail
        // the checks below.
        TempDir models;
        settings.models_dir = models.path() / "models";
        // The redirect case gets a target with the correct bytes, so only the rule against leaving
        // for plain http can stop it.
        server.serve("copy.bin", body);
        c.arrange(*this);
        Json result = download();
        EXPECT_EQ(result["success"], false);
        EXPECT_THAT(result.value("error", ""), HasSubstr(c.error));
        EXPECT_FALSE(fs::exists(settings.models_dir / "base"));
        // These bytes can never become the pinned file, unlike those of an interrupted transfer,
        // which are kept for resuming.
        EXPECT_FALSE(fs::exists(partial())) << "a useless partial file is not kept";
        EXPECT_EQ(check_model(settings, "base")["downloaded"], false);
        // restore the fixture's mirror for the next case
        server.redirect("tiny-base.bin", "");
        server.serve("tiny-base.bin", body);
        pin("base", "tiny-base.bin", body);
    }
}

// A port on this machine that nothing listens on.
int closed_port() {
    // The address has port 0, so bind lets the system pick a free port and getsockname reads back
    // which one. Since listen is never called and the socket is closed, a connection to it is
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port is stored in network byte order. On a little-endian machine 8080 (0x1F90) would
    // otherwise read as 0x901F, or 36895.
    return ntohs(address.sin_port);
}

// A step without a message adds an empty text, so the result has one entry for each step.
std::vector<std::string> messages(const std::vector<nlohmann::json>& steps) {
    std::vector<std::string> out;
    for (const auto& step : steps)
        out.push_back(step.value("message", ""));
    return out;
}

TEST_F(ModelStore, ADownloadThatNeverConnectedSaysWhyAndNotThatItResumes) {
    // A second attempt is needed for a "trying again" message to appear between the two.
    settings.attempts = 2;
    settings.source = "http://127.0.0.1:" + std::to_string(closed_port()) + "/models";
    std::vector<nlohmann::json> steps;
    Json result = download(&steps);
    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result.value("error", ""), HasSubstr("Couldn't connect to server"));
    EXPECT_THAT(result.value("error", ""), Not(HasSubstr("interrupted")));
    auto said = messages(steps);
    // With no byte received there is nothing to resume, so the wording for a lost connection would
    // mislead.
    EXPECT_THAT(said, Each(Not(HasSubstr("Connection lost"))));
    EXPECT_THAT(said, Contains(AllOf(HasSubstr("Couldn't connect to server"), HasSubstr("trying again"))));
}

TEST_F(ModelStore, DroppedConnectionResumesWithinOneRun) {
    settings.attempts = 2;
    // The mirror breaks off after 70000 of the 204923 bytes, and the second attempt has to fetch
    // the remaining 134923.
    server.drop_after("tiny-base.bin", 70000);
    std::vector<nlohmann::json> steps;
    Json result = download(&steps);
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_THAT(messages(steps), Contains("Connection lost; resuming the download..."));
    EXPECT_EQ(read_bytes(installed()), body);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "");
    // Offsets count from 0, so bytes 0 to 69999 are on disk and 70000 is the first one missing.
    EXPECT_EQ(seen[1].range, "bytes=70000-");
}

TEST_F(ModelStore, InterruptedDownloadResumesInTheNextRun) {
    // The fixture's single attempt is left in place here, so the first call gives up and the
    // resuming falls to the next call.
    server.drop_after("tiny-base.bin", 70000);
    Json first = download();
    EXPECT_EQ(first["success"], false);
    EXPECT_THAT(first.value("error", ""), HasSubstr("interrupted"));
    EXPECT_EQ(fs::file_size(partial()), 70000u) << "the partial file is kept for the next run";
    EXPECT_EQ(check_model(settings, "base")["downloaded"], false);

    Json second = download();
    ASSERT_EQ(second["success"], true) << second.dump();
    EXPECT_EQ(read_bytes(installed()), body);
    EXPECT_EQ(server.requests().back().range, "bytes=70000-");
}

TEST_F(ModelStore, ServerIgnoringRangeRestartsTheFile) {
    server.drop_after("tiny-base.bin", 70000);
    EXPECT_EQ(download()["success"], false);
    // The mirror now answers a range request with the whole file. Appending that to the 70000
    // bytes on disk would give 274923 bytes, so the download must begin the file again.
    server.ignore_range("tiny-base.bin");
    Json result = download();
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(read_bytes(installed()), body);
    EXPECT_EQ(server.requests().back().range, "bytes=70000-");
}

TEST_F(ModelStore, PartialFileLongerThanTheModelStartsOver) {
    ASSERT_EQ(download()["success"], true);
    ASSERT_EQ(delete_model(settings, "base")["success"], true);
    // Four bytes more than the pinned size: there is no offset left to resume from, and the empty
    // range below shows that the whole file was requested.
    write_bytes(partial(), body + "junk");
    Json result = download();
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(server.requests().back().range, "");
}

TEST_F(ModelStore, FolderSourcesInstallWithoutTheNetwork) {
    // The space in the name checks that a file URL is also accepted with the space left unescaped.
    fs::path offline = tmp.path() / "offline dir";
    fs::create_directories(offline);
    write_bytes(offline / "tiny-base.bin", body);
    for (const std::string& source : {offline.string(), "file://" + offline.string()}) {
        SCOPED_TRACE(source);
        settings.source = source;
        (void)delete_model(settings, "base");
        // A partial file from an earlier try is continued, not repeated.
        fs::create_directories(partial().parent_path());
        // The first 5000 bytes are correct, so only 199923 are still to be copied. The hash must
        // nevertheless cover the whole file.
        write_bytes(partial(), body.substr(0, 5000));
        Json result = download();
        ASSERT_EQ(result["success"], true) << result.dump();
        EXPECT_EQ(read_bytes(installed()), body);
    }
    settings.source = offline.string() + "/nowhere";
    // Uses "small" because "base" is installed by now, and an installed model that verifies is
    // kept without asking the source.
    Json missing = download_model(settings, "small", {});
    EXPECT_EQ(missing["success"], false);
    EXPECT_THAT(missing.value("error", ""), HasSubstr("not in the model source folder"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelStore, InstalledModelIsKeptOrRepaired) {
    ASSERT_EQ(download()["success"], true);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(download()["success"], true);
    EXPECT_EQ(server.requests().size(), 1u) << "a model that verifies is not fetched again";

    write_bytes(installed(), body.substr(0, 100));
    Json damaged = check_model(settings, "base");
    EXPECT_EQ(damaged["downloaded"], false);
    EXPECT_THAT(damaged.value("error", ""), HasSubstr("damaged"));

    std::string same_size = body;
    // Flips one bit and leaves the length alone. The size check cannot see this, but the next
    // download hashes the installed file, finds the difference and fetches it again.
    same_size[10] ^= 1;
    write_bytes(installed(), same_size);
    EXPECT_EQ(check_model(settings, "base")["downloaded"], true) << "check looks at the size only";
    ASSERT_EQ(download()["success"], true);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(read_bytes(installed()), body);
}

TEST_F(ModelStore, UnknownIdsNeverReachTheFileSystem) {
    // The ids try to climb out of the folder, name the store's own ".partial" folder or differ in
    // case. The last one is built with its length so that the zero byte stays inside; read as a C
    // string it would be "base".
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "../base", "base/", ".partial", "BASE", "tiny", std::string("base\0x", 6)}) {
        SCOPED_TRACE(id);
        Json check = check_model(settings, id);
        EXPECT_EQ(check["downloaded"], false);
        EXPECT_EQ(check["size_mb"], 0);
        EXPECT_EQ(check["error"], "Unknown model");
        EXPECT_EQ(delete_model(settings, id), Json({{"success", false}, {"error", "Unknown model"}}));
        EXPECT_EQ(download_model(settings, id, {}), Json({{"success", false}, {"error", "Unknown model"}}));
    }
    // The fixture never creates this folder, so its absence shows that none of the calls above did
    // either.
    EXPECT_FALSE(fs::exists(settings.models_dir));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelStore, ModelWithoutPinnedHashIsRefused) {
    for (auto& e : settings.catalogue)
        if (e.id == "small")
            e.sha1.clear();
    Json result = download_model(settings, "small", {});
    EXPECT_EQ(result["success"], false);
    // The id is known, so the answer carries a display name, which the one for an unknown id does
    // not.
    EXPECT_EQ(result["display_name"], "Standard (Small)");
    EXPECT_THAT(result.value("error", ""), HasSubstr("no checksum is pinned"));
    // The refusal comes before any folder is made or request sent, as nothing downloaded could be
    // verified.
    EXPECT_FALSE(fs::exists(settings.models_dir));
    EXPECT_TRUE(server.requests().empty());
}

// The summary model is pinned by SHA-256 and lives in the GGUF folder.
TEST_F(ModelStore, SummaryModelIsVerifiedBySha256AndInstalledAsAGgufFile) {
    std::string gguf = "GGUF" + generated_bytes(90 * 1024 + 5, 11);
    server.serve("q.gguf", gguf);
    settings.gguf_dir = tmp.path() / "gguf here";
    // Goes through the override because the fixture's own pin sets only a SHA-1. It builds on the
    // current catalogue, so the small "base" stays pinned for later in this test. A failed
    // assertion in here leaves only the lambda.
    auto pin_qwen = [&](const std::string& sha256) {
        write_bytes(tmp.path() / "catalogue.json",
                    nlohmann::json{{"summary-qwen", {{"file_name", "q.gguf"}, {"size_bytes", gguf.size()},
                                                     {"sha256", sha256}}}}
                        .dump());
        auto catalogue = apply_catalogue_override(settings.catalogue, tmp.path() / "catalogue.json");
        ASSERT_TRUE(catalogue.ok()) << catalogue.error();
        settings.catalogue = *catalogue;
    };
    fs::path installed = settings.gguf_dir / "q.gguf";

    pin_qwen(sha256_hex(gguf.substr(1)));  // the digest of other bytes
    Json refused = download_model(settings, "summary-qwen", {});
    EXPECT_EQ(refused["success"], false);
    EXPECT_THAT(refused.value("error", ""), HasSubstr("SHA-256 mismatch"));
    EXPECT_FALSE(fs::exists(installed));
    // Partial files sit beside their target folder's models, so the GGUF folder has a ".partial"
    // of its own.
    EXPECT_FALSE(fs::exists(settings.gguf_dir / ".partial" / "summary-qwen.part"));
    EXPECT_EQ(check_model(settings, "summary-qwen")["downloaded"], false);

    pin_qwen(sha256_hex(gguf));
    Json result = download_model(settings, "summary-qwen", {});
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["model_path"], installed.string());
    EXPECT_EQ(read_bytes(installed), gguf);
    // A GGUF model lies directly in its folder, without a subfolder named after the id.
    EXPECT_FALSE(fs::exists(settings.models_dir / "summary-qwen"));
    EXPECT_EQ(check_model(settings, "summary-qwen")["model_path"], installed.string());
    EXPECT_EQ(list_models(settings)["models"][3]["downloaded"], true);

    // A speech model next to it is untouched by its deletion, and the other way round.
    ASSERT_EQ(download()["success"], true);
    write_bytes(settings.gguf_dir / "other.gguf", "kept");
    EXPECT_EQ(delete_model(settings, "summary-qwen")["success"], true);
    EXPECT_FALSE(fs::exists(installed));
    // The folder is shared, so deleting this model must remove one file and not the folder, as it
    // does for "base".
    EXPECT_TRUE(fs::exists(settings.gguf_dir / "other.gguf"));
    // The local variable of the same name hides the fixture's method, hence this->.
    EXPECT_TRUE(fs::exists(this->installed()));
    EXPECT_EQ(check_model(settings, "summary-qwen")["downloaded"], false);
}

// Hashes are taken while the bytes arrive, also across a resumed or
// restarted partial file.
TEST_F(ModelStore, BothHashesHoldAcrossResumesAndRestarts) {
    // The fixture pins only a SHA-1, so adding this one makes both hashes count.
    for (auto& e : settings.catalogue)
        if (e.id == "base")
            e.sha256 = sha256_hex(body);
    server.drop_after("tiny-base.bin", 70000);
    EXPECT_EQ(download()["success"], false);
    server.ignore_range("tiny-base.bin");
    // The second run asks to go on from 70000, gets the file from its start and loses the
    // connection after 50000 bytes. A hash that still contained the earlier 70000 bytes would no
    // longer match, so both have to start over with the file.
    server.drop_after("tiny-base.bin", 50000);
    settings.attempts = 2;
    Json result = download();
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(read_bytes(installed()), body);

    // A wrong SHA-256 beside a right SHA-1 still refuses the file.
    ASSERT_EQ(delete_model(settings, "base")["success"], true);
    for (auto& e : settings.catalogue)
        if (e.id == "base")
            e.sha256 = sha256_hex("something else");
    Json refused = download();
    EXPECT_EQ(refused["success"], false);
    EXPECT_THAT(refused.value("error", ""), HasSubstr("SHA-256 mismatch"));
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(ModelStore, CheckTellsWhetherTheSourceIsOnThisMachine) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"https://mirror.example/models", false},
        {"http://192.0.2.1/models", false},
        {tmp.path().string(), true},
        {"file://" + tmp.path().string(), true},
        {server.base_url(), true},
    };
    for (const auto& [source, local] : cases) {
        SCOPED_TRACE(source);
        settings.source = source;
        EXPECT_EQ(check_model(settings, "base")["source_is_local"], local);
        // An unknown id gets the same field, so a caller can read it without looking at the error
        // first.
        EXPECT_EQ(check_model(settings, "nope")["source_is_local"], local);
    }
}

TEST_F(ModelStore, RefusesASourceThatIsNotAllowed) {
    settings.source = "http://192.0.2.1/models";
    Json result = download();
    EXPECT_EQ(result["success"], false);
    // The source is a plain text in the settings, so a forbidden one shows up as a failed result
    // of the download.
    EXPECT_THAT(result.value("error", ""), HasSubstr("http is only allowed for 127.0.0.1"));
}

TEST_F(ModelStore, OneDownloadOrDeletePerModelAtATime) {
    // The mirror keeps its answer back, which freezes the first download in the middle. This must
    // come before the thread starts.
    server.hold();
    Json first;
    std::thread running([&] { first = download(); });
    // A logged request proves that the first download is under way. Without the wait, the second
    // call could get in first.
    while (server.requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EXPECT_THAT(download().value("error", ""), HasSubstr("being downloaded"));
    Json deleted = delete_model(settings, "base");
    EXPECT_EQ(deleted["success"], false);
    EXPECT_THAT(deleted.value("error", ""), HasSubstr("being downloaded"));
    EXPECT_EQ(check_model(settings, "small")["downloaded"], false) << "other models stay usable";

    // The mirror must answer before the join, or the thread would never finish. Only after the
    // join may first be read here, since the thread writes it.
    server.release();
    running.join();
    EXPECT_EQ(first["success"], true) << first.dump();
    // The refused second download sent nothing to the mirror.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelStore, ProgressFileIsAlwaysWholeJsonWhileItChanges) {
    // This body is 524287 bytes, so the transfer gives more steps. The pin and the served file
    // must be renewed with it.
    body = generated_bytes(512 * 1024 - 1, 9);
    pin("base", "tiny-base.bin", body);
    server.serve("tiny-base.bin", body);
    server.slow_down(std::chrono::milliseconds(10));
    // An interval of zero lifts the pause between reports, and the slowed mirror stretches the
    // transfer, so the reader meets many changes of the file.
    settings.progress_interval = std::chrono::milliseconds(0);
    fs::path progress_file = tmp.path() / "progress.json";

    // Atomic because both threads use it during the run. The vector and the counter belong to the
    // reader until the join, so they need no lock.
    std::atomic<bool> finished = false;
    std::vector<std::string> bad;
    int reads = 0;
    std::thread reader([&] {
        double last = 0;
        while (!finished) {
            std::error_code ec;
            // Before the first report there is no file yet, which is not an error.
            if (!fs::exists(progress_file, ec))
                continue;
            std::string text = read_bytes(progress_file);
            // The last argument makes broken text give a discarded value instead of an exception,
            // which would end the process from inside a thread.
            auto object = nlohmann::json::parse(text, nullptr, false);
            // The object test must come first, because looking up a key in another kind of value
            // throws. An equal timestamp is fine: the reader may see the same version twice.
            if (!object.is_object() || !object["timestamp"].is_number() || object["timestamp"].get<double>() < last) {
                bad.push_back(text);
                continue;
            }
            last = object["timestamp"].get<double>();
            ++reads;
        }
    });
    std::vector<nlohmann::json> steps;
    Json result = download(&steps, progress_file);
    int writes = static_cast<int>(steps.size());
    // The reader loops until this is set, so it has to come before the join.
    finished = true;
    reader.join();
    EXPECT_EQ(result["success"], true);
    EXPECT_THAT(bad, testing::IsEmpty());
    // Without this, a reader that never saw the file would pass with an empty list of bad texts.
    EXPECT_GT(reads, 0);
    EXPECT_GE(writes, 6) << "too few steps to show anything";
}

// An https mirror on loopback with its own certificate.
class TlsModelStore : public ModelStore {
protected:
    // The base fixture is complete by now, so its body and pin apply here too. Its plain http
    // mirror keeps running and serves as the starting point of a redirect.
    TlsModelStore() : tls_server(&cert_dir.path()) {
        tls_server.serve("tiny-base.bin", body);
        settings.source = tls_server.base_url();
    }
    // Declared before the server, which receives this folder's path when it is constructed;
    // members are initialised in the order of declaration.
    TempDir cert_dir;
    MirrorServer tls_server;
};

TEST_F(TlsModelStore, VerifiesTheServerCertificate) {
    Json untrusted = download();
    EXPECT_EQ(untrusted["success"], false);
    EXPECT_THAT(untrusted.value("error", ""), HasSubstr("certificate"));
    EXPECT_FALSE(fs::exists(settings.models_dir / "base"));

    // The server's own certificate becomes the accepted authority. Nothing else changes between
    // the two downloads, so this setting alone decides the outcome.
    settings.ca_file = (cert_dir.path() / "cert.pem").string();
    Json trusted = download();
    ASSERT_EQ(trusted["success"], true) << trusted.dump();
    EXPECT_EQ(read_bytes(installed()), body);
}

TEST_F(TlsModelStore, FollowsARedirectToHttps) {
    settings.ca_file = (cert_dir.path() / "cert.pem").string();
    settings.source = server.base_url();
    // The way from loopback http to https is allowed, while the bad-download table shows a
    // redirect to http being refused.
    server.redirect("tiny-base.bin", tls_server.base_url() + "/tiny-base.bin");
    Json result = download();
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(read_bytes(installed()), body);
    // The bytes came from the https mirror, with one request and no retry.
    EXPECT_EQ(tls_server.requests().size(), 1u);
}

}  // namespace
}  // namespace qv::models
