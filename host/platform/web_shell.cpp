#include "host/platform/web_shell.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include "host/platform/main_loop.h"
#include "host/platform/random_token.h"
#include "host/platform/rgba_icon.h"
#include "host/platform/synthetic_key.h"

namespace qv::platform {

namespace {

constexpr const char* app_origin_prefix = "app://localhost/";

struct Shell {
    WebShellOptions options;
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitUserScript* bridge = nullptr;
    // The key the bridge of the document now shown prefixes its messages
    // with, and the one given to the document being loaded.
    std::string key;
    std::string next_key;
    // Large answers waiting for the page to fetch them, by one-time token;
    // main thread only.
    std::map<std::string, std::shared_ptr<std::string>> pending_answers;
    bool started = false;
    std::atomic<int> exit_status{0};
};

Shell* shell = nullptr;

bool on_our_origin(const char* uri) { return uri && std::strncmp(uri, app_origin_prefix, std::strlen(app_origin_prefix)) == 0; }

void make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

// The body of a response, held until WebKit has read it; released runs once it is let go.
struct ResponseBody {
    std::shared_ptr<std::string> text;
    std::function<void()> released;
};

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                 std::shared_ptr<std::string> body, const std::vector<std::pair<std::string, std::string>>& extra,
                 std::function<void()> released = {}) {
    // The bytes stay owned by body until WebKit has read them: no copy.
    auto* owner = new ResponseBody{std::move(body), std::move(released)};
    GBytes* bytes = g_bytes_new_with_free_func(
        owner->text->data(), owner->text->size(),
        [](gpointer data) {
            auto* held = static_cast<ResponseBody*>(data);
            auto released = std::move(held->released);
            delete held;
            if (released)
                released();
        },
        owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
    for (const auto& [name, value] : extra)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

constexpr size_t key_length = 64;
// Answers this large leave freed memory behind worth handing back.
constexpr size_t large_answer_bytes = 1 << 20;

// The bridge function, called at document start with the only way to the
// host: a post of each message, prefixed with this load's key, to
// app://localhost/.ipc. The key and the fetch function live in the closure,
// so neither the page's later scripts nor its child frames can send a
// message that counts.
std::string bridge_for_load(const std::string& bridge, const std::string& key) {
    return "(() => {\n"
           "  const request = window.fetch.bind(window);\n"
           "  const read = Response.prototype.text;\n"
           "  const key = '" + key + "';\n"
           "  const send = (text) => request('/.ipc', { method: 'POST', body: key + text, cache: 'no-store' })\n"
           "    .then((response) => read.call(response));\n"
           "  (" + bridge + ")(send);\n"
           "})();";
}

// A new key for the document about to load. The script is replaced before
// the document's request is answered, so the document starts with it.
void install_bridge_for_next_load() {
    shell->next_key = random_hex(key_length / 2);
    if (shell->bridge) {
        webkit_user_content_manager_remove_script(shell->content, shell->bridge);
        webkit_user_script_unref(shell->bridge);
    }
    const char* allow[] = {"app://localhost/*", nullptr};
    std::string source = bridge_for_load(shell->options.bridge_script, shell->next_key);
    shell->bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(shell->content, shell->bridge);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) {
        install_bridge_for_next_load();
        // Answers the page that is going away never fetched.
        shell->pending_answers.clear();
    }
    else if (event == WEBKIT_LOAD_COMMITTED)
        shell->key = shell->next_key;
}

bool has_key(std::string_view message, const std::string& key) {
    return key.size() == key_length && message.size() >= key_length &&
           sodium_memcmp(message.data(), key.data(), key_length) == 0;
}

constexpr std::string_view answer_path = "/.answer/";
constexpr std::string_view message_path = "/.ipc";

// The whole body of a request (empty when it has none); nothing when it could not be read.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body)
        return std::string();
    std::string text;
    char buffer[64 * 1024];
    gssize got;
    while ((got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    g_object_unref(body);
    if (got < 0)
        return std::nullopt;
    return text;
}

// A message the page posted to app://localhost/.ipc: it counts only from our
// own top-level page, through that load's bridge (which prefixes the key).
// The answer is the response's body. Messages travel as requests rather than
// script messages so that no JavaScript engine starts in this process.
void serve_message(WebKitURISchemeRequest* request) {
    auto refuse = [request] {
        finish_with(request, 403, "text/plain; charset=utf-8", std::make_shared<std::string>("0Message refused"),
                    {{"Cache-Control", "no-store"}});
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* page = shell->view ? webkit_web_view_get_uri(shell->view) : nullptr;
    if (webkit_uri_scheme_request_get_web_view(request) != shell->view || !on_our_origin(page) ||
        std::strcmp(method ? method : "", "POST") != 0)
        return refuse();
    std::optional<std::string> body = request_body(request);
    if (!body || (!has_key(*body, shell->key) && !has_key(*body, shell->next_key)))
        return refuse();
    std::string message = body->substr(key_length);
    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    MessageReply sink = [request, answered](bool ok, std::string payload) {
        if (answered->exchange(true))
            return;
        run_on_main([request, ok, payload = std::move(payload)]() mutable {
            // "1" and the answer's JSON text, "0" and the error text, or, for
            // a large answer, "2" and the token it is fetched by (a fetch of
            // its own, so its memory is handed back once WebKit lets it go).
            auto text = std::make_shared<std::string>();
            if (ok && payload.size() >= large_answer_bytes) {
                std::string token = random_hex(16);
                shell->pending_answers[token] = std::make_shared<std::string>(std::move(payload));
                *text = "2" + token;
            } else {
                text->reserve(payload.size() + 1);
                *text += ok ? '1' : '0';
                *text += payload;
            }
            std::string().swap(payload);
            finish_with(request, 200, "text/plain; charset=utf-8", std::move(text), {{"Cache-Control", "no-store"}});
            g_object_unref(request);
        });
    };
    // Nothing a handler throws may unwind into WebKit's request handling.
    try {
        if (shell->options.on_message)
            shell->options.on_message(message, sink);
        else
            sink(false, "No handler");
    } catch (const std::exception& e) {
        sink(false, std::string("Message failed unexpectedly: ") + e.what());
    } catch (...) {
        sink(false, "Message failed unexpectedly");
    }
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!on_our_origin(uri) && std::strcmp(uri ? uri : "", "app://localhost") != 0) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string_view wanted = path ? path : "/";
    if (wanted == message_path)
        return serve_message(request);
    if (wanted.starts_with(answer_path)) {
        // Each large answer is fetched once, by the token its reply named.
        auto it = shell->pending_answers.find(std::string(wanted.substr(answer_path.size())));
        if (it == shell->pending_answers.end()) {
            finish_with(request, 404, "text/plain", std::make_shared<std::string>("Not found"), {});
            return;
        }
        auto body = std::move(it->second);
        shell->pending_answers.erase(it);
        // Memory is handed back once WebKit has read the answer and let it go.
        finish_with(request, 200, "application/json", std::move(body), {{"Cache-Control", "no-store"}},
                    shell->options.after_large_answer);
        return;
    }
    SchemeReply reply = shell->options.serve_app_scheme ? shell->options.serve_app_scheme(std::string(wanted))
                                                        : SchemeReply{404, "text/plain", "Not found", {}};
    finish_with(request, reply.status, reply.content_type, std::make_shared<std::string>(std::move(reply.body)),
                reply.headers);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_our_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Anything else never loads in our view: web links go to the system
    // browser when the user followed them; file drops and frames go nowhere.
    bool web_link = uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
    if (web_link && webkit_navigation_action_is_user_gesture(action) && shell->options.open_external)
        shell->options.open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
    if (shell->options.on_close_request && !shell->options.on_close_request())
        return TRUE;  // held open
    return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->options.title.c_str());
    webkit_application_info_set_version(info, 1, 5, 7);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Start-up benchmark: report the monotonic clock at the first frame drawn
// after the page loaded (bench/startup/run.sh takes it from the time of exec).
void watch_first_paint(WebKitWebView* view) {
    static bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             loaded = true;
                     }),
                     nullptr);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                               static bool reported = false;
                               if (loaded && !reported) {
                                   reported = true;
                                   g_printerr("first-paint-us %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
                               }
                               return FALSE;
                           }),
                           nullptr);
}

