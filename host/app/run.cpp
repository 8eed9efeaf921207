#include "host/app/run.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <thread>

#include <gtk/gtk.h>

#include "host/app/command_table.h"
#include "host/backend/launcher.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/platform/desktop_plugins.h"
#include "host/platform/gtk_window_ops.h"
#include "host/platform/main_loop.h"
#include "host/platform/media_server.h"
#include "host/platform/web_shell.h"
#include "host/shell/app_paths.h"
#include "host/shell/dispatcher.h"
#include "host/shell/settings.h"
#include "host/shell/setup_step.h"
#include "host/shell/support_log.h"
#include "host/shell/system_info.h"
#include "host/storage/library.h"
#include "host/storage/storage_move.h"
#include "host/storage/storage_paths.h"
#include "host/updater/installer_download.h"
#include "host/ui/app_icon.h"
#include "host/ui/bridge.h"
#include "host/ui/deep_link.h"
#include "host/ui/embedded_files.h"

namespace qv {

namespace {

constexpr size_t config_stack_size = 8 * 1024 * 1024;

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
Result<AppContext> build_context_on_large_stack() {
    struct Job {
        std::optional<Result<AppContext>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "config");
            static_cast<Job*>(data)->result.emplace(build_app_context());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return Error{"unable to create thread with 8MiB stack"};
    pthread_join(thread, nullptr);
    if (!job.result)
        return Error{"creating the application configuration failed"};
    return std::move(*job.result);
}

platform::DialogOptions dialog_options(const Json& options) {
    platform::DialogOptions out;
    if (!options.is_object())
        return out;
    auto text = [&](const char* key) {
        return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string();
    };
    out.title = text("title");
    out.default_path = text("defaultPath");
    out.multiple = options.value("multiple", false);
    out.directory = options.value("directory", false);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            platform::FileFilter filter;
            if (f.contains("name") && f["name"].is_string())
                filter.name = f["name"].get<std::string>();
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& e : f["extensions"])
                    if (e.is_string())
                        filter.extensions.push_back(e.get<std::string>());
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

PluginServices desktop_plugin_services() {
    PluginServices services;
    services.read_clipboard = [](auto done) { platform::read_clipboard_text(std::move(done)); };
    services.write_clipboard = [](const std::string& text) { platform::write_clipboard_text(text); };
    services.open_dialog = [](const Json& options, std::function<void(Json)> done) {
        bool multiple = options.is_object() && options.value("multiple", false);
        platform::show_open_dialog(dialog_options(options), [done, multiple](std::vector<std::string> paths) {
            if (paths.empty())
                done(Json(nullptr));
            else if (multiple)
                done(Json(paths));
            else
                done(Json(paths.front()));
        });
    };
    services.save_dialog = [](const Json& options, std::function<void(Json)> done) {
        platform::show_save_dialog(dialog_options(options), [done](std::optional<std::string> path) {
            done(path ? Json(*path) : Json(nullptr));
        });
    };
    services.open_external = [](const std::string& address) { return platform::open_with_system_handler(address); };
    return services;
}

// The media server's scope: the app data folder (the default storage
// folder lies inside it), the chosen storage folder, and files the user
// picked in our dialogs this session.
bool media_file_allowed(AppState& state, const std::filesystem::path& real) {
    std::error_code ec;
    auto under = [&](const std::filesystem::path& root) {
        auto base = std::filesystem::canonical(root, ec);
        if (ec)
            return false;
        auto rel = real.lexically_relative(base);
        return !rel.empty() && *rel.begin() != "..";
    };
    if (under(app_data_dir()))
        return true;
    // Resolved, so a chosen path the system would cut at a NUL never widens the scope.
    if (under(resolve_storage_base()))
        return true;
    auto picked = state.grants.opened_files.with([&](auto& files) {
        for (const auto& file : files)
            if (std::filesystem::canonical(file, ec) == real)
                return true;
        return false;
    });
    return picked.ok() && *picked;
}

// Temp files of saves a killed run left behind, in our own folders only.
void remove_interrupted_saves_at_start() {
    remove_interrupted_library_saves();
    remove_interrupted_saves_in(installer_download_root(), 0);
}

// Kept library records belong to one user; the new user's dashboard asks
// for its active workspace next, so that is read ahead off the main thread.
void on_active_user_changed(const std::optional<std::string>& user_id) {
    forget_listings();
    if (user_id)
        warm_listing(*user_id);
}

void bring_to_front(GtkWindow* window) {
    // Each step may fail on some window managers; none stops the next.
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
    gtk_window_set_keep_above(window, TRUE);
    TaskRuntime::shared().spawn([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::run_on_main([] {
            if (GtkWindow* w = platform::main_window())
                gtk_window_set_keep_above(w, FALSE);
        });
    });
}

}  // namespace

int run(int argc, char** argv) {
    // Fixed thresholds: a large answer is mapped and unmapped on its own, and
    // a thread's heap gives back what it no longer uses. Left dynamic, freeing
    // one large answer raises both to its size, and every thread that listed
    // the library keeps twice that resident for good.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    static AppState state;
    state.support.logger = resolve_support_log_dir(product_name);
    state.user.on_change = on_active_user_changed;

    auto built = build_context_on_large_stack();
    if (!built.ok()) {
        std::cerr << "quorvane: " << built.error() << "\n";
        return 101;
    }
    static const AppContext context = std::move(built).value();

    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
    // Test runs may serve a front end built against a local service; never outside automation.
    static std::optional<std::filesystem::path> test_web_dist;
    if (automation) {
        if (const char* answers = std::getenv("QV_TEST_DIALOG_ANSWERS"))
            platform::set_dialog_answer_file(answers);
        if (const char* dist = std::getenv("QV_TEST_WEB_DIST"); dist && *dist)
            test_web_dist = dist;
    }

    static Bridge bridge(context, state, desktop_plugin_services(),
                         [](std::string script) { platform::evaluate_in_page(std::move(script)); },
                         [](int code) { platform::quit_web_shell(code); });
    static Dispatcher dispatcher(command_table(), state, bridge);
    bridge.attach(dispatcher);

    auto media = platform::MediaServer::start([](const std::filesystem::path& real) { return media_file_allowed(state, real); });
    if (!media.ok()) {
        std::cerr << "quorvane: cannot start the local media server: " << media.error() << "\n";
        return 101;
    }
    static std::unique_ptr<platform::MediaServer> media_server = std::move(media).value();

    platform::WebShellOptions options;
    options.application_id = context.identifier;
    options.title = context.main_window.title;
    options.icon = {app_icon_size, context.window_icon};
    options.width = static_cast<int>(context.main_window.width);
    options.height = static_cast<int>(context.main_window.height);
    options.min_width = static_cast<int>(context.main_window.min_width);
    options.min_height = static_cast<int>(context.main_window.min_height);
    options.website_data_dir = app_data_dir() / "webview";
    options.automation = automation;
    options.bridge_script = bridge_script(media_server->base_url());
    // The services the front end's build settings reach, named in its connect-src.
    static const std::vector<std::string> connect_origins = [] {
        auto manifest = test_web_dist ? read_file(*test_web_dist / "connect-sources.json").value_or("")
                                      : lookup_embedded_file("/connect-sources.json").value_or("");
        return read_connect_origins(manifest);
    }();
    options.serve_app_scheme = [](const std::string& path) {
        auto asset = test_web_dist ? serve_folder_request(*test_web_dist, path) : serve_embedded_request(path);
        platform::SchemeReply reply{asset.status, asset.content_type, std::move(asset.body), {}};
        if (asset.is_document)
            reply.headers.emplace_back("Content-Security-Policy", content_security_policy(media_server->origin(), connect_origins));
        return reply;
    };
    options.on_message = [](const std::string& message, platform::MessageReply reply) {
        bridge.handle_message(message, std::move(reply));
    };
    options.on_setup = [](GtkWindow* window, WebKitWebView*) {
        // Lives as long as the window: its listeners keep the placement
        // saved and hold the close while an installer downloads.
        static auto ops = std::make_unique<GtkWindowOps>(window);
        SetupServices services{state, bridge};
        services.icon = {app_icon_size, context.window_icon};
        services.migrate_storage = [] { migrate_default_storage(find_backend_root(LauncherContext::current())); };
        // The desktop registration and the settings save run after the
        // setup, on one worker in turn: the page loads meanwhile.
        auto later = std::make_shared<std::vector<std::function<void()>>>();
        services.in_background = [later](std::function<void()> work) { later->push_back(std::move(work)); };
        on_setup(services, ops.get());
        TaskRuntime::shared().spawn([later] {
            for (auto& work : *later)
                work();
        });
        // Off the main thread: a large library must not slow the start.
        TaskRuntime::shared().spawn(remove_interrupted_saves_at_start);
    };
    options.on_second_instance = [](const std::vector<std::string>& args, const std::string&) {
        if (auto url = deep_link_from_args(args, context.deep_link_schemes)) {
            bridge.set_current_deep_link(*url);
            bridge.emit("deep-link://new-url", Json::array({*url}));
        }
        GtkWindow* window = platform::main_window();
        if (!window)
            return;
        log::info("Single instance triggered with args: {}", Json(args).dump());
        bring_to_front(window);
    };
    options.open_external = [](const std::string& uri) { (void)platform::open_with_system_handler(uri); };
    // A large answer was built on several threads: their freed memory stays
    // with the allocator unless handed back.
    options.after_large_answer = [] { TaskRuntime::shared().spawn([] { malloc_trim(0); }); };
    return platform::run_web_shell(std::move(options), argc, argv);
}

}  // namespace qv
