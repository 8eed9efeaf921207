// The built programs, run as the host runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "programs/model_manager/test_server.h"

namespace qv::models {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using namespace qv::models::test_support;

class ModelManagerProgram : public ::testing::Test {
protected:
    // The body is 150 * 1024 = 153600 bytes. It has to exist before the statements below, because
    // the mirror serves it and the catalogue pins its size and SHA-1.
    ModelManagerProgram() : body(generated_bytes(150 * 1024, 3)) {
        server.serve("tiny-base.bin", body);
        // The shipped program asks the mirror for the real file name.
        server.serve("ggml-base.bin", body);
        write_bytes(tmp.path() / "catalogue.json",
                    nlohmann::json{{"base", {{"file_name", "tiny-base.bin"},
                                             {"size_bytes", body.size()},
                                             {"sha1", sha1_hex(body)}}}}
                        .dump());
        // Both builds get this same environment, so a difference in their behaviour comes from the
        // program and not from its settings. It is filled last because it needs the mirror's
        // address.
        env = {{"MODELS_DIR", (tmp.path() / "models").string()},
               {"QUORVANE_MODEL_SOURCE", server.base_url()},
               {"QUORVANE_MODEL_CATALOGUE", (tmp.path() / "catalogue.json").string()}};
    }

    // Takes the arguments by value, so putting the program name in front leaves the caller's list
    // alone. The bad-argument test relies on that when it prints each list.
    ProcessResult run(const char* program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return run_process(args, env);
    }

    // The host takes the last line that starts with "{".
    static nlohmann::ordered_json last_json_line(const std::string& out) {
        std::string kept;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The first test drops empty and blank lines before the index is used. Leading blanks
            // are allowed, so a line of two spaces and "{" still counts.
            if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '{')
                kept = line;
            // With no final newline, the rest of the text is one line and start jumps to the end,
            // which stops the loop.
            start = end == std::string::npos ? out.size() : end + 1;
        }
        // If no line qualified, kept is empty and parse throws, so a run without a JSON answer
        // fails its test. The ordered type keeps the keys as printed.
        return nlohmann::ordered_json::parse(kept);
    }

    TempDir tmp;
    MirrorServer server;
    std::string body;
    std::map<std::string, std::string> env;
};

// The steps build on each other: check, list and delete need the file that the download installed,
// so a non-zero exit code ends the test at once.
TEST_F(ModelManagerProgram, DownloadsChecksListsAndDeletes) {
    fs::path progress = tmp.path() / "brevin_dl_1.json";
    auto download = run(MODEL_MANAGER_TESTBUILD, {"download", "base", "--progress-file", progress.string()});
    ASSERT_EQ(download.exit_code, 0) << download.err;
    auto result = last_json_line(download.out);
    fs::path installed = tmp.path() / "models" / "base" / "tiny-base.bin";
    // Comparing the dumped text also fixes the order of the keys and rules out extra ones.
    EXPECT_EQ(result.dump(), nlohmann::ordered_json({{"success", true},
                                                     {"model_path", installed.string()},
                                                     {"display_name", "Rapid (Base)"}})
                                 .dump());
    EXPECT_EQ(read_bytes(installed), body);
    auto last_step = nlohmann::json::parse(read_bytes(progress));
    EXPECT_EQ(last_step["status"], "complete");
    EXPECT_EQ(last_step["progress"], 100.0);
    EXPECT_TRUE(last_step["timestamp"].is_number());

    // check, list and delete print exactly one JSON document.
    auto check = run(MODEL_MANAGER_TESTBUILD, {"check", "base"});
    ASSERT_EQ(check.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(check.out)["downloaded"], true);
    auto list = run(MODEL_MANAGER_TESTBUILD, {"list"});
    ASSERT_EQ(list.exit_code, 0);
    // The catalogue file names only "base", yet four models are listed: an override changes
    // entries and does not replace the list.
    EXPECT_EQ(nlohmann::json::parse(list.out)["models"].size(), 4u);
    auto removed = run(MODEL_MANAGER_TESTBUILD, {"delete", "base"});
    ASSERT_EQ(removed.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(removed.out)["success"], true);
    EXPECT_FALSE(fs::exists(installed));
}

