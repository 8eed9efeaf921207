/*
 * Checks registration against real consumers as well as fixed text: GIO parses and launches
 * written entries, gdk-pixbuf reads the icon back, and an installed xdg-mime is asked which entry
 * handles a scheme. The RegisterUrlSchemes fixture instead puts a logging shell script named
 * xdg-mime first on PATH, and its tests compare the log. Files live in a TempDir and environment
 * changes go through ScopedEnv. Those variables belong to the whole process, so tests that set
 * them must not run side by side in one process.
 */
#include "host/platform/url_schemes.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "host/core/atomic_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qv-platform-test-XXXXXX").string();
        // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real name only
        // after it succeeds.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the test process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Environment variables set for one test and restored after it.
class ScopedEnv {
public:
    ~ScopedEnv() {
        // Undone last first, because a name may be set more than once: after unset, "brevin" and
        // "quorvane" the oldest saved value is put back last and wins.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv runs, as the pointer from getenv may not survive
        // the change.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void write_executable(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is written out and
    // the script can be started; Linux refuses to execute a file still open for writing.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// Expected arguments are mostly raw strings, showing the backslashes just as they land in the
// entry: a path with one backslash needs four. The two bytes C3 A9 form a valid "é" and pass
// unchanged, while FF can never occur in UTF-8.
TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
    struct Case {
        std::string program;
        std::string argument;  // empty: refused
    } cases[] = {
        {"/usr/bin/quorvane", R"("/usr/bin/quorvane")"},
        {"/opt/My App/quorvane", R"("/opt/My App/quorvane")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
        {"/opt/a\\b", R"("/opt/a\\\\b")"},
        {"/opt/100%/q", ""},
        {"/opt/caf\xC3\xA9/q", "\"/opt/caf\xC3\xA9/q\""},
        {"relative/quorvane", ""},
        {"", ""},
        {"/opt/a\nb", ""},
        {"/opt/a\tb", ""},
        {"/opt/a\x7f", ""},
        {"/opt/\xFF", ""},
    };
    for (const auto& c : cases) {
        auto argument = desktop_exec_argument(c.program);
        // An empty string can stand for refusal because an accepted argument holds at least its
        // two quotes.
        if (c.argument.empty())
            EXPECT_FALSE(argument.ok()) << c.program;
        else
            EXPECT_EQ(argument.ok() ? *argument : "(refused: " + argument.error() + ")", c.argument) << c.program;
    }
}

// Proves the quoting by a round trip: the program is a script in an oddly named folder that
// records its own path, its argument count and its arguments, and GIO has to start it from the
// entry.
TEST(DesktopEntryText, StartsTheProgramWithTheUrlAsItsOnlyArgument) {
    TempDir dir;
    for (std::string folder :
         {"plain", "My App", "q\"uote", "dollar $HOME", "back\\slash", "tick `id`", "it's"}) {
        auto program = dir.path() / folder / "quorvane";
        // Named by a hash of the folder, so the odd characters stay out of the script's text,
        // where the shell would interpret them.
        auto record = dir.path() / (std::to_string(std::hash<std::string>{}(folder)) + ".args");
        // Writes to a .tmp file and renames it, so the wait loop below cannot see a half-written
        // record.
        write_executable(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > \"" + record.string() + ".tmp\"\n" +
                                      "mv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
        UrlSchemeRegistration registration{"qv.desktop", "Quorvane", program, {"brevin", "quorvane"}};
        auto text = desktop_entry_text(registration);
        ASSERT_TRUE(text.ok()) << text.error();
        auto file = dir.path() / "qv.desktop";
        ASSERT_TRUE(write_file_atomic(file, *text).ok());

        // Started the way the desktop starts a URL handler.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
        ASSERT_NE(info, nullptr) << *text;
        const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
        ASSERT_NE(types, nullptr);
        EXPECT_STREQ(types[0], "x-scheme-handler/brevin");
        EXPECT_STREQ(types[1], "x-scheme-handler/quorvane");
        // A one-element list on the stack, with nothing to free. The space in the URL checks that
        // %u yields one argument and is not split.
        GList uris{const_cast<char*>("brevin://auth-callback?code=a b&x=1"), nullptr, nullptr};
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error))
            << (error ? error->message : "") << "\n" << *text;
        g_clear_error(&error);
        g_object_unref(info);

        // The launch does not wait for the program, so the record is polled for: 500 rounds of 10
        // ms, about 5 seconds at most.
        for (int i = 0; i < 500 && !fs::exists(record); ++i)
            ::usleep(10000);
        // The "1" is the argument count. If the program never ran, the comparison fails with "(not
        // started)" in place of the record.
        EXPECT_EQ(read_file(record).value_or("(not started)"),
                  program.string() + "\n1\nbrevin://auth-callback?code=a b&x=1\n")
            << *text;
    }
}

// Gives each test a fresh data folder and a fake xdg-mime that logs its calls and can be told to
// fail for one scheme.
class RegisterUrlSchemes : public ::testing::Test {
protected:
    RegisterUrlSchemes() {
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
        env_.set("FAKE_XDG_MIME_LOG", log().string());
        env_.set("FAKE_XDG_MIME_FAIL", std::nullopt);
        const char* path = std::getenv("PATH");
        // The fake's folder comes first so it shadows an installed xdg-mime; the rest of PATH
        // stays for the shell script's needs.
        env_.set("PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        // Appends the argument count and then one argument per line. $3 is the MIME type, so
        // FAKE_XDG_MIME_FAIL set to "brevin" makes just that scheme's call end with status 3 and a
        // message on the error output.
        write_executable(dir_.path() / "bin" / "xdg-mime",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$#\" \"$@\" >> \"$FAKE_XDG_MIME_LOG\"\n"
                         "if [ -n \"$FAKE_XDG_MIME_FAIL\" ] && [ \"$3\" = \"x-scheme-handler/$FAKE_XDG_MIME_FAIL\" ]; then\n"
                         "  echo \"cannot set $3\" >&2\n"
                         "  exit 3\n"
                         "fi\n");
        // The space in the folder name makes the quotes in the Exec line matter.
        program_ = dir_.path() / "install dir" / "quorvane";
        write_executable(program_, "#!/bin/sh\n");
    }

    fs::path log() const { return dir_.path() / "xdg-mime.log"; }
    fs::path entry() const { return dir_.path() / "data" / "applications" / "com.quorvane.transcription.desktop"; }
    // Built from program_ on each call, so a test can change program_ and register again.
    UrlSchemeRegistration registration() const {
        return {"com.quorvane.transcription.desktop", "Quorvane", program_, {"brevin", "quorvane"}};
    }
    // The log does not exist until the fake has run, so an empty string means no call was made.
    std::string calls() const { return read_file(log()).value_or(""); }

    // Declared before env_ and therefore destroyed after it: the environment is restored before
    // the folders it points to are removed.
    TempDir dir_;
    ScopedEnv env_;
    fs::path program_;
};

TEST_F(RegisterUrlSchemes, WritesTheEntryThenSetsEachSchemeInOrder) {
    auto status = register_url_schemes(registration());
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(entry()).value(),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quorvane\n"
              "Exec=\"" + program_.string() + "\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/brevin;x-scheme-handler/quorvane;\n");
    // Each call is logged as "3" for its argument count, followed by the three arguments; the
    // order of the two blocks is the order of the schemes.
    EXPECT_EQ(calls(),
              "3\ndefault\ncom.quorvane.transcription.desktop\nx-scheme-handler/brevin\n"
              "3\ndefault\ncom.quorvane.transcription.desktop\nx-scheme-handler/quorvane\n");

