#pragma once
// Where the back-end programs and FFmpeg are, how each program is started
// and with which environment. Everything is worked out anew on every call
// from a LauncherContext, so a change on disk takes effect at once and tests
// can describe any layout without moving binaries.
//
// Layouts: packaged, each program an executable <root>/resources/brevin/<name>
// (the build tree is one) or <root>/dist/main/<name>; development checkout,
// each program a script <root>/<name>.py run by a Python interpreter.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/core/result.h"
#include "host/core/subprocess.h"

namespace qv {

// What the launcher looks at besides the file system.
struct LauncherContext {
    std::optional<std::filesystem::path> program_path;  // the running program file
    std::optional<std::filesystem::path> working_dir;   // the host's working folder
    std::filesystem::path app_data;                     // the application data folder
    // The host's environment, inherited by children; its PATH is the search path.
    std::map<std::string, std::string> environment;
    // Install folders tried for FFmpeg after the search path.
    std::vector<std::filesystem::path> ffmpeg_install_dirs;

    // The running process: /proc/self/exe, the current folder, the real
    // environment, app_data_dir() and the usual install folders.
    static LauncherContext current();

    std::optional<std::string> path_variable() const;
};

struct BackendExecutable {
    std::filesystem::path program;
};
struct BackendScript {
    std::filesystem::path interpreter;
    std::filesystem::path script;
};
using BackendInvocation = std::variant<BackendExecutable, BackendScript>;

std::filesystem::path find_backend_root(const LauncherContext& ctx);
std::optional<std::filesystem::path> find_pyinstaller_dir(const LauncherContext& ctx);
std::optional<std::filesystem::path> find_python(const LauncherContext& ctx);

// main, gpu_detect, model_manager, summarize: a development runtime prefers
// the script, otherwise the packaged program wins; either falls back to the
// other.
Result<BackendInvocation> resolve_backend_invocation(const LauncherContext& ctx, std::string_view name);
// dictation, translate, yt_dlp: the packaged program, else the script's path.
Result<std::filesystem::path> resolve_backend_executable(const LauncherContext& ctx, std::string_view name);
// How to start what resolve_backend_executable found: a ".py" path runs
// through find_python ("Python not found. ..." when there is none).
Result<BackendInvocation> invocation_for_path(const LauncherContext& ctx, const std::filesystem::path& path);

// The program and leading arguments ("-u" and the script for a script).
ProcessSpec build_backend_command(const BackendInvocation& invocation);
// Adds the back-end variables on top of the host's environment.
void configure_backend_env(ProcessSpec& spec, const LauncherContext& ctx);

std::optional<std::filesystem::path> find_shipped_ffmpeg_dir(const LauncherContext& ctx);
// A folder holding ffmpeg: shipped, else from the search path, else an
// install folder. Callers join "ffmpeg" or "ffprobe" to it.
std::optional<std::filesystem::path> find_ffmpeg_dir(const LauncherContext& ctx);

// An executable file named name in a folder of the search path. Empty and
// relative entries are skipped: they would name the working folder.
std::optional<std::filesystem::path> find_on_search_path(const LauncherContext& ctx, std::string_view name);

// A path argument for a child that can never be read as an option: relative
// paths are made absolute against the host's working folder.
std::string child_path_argument(const LauncherContext& ctx, std::string_view path);

// The command line for diagnostics, the value after each secret flag shown
// as "[redacted]".
std::string describe_command(const ProcessSpec& spec, const std::vector<std::string_view>& secret_flags = {});

}  // namespace qv
