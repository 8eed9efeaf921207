/*
 * Exercises the support log on real files: the exact text of a line, file modes, rotation, refusal
 * of links, racing writers and the log_support_event command. The fixture builds a logger on a
 * folder that does not exist yet, fixes its clock so that whole lines can be compared, and puts
 * the same logger into the application state, so direct writes and command calls end in the same
 * file. Tests that need other limits or the real clock change the logger before their first write.
 * Level parsing and the choice of folder are tested without the fixture.
 */
#include "host/shell/support_log.h"

#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/core/atomic_file.h"
#include "host/core/rfc3339.h"
#include "host/shell/diagnostics.h"
#include "host/shell/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Ignores events and exit requests; run_text needs a host only to fill in the CommandCall.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

// A missing file gives an empty list, because the stream fails to open and the loop never runs.
// Tests rely on this to show that nothing was written.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Opening the stream truncates, so earlier content is replaced. Size 0 still leaves an existing,
// empty file.
void make_file_of_size(const fs::path& path, uint64_t size, char fill = 'x') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

class SupportLogTest : public ::testing::Test {
protected:
    // None of the three nested folders exists at this point, so the first write has to create them
    // all.
    SupportLogTest() : logger_(std::make_shared<SupportLogger>(dir_ / "state" / "Quorvane" / "logs")) {
        // 2025-03-01T09:30:15.123456700+00:00
        logger_->clock = [] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1740821415) +
                                                         std::chrono::nanoseconds(123456700));
        };
        // Shared, not copied: a limit or clock changed through logger_ also applies to writes made
        // through state_.
        state_.support.logger = logger_;
    }

    fs::path active() const { return logger_->dir() / "support.log"; }
    // Rotated copies carry a number after the full name: copy(1) is support.log.1, the newest one.
    fs::path copy(int n) const { return fs::path(active().string() + "." + std::to_string(n)); }

    Status write(std::string_view event, std::string_view message = "message") {
        return write_support_log_entry(*logger_, SupportLogLevel::Info, event, message);
    }

    // The length of the line an entry with this event takes.
    uint64_t line_length(std::string_view event) {
        // Measures by writing a real entry into an empty folder, so the size includes the line
        // feed and follows the format if that changes.
        TempDir scratch;
        SupportLogger probe(scratch.path());
        // The timestamp's fraction can vary in length with the time, so the probe must share the
        // fixed clock to give the same byte count as write().
        probe.clock = logger_->clock;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(write_support_log_entry(probe, SupportLogLevel::Info, event, "message").ok());
        return fs::file_size(scratch.path() / "support.log");
    }

    // Runs the command body as registered and flattens the result to one string: the JSON answer,
    // or "ERROR: " and the error text, so a table of cases can compare both outcomes alike.
    std::string run_text(Json args) {
        CommandTable table;
        register_support_commands(table);
        CommandArgs decoded("log_support_event", std::move(args));
        NullHost host;
        CommandCall call{decoded, state_, host};
        auto answer = table.find("log_support_event")->body(call);
        return answer.ok() ? answer->dump() : "ERROR: " + answer.error();
    }

    // Must stay declared before logger_, whose initializer reads dir_; members are initialized in
    // declaration order.
    TempDir dir_;
    std::shared_ptr<SupportLogger> logger_;
    AppState state_;
};

TEST_F(SupportLogTest, WritesOneCleanedCompactLinePerEntry) {
    // Each key has a purpose: authToken must be masked, the null must vanish, and the unsorted
    // order shows that keys come out sorted, since nlohmann::json keeps objects ordered by key.
    nlohmann::json context = {{"version", "1.5.7"}, {"platform", "linux"}, {"architecture", "x86_64"},
                              {"authToken", "abc"}, {"empty", nullptr}};
    ASSERT_TRUE(write_support_log_entry(*logger_, SupportLogLevel::Warning, "Model Download",
                                        "Failed at /home/ana/m.bin", "mdl 001.", context)
                    .ok());
    // A blank message gets a fixed text, while a code with no usable character and a null context
    // leave their fields out of the line altogether.
    ASSERT_TRUE(write_support_log_entry(*logger_, SupportLogLevel::Error, "app.crash", "", "!!", nlohmann::json()).ok());

    auto lines = lines_of(active());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              R"({"timestamp":"2025-03-01T09:30:15.123456700+00:00","level":"WARNING","event":"model_download",)"
              R"("message":"Failed at [redacted-path]","code":"MDL001","context":{"architecture":"x86_64",)"
              R"("authToken":"[redacted]","platform":"linux","version":"1.5.7"}})");
    EXPECT_EQ(lines[1], R"({"timestamp":"2025-03-01T09:30:15.123456700+00:00","level":"ERROR","event":"app.crash",)"
                        R"("message":"No additional details provided."})");
    auto bytes = read_file(active()).value();
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
}