    // A later start rewrites the entry for the program that started last.
    program_ = dir_.path() / "moved" / "quorvane";
    write_executable(program_, "#!/bin/sh\n");
    ASSERT_TRUE(register_url_schemes(registration()).ok());
    EXPECT_NE(read_file(entry()).value().find("/moved/quorvane"), std::string::npos);
}

TEST_F(RegisterUrlSchemes, InstallsTheIconTheEntryNames) {
    // A 2 x 2 icon: red, green / blue, transparent.
    const std::vector<unsigned char> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    auto with_icon = registration();
    with_icon.icon = {2, pixels};
    auto status = register_url_schemes(with_icon);
    ASSERT_TRUE(status.ok()) << status.error();
    auto text = read_file(entry()).value();
    EXPECT_NE(text.find("\nIcon=com.quorvane.transcription\n"), std::string::npos) << text;

    // The folder comes from the icon's size and the file name from the entry's name with
    // ".desktop" replaced by ".png".
    auto png = dir_.path() / "data" / "icons" / "hicolor" / "2x2" / "apps" / "com.quorvane.transcription.png";
    GError* error = nullptr;
    GdkPixbuf* read = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(read, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(read), 2);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(read));
    const guchar* data = gdk_pixbuf_read_pixels(read);
    int stride = gdk_pixbuf_get_rowstride(read);
    // Two pixels of four bytes make a row of 8. Rows are compared separately because the stride
    // may include padding.
    EXPECT_EQ(std::vector<unsigned char>(data, data + 8), std::vector<unsigned char>(pixels.begin(), pixels.begin() + 8));
    // Offset 2 in the second row is the blue channel of its first pixel; offset 7, checked next,
    // is the alpha of its second: 4 + 3.
    EXPECT_EQ(data[stride + 2], 255) << "blue";
    EXPECT_EQ(data[stride + 7], 0) << "transparent";
    g_object_unref(read);