// Dashboard benchmark (bench/window/dashboard.mjs): the page posts "drawn ..."
// on its qvBench channel in the first task after the frame that drew the
// library's rows; a real key press then goes to the view, and the page's
// "input ..." answer, once it has handled that key, is printed with the
// monotonic clock.
void watch_interactive(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-received::qvBench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         gint64 now = g_get_monotonic_time();
                         gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         if (g_str_has_prefix(text, "drawn "))
                             send_key(GTK_WIDGET(shell->view), GDK_KEY_Shift_L);
                         else if (g_str_has_prefix(text, "input "))
                             g_printerr("interactive-us %" G_GINT64_FORMAT " %s\n", now, text + 6);
                         g_free(text);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "qvBench");
}

void build_window() {
    auto& opt = shell->options;
    auto data_dir = opt.website_data_dir / "data";
    auto cache_dir = opt.website_data_dir / "cache";
    make_private_dir(opt.website_data_dir);
    make_private_dir(data_dir);
    make_private_dir(cache_dir);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    shell->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One local page: no back/forward page cache or large resource caches.
    webkit_web_context_set_cache_model(shell->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(shell->context, "app", serve_scheme, nullptr, nullptr);
    if (opt.automation) {
        webkit_web_context_set_automation_allowed(shell->context, TRUE);
        g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    shell->content = content;
    install_bridge_for_next_load();
    if (g_getenv("QV_BENCH_INTERACTIVE"))
        watch_interactive(content);

    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context,
                                               "user-content-manager", content, "website-policies", policies,
                                               "is-controlled-by-automation", opt.automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("QV_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (g_getenv("QV_PAGE_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    if (g_getenv("QV_BENCH_FIRST_PAINT"))
        watch_first_paint(shell->view);
    if (opt.automation)
        g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { quit_web_shell(0); }), nullptr);

    shell->window = GTK_WINDOW(gtk_application_window_new(shell->app));
    gtk_window_set_title(shell->window, opt.title.c_str());
    if (GdkPixbuf* icon = icon_pixbuf(opt.icon)) {
        // The default too, so the file dialogs carry it as well.
        gtk_window_set_default_icon(icon);
        gtk_window_set_icon(shell->window, icon);
        g_object_unref(icon);
    }
    gtk_window_set_default_size(shell->window, opt.width, opt.height);
    GdkGeometry hints{};
    hints.min_width = opt.min_width;
    hints.min_height = opt.min_height;
    gtk_window_set_geometry_hints(shell->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(shell->window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    gtk_widget_show(GTK_WIDGET(shell->view));
    g_signal_connect(shell->window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    webkit_web_view_load_uri(shell->view, opt.start_uri.c_str());
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
    if (g_application_command_line_get_is_remote(command_line)) {
        gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
        std::vector<std::string> args;
        for (gchar** a = argv; a && *a; ++a)
            args.emplace_back(*a);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        if (shell->options.on_second_instance)
            shell->options.on_second_instance(args, cwd ? cwd : "");
        return 0;
    }
    if (!shell->started) {
        shell->started = true;
        build_window();
        if (shell->options.on_setup)
            shell->options.on_setup(shell->window, shell->view);
        else
            gtk_widget_show(GTK_WIDGET(shell->window));
    }
    return 0;
}

}  // namespace

int run_web_shell(WebShellOptions options, int argc, char** argv) {
    static Shell instance;
    shell = &instance;
    shell->options = std::move(options);
    shell->app = gtk_application_new(shell->options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
    int status = g_application_run(G_APPLICATION(shell->app), argc, argv);
    bool was_primary = shell->started;
    g_object_unref(shell->app);
    // A second start hands over and ends with 0 whatever the primary answers.
    if (!was_primary)
        return status == 0 ? 0 : status;
    return shell->exit_status.load();
}

void quit_web_shell(int status) {
    if (!shell)
        return;
    shell->exit_status = status;
    run_on_main([] {
        if (shell->window)
            gtk_widget_destroy(GTK_WIDGET(shell->window));
        shell->window = nullptr;
        shell->view = nullptr;
        g_application_quit(G_APPLICATION(shell->app));
    });
}

void evaluate_in_page(std::string script) {
    run_on_main([script = std::move(script)] {
        if (!shell || !shell->view)
            return;
        webkit_web_view_evaluate_javascript(shell->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

GtkWindow* main_window() { return shell ? shell->window : nullptr; }

}  // namespace qv::platform
