/*
 * Carries out the application's start-up sequence and decides what happens when the user closes
 * the main window. on_setup does the work that needs no window first, then places the window,
 * attaches its listeners and shows it. A later close request travels through one of those
 * listeners to handle_close_requested, whose decision becomes the listener's answer: true holds
 * the window open. A failed log write, registration or settings save is turned into a warning, and
 * the sequence goes on.
 */
#include "host/shell/setup_step.h"

#include "host/platform/url_schemes.h"
#include "host/shell/diagnostics.h"
#include "host/shell/settings.h"
#include "host/shell/support_log.h"
#include "host/shell/system_info.h"

namespace qv {

namespace {

Status write_event(AppState& state, std::string_view event, std::string_view message,
                   std::optional<nlohmann::json> context = std::nullopt) {
    // A missing logger is reported as an error, so the callers warn about it as they do about a
    // failed write.
    if (!state.support.logger)
        return Error{"no support logger"};
    return write_support_log_entry(*state.support.logger, SupportLogLevel::Info, event, message, std::nullopt,
                                   std::move(context));
}

// Loads and places outside update_app_settings, so the window calls do not run under the settings
// lock. The result is then merged into a freshly loaded record.
void place_main_window(WindowOps& window) {
    AppSettings placed = load_app_settings();
    apply_startup_window_mode(window, placed);
    // Only the window fields are the policy's; a command that changed
    // another field meanwhile keeps its change.
    auto saved = update_app_settings([&](AppSettings& settings) {
        settings.window_policy_initialized = placed.window_policy_initialized;
        settings.window_last_state = placed.window_last_state;
        settings.window_last_size = placed.window_last_size;
        settings.window_last_position = placed.window_last_position;
    });
    if (!saved.ok())
        diagnostic(DiagLevel::Warn, "Failed to persist startup window policy state: " + saved.error());
}

}  // namespace

nlohmann::json startup_context() {
    return nlohmann::json{{"architecture", "x86_64"}, {"platform", "linux"}, {"version", get_app_version()}};
}

Status register_app_url_schemes(const platform::RgbaIcon& icon) {
    auto program = TRY(current_program_path());
    return register_url_schemes(UrlSchemeRegistration{std::string(app_identifier) + ".desktop",
                                                      std::string(product_name), program, {"brevin", "quorvane"}, icon});
}

void on_setup(SetupServices& services, WindowOps* window) {
    AppState& state = services.state;
    HostServices& host = services.host;

    if (auto written = write_event(state, "app.startup", "Application started successfully.", startup_context());
        !written.ok())
        diagnostic(DiagLevel::Warn, "Failed to write startup support log: " + written.error());

    auto registered =
        services.register_url_schemes ? services.register_url_schemes() : register_app_url_schemes(services.icon);
    if (registered.ok())
        diagnostic(DiagLevel::Info, "Deep links registered");
    else
        diagnostic(DiagLevel::Warn, "Failed to register deep links: " + registered.error());

    // Comes before the placement, which loads the settings and writes them back.
    if (services.migrate_storage)
        services.migrate_storage();

    if (!window)
        return;
    place_main_window(*window);
    install_window_state_persistence(*window, services.clock);
    // The comparison short-circuits: other events never reach handle_close_requested, so they
    // neither emit nor log a shutdown.
    window->add_event_listener([&state, &host](WindowEvent event) {
        return event == WindowEvent::CloseRequested && handle_close_requested(state, host) == CloseDecision::Hold;
    });
    (void)window->show();
}

CloseDecision handle_close_requested(AppState& state, HostServices& host) {
    if (state.update.download_in_progress.load()) {
        try {
            host.emit("confirm-close-during-download", Json(nullptr));
        } catch (...) {
            // A failed broadcast still holds the close.
        }
        // Returns before the log write, so a held close leaves no shutdown entry.
        return CloseDecision::Hold;
    }
    if (auto written = write_event(state, "app.shutdown", "Application shutdown requested by user."); !written.ok())
        diagnostic(DiagLevel::Warn, "Failed to write shutdown support log: " + written.error());
    return CloseDecision::Proceed;
}

}  // namespace qv