// The summary model as the host fetches it: a test catalogue pins a small
// file by size and SHA-256, and it lands in MODELS_GGUF_DIR.
TEST_F(ModelManagerProgram, SummaryModelInstallsFromTheMirrorOnlyWithItsSha256) {
    std::string gguf = "GGUF" + generated_bytes(64 * 1024, 5);
    server.serve("tiny-qwen.gguf", gguf);
    env["MODELS_GGUF_DIR"] = (tmp.path() / "models" / "gguf").string();
    fs::path installed = tmp.path() / "models" / "gguf" / "tiny-qwen.gguf";
    // Rewrites the file that the environment already points to. Each run is a new process, so the
    // next one picks up the new pin.
    auto pin = [&](const std::string& sha256) {
        write_bytes(tmp.path() / "catalogue.json",
                    nlohmann::json{{"summary-qwen", {{"file_name", "tiny-qwen.gguf"}, {"size_bytes", gguf.size()},
                                                     {"sha256", sha256}}}}
                        .dump());
    };

    // The digest has the right form, 64 hex digits, but is not the file's, so the refusal comes
    // from comparing hashes after the transfer and not from reading the catalogue.
    pin(std::string(64, '0'));
    auto wrong = run(MODEL_MANAGER_TESTBUILD, {"download", "summary-qwen"});
    ASSERT_EQ(wrong.exit_code, 0) << wrong.err;
    EXPECT_EQ(last_json_line(wrong.out)["success"], false);
    EXPECT_THAT(last_json_line(wrong.out).value("error", ""), HasSubstr("SHA-256 mismatch"));
    EXPECT_FALSE(fs::exists(installed));

    pin(sha256_hex(gguf));
    auto download = run(MODEL_MANAGER_TESTBUILD, {"download", "summary-qwen"});
    ASSERT_EQ(download.exit_code, 0) << download.err;
    auto result = last_json_line(download.out);
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["model_path"], installed.string());
    EXPECT_EQ(read_bytes(installed), gguf);

    auto check = nlohmann::json::parse(run(MODEL_MANAGER_TESTBUILD, {"check", "summary-qwen"}).out);
    EXPECT_EQ(check["downloaded"], true);
    EXPECT_EQ(check["display_name"], "Qwen 2.5-1.5B Instruct");
    auto list = nlohmann::json::parse(run(MODEL_MANAGER_TESTBUILD, {"list"}).out);
    // Index 3 relies on the catalogue order, in which the summary model comes last.
    EXPECT_EQ(list["models"][3]["id"], "summary-qwen");
    EXPECT_EQ(list["models"][3]["model_path"], installed.string());
    auto removed = nlohmann::json::parse(run(MODEL_MANAGER_TESTBUILD, {"delete", "summary-qwen"}).out);
    EXPECT_EQ(removed["success"], true);
    EXPECT_FALSE(fs::exists(installed));
}

// The exit code tells two kinds of failure apart: a model that cannot be delivered gives 0 and a
// JSON answer, while a wrong command line gives 2 and a usage text.
TEST_F(ModelManagerProgram, FailuresAreAnswersAndBadArgumentsAreNot) {
    auto unknown = run(MODEL_MANAGER_SHIPPED, {"download", "../base", "--progress-file", "/nonexistent/p.json"});
    EXPECT_EQ(unknown.exit_code, 0);
    EXPECT_EQ(last_json_line(unknown.out)["error"], "Unknown model");

    // In order: no command, a missing id, a surplus argument, a misspelt option, an option without
    // its value and an unknown command.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"check"}, {"list", "base"}, {"download", "base", "--progress"}, {"download", "base", "--progress-file"},
        {"frobnicate", "base"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = run(MODEL_MANAGER_SHIPPED, args);
        EXPECT_EQ(r.exit_code, 2);
        // Usage goes to stderr alone, so a host looking for a JSON line on stdout finds none.
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("usage:"));
    }
}

TEST_F(ModelManagerProgram, ShippedProgramIgnoresTheTestCatalogue) {
    // Same mirror and same override as the test build: the shipped program
    // still expects the real size and hash, so the small file is refused.
    auto download = run(MODEL_MANAGER_SHIPPED, {"download", "base"});
    ASSERT_EQ(download.exit_code, 0) << download.err;
    auto result = last_json_line(download.out);
    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result.value("error", ""), HasSubstr("wrong size"));
    EXPECT_FALSE(fs::exists(tmp.path() / "models" / "base"));
    // The requested name shows that the shipped program did use the mirror setting and ignored
    // only the catalogue.
    EXPECT_EQ(server.requests().at(0).path, "ggml-base.bin");
}

}  // namespace
}  // namespace qv::models
