/*
 * Checks how a window is placed at startup and how its placement is written back while it runs.
 * Plain tables cover the conversion from physical to logical pixels and the test for whether a
 * saved position is still reachable. The Placement fixture gives each test its own data folder and
 * captured diagnostics, then compares the operations a FakeWindow recorded with the settings left
 * behind. Persistence builds on it with a hand-set clock, so that the time gate between saves can
 * be tested without waiting. Settings go through real files in the temporary folder.
 */
#include "host/shell/window_placement.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "host/shell/diagnostics.h"
#include "host/shell/testing.h"
#include "host/shell/testing_window.h"

namespace qv {
namespace {

using testing::FakeWindow;
using Ops = std::vector<std::string>;

// Takes the size first and the scale later, while PhysicalMonitor itself starts with the scale.
// The defaults give an unscaled monitor at the origin.
PhysicalMonitor monitor(uint32_t w, uint32_t h, double scale = 1.0, int32_t x = 0, int32_t y = 0) {
    return PhysicalMonitor{scale, w, h, x, y};
}

// Collects diagnostics for one test.
class DiagnosticLog {
public:
    // The sink captures this, so the log must stay at one address for as long as it is installed.
    // Levels other than Warn are stored as INFO, and the unnamed middle argument is dropped, so
    // expected lines hold just the level and the message.
    DiagnosticLog() {
        set_diagnostic_sink([this](DiagLevel level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(fmt::format("{} {}", level == DiagLevel::Warn ? "WARN" : "INFO", message));
        });
    }
    // Removes the sink before the members go, since a later diagnostic would otherwise write into
    // a destroyed vector.
    ~DiagnosticLog() { set_diagnostic_sink(nullptr); }
    // Returns a copy made under the lock, so the caller can walk it while further messages arrive.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Needs an exact match of the whole line, level included. It leaves the locking to lines(),
    // because std::mutex is not recursive and taking it here as well would deadlock.
    bool contains(const std::string& line) {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Sizes and corners follow different rules: 1001 at scale 2 is 500.5 and is cut to 500, while a
// corner at 5 is 2.5 and becomes 3. A scale that is zero, negative or NaN is replaced by 1, also
// in the result. The tiny scale 1e-300 is kept, and the quotients stop at the limits of the 32-bit
// types.
TEST(MonitorToLogical, DividesByTheScaleWithoutUndefinedResults) {
    struct Case {
        PhysicalMonitor physical;
        MonitorGeometry logical;
    } cases[] = {
        {monitor(1920, 1080), {1, 1920, 1080, 0, 0}},
        {monitor(2560, 1440, 1.25, 2560, -1), {1.25, 2048, 1152, 2048, -1}},
        {monitor(3840, 2160, 1.5, -3, 3), {1.5, 2560, 1440, -2, 2}},
        {monitor(1001, 1001, 2.0, 5, -5), {2, 500, 500, 3, -3}},  // sizes cut, corners rounded away from zero
        {monitor(1920, 1080, 0.0, 10, 10), {1, 1920, 1080, 10, 10}},
        {monitor(1920, 1080, std::nan(""), 10, 10), {1, 1920, 1080, 10, 10}},
        {monitor(1920, 1080, -2.0), {1, 1920, 1080, 0, 0}},
        {monitor(4294967295u, 1, 1e-300, 2147483647, -2147483647 - 1),
         {1e-300, 4294967295u, 4294967295u, 2147483647, -2147483647 - 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor_to_logical(c.physical), c.logical) << c.physical.width << "@" << c.physical.scale;
    }
}

// Unlike the monitor sizes above, a window length is rounded: 1801 / 1.5 is 1200.67 and gives
// 1201. A length is at least 1, also for 0, NaN or an infinite scale, whereas a coordinate that is
// NaN becomes 0. Halves move away from zero on both sides, so 3 / 2 gives 2 and -3 / 2 gives -2.
TEST(LogicalConversion, RoundsHalfAwayFromZeroAndClamps) {
    EXPECT_EQ(logical_length(1801, 1.5), 1201u);
    EXPECT_EQ(logical_length(1201, 1.5), 801u);
    EXPECT_EQ(logical_length(3, 2), 2u);
    EXPECT_EQ(logical_length(0, 1), 1u);
    EXPECT_EQ(logical_length(std::nan(""), 1), 1u);
    EXPECT_EQ(logical_length(1e300, 1), 4294967295u);
    EXPECT_EQ(logical_length(5, std::numeric_limits<double>::infinity()), 1u);
    EXPECT_EQ(logical_coordinate(-7, 1.5), -5);
    EXPECT_EQ(logical_coordinate(3, 1.5), 2);
    EXPECT_EQ(logical_coordinate(-3, 2), -2);
    EXPECT_EQ(logical_coordinate(std::nan(""), 1), 0);
    EXPECT_EQ(logical_coordinate(-1e300, 1), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(logical_coordinate(1e300, 1), std::numeric_limits<int32_t>::max());
}

// The cases pin the handle at 120 by 80 logical pixels. A window at x 1800 shows 1920 - 1800 = 120
// columns and passes, while 1801 leaves 119 and fails. On the left, -1180 + 1300 = 120 is the last
// good value. Vertically, 1080 - 1000 = 80 and -820 + 900 = 80 are the limits.
TEST(PositionOverlapsMonitor, NeedsAHandleOfTheWindowOnTheMonitor) {
    const MonitorGeometry screen{1, 1920, 1080, 0, 0};
    const SavedWindowSize size{1300, 900};
    struct Case {
        MonitorGeometry monitor;
        SavedWindowSize size;
        SavedWindowPosition position;
        bool overlaps;
    } cases[] = {
        {screen, size, {1800, 100}, true},
        {screen, size, {1801, 100}, false},
        {screen, size, {-1180, 100}, true},
        {screen, size, {-1181, 100}, false},
        {screen, size, {100, 1000}, true},
        {screen, size, {100, 1001}, false},
        {screen, size, {100, -820}, true},
        {screen, size, {100, -821}, false},
        {{1, 1920, 1080, 1920, 0}, size, {100, 100}, false},  // wholly on the monitor to the left
        {{1, 1920, 1080, 1920, 0}, size, {2000, 100}, true},
        // Extremes that wrap in 32-bit arithmetic.
        {screen, {4294967295u, 4294967295u}, {-2147483647 - 1, -2147483647 - 1}, true},
        {{1, 4294967295u, 4294967295u, 2147483647, 2147483647}, {0, 0}, {2147483647, 2147483647}, false},
        {{1, 4294967295u, 4294967295u, -2147483647 - 1, -2147483647 - 1}, {200, 200}, {2147483527, 2147483567},
         true},
    };
    // In the last extreme case the monitor ends at -2147483648 + 4294967295 = 2147483647, which
    // leaves exactly 120 columns and 80 rows of the window on it. The sum of position and width
    // goes past the 32-bit range there, so it has to be worked out in a wider type.
    for (const auto& c : cases)
        EXPECT_EQ(position_overlaps_monitor(c.monitor, c.size, c.position), c.overlaps)
            << c.position.x << "," << c.position.y << " on " << c.monitor.x << " w" << c.size.width;
}

// Points APP_DATA_DIR at a folder inside a fresh temporary one, so settings and diagnostics of one
// test do not reach the next.
class Placement : public ::testing::Test {
protected:
    Placement() : env_("APP_DATA_DIR", (dir_ / "data").string()) {}
    // Has to be declared before env_: members are initialized in this order, and the constructor
    // builds the variable's value from dir_.
    testing::TempDir dir_;
    testing::ScopedEnv env_;
    DiagnosticLog diagnostics_;
};

// A windowed start takes 75% of the logical width and 80% of the height, cut to whole pixels and
// held to 1600x1000: 2048x1152 gives 1536x921, and 2560x1440 would give 1920x1152 but stops at the
// cap. A monitor of 1600x900 is maximized and one of 1601x901 is not; 5000x900 shows that a low
// height is enough. The choice uses logical pixels, so 1920x1080 at 1.25 counts as 1536x864 and is
// maximized.
TEST_F(Placement, FirstStartAdaptsToTheMonitor) {
    struct Case {
        std::optional<PhysicalMonitor> monitor;
        Ops ops;
        SavedWindowState state;
        std::optional<SavedWindowSize> size;
        std::string diagnostic;
    } cases[] = {
        {monitor(1920, 1080), {"leave_fullscreen", "unmaximize", "size 1440x864", "center"}, SavedWindowState::Normal,
         SavedWindowSize{1440, 864}, "INFO startup-window-mode=adaptive_windowed monitor=1920x1080 scale=1 target=1440x864"},
        {monitor(2560, 1440, 1.25), {"leave_fullscreen", "unmaximize", "size 1536x921", "center"},
         SavedWindowState::Normal, SavedWindowSize{1536, 921},
         "INFO startup-window-mode=adaptive_windowed monitor=2048x1152 scale=1.25 target=1536x921"},
        {monitor(3840, 2160, 1.5), {"leave_fullscreen", "unmaximize", "size 1600x1000", "center"},
         SavedWindowState::Normal, SavedWindowSize{1600, 1000},
         "INFO startup-window-mode=adaptive_windowed monitor=2560x1440 scale=1.5 target=1600x1000"},
        {monitor(1680, 1050), {"leave_fullscreen", "unmaximize", "size 1260x840", "center"}, SavedWindowState::Normal,
         SavedWindowSize{1260, 840}, "INFO startup-window-mode=adaptive_windowed monitor=1680x1050 scale=1 target=1260x840"},
        {monitor(1601, 901), {"leave_fullscreen", "unmaximize", "size 1200x720", "center"}, SavedWindowState::Normal,
         SavedWindowSize{1200, 720}, "INFO startup-window-mode=adaptive_windowed monitor=1601x901 scale=1 target=1200x720"},
        {monitor(1920, 1080, 1.25), {"leave_fullscreen", "maximize"}, SavedWindowState::Maximized, std::nullopt,
         "INFO startup-window-mode=adaptive_maximized monitor=1536x864 scale=1.25"},
        {monitor(1600, 900), {"leave_fullscreen", "maximize"}, SavedWindowState::Maximized, std::nullopt,
         "INFO startup-window-mode=adaptive_maximized monitor=1600x900 scale=1"},
        {monitor(1366, 768), {"leave_fullscreen", "maximize"}, SavedWindowState::Maximized, std::nullopt,
         "INFO startup-window-mode=adaptive_maximized monitor=1366x768 scale=1"},
        {monitor(5000, 900), {"leave_fullscreen", "maximize"}, SavedWindowState::Maximized, std::nullopt,
         "INFO startup-window-mode=adaptive_maximized monitor=5000x900 scale=1"},
        {std::nullopt, {"leave_fullscreen", "unmaximize", "size 1200x800", "center"}, SavedWindowState::Normal,
         SavedWindowSize{1200, 800}, "WARN startup-window-mode=fallback_windowed reason=monitor_unavailable"},
    };
    for (const auto& c : cases) {
        FakeWindow window;
        window.current = c.monitor;
        AppSettings settings;
        settings.ui_language = "en";
        // Set beforehand so that the check for an empty position below proves it was cleared and
        // not merely left unset.
        settings.window_last_position = SavedWindowPosition{5, 5};
        apply_startup_window_mode(window, settings);
        EXPECT_EQ(window.ops, c.ops) << c.diagnostic;
        EXPECT_TRUE(settings.window_policy_initialized);
        EXPECT_EQ(settings.window_last_state, c.state) << c.diagnostic;
        EXPECT_EQ(settings.window_last_size, c.size) << c.diagnostic;
        EXPECT_EQ(settings.window_last_position, std::nullopt);
        EXPECT_EQ(settings.ui_language, "en");
        // The log gathers lines over all the cases, so this looks for the line anywhere. That
        // works because each case expects a different text.
        EXPECT_TRUE(diagnostics_.contains(c.diagnostic)) << c.diagnostic;
    }
}

// Only the primary monitor is filled in. The result 1440x864 is that monitor's adaptive size; had
// no monitor been found, it would be the fallback of 1200x800.
TEST_F(Placement, UsesThePrimaryMonitorWhenTheCurrentOneIsUnknown) {
    FakeWindow window;
    window.primary = monitor(1920, 1080);
    AppSettings settings;
    apply_startup_window_mode(window, settings);
    EXPECT_EQ(settings.window_last_size, (SavedWindowSize{1440, 864}));
}

// Each row gives the saved settings, the operations expected from them on a 1920x1080 monitor, and
// the settings afterwards. Restoring leaves the settings as they were, even when the size had to
// be held to the monitor: 3000x2000 is applied as 1920x1080 but stays saved as it was. Adapting
// rewrites them and drops the saved position. Fullscreen is kept when a size or a position is
// saved with it, and turns into maximized when neither is.
TEST_F(Placement, SavedStateDecidesOnceInitialized) {
    // Builds settings with just the window fields set, so that whole AppSettings values can be
    // compared. Rows count as initialized unless they say otherwise, because an uninitialized
    // policy ignores the saved fields.
    auto saved = [](std::optional<SavedWindowState> state, std::optional<SavedWindowSize> size,
                    std::optional<SavedWindowPosition> position, bool initialized = true) {
        AppSettings s;
        s.window_policy_initialized = initialized;
        s.window_last_state = state;
        s.window_last_size = size;
        s.window_last_position = position;
        return s;
    };
    const auto normal = SavedWindowState::Normal;
    const SavedWindowSize size{1300, 900};
    struct Case {
        const char* what;
        AppSettings settings;
        Ops ops;
        std::optional<AppSettings> after;  // none: unchanged
    } cases[] = {
        {"restored at the right edge", saved(normal, size, SavedWindowPosition{1800, 40}),
         {"leave_fullscreen", "unmaximize", "size 1300x900", "position 1800,40"}, {}},
        {"one pixel further is centred", saved(normal, size, SavedWindowPosition{1801, 40}),
         {"leave_fullscreen", "unmaximize", "size 1300x900", "center"}, {}},
        {"no position is centred", saved(normal, size, std::nullopt),
         {"leave_fullscreen", "unmaximize", "size 1300x900", "center"}, {}},
        {"a size larger than the monitor is held to it", saved(normal, SavedWindowSize{3000, 2000}, SavedWindowPosition{0, 0}),
         {"leave_fullscreen", "unmaximize", "size 1920x1080", "position 0,0"}, {}},
        {"width 0 adapts", saved(normal, SavedWindowSize{0, 900}, SavedWindowPosition{1, 1}),
         {"leave_fullscreen", "unmaximize", "size 1440x864", "center"},
         saved(normal, SavedWindowSize{1440, 864}, std::nullopt)},
        {"no size adapts", saved(normal, std::nullopt, SavedWindowPosition{1, 1}),
         {"leave_fullscreen", "unmaximize", "size 1440x864", "center"},
         saved(normal, SavedWindowSize{1440, 864}, std::nullopt)},
        {"maximized", saved(SavedWindowState::Maximized, std::nullopt, std::nullopt), {"leave_fullscreen", "maximize"},
         {}},
        {"legacy fullscreen becomes maximized", saved(SavedWindowState::Fullscreen, std::nullopt, std::nullopt),
         {"leave_fullscreen", "maximize"}, saved(SavedWindowState::Maximized, std::nullopt, std::nullopt)},
        {"fullscreen with a size", saved(SavedWindowState::Fullscreen, size, std::nullopt), {"enter_fullscreen"}, {}},
        {"fullscreen with a position", saved(SavedWindowState::Fullscreen, std::nullopt, SavedWindowPosition{0, 0}),
         {"enter_fullscreen"}, {}},
        {"no state adapts", saved(std::nullopt, size, SavedWindowPosition{1, 1}),
         {"leave_fullscreen", "unmaximize", "size 1440x864", "center"},
         saved(normal, SavedWindowSize{1440, 864}, std::nullopt)},
        {"not initialized ignores what is saved", saved(SavedWindowState::Maximized, size, SavedWindowPosition{1, 1}, false),
         {"leave_fullscreen", "unmaximize", "size 1440x864", "center"},
         saved(normal, SavedWindowSize{1440, 864}, std::nullopt)},
    };
    for (const auto& c : cases) {
        FakeWindow window;
        window.current = monitor(1920, 1080);
        AppSettings settings = c.settings;
        apply_startup_window_mode(window, settings);
        EXPECT_EQ(window.ops, c.ops) << c.what;
        // Compares every field that AppSettings equality covers, so a stray change to a setting
        // outside the window fields fails as well.
        EXPECT_EQ(settings, c.after.value_or(c.settings)) << c.what;
    }
}

// The saved window spans x 100 to 1400, which is fully on the primary monitor but left of the
// current one, which begins at 1920. Measuring against the primary would restore the position, so
// the final "center" shows that the current monitor decides.
TEST_F(Placement, APositionOnAnotherMonitorIsCentredOnTheOneTheWindowOccupies) {
    FakeWindow window;
    window.current = monitor(1920, 1080, 1.0, 1920, 0);
    window.primary = monitor(1920, 1080);
    AppSettings settings;
    settings.window_policy_initialized = true;
    settings.window_last_state = SavedWindowState::Normal;
    settings.window_last_size = SavedWindowSize{1300, 900};
    settings.window_last_position = SavedWindowPosition{100, 100};
    apply_startup_window_mode(window, settings);
    EXPECT_EQ(window.ops.back(), "center");
}

// A failed operation does not stop the ones after it: all four are still attempted, in the usual
// order. The adaptive size is recorded in the settings all the same.
TEST_F(Placement, FailingWindowOperationsChangeNothingElse) {
    FakeWindow window;
    window.current = monitor(1920, 1080);
    window.fail_operations = true;
    AppSettings settings;
    apply_startup_window_mode(window, settings);
    EXPECT_EQ(window.ops, (Ops{"leave_fullscreen", "unmaximize", "size 1440x864", "center"}));
    EXPECT_EQ(settings.window_last_size, (SavedWindowSize{1440, 864}));
}

// Adds a window with a readable size and position, and a clock that moves only when a test calls
// at(). What was saved is read back from the settings file, not from the object under test.
class Persistence : public Placement {
protected:
    using Clock = std::chrono::steady_clock;
    Persistence() {
        window_.current = monitor(1920, 1080);
        window_.inner = PhysicalSize{1500, 900};
        window_.outer = PhysicalPosition{30, 40};
    }
    // The returned function captures this and reads now_ on each call, so a later at() also
    // affects a persistence object that already holds the clock.
    SteadyClock clock() {
        return [this] { return start_ + now_; };
    }
    // Sets the time counted from start_, not from the previous call, and may therefore move the
    // clock backwards.
    void at(int millis) { now_ = std::chrono::milliseconds(millis); }
    AppSettings saved() { return load_app_settings(); }
    bool file_exists() { return std::filesystem::exists(settings_path()); }

    FakeWindow window_;
    // An arbitrary point far above zero, so that readings near the start of a test are not near
    // the clock's own epoch.
    Clock::time_point start_ = Clock::time_point(std::chrono::hours(1000));
    Clock::duration now_{};
};

// The gate opens 800 ms after installation or after the last save: 799 is dropped and 800 passes.
// Dropped events do not push it back, or the one at 799 would have blocked the one at 800.
TEST_F(Persistence, TheGateDropsEventsWithin800msButNeverACloseRequest) {
    auto persistence = install_window_state_persistence(window_, clock());
    EXPECT_EQ(window_.ops, Ops{"listen"});

    at(500);
    EXPECT_FALSE(window_.deliver(WindowEvent::Moved));
    EXPECT_FALSE(file_exists()) << "events right after installation save nothing";
    at(799);
    window_.deliver(WindowEvent::Resized);
    EXPECT_FALSE(file_exists());
    at(800);
    window_.deliver(WindowEvent::ScaleFactorChanged);
    ASSERT_TRUE(file_exists());
    EXPECT_EQ(saved().window_last_size, (SavedWindowSize{1500, 900}));

    // The new size makes a second save visible: as long as the file still says 1500x900, the
    // events in between wrote nothing.
    window_.inner = PhysicalSize{1600, 1000};
    at(1300);
    window_.deliver(WindowEvent::Moved);
    EXPECT_EQ(saved().window_last_size, (SavedWindowSize{1500, 900})) << "500 ms after a save";
    window_.deliver(WindowEvent::Other);
    EXPECT_EQ(saved().window_last_size, (SavedWindowSize{1500, 900}));
    // Only 600 ms after the save at 800, so the gate is still closed and the file can change only
    // because a close request bypasses it.
    at(1400);
    EXPECT_FALSE(window_.deliver(WindowEvent::CloseRequested)) << "the listener never holds a close";
    EXPECT_EQ(saved().window_last_size, (SavedWindowSize{1600, 1000})) << "a close always saves";

    // A clock reading before the last save counts as no time passed.
    window_.inner = PhysicalSize{1700, 1000};
    // The last save was at 1400, so the difference is -1300 ms. Treated as zero it stays below 800
    // and the event is dropped; read as an unsigned number it would look like a very long wait.
    at(100);
    window_.deliver(WindowEvent::Moved);
    EXPECT_EQ(saved().window_last_size, (SavedWindowSize{1600, 1000}));
}

// The minimized call at 1000 writes nothing but counts as the gate's new start, so 1500 is only
// 500 ms later and 1800 is the first moment to pass. The dropped call at 1500 does not restart it,
// or 1800 would be just 300 ms on. Even the forced call saves nothing while the window is
// minimized.
TEST_F(Persistence, NothingIsSavedWhileMinimizedButTheGateRestarts) {
    WindowStatePersistence persistence(window_, clock());
    window_.minimized = true;
    at(1000);
    persistence.persist_window_state(true);
    EXPECT_FALSE(file_exists());
    window_.minimized = Error{"query failed"};  // counts as not minimized
    at(1500);
    persistence.persist_window_state(false);
    EXPECT_FALSE(file_exists()) << "the minimized event restarted the gate";
    at(1800);
    persistence.persist_window_state(false);
    EXPECT_TRUE(file_exists());
}

// Covers how window readings become saved fields. A scale that is unreadable, NaN or below 1 is
// taken as 1, and a failed maximized query counts as not maximized. At 1.5 the size 1801x1201
// becomes 1201x801 and the position -7,3 becomes -5,2. A failed size or position reading keeps the
// earlier value, while maximized and fullscreen clear both.
TEST_F(Persistence, SavesStateSizeAndPositionInLogicalPixels) {
    struct Case {
        const char* what;
        Result<bool> fullscreen, maximized;
        Result<double> scale;
        Result<PhysicalSize> inner;
        Result<PhysicalPosition> outer;
        SavedWindowState state;
        std::optional<SavedWindowSize> size;
        std::optional<SavedWindowPosition> position;
    } cases[] = {
        {"normal at 1.5", false, false, 1.5, PhysicalSize{1801, 1201}, PhysicalPosition{-7, 3}, SavedWindowState::Normal,
         SavedWindowSize{1201, 801}, SavedWindowPosition{-5, 2}},
        {"scale below 1 counts as 1", false, false, 0.5, PhysicalSize{1000, 700}, PhysicalPosition{1, 2},
         SavedWindowState::Normal, SavedWindowSize{1000, 700}, SavedWindowPosition{1, 2}},
        {"unreadable scale counts as 1", false, false, Error{"no"}, PhysicalSize{1000, 700}, PhysicalPosition{1, 2},
         SavedWindowState::Normal, SavedWindowSize{1000, 700}, SavedWindowPosition{1, 2}},
        {"NaN scale counts as 1", false, false, std::nan(""), PhysicalSize{1000, 700}, PhysicalPosition{1, 2},
         SavedWindowState::Normal, SavedWindowSize{1000, 700}, SavedWindowPosition{1, 2}},
        {"unreadable size and position keep the saved ones", false, false, 1.0, Error{"no"}, Error{"no"},
         SavedWindowState::Normal, SavedWindowSize{900, 600}, SavedWindowPosition{9, 9}},
        {"zero size is saved as 1", false, Error{"no"}, 1.0, PhysicalSize{0, 0}, PhysicalPosition{0, 0},
         SavedWindowState::Normal, SavedWindowSize{1, 1}, SavedWindowPosition{0, 0}},
        {"maximized clears size and position", false, true, 1.0, PhysicalSize{1920, 1050}, PhysicalPosition{0, 0},
         SavedWindowState::Maximized, std::nullopt, std::nullopt},
        {"fullscreen wins over maximized", true, true, 1.0, PhysicalSize{1920, 1080}, PhysicalPosition{0, 0},
         SavedWindowState::Fullscreen, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        // Rewritten for each case, so that "kept" and "cleared" are judged against known values
        // and not against what the previous case saved.
        AppSettings before;
        before.ui_language = "fr";
        before.window_last_size = SavedWindowSize{900, 600};
        before.window_last_position = SavedWindowPosition{9, 9};
        ASSERT_TRUE(save_app_settings(before).ok());
        window_.fullscreen = c.fullscreen;
        window_.maximized = c.maximized;
        window_.scale = c.scale;
        window_.inner = c.inner;
        window_.outer = c.outer;
        WindowStatePersistence persistence(window_, clock());
        // Forced, because the clock has not moved since the object was built and the gate would
        // drop an ordinary call.
        persistence.persist_window_state(true);
        auto after = saved();
        EXPECT_TRUE(after.window_policy_initialized) << c.what;
        EXPECT_EQ(after.window_last_state, c.state) << c.what;
        EXPECT_EQ(after.window_last_size, c.size) << c.what;
        EXPECT_EQ(after.window_last_position, c.position) << c.what;
        EXPECT_EQ(after.ui_language, "fr") << c.what << ": other fields survive";
    }
}

// A plain file at the path of the data folder makes creating that folder fail, whatever rights the
// test runs with.
TEST_F(Persistence, AFailedSaveIsReportedAndTheListenerKeepsWorking) {
    std::ofstream(dir_ / "data") << "a file where the folder belongs";
    WindowStatePersistence persistence(window_, clock());
    persistence.persist_window_state(true);
    auto lines = diagnostics_.lines();
    ASSERT_FALSE(lines.empty());
    // Only the beginning is compared, since the rest of the message comes from the system. rfind
    // with position 0 matches at the start or not at all.
    EXPECT_EQ(lines.back().rfind("WARN Failed to persist window state: Failed to create directory: ", 0), 0u)
        << lines.back();

    // With the obstacle gone the same object must save again, which shows that a failure leaves no
    // lasting state behind.
    std::filesystem::remove(dir_ / "data");
    persistence.persist_window_state(true);
    EXPECT_TRUE(file_exists());
}

}  // namespace
}  // namespace qv
