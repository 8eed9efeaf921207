/*
 * Runs the set-up step against a fake window, a recording host and a temporary data folder, then
 * reads back what it left behind. The fixture replaces the desktop registration and the storage
 * migration with functions that note what already existed when they ran, which turns the order of
 * steps into comparable text. Diagnostics are captured through the process-wide sink, while the
 * support log and the settings are read from real files. The close tests deliver window events or
 * call the handler directly.
 */
#include "host/shell/setup_step.h"

#include <fstream>

#include <gtest/gtest.h>

#include "host/core/atomic_file.h"
#include "host/shell/diagnostics.h"
#include "host/shell/settings.h"
#include "host/shell/support_log.h"
#include "host/shell/testing.h"
#include "host/shell/testing_window.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;

// Event and payload are joined into one string, so a null payload shows as the word null after the
// event name.
class RecordingHost : public HostServices {
public:
    void emit(std::string_view event, const Json& payload) override {
        emitted.push_back(std::string(event) + " " + payload.dump());
    }
    void exit_app(int code) override { exits.push_back(code); }
    std::vector<std::string> emitted;
    std::vector<int> exits;
};

class SetupStep : public ::testing::Test {
protected:
    SetupStep() : env_("APP_DATA_DIR", (dir_ / "data").string()) {
        state_.support.logger = std::make_shared<SupportLogger>(dir_ / "logs");
        // The tests expect a 1440x864 window on this 1920x1080 monitor: 0.75 of its width and 0.8
        // of its height.
        window_.current = PhysicalMonitor{1.0, 1920, 1080, 0, 0};
        set_diagnostic_sink([this](DiagLevel level, std::string_view, std::string_view message) {
            diagnostics_.push_back((level == DiagLevel::Warn ? "WARN " : "INFO ") + std::string(message));
        });
        // Keeps the tests away from the real desktop registration. The entry count it notes is 1
        // only if the start-up event was logged beforehand.
        services_.register_url_schemes = [this]() -> Status {
            steps_.push_back("register after " + std::to_string(log_events().size()) + " log entries");
            return register_result_;
        };
        // Only the placement saves settings in this sequence, so absent shows that the migration
        // ran ahead of it.
        services_.migrate_storage = [this] {
            steps_.push_back(std::string("migrate before settings: ") +
                             (fs::exists(settings_path()) ? "written" : "absent"));
        };
        // Reads now_ at each call, so the clock stands still unless a test changes that field.
        services_.clock = [this] { return std::chrono::steady_clock::time_point(now_); };
    }
    // The sink captures this fixture and outlives it unless removed, and a later diagnostic would
    // then reach a destroyed object.
    ~SetupStep() override { set_diagnostic_sink(nullptr); }

    // The log holds one JSON object per line. A file that cannot be opened gives an empty list.
    std::vector<std::string> log_events() {
        std::vector<std::string> events;
        std::ifstream in(dir_ / "logs" / "support.log");
        for (std::string line; std::getline(in, line);)
            events.push_back(nlohmann::json::parse(line)["event"]);
        return events;
    }
    bool diagnosed(const std::string& line) {
        return std::find(diagnostics_.begin(), diagnostics_.end(), line) != diagnostics_.end();
    }

    testing::TempDir dir_;
    testing::ScopedEnv env_;
    AppState state_;
    RecordingHost host_;
    FakeWindow window_;
    // Holds references to state_ and host_, so it is declared after them; the empty functions are
    // filled in by the constructor.
    SetupServices services_{state_, host_, {}, {}, {}};
    Status register_result_;
    std::vector<std::string> steps_;
    std::vector<std::string> diagnostics_;
    std::chrono::steady_clock::duration now_{std::chrono::hours(1)};
};

TEST_F(SetupStep, RunsItsStepsInOrderAndShowsThePlacedWindow) {
    on_setup(services_, &window_);

    EXPECT_EQ(steps_, (std::vector<std::string>{"register after 1 log entries", "migrate before settings: absent"}));
    // The two listen entries are the window-state listener and the close listener; both are
    // attached before the window is shown.
    EXPECT_EQ(window_.ops, (std::vector<std::string>{"leave_fullscreen", "unmaximize", "size 1440x864", "center",
                                                     "listen", "listen", "show"}));
    EXPECT_TRUE(diagnosed("INFO Deep links registered"));

    std::ifstream in(dir_ / "logs" / "support.log");
    std::string line;
    std::getline(in, line);
    // The ordered type keeps the keys as they stand in the file, which the exact comparison of the
    // context relies on.
    auto entry = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(entry["level"], "INFO");
    EXPECT_EQ(entry["event"], "app.startup");
    EXPECT_EQ(entry["message"], "Application started successfully.");
    EXPECT_FALSE(entry.contains("code"));
    EXPECT_EQ(entry["context"].dump(), R"({"architecture":"x86_64","platform":"linux","version":"1.5.7"})");

    auto settings = load_app_settings();
    EXPECT_TRUE(settings.window_policy_initialized);
    EXPECT_EQ(settings.window_last_state, SavedWindowState::Normal);
    EXPECT_EQ(settings.window_last_size, (SavedWindowSize{1440, 864}));
    // The window was centred, so no position is stored.
    EXPECT_EQ(settings.window_last_position, std::nullopt);
}