TEST_F(SupportLogTest, TimestampsAreUtcWithAnExplicitOffset) {
    // With no clock set the logger reads the system clock, so the rest checks only the form of the
    // stamp.
    logger_->clock = nullptr;
    ASSERT_TRUE(write("app.tick").ok());
    auto entry = nlohmann::json::parse(lines_of(active()).at(0));
    std::string stamp = entry["timestamp"];
    EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    auto parsed = parse_rfc3339(stamp);
    ASSERT_TRUE(parsed.ok()) << stamp;
    auto fraction = stamp.find('.');
    // A time on a whole second may be printed without a fraction, so its absence is accepted.
    if (fraction != std::string::npos) {
        // Takes off the six characters of "+00:00" and the dot itself. A 35-character stamp with
        // its dot at 19 gives 35 - 6 - 19 - 1 = 9 digits.
        auto digits = stamp.size() - 6 - fraction - 1;
        EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << stamp;
    }
}

TEST_F(SupportLogTest, CreatesPrivateFoldersAndFilesAndRecreatesADeletedFolder) {
    ASSERT_TRUE(write("app.first").ok());
    // The parents are checked too, because the write creates every missing level and each one must
    // be private, not just the last.
    for (const fs::path& dir : {dir_ / "state", dir_ / "state" / "Quorvane", logger_->dir()}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    struct stat st{};
    ASSERT_EQ(::stat(active().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Removes the folder behind the logger's back. The next write has to build the path again and
    // start a file that holds just its own line.
    fs::remove_all(dir_ / "state");
    ASSERT_TRUE(write("app.second").ok());
    auto lines = lines_of(active());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("app.second"), std::string::npos);
}

TEST_F(SupportLogTest, RotatesOnlyWhenTheLineWouldPassTheLimit) {
    fs::create_directories(logger_->dir());
    // The limit counts the line about to be written, so the cases are built from its true length
    // and not from a guessed one.
    const uint64_t line = line_length("app.boundary");
    struct Case {
        uint64_t existing;
        bool rotates;
    } cases[] = {
        {5242880 - line, false},    // exactly 5 MiB afterwards
        {5242880 - line + 1, true}, // one byte more
        {0, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(logger_->dir());
        fs::create_directories(logger_->dir());
        make_file_of_size(active(), c.existing);
        ASSERT_TRUE(write("app.boundary").ok());
        if (c.rotates) {
            // The old file moves as a whole: its full size turns up in copy 1, and the new file
            // holds the new line alone.
            EXPECT_EQ(fs::file_size(copy(1)), c.existing) << c.existing;
            EXPECT_EQ(fs::file_size(active()), line) << c.existing;
        } else {
            EXPECT_FALSE(fs::exists(copy(1))) << c.existing;
            EXPECT_EQ(fs::file_size(active()), c.existing + line) << c.existing;
        }
    }
}

TEST_F(SupportLogTest, RotationShiftsCopiesSkipsGapsAndDropsTheOldest) {
    logger_->max_bytes = 0;  // the floor of 1024 bytes applies
    fs::create_directories(logger_->dir());
    auto contents = [&] {
        std::map<std::string, std::string> out;
        // Six bytes are enough to tell the files apart, since each is filled with one letter of
        // its own.
        for (const auto& entry : fs::directory_iterator(logger_->dir()))
            out[entry.path().filename().string()] = read_file(entry.path()).value().substr(0, 6);
        return out;
    };

    make_file_of_size(active(), 1000, 'A');
    make_file_of_size(copy(1), 10, '1');
    make_file_of_size(copy(3), 10, '3');
    ASSERT_TRUE(write("app.gap").ok());  // 1000 bytes + the line pass 1024
    auto after_gap = contents();
    // The size is checked before the lookups because operator[] on a map inserts a missing name.
    // For the same reason absence is tested with count().
    EXPECT_EQ(after_gap.size(), 4u);
    EXPECT_EQ(after_gap["support.log.1"], "AAAAAA");
    EXPECT_EQ(after_gap["support.log.2"], "111111");
    // Each copy moves up by one and a gap moves with it: 1 becomes 2, 3 becomes 4, and number 3 is
    // now free.
    EXPECT_EQ(after_gap["support.log.4"], "333333");
    EXPECT_EQ(after_gap.count("support.log.3"), 0u);
    EXPECT_EQ(after_gap["support.log"].substr(0, 2), "{\"");

    // Overwrites the active file, so the second rotation starts from B with copies 1, 2 and 4
    // present.
    make_file_of_size(active(), 1020, 'B');
    ASSERT_TRUE(write("app.full").ok());
    auto after_full = contents();
    // With max_files at 5 the active file and copies 1 to 4 may exist. Copy 4 has no place to move
    // to, so the total stays at four files: the active one and copies 1 to 3.
    EXPECT_EQ(after_full.size(), 4u);
    EXPECT_EQ(after_full["support.log.1"], "BBBBBB");
    EXPECT_EQ(after_full["support.log.2"], "AAAAAA");
    EXPECT_EQ(after_full["support.log.3"], "111111");
    EXPECT_EQ(after_full.count("support.log.4"), 0u) << "the oldest copy is dropped";
}

TEST_F(SupportLogTest, WithOneFileRotationStartsAnew) {
    logger_->max_files = 1;
    fs::create_directories(logger_->dir());
    make_file_of_size(active(), 2000);
    ASSERT_TRUE(write("app.single").ok());
    EXPECT_EQ(lines_of(active()).size(), 1u);
    EXPECT_FALSE(fs::exists(copy(1)));
}

TEST_F(SupportLogTest, RefusesALinkInTheFilesPlaceAndNeverFailsTheCaller) {
    fs::create_directories(logger_->dir());
    auto target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "untouched";
    // The link points to a file that could be written, so a write that followed it would change
    // the target's text.
    fs::create_symlink(target, active());

    auto status = write("app.link");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("Failed to open support log file: ", 0), 0u) << status.error();
    EXPECT_EQ(read_file(target).value(), "untouched");

    std::vector<std::string> warnings;
    // The sink is process-wide and may see other messages, so it keeps only warnings for the
    // target the support log reports under.
    set_diagnostic_sink([&](DiagLevel level, std::string_view target_name, std::string_view message) {
        if (level == DiagLevel::Warn && target_name == "app_lib")
            warnings.emplace_back(message);
    });
    write_support_log(state_.support, SupportLogLevel::Info, "app.link", "again");
    // A state without a logger is a failure of its own kind: the call returns normally and leaves
    // one warning as well.
    SupportLoggerState empty;
    write_support_log(empty, SupportLogLevel::Info, "app.none", "no logger");
    // The sink refers to the local vector, so it is taken out before any fatal assertion could
    // leave the test early.
    set_diagnostic_sink(nullptr);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Support logger write failed: " + status.error());
    EXPECT_EQ(read_file(target).value(), "untouched");
}

// Eight threads write 150 entries each through one logger. Every line must parse, each of the 1200
// identities must appear exactly once, and rotation must have taken place meanwhile.
TEST_F(SupportLogTest, ConcurrentWritersLoseNothingAndNeverInterleave) {
    logger_->clock = nullptr;
    logger_->max_bytes = 16384;
    logger_->max_files = 200;  // keep every rotated copy so all lines can be counted
    constexpr int writers = 8, per_writer = 150;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // The padding runs from 0 to 120 letters, so line lengths differ and files fill up at
            // uneven points.
            for (int i = 0; i < per_writer; ++i)
                EXPECT_TRUE(write("app.concurrent", "writer " + std::to_string(w) + " entry " + std::to_string(i) +
                                                        " " + std::string(static_cast<size_t>(i % 7) * 20, 'p'))
                                .ok());
        });
    for (auto& t : threads)
        t.join();

    std::set<std::string> seen;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(logger_->dir())) {
        ++files;
        // Holds for every file because the size check and the append happen under one lock; a
        // writer acting on an outdated size could pass the limit.
        EXPECT_LE(fs::file_size(entry.path()), 16384u) << entry.path();
        for (const auto& line : lines_of(entry.path())) {
            // Parsing without exceptions turns a torn or mixed line into a discarded value, which
            // the next check reports with its text.
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << line;
            std::string message = parsed["message"];
            // Cuts the padding off: "writer 3 entry 15 ppp" becomes "writer 3 entry 15". Without
            // padding no space follows the number, find() returns npos and substr() keeps the
            // whole message.
            auto id_end = message.find(' ', message.find("entry ") + 6);
            // insert() reports false for an identity already seen, which catches an entry written
            // twice.
            EXPECT_TRUE(seen.insert(message.substr(0, id_end)).second) << message;
        }
    }
    EXPECT_GT(files, 2u) << "rotation happened while writers raced";
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers * per_writer));
}

