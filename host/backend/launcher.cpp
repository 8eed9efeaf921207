/*
 * Works out where the back-end programs, a Python interpreter and FFmpeg lie, and prepares a
 * child's command and environment. find_backend_root is the base for the rest: packaged folder,
 * virtual environments, scripts and one pair of FFmpeg folders are looked for below the root it
 * picks. A name is resolved to a packaged program or a script, build_backend_command makes a
 * ProcessSpec of it, and configure_backend_env adds variables and rebuilds PATH. The context is
 * only read, and no result is kept between calls.
 */
#include "host/backend/launcher.h"

#include <unistd.h>

#include <system_error>

#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/app_paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

const char* python_missing = "Python not found. Install Python or create a venv in the project root.";

// Present when its metadata can be read; a dangling link or any error is absent.
bool present(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// A folder passes access with X_OK when it can be searched, so the regular-file test must stand
// beside it.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec && access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> parent_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    // The root folder is its own parent and a bare name such as "q" has an empty one. Both give
    // nothing, which ends an upward climb.
    if (parent.empty() || parent == path)
        return std::nullopt;
    return parent;
}

// Which of the two marks of a back-end root the folder holds, if any; where
// names the place in the diagnostic ("at", "in cwd", "in parent of cwd").
bool holds_backend(const fs::path& folder, std::string_view where) {
    if (present(folder / "main.py")) {
        log::info("Found main.py {}: {}", where, folder.string());
        return true;
    }
    if (present(folder / "resources" / "brevin" / "main")) {
        log::info("Found PyInstaller resources {}: {}", where, folder.string());
        return true;
    }
    return false;
}

std::string not_found_text(std::string_view name) {
    std::string n(name);
    return "Executable not found: neither " + n + ".exe in resources/brevin nor " + n + ".py in project root";
}

// A development build runs from a target/debug folder, whatever the case or
// separator the path is spelled with.
bool is_dev_runtime(const fs::path& program) {
    std::string text = ascii_lower(program.string());
    for (auto& c : text)
        if (c == '\\')
            c = '/';
    // The slashes on both sides make whole folder names match: /ck/target/debug/q counts,
    // /ck/mytarget/debug/q does not.
    return text.find("/target/debug/") != std::string::npos;
}

fs::path absolute_in(const LauncherContext& ctx, const fs::path& path) {
    if (path.is_absolute())
        return path;
    if (ctx.working_dir)
        return *ctx.working_dir / path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

// Environment values are text; a path that is not valid UTF-8 gives "".
std::string env_path_text(const LauncherContext& ctx, const fs::path& path) {
    std::string text = absolute_in(ctx, path).string();
    return is_valid_utf8(text) ? text : std::string();
}

std::vector<std::string> split_search_path(std::string_view value) {
    std::vector<std::string> out;
    size_t start = 0;
    // With <= a value ending in ":" gets one more round, which adds nothing: "/a::/b:" gives /a
    // and /b.
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > start)
            out.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An empty string counts too, being one empty element. Splitting drops such elements, so this test
// needs the raw value.
bool has_empty_element(std::string_view value) {
    return value.empty() || value.front() == ':' || value.back() == ':' ||
           value.find("::") != std::string_view::npos;
}

}  // namespace

LauncherContext LauncherContext::current() {
    LauncherContext ctx;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty())
        ctx.program_path = exe;
    fs::path cwd = fs::current_path(ec);
    if (!ec)
        ctx.working_dir = cwd;
    ctx.app_data = app_data_dir();
    ctx.environment = current_environment();
    ctx.ffmpeg_install_dirs = {"/usr/local/bin", "/usr/bin", "/opt/ffmpeg/bin"};
    return ctx;
}

std::optional<std::string> LauncherContext::path_variable() const {
    auto it = environment.find("PATH");
    if (it == environment.end())
        return std::nullopt;
    return it->second;
}

// The result is a folder even when no root is found, so callers must still test for what they want
// in it. The climb starts beside the program file, or at the working folder if the program is
// unknown; the working folder and its parent come after it.
fs::path find_backend_root(const LauncherContext& ctx) {
    // "." is the working folder, which the context may name.
    fs::path folder = ctx.working_dir.value_or(".");
    if (ctx.program_path)
        if (auto parent = parent_of(*ctx.program_path))
            folder = *parent;
    // The starting folder is the first of the five: for /a/b/c/d/e/f/q the climb looks in f, e, d,
    // c and b, but not in a.
    for (int i = 0; i < 5; ++i) {
        if (holds_backend(folder, "at"))
            return folder;
        auto parent = parent_of(folder);
        if (!parent)
            break;
        folder = *parent;
    }
    fs::path cwd = ctx.working_dir.value_or(".");
    if (holds_backend(cwd, "in cwd"))
        return cwd;
    if (auto parent = parent_of(cwd); parent && holds_backend(*parent, "in parent of cwd"))
        return *parent;
    log::warn("Could not find main.py, using cwd: {}", cwd.string());
    return cwd;
}