TEST_F(SetupStep, PlacementKeepsSettingsItDoesNotOwn) {
    AppSettings before;
    before.ui_language = "de";
    before.base_storage_path = "/srv/library";
    ASSERT_TRUE(save_app_settings(before).ok());
    on_setup(services_, &window_);
    // The placement writes the record back whole, so these checks show that fields outside the
    // window policy come through the merge.
    auto after = load_app_settings();
    EXPECT_EQ(after.ui_language, "de");
    EXPECT_EQ(after.base_storage_path, "/srv/library");
    EXPECT_EQ(after.window_last_size, (SavedWindowSize{1440, 864}));
}

// The desktop registration (xdg-mime children) and the settings save with
// its fsyncs wait for the worker; the window is placed and shown first.
TEST_F(SetupStep, SlowStepsRunAfterTheWindowIsShownAndKeepANewerWindowState) {
    std::vector<std::function<void()>> later;
    services_.in_background = [&](std::function<void()> work) { later.push_back(std::move(work)); };
    on_setup(services_, &window_);

    EXPECT_EQ(window_.ops.back(), "show");
    EXPECT_EQ(steps_, (std::vector<std::string>{"migrate before settings: absent"}));
    EXPECT_FALSE(fs::exists(settings_path()));
    ASSERT_EQ(later.size(), 2u);

    // The window's own listener saved a state meanwhile: the start-up
    // placement does not overwrite it.
    ASSERT_TRUE(update_app_settings([](AppSettings& s) {
                    s.window_last_state = SavedWindowState::Maximized;
                    s.window_last_size = SavedWindowSize{1000, 700};
                }).ok());
    for (auto& work : later)
        work();
    EXPECT_EQ(steps_.back(), "register after 1 log entries");
    auto settings = load_app_settings();
    EXPECT_TRUE(settings.window_policy_initialized);
    EXPECT_EQ(settings.window_last_state, SavedWindowState::Maximized);
    EXPECT_EQ(settings.window_last_size, (SavedWindowSize{1000, 700}));
}

TEST_F(SetupStep, FailuresAreOnlyDiagnosed) {
    register_result_ = Error{"brevin: xdg-mime exited with status 3"};
    // Plain files take the places of both folders, so the settings save and the support log fail
    // in the same run as the registration.
    std::ofstream(dir_ / "data") << "a file where the settings folder belongs";
    std::ofstream(dir_ / "logs") << "a file where the log folder belongs";

    on_setup(services_, &window_);

    EXPECT_TRUE(diagnosed("WARN Failed to register deep links: brevin: xdg-mime exited with status 3"));
    // Matches only the start of a diagnostic, because the reason after it comes from the system.
    auto has_prefix = [&](const std::string& prefix) {
        return std::any_of(diagnostics_.begin(), diagnostics_.end(),
                           [&](const std::string& d) { return d.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has_prefix("WARN Failed to write startup support log: Failed to create support log directory: "));
    EXPECT_TRUE(has_prefix("WARN Failed to persist startup window policy state: Failed to create directory: "));
    EXPECT_EQ(steps_.size(), 2u) << "the migration still runs";
    ASSERT_FALSE(window_.ops.empty());
    EXPECT_EQ(window_.ops.back(), "show");
}

TEST_F(SetupStep, WithoutAMainWindowItEndsAfterTheMigration) {
    on_setup(services_, nullptr);
    EXPECT_EQ(steps_.size(), 2u);
    // Without a window there is no placement, hence no settings save.
    EXPECT_FALSE(fs::exists(settings_path()));
    EXPECT_EQ(log_events(), std::vector<std::string>{"app.startup"});
}

TEST_F(SetupStep, CloseIsHeldWhileADownloadRunsAndRecordedOtherwise) {
    on_setup(services_, &window_);
    // A size unlike the placed 1440x864, so the save made on a close request can be recognised
    // below.
    window_.inner = PhysicalSize{1500, 950};

    state_.update.download_in_progress = true;
    // True means the close is held. The second request shows that the question is emitted again
    // each time.
    EXPECT_TRUE(window_.deliver(WindowEvent::CloseRequested));
    EXPECT_TRUE(window_.deliver(WindowEvent::CloseRequested));
    EXPECT_EQ(host_.emitted, (std::vector<std::string>{"confirm-close-during-download null",
                                                       "confirm-close-during-download null"}));
    EXPECT_EQ(log_events(), std::vector<std::string>{"app.startup"});
    EXPECT_EQ(load_app_settings().window_last_size, (SavedWindowSize{1500, 950}))
        << "the state listener saves on every close request";

    // Neither event is a close request, so they pass even while the download is running.
    EXPECT_FALSE(window_.deliver(WindowEvent::Moved));
    EXPECT_FALSE(window_.deliver(WindowEvent::Other));

    // With the download over, the same request goes through and adds the shutdown entry, without
    // another question to the user.
    state_.update.download_in_progress = false;
    EXPECT_FALSE(window_.deliver(WindowEvent::CloseRequested));
    EXPECT_EQ(log_events(), (std::vector<std::string>{"app.startup", "app.shutdown"}));
    EXPECT_EQ(host_.emitted.size(), 2u);
    EXPECT_TRUE(host_.exits.empty()) << "the close itself ends the loop";
}

TEST_F(SetupStep, AShutdownThatCannotBeLoggedStillCloses) {
    // Blocks the log folder, so the write fails; the close must still proceed and leave only a
    // warning.
    std::ofstream(dir_ / "logs") << "a file where the log folder belongs";
    EXPECT_EQ(handle_close_requested(state_, host_), CloseDecision::Proceed);
    ASSERT_FALSE(diagnostics_.empty());
    EXPECT_EQ(diagnostics_.back().rfind("WARN Failed to write shutdown support log: ", 0), 0u) << diagnostics_.back();
}

}  // namespace
}  // namespace qv