    // Without usable pixels the entry names no icon, and the links still register.
    with_icon.icon = {2, std::span<const unsigned char>(pixels).first(3)};
    // Three bytes cannot fill a 2 x 2 icon, which takes 16. Registering again also shows that the
    // earlier Icon line is replaced, not kept.
    ASSERT_TRUE(register_url_schemes(with_icon).ok());
    EXPECT_EQ(read_file(entry()).value().find("Icon="), std::string::npos);
}

TEST_F(RegisterUrlSchemes, StopsAtTheFirstFailure) {
    env_.set("FAKE_XDG_MIME_FAIL", "brevin");
    auto status = register_url_schemes(registration());
    ASSERT_FALSE(status.ok());
    // Joins three layers: the scheme from register_url_schemes, the exit status from run_program,
    // and the fake's own message without its line break.
    EXPECT_EQ(status.error(), "brevin: xdg-mime exited with status 3: cannot set x-scheme-handler/brevin");
    // A single logged call shows that "quorvane" was not tried after "brevin" failed.
    EXPECT_EQ(calls(), "3\ndefault\ncom.quorvane.transcription.desktop\nx-scheme-handler/brevin\n");

    env_.set("FAKE_XDG_MIME_FAIL", "quorvane");
    // The fake appends, so the first run's lines would otherwise remain in the log.
    fs::remove(log());
    status = register_url_schemes(registration());
    ASSERT_FALSE(status.ok());
    // rfind from position 0 is a starts-with test. The prefix shows that "brevin" went through
    // this time and the second scheme failed.
    EXPECT_EQ(status.error().rfind("quorvane: ", 0), 0u) << status.error();
}

// Each case spoils one field and leaves the rest valid, so a refusal can be traced to that field.
TEST_F(RegisterUrlSchemes, RefusesBadInputBeforeWritingAnything) {
    struct Case {
        const char* what;
        UrlSchemeRegistration registration;
    } cases[] = {
        {"control character", {"a.desktop", "Quorvane", "/opt/x\n/quorvane", {"brevin"}}},
        {"relative program", {"a.desktop", "Quorvane", "bin/quorvane", {"brevin"}}},
        {"file name with a slash", {"../a.desktop", "Quorvane", "/opt/quorvane", {"brevin"}}},
        {"file name without the suffix", {"a.txt", "Quorvane", "/opt/quorvane", {"brevin"}}},
        {"scheme with a space", {"a.desktop", "Quorvane", "/opt/quorvane", {"bre vin"}}},
        {"scheme starting with a digit", {"a.desktop", "Quorvane", "/opt/quorvane", {"1brevin"}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(register_url_schemes(c.registration).ok()) << c.what;
        // Holds across the whole loop because the fixture's data folder starts out missing; one
        // case that got as far as creating it would also fail the cases after it.
        EXPECT_FALSE(fs::exists(dir_.path() / "data" / "applications")) << c.what;
        EXPECT_EQ(calls(), "") << c.what;
    }
}

TEST_F(RegisterUrlSchemes, ReportsAMissingXdgMime) {
    // The folder is never created, and replacing PATH outright also hides an xdg-mime installed on
    // the machine.
    env_.set("PATH", (dir_.path() / "empty").string());
    auto status = register_url_schemes(registration());
    ASSERT_FALSE(status.ok());
    // The entry is written by then; the error comes from the first scheme's start, where the
    // lookup on PATH finds no program.
    EXPECT_EQ(status.error(), "brevin: cannot start xdg-mime: No such file or directory");
}

TEST(RegisterUrlSchemesWithXdgUtils, TheSchemeQueryNamesTheEntry) {
    if (!fs::exists("/usr/bin/xdg-mime"))
        GTEST_SKIP() << "xdg-utils is not installed";
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    // xdg-mime keeps default handlers in the user's configuration folder, so this must be
    // redirected to leave the real defaults alone.
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    // With the desktop variables cleared, xdg-mime does not pass the work on to the tools of the
    // desktop the test happens to run under.
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    env.set("DESKTOP_SESSION", std::nullopt);
    env.set("KDE_FULL_SESSION", std::nullopt);
    env.set("GNOME_DESKTOP_SESSION_ID", std::nullopt);
    auto program = dir.path() / "bin" / "quorvane";
    write_executable(program, "#!/bin/sh\n");
    auto status = register_url_schemes(
        {"com.quorvane.transcription.desktop", "Quorvane", program, {"brevin", "quorvane"}});
    ASSERT_TRUE(status.ok()) << status.error();
    for (const char* scheme : {"x-scheme-handler/brevin", "x-scheme-handler/quorvane"}) {
        // The real query reads back what registration stored, so the check does not depend on how
        // xdg-mime lays out its files.
        const char* argv[] = {"xdg-mime", "query", "default", scheme, nullptr};
        gchar* out = nullptr;
        gint wait_status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 &out, nullptr, &wait_status, nullptr));
        EXPECT_EQ(std::string(out ? out : ""), "com.quorvane.transcription.desktop\n") << scheme;
        g_free(out);
    }
}

}  // namespace
}  // namespace qv
