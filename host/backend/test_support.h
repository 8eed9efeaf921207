#pragma once
// Fixtures for the back-end tests: private temp folders, files of a layout,
// and the fake back-end program installed under any name.

#include <clocale>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtk/gtk.h>

#include "host/backend/launcher.h"
#include "host/core/subprocess.h"

namespace qv::testing_support {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "qv-backend-XXXXXX").string();
        path = fs::canonical(mkdtemp(templ.data()));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file of a layout; executable when asked.
inline void touch(const fs::path& path, bool executable = false) {
    write_text(path, "");
    if (executable)
        chmod(path.c_str(), 0755);
}

// The fake back-end program at path, following scenario (its steps, one a
// line) from the file beside it.
inline void install_fake(const fs::path& path, const std::string& scenario) {
    fs::create_directories(path.parent_path());
    fs::copy_file(QV_FAKE_BACKEND, path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    write_text(path.string() + ".scenario", scenario);
}

#ifdef QV_INVOKE
// qv-invoke copied into a packaged layout under tmp (app/qv-invoke; the
// back-end programs go to app/resources/brevin), to run in tmp with its
// data and state folders there too.
inline ProcessSpec packaged_invoke(const TempDir& tmp) {
    fs::path tool = tmp.path / "app" / "qv-invoke";
    fs::create_directories(tool.parent_path());
    fs::copy_file(QV_INVOKE, tool, fs::copy_options::overwrite_existing);
    ProcessSpec spec;
    spec.program = tool;
    spec.working_dir = tmp.path;
    auto env = current_environment();
    env.erase("QV_FAKE_SCENARIO");
    env["APP_DATA_DIR"] = (tmp.path / "appdata").string();
    env["XDG_STATE_HOME"] = (tmp.path / "state").string();
    spec.environment = env;
    return spec;
}
#endif

// A context with nothing of the real machine in it.
inline LauncherContext bare_context(const fs::path& program, const fs::path& cwd) {
    LauncherContext ctx;
    ctx.program_path = program;
    ctx.working_dir = cwd;
    ctx.app_data = cwd / "appdata";
    ctx.environment = {{"HOME", "/home/tester"}, {"PATH", "/nonexistent/bin"}};
    return ctx;
}

// A packaged layout in a private folder: the host at <tmp>/app/qv, its
// programs in <tmp>/app/resources/brevin (recognised by the main program
// there), the library in <tmp>/appdata, named by APP_DATA_DIR until the
// test unsets it.
inline LauncherContext packaged_layout(const fs::path& tmp) {
    ::setenv("APP_DATA_DIR", (tmp / "appdata").c_str(), 1);
    fs::create_directories(tmp / "cwd");
    LauncherContext ctx = bare_context(tmp / "app" / "qv", tmp / "cwd");
    ctx.app_data = tmp / "appdata";
    touch(tmp / "app" / "resources" / "brevin" / "main", true);
    return ctx;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for a file the fake program writes; no timing is asserted.
inline bool appears(const fs::path& path) {
    for (int i = 0; i < 2000; ++i) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The pid names no live process any more (an unreaped zombie counts as
// gone: it runs nothing and holds no pipe).
inline bool ended(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The process under a locale with a decimal comma, set the way the app gets
// it: LANG names the locale and GTK's start-up applies it. The system's
// de_DE.UTF-8 when setup generated it, else one built here with localedef.
// active() is false when neither works. Leaves the C locale and the old
// environment behind.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"LANG", "LC_ALL", "LC_NUMERIC", "LOCPATH"})
            saved_[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_NUMERIC");
        ::setenv("LANG", locale_name, 1);
        if (locale_t system = ::newlocale(LC_ALL_MASK, locale_name, static_cast<locale_t>(0)))
            ::freelocale(system);
        else if (!build_locale())
            return;
        gtk_init_check(nullptr, nullptr);
        // GTK applies the locale only when it first starts in the process.
        if (!is_comma())
            std::setlocale(LC_ALL, "");
        active_ = is_comma();
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    static constexpr const char* locale_name = "de_DE.UTF-8";

    static bool is_comma() {
        const struct lconv* conv = std::localeconv();
        return conv && std::string(conv->decimal_point) == ",";
    }

    bool build_locale() {
        built_ = std::make_unique<TempDir>();
        auto made = run_captured(ProcessSpec{"/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8",
                                                                    (built_->path / locale_name).string()}});
        if (!made.ok() || !fs::exists(built_->path / locale_name / "LC_NUMERIC"))
            return false;
        ::setenv("LOCPATH", built_->path.c_str(), 1);
        return true;
    }

    std::map<std::string, std::optional<std::string>> saved_;
    std::unique_ptr<TempDir> built_;
    bool active_ = false;
};

}  // namespace qv::testing_support
