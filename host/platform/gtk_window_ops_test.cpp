#include "host/platform/gtk_window_ops.h"

#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Runs the main loop until done() holds or a generous bound passes.
template <class Done>
bool pump_until(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) {
        while (gtk_events_pending())
            gtk_main_iteration();
        if (!done())
            ::usleep(5000);
    }
    return done();
}

class GtkWindowOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_ref_sink(window_);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                             *static_cast<bool*>(flag) = true;
                         }),
                         &destroyed_);
    }
    void TearDown() override {
        if (!window_)
            return;
        if (!destroyed_)
            gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }

    GtkWindow* window_ = nullptr;
    bool destroyed_ = false;
};

TEST_F(GtkWindowOpsTest, ReportsTheMonitorOfAHiddenWindow) {
    GtkWindowOps ops(window_);
    auto monitor = ops.current_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_GE(monitor->scale, 1.0);
    EXPECT_GT(monitor->width, 0u);
    EXPECT_GT(monitor->height, 0u);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_))) << "asking does not show the window";
    auto primary = ops.primary_monitor();
    ASSERT_TRUE(primary);
    EXPECT_EQ(ops.is_minimized().value(), false);
    EXPECT_EQ(ops.is_fullscreen().value(), false);
}

TEST_F(GtkWindowOpsTest, AppliesSizeAndPositionAndReportsThemAsEvents) {
    GtkWindowOps ops(window_);
    std::vector<WindowEvent> events;
    ops.add_event_listener([&](WindowEvent event) {
        events.push_back(event);
        return false;
    });
    ASSERT_TRUE(ops.set_size(640, 480).ok());
    ASSERT_TRUE(ops.set_position(50, 60).ok());
    ASSERT_TRUE(ops.show().ok());
    ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), WindowEvent::Resized);
    auto size = ops.inner_size().value();
    auto scale = ops.scale_factor().value();
    EXPECT_EQ(size.width, static_cast<uint32_t>(640 * scale));
    EXPECT_EQ(size.height, static_cast<uint32_t>(480 * scale));

    events.clear();
    ASSERT_TRUE(ops.set_size(700, 500).ok());
    ASSERT_TRUE(pump_until([&] { return ops.inner_size().value().width == static_cast<uint32_t>(700 * scale); }));
    pump_until([&] { return !events.empty(); });
    EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Resized), events.end());

    ASSERT_TRUE(ops.center().ok());
    auto monitor = ops.current_monitor().value();
    const auto expected_x = static_cast<int32_t>(monitor.x + (monitor.width / monitor.scale - 700) / 2 * monitor.scale);
    pump_until([&] { return ops.outer_position().value().x == expected_x; });
    EXPECT_EQ(ops.outer_position().value().x, expected_x);
}

TEST_F(GtkWindowOpsTest, AListenerCanHoldACloseBack) {
    GtkWindowOps ops(window_);
    bool hold = true;
    int close_requests = 0;
    ops.add_event_listener([&](WindowEvent event) {
        if (event == WindowEvent::CloseRequested)
            ++close_requests;
        return false;
    });
    ops.add_event_listener([&](WindowEvent event) { return event == WindowEvent::CloseRequested && hold; });
    ASSERT_TRUE(ops.show().ok());
    pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); });

    gtk_window_close(window_);
    pump_until([&] { return close_requests == 1; });
    EXPECT_EQ(close_requests, 1) << "every listener sees the request";
    EXPECT_FALSE(destroyed_);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));

    hold = false;
    gtk_window_close(window_);
    EXPECT_TRUE(pump_until([&] { return destroyed_; }));
    EXPECT_EQ(close_requests, 2);
}

}  // namespace
}  // namespace qv