TEST_F(SupportLogTest, CommandParsesTheLevelAndWritesThePayload) {
    struct Case {
        Json payload;
        std::string answer;
        std::string line_part;  // empty: nothing written
    } cases[] = {
        {{{"level", "  warn "}, {"event", "auth.failed"}, {"message", "m"}, {"code", "AUTH_001"}}, "null",
         R"("level":"WARNING","event":"auth.failed","message":"m","code":"AUTH_001"})"},
        {{{"level", "Err"}, {"event", "e"}, {"message", "m"}, {"code", "!!"}, {"context", nullptr}}, "null",
         R"("level":"ERROR","event":"e","message":"m"})"},
        {{{"level", "info"}, {"event", "e"}, {"message", "m"}, {"context", {{"b", 1}, {"a", "x"}}}}, "null",
         R"("message":"m","context":{"a":"x","b":1}})"},
        {{{"level", "debug"}, {"event", "e"}, {"message", "m"}}, "ERROR: Invalid support log level", ""},
        {{{"level", ""}, {"event", "e"}, {"message", "m"}}, "ERROR: Invalid support log level", ""},
        {{{"event", "e"}, {"message", "m"}},
         "ERROR: invalid args `payload` for command `log_support_event`: missing field `level`", ""},
        {{{"level", "info"}, {"event", 3}, {"message", "m"}},
         "ERROR: invalid args `payload` for command `log_support_event`: invalid type: integer `3`, expected a string",
         ""},
    };
    for (const auto& c : cases) {
        // Each case starts without a log, so the line count below belongs to that case alone.
        fs::remove_all(logger_->dir());
        EXPECT_EQ(run_text({{"payload", c.payload}}), c.answer) << c.payload.dump();
        auto lines = lines_of(active());
        if (c.line_part.empty()) {
            EXPECT_TRUE(lines.empty()) << c.payload.dump();
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.payload.dump();
            // Comparing the end of the line also proves that no further field follows, for example
            // that a code of "!!" or a null context left nothing behind.
            EXPECT_TRUE(lines[0].ends_with(c.line_part)) << lines[0];
        }
    }
    // A missing payload is reported differently from a payload that lacks a field.
    EXPECT_EQ(run_text(Json::object()),
              "ERROR: invalid args `payload` for command `log_support_event`: command log_support_event missing "
              "required key payload");
}