std::optional<fs::path> find_pyinstaller_dir(const LauncherContext& ctx) {
    fs::path root = find_backend_root(ctx);
    // A folder counts only if it holds main, whichever program is wanted later.
    for (fs::path candidate : {root / "resources" / "brevin", root / "dist" / "main"})
        if (present(candidate / "main"))
            return candidate;
    return std::nullopt;
}

// The first hit in PATH order wins, and a file without execute permission is passed over. A name
// with a slash is refused, as it could lead out of the folder being searched.
std::optional<fs::path> find_on_search_path(const LauncherContext& ctx, std::string_view name) {
    auto value = ctx.path_variable();
    if (!value || name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& entry : split_search_path(*value)) {
        fs::path folder(entry);
        if (!folder.is_absolute())
            continue;
        fs::path candidate = folder / name;
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_python(const LauncherContext& ctx) {
    fs::path root = find_backend_root(ctx);
    // The order decides when several exist, and each of them beats the search path. Presence is
    // enough here; the execute permission is not tested.
    for (const char* venv : {"venv", "venv-build", "venv-build2", ".venv"}) {
        fs::path candidate = root / venv / "bin" / "python";
        if (present(candidate)) {
            log::info("Found venv Python at: {}", candidate.string());
            return candidate;
        }
    }
    for (const char* name : {"python3", "python"})
        if (auto found = find_on_search_path(ctx, name)) {
            log::info("Found system Python at: {}", found->string());
            return found;
        }
    return std::nullopt;
}

Result<BackendInvocation> resolve_backend_invocation(const LauncherContext& ctx, std::string_view name) {
    // Checked before the name is joined to a folder, so "../brevin/main" ends here with the same
    // text as a name that is not found.
    if (!is_safe_component(name))
        return Error{not_found_text(name)};
    fs::path root = find_backend_root(ctx);
    fs::path script = root / (std::string(name) + ".py");
    bool have_script = present(script);
    // Python is looked up only once a script has been chosen, so a packaged program can be
    // resolved on a machine without it.
    auto script_invocation = [&](std::string_view why) -> Result<BackendInvocation> {
        auto python = find_python(ctx);
        if (!python)
            return Error{python_missing};
        log::info("{}: python={}, script={}", why, python->string(), script.string());
        return BackendInvocation(BackendScript{*python, script});
    };
    // This return is final: without an interpreter the result is the Python error, and the
    // packaged program is not tried.
    if (ctx.program_path && is_dev_runtime(*ctx.program_path) && have_script)
        return script_invocation("Using Python script in dev runtime");
    if (auto packaged = find_pyinstaller_dir(ctx)) {
        fs::path program = *packaged / std::string(name);
        if (present(program))
            return BackendInvocation(BackendExecutable{program});
    }
    if (have_script)
        return script_invocation("Falling back to Python script");
    return Error{not_found_text(name)};
}

// Returns a bare path and asks for no interpreter, so a ".py" result has to go through
// invocation_for_path before it can be started.
Result<fs::path> resolve_backend_executable(const LauncherContext& ctx, std::string_view name) {
    if (!is_safe_component(name))
        return Error{not_found_text(name)};
    if (auto packaged = find_pyinstaller_dir(ctx)) {
        fs::path program = *packaged / std::string(name);
        if (present(program))
            return program;
    }
    fs::path script = find_backend_root(ctx) / (std::string(name) + ".py");
    if (present(script)) {
        log::info("Using Python script in dev mode: {}", script.string());
        return script;
    }
    return Error{not_found_text(name)};
}

Result<BackendInvocation> invocation_for_path(const LauncherContext& ctx, const fs::path& path) {
    if (path.extension() != ".py")
        return BackendInvocation(BackendExecutable{path});
    auto python = find_python(ctx);
    if (!python)
        return Error{python_missing};
    return BackendInvocation(BackendScript{*python, path});
}

ProcessSpec build_backend_command(const BackendInvocation& invocation) {
    ProcessSpec spec;
    if (const auto* exe = std::get_if<BackendExecutable>(&invocation)) {
        spec.program = exe->program;
    } else {
        // Further arguments belong after these two: Python hands what follows the script to the
        // script and does not read it itself.
        const auto& script = std::get<BackendScript>(invocation);
        spec.program = script.interpreter;
        // Unbuffered, so marker lines arrive as they are printed.
        spec.args = {"-u", script.script.string()};
    }
    return spec;
}

// An environment already in spec is kept as the base instead of the host's. The variables set
// below replace entries of the same name, and the folders they name are not created.
void configure_backend_env(ProcessSpec& spec, const LauncherContext& ctx) {
    if (!spec.environment)
        spec.environment = ctx.environment;
    auto& env = *spec.environment;
    const fs::path& app = ctx.app_data;
    env["KMP_DUPLICATE_LIB_OK"] = "TRUE";
    env["APP_DATA_DIR"] = env_path_text(ctx, app);
    env["MODELS_DIR"] = env_path_text(ctx, app / "models");
    env["MODELS_GGUF_DIR"] = env_path_text(ctx, app / "models" / "gguf");
    env["TRANSCRIPTS_DIR"] = env_path_text(ctx, app / "transcripts");
    env["HF_HOME"] = env_path_text(ctx, app / "cache" / "hf");
    env["TORCH_HOME"] = env_path_text(ctx, app / "cache" / "torch");

    std::vector<std::string> added;
    auto add_folder = [&](const fs::path& folder) {
        std::string text = env_path_text(ctx, folder);
        // A folder with ":" in its name cannot be one PATH element.
        if (!text.empty() && text.find(':') == std::string::npos)
            added.push_back(text);
    };
    if (auto ffmpeg = find_shipped_ffmpeg_dir(ctx)) {
        env["FFMPEG_DIR"] = env_path_text(ctx, *ffmpeg);
        log::info("Using shipped FFmpeg from: {}", ffmpeg->string());
        add_folder(*ffmpeg);
    }
    if (auto packaged = find_pyinstaller_dir(ctx)) {
        fs::path lib_bin = *packaged / "Library" / "bin";
        if (present(lib_bin)) {
            log::info("Added MKL bin to PATH: {}", lib_bin.string());
            add_folder(lib_bin);
        }
    }

    // An empty PATH element means the working folder; none is ever passed on.
    std::optional<std::string> inherited;
    // Read from env, not from ctx, as spec may have brought its own PATH.
    if (auto it = env.find("PATH"); it != env.end())
        inherited = it->second;
    bool had_empty = inherited && has_empty_element(*inherited);
    std::vector<std::string> kept = split_search_path(inherited.value_or(""));
    // With nothing to add and nothing to drop, PATH stays as it was, and an unset one stays unset.
    if (added.empty() && !had_empty)
        return;
    std::string value;
    // With /x/ffmpeg added and "/a::/b:" inherited, the value becomes "/x/ffmpeg:/a:/b". The added
    // folders come first, so their files are found before the system's.
    for (const auto& part : added)
        value += (value.empty() ? "" : ":") + part;
    for (const auto& part : kept)
        value += (value.empty() ? "" : ":") + part;
    // No part is left when nothing was added and the inherited PATH was "" or ":". Setting it to
    // "" would pass on an empty element.
    if (value.empty())
        env.erase("PATH");
    else
        env["PATH"] = value;
}

std::optional<fs::path> find_shipped_ffmpeg_dir(const LauncherContext& ctx) {
    std::vector<fs::path> candidates;
    // The program's own folder comes before the root, so FFmpeg beside the program wins over one
    // higher up.
    if (ctx.program_path)
        if (auto folder = parent_of(*ctx.program_path)) {
            candidates.push_back(*folder / "resources" / "ffmpeg");
            candidates.push_back(*folder / "ffmpeg");
        }
    fs::path root = find_backend_root(ctx);
    candidates.push_back(root / "resources" / "ffmpeg");
    candidates.push_back(root / "ffmpeg");
    for (const auto& candidate : candidates)
        if (present(candidate / "ffmpeg"))
            return candidate;
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg_dir(const LauncherContext& ctx) {
    if (auto shipped = find_shipped_ffmpeg_dir(ctx))
        return shipped;
    // Only this step asks for execute permission; the shipped and install folders need just an
    // entry named ffmpeg.
    if (auto found = find_on_search_path(ctx, "ffmpeg"))
        if (auto parent = parent_of(*found))
            return parent;
    for (const auto& folder : ctx.ffmpeg_install_dirs)
        if (present(folder / "ffmpeg"))
            return folder;
    return std::nullopt;
}

std::string child_path_argument(const LauncherContext& ctx, std::string_view path) {
    // An empty text stays empty; joined, it would name the working folder.
    if (path.empty())
        return std::string();
    return absolute_in(ctx, fs::path(path)).string();
}

std::string describe_command(const ProcessSpec& spec, const std::vector<std::string_view>& secret_flags) {
    std::string out = spec.program.string();
    bool hide_next = false;
    for (const auto& arg : spec.args) {
        out += ' ';
        out += hide_next ? std::string("[redacted]") : arg;
        // Cleared before the flags are compared, so one flag hides one argument: "--t x y" with
        // "--t" secret is shown as "--t [redacted] y".
        hide_next = false;
        for (auto flag : secret_flags)
            if (arg == flag)
                hide_next = true;
    }
    return out;
}

}  // namespace qv
