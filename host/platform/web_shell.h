#pragma once
// The desktop web-view shell: one GtkApplication (single instance over
// D-Bus), one window holding one WebKitWebView that shows app://localhost/,
// a bridge of keyed posts to app://localhost/.ipc, and automation for WebDriver tests.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/platform/rgba_icon.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qv::platform {

struct SchemeReply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one page message; callable once, from any thread. ok=false makes
// the page's call reject with payload as its text; ok=true resolves it with
// payload parsed as JSON.
using MessageReply = std::function<void(bool ok, std::string payload)>;

struct WebShellOptions {
    std::string application_id;
    std::string title;
    RgbaIcon icon;  // the window's icon; none when not usable
    int width = 1200;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    std::filesystem::path website_data_dir;
    std::string start_uri = "app://localhost/";
    // A script function `(post) => {...}` run in our top frame at document
    // start: post(text) sends text to on_message (as a request to
    // app://localhost/.ipc) and resolves with one
    // string: "1" followed by the answer's JSON text, "0" followed by the
    // error text, or "2" followed by a one-time token under which a large
    // answer's JSON text is fetched from app://localhost/.answer/<token>.
    // Messages that did not come through a post of the current page are
    // refused.
    std::string bridge_script;
    bool automation = false;

    // app://localhost/<path> requests (main thread).
    std::function<SchemeReply(const std::string& path)> serve_app_scheme;
    // A message the page posted (its JSON text), main thread.
    std::function<void(const std::string& message, MessageReply reply)> on_message;
    // After the page fetched an answer of a megabyte or more (main thread).
    std::function<void()> after_large_answer;
    // Once, after the hidden window exists; it places and shows the window.
    std::function<void(GtkWindow* window, WebKitWebView* view)> on_setup;
    // A second start handed over its arguments (program path first) and folder.
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
    // A close request; false holds the window open.
    std::function<bool()> on_close_request;
    // A link the page tried to navigate to off our origin (http/https only).
    std::function<void(const std::string& uri)> open_external;
};

// Runs the application until it quits; returns the exit status.
int run_web_shell(WebShellOptions options, int argc, char** argv);

// Ends the event loop with this status; any thread.
void quit_web_shell(int status);

// Runs a script in the page; any thread. Dropped when no page is loaded.
void evaluate_in_page(std::string script);

// The main window, or null before setup; main thread only.
GtkWindow* main_window();

}  // namespace qv::platform