// The whole trimmed word must match: "inf" is too short and "warnings" too long, so both are
// refused.
TEST(SupportLogLevel, ParsesTheCommandsLevelNames) {
    struct Case {
        const char* text;
        std::optional<SupportLogLevel> level;
    } cases[] = {
        {"INFO", SupportLogLevel::Info},      {" info\t", SupportLogLevel::Info},
        {"warn", SupportLogLevel::Warning},   {"Warning", SupportLogLevel::Warning},
        {"ERR", SupportLogLevel::Error},      {"error", SupportLogLevel::Error},
        {"debug", std::nullopt},              {"", std::nullopt},
        {"inf", std::nullopt},                {"warnings", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_support_log_level(c.text), c.level) << c.text;
}

TEST(ResolveSupportLogDir, UsesTheStateFolderAndACleanedName) {
    struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns storage that a later password lookup may overwrite.
    const std::string passwd_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> state, home;
        std::string name, expected;
    } cases[] = {
        {"/xdg/state", "/home/ana", "Quorvane", "/xdg/state/Quorvane/logs"},
        {"/xdg/state", "/home/ana", "My App\t2!", "/xdg/state/My_App_2/logs"},
        {"/xdg/state", "/home/ana", "!!!", "/xdg/state/Quorvane/logs"},
        {"relative", "/home/ana", "Quorvane", "/home/ana/.local/state/Quorvane/logs"},
        {std::nullopt, "/home/ana", "Quorvane", "/home/ana/.local/state/Quorvane/logs"},
        {std::nullopt, std::nullopt, "Quorvane", passwd_home + "/.local/state/Quorvane/logs"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        auto logger = resolve_support_log_dir(c.name);
        EXPECT_EQ(logger->dir().string(), c.expected) << c.name;
        // Resolving picks only the folder; the file name and limits keep the defaults of
        // SupportLogger.
        EXPECT_EQ(logger->file_name, "support.log");
        EXPECT_EQ(logger->max_bytes, 5242880u);
        EXPECT_EQ(logger->max_files, 5u);
    }
}

}  // namespace
}  // namespace qv
