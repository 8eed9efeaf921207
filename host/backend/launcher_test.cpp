/*
 * Checks how the launcher finds programs, Python and FFmpeg and how it builds commands and
 * environments, using small folder trees. In the table tests each case gets its own temp folder,
 * build_layout fills it, a context points into it, and the outcome is compared as text. No
 * back-end program is started, so the files need only exist and have the right execute permission.
 * The loops go on after a failed case, so the case's name is printed with the failure.
 */
#include "host/backend/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/core/log_capture.h"

namespace qv {
namespace {

using namespace testing_support;

// "{t}" in a text stands for the case's temp folder.
std::string expand(std::string text, const fs::path& tmp) {
    // Each round replaces the first "{t}" left, so a PATH text may hold several. The loop relies
    // on the inserted path having no "{t}" of its own, as it would then never end.
    for (size_t at; (at = text.find("{t}")) != std::string::npos;)
        text.replace(at, 3, tmp.string());
    return text;
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> files;  // relative; a leading "x " makes it executable, a trailing "/" a folder
    std::string program;             // relative; empty: unknown
    std::string cwd;                 // relative
    std::string path_env;            // "{t}" is the temp folder; "-" leaves PATH unset
    std::string query;
    std::string root;                // expected find_backend_root, relative
    std::string expect;              // "exe REL", "script PYTHON SCRIPT" or the error text
};

// The "x " mark is cut off before the path is used. It affects files only: "x a/bin/" makes a
// plain folder.
void build_layout(const fs::path& tmp, const std::vector<std::string>& files) {
    for (const auto& entry : files) {
        bool executable = entry.starts_with("x ");
        std::string rel = executable ? entry.substr(2) : entry;
        if (rel.ends_with("/"))
            fs::create_directories(tmp / rel);
        else
            touch(tmp / rel, executable);
    }
}

LauncherContext layout_context(const fs::path& tmp, const LayoutCase& c) {
    LauncherContext ctx = bare_context(tmp / c.program, tmp / c.cwd);
    // An empty text joined to tmp would name the temp folder itself as the program, so an unknown
    // program has to be cleared explicitly.
    if (c.program.empty())
        ctx.program_path.reset();
    fs::create_directories(tmp / c.cwd);
    // The dash is needed because an empty text is a PATH of its own: set, with one empty element.
    if (c.path_env == "-")
        ctx.environment.erase("PATH");
    else
        ctx.environment["PATH"] = expand(c.path_env, tmp);
    return ctx;
}

// Puts success and failure into one text, so a table needs a single column for both. Paths are
// shortened by their text alone, without following links on disk, so the result shows what the
// launcher returned.
std::string describe(const Result<BackendInvocation>& got, const fs::path& tmp) {
    if (!got.ok())
        return got.error();
    auto rel = [&](const fs::path& p) { return p.lexically_relative(tmp).string(); };
    if (const auto* exe = std::get_if<BackendExecutable>(&*got))
        return "exe " + rel(exe->program);
    const auto& script = std::get<BackendScript>(*got);
    return "script " + rel(script.interpreter) + " " + rel(script.script);
}

// The launcher's own text sits in an unnamed namespace and cannot be reached from here, so a new
// wording there must be repeated here.
const char* const python_missing = "Python not found. Install Python or create a venv in the project root.";

TEST(ResolveBackendInvocation, FindsEachLayout) {
    // Some rows hang on one detail. In the row without any interpreter, sys/python3 exists but
    // lacks the "x " mark, so the search passes over it. In the row with "::bin:." the working
    // folder ck/bin does hold an executable python3, which an empty entry or "." would find if it
    // were searched. In the two rows with the program in a/b/c/d/e/f, the fifth folder is a/b,
    // where main.py is found, while a would be the sixth, so the root drops to cwd.
    const LayoutCase cases[] = {
        {"installed: packaged program beside the program file",
         {"x app/quorvane", "x app/resources/brevin/main", "x app/resources/brevin/gpu_detect", "elsewhere/"},
         "app/quorvane", "elsewhere", "/usr/bin", "gpu_detect", "app", "exe app/resources/brevin/gpu_detect"},
        {"development build three levels below the checkout prefers the script",
         {"ck/main.py", "x ck/venv/bin/python", "x ck/resources/brevin/main", "x ck/build/target/debug/quorvane"},
         "ck/build/target/debug/quorvane", "", "/usr/bin", "main", "ck", "script ck/venv/bin/python ck/main.py"},
        {"development runtime spelled in upper case",
         {"Ck/main.py", "x Ck/.venv/bin/python", "x Ck/Target/Debug/quorvane"},
         "Ck/Target/Debug/quorvane", "", "/usr/bin", "main", "Ck", "script Ck/.venv/bin/python Ck/main.py"},
        {"venv wins over .venv",
         {"ck/main.py", "x ck/venv/bin/python", "x ck/.venv/bin/python", "x ck/target/debug/q"},
         "ck/target/debug/q", "", "/usr/bin", "main", "ck", "script ck/venv/bin/python ck/main.py"},
        {"the other virtual environments in their order",
         {"ck/main.py", "x ck/venv-build2/bin/python", "x ck/venv-build/bin/python", "x ck/bin/q"},
         "ck/bin/q", "", "/usr/bin", "main", "ck", "script ck/venv-build/bin/python ck/main.py"},
        {"development runtime without the script falls back to the packaged program",
         {"x ck/resources/brevin/main", "x ck/target/debug/q"},
         "ck/target/debug/q", "", "/usr/bin", "main", "ck", "exe ck/resources/brevin/main"},
        {"installed application prefers the packaged program over a script",
         {"app/main.py", "x app/resources/brevin/main", "x app/q"},
         "app/q", "", "/usr/bin", "main", "app", "exe app/resources/brevin/main"},
        {"script found with the system interpreter from the search path",
         {"ck/main.py", "x ck/bin/q", "x sys/python3"},
         "ck/bin/q", "", "{t}/nothing:{t}/sys", "main", "ck", "script sys/python3 ck/main.py"},
        {"script-only checkout without any interpreter",
         {"ck/main.py", "x ck/bin/q", "sys/python3"},
         "ck/bin/q", "", "{t}/sys", "main", "ck", python_missing},
        {"relative and empty search-path entries are never searched",
         {"ck/main.py", "x ck/bin/q", "x ck/bin/python3"},
         "ck/bin/q", "ck/bin", "::bin:.", "main", "ck", python_missing},
        {"a name with neither program nor script",
         {"x app/resources/brevin/main", "x app/q"},
         "app/q", "", "/usr/bin", "translate", "app",
         "Executable not found: neither translate.exe in resources/brevin nor translate.py in project root"},
        {"root found in the working folder",
         {"x other/deep/q", "ck/main.py", "x sys/python3"},
         "other/deep/q", "ck", "{t}/sys", "main", "ck", "script sys/python3 ck/main.py"},
        {"root found in the working folder's parent",
         {"x other/q", "x ck/resources/brevin/main", "x ck/resources/brevin/gpu_detect", "ck/sub/"},
         "other/q", "ck/sub", "-", "gpu_detect", "ck", "exe ck/resources/brevin/gpu_detect"},
        {"local build folder dist/main",
         {"x app/q", "x app/dist/main/main", "x app/dist/main/model_manager"},
         "app/q", "app", "-", "model_manager", "app", "exe app/dist/main/model_manager"},
        {"five folders are searched above the program",
         {"a/b/main.py", "x a/b/c/d/e/f/q", "x sys/python3", "cwd/"},
         "a/b/c/d/e/f/q", "cwd", "{t}/sys", "main", "a/b", "script sys/python3 a/b/main.py"},
        {"but not a sixth",
         {"a/main.py", "x a/b/c/d/e/f/q", "x sys/python3", "cwd/"},
         "a/b/c/d/e/f/q", "cwd", "{t}/sys", "main", "cwd",
         "Executable not found: neither main.exe in resources/brevin nor main.py in project root"},
        {"unknown program path starts at the working folder",
         {"x app/resources/brevin/main"},
         "", "app", "-", "main", "app", "exe app/resources/brevin/main"},
        {"a name that is not one path component is never looked up",
         {"x app/resources/brevin/main", "x app/q"},
         "app/q", "", "-", "../brevin/main", "app",
         "Executable not found: neither ../brevin/main.exe in resources/brevin nor ../brevin/main.py in project root"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        build_layout(tmp.path, c.files);
        // The rows are const, so the default goes into a copy. Neither "elsewhere" nor its parent
        // holds a mark of a root, so in these rows the root has to come from the climb above the
        // program.
        LayoutCase with_cwd = c;
        if (with_cwd.cwd.empty())
            with_cwd.cwd = "elsewhere";
        auto ctx = layout_context(tmp.path, with_cwd);
        // The root is compared on its own because a wrong one could still give the expected text,
        // as in the rows that expect an error.
        EXPECT_EQ(find_backend_root(ctx).lexically_relative(tmp.path).string(), c.root) << c.name;
        EXPECT_EQ(describe(resolve_backend_invocation(ctx, c.query), tmp.path), c.expect) << c.name;
    }
}

// Only the listed lines must appear; further ones do not fail a row. The rows have no PATH column
// because the one interpreter they expect in the log comes from a virtual environment.
TEST(LauncherDiagnostics, NameWhatWasFoundAndWhere) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string program, cwd, query;
        std::vector<std::string> logged;  // "{t}" is the temp folder
    };
    const Case cases[] = {
        {"packaged program beside the program file",
         {"x app/q", "x app/resources/brevin/main", "x app/resources/brevin/ffmpeg/ffmpeg",
          "x app/resources/brevin/Library/bin/"},
         "app/q", "elsewhere", "main",
         {"info: Found PyInstaller resources at: {t}/app"}},
        {"a script with the checkout's interpreter",
         {"x ck/bin/q", "ck/main.py", "x ck/venv/bin/python"},
         "ck/bin/q", "elsewhere", "main",
         {"info: Found main.py at: {t}/ck", "info: Found venv Python at: {t}/ck/venv/bin/python",
          "info: Falling back to Python script: python={t}/ck/venv/bin/python, script={t}/ck/main.py"}},
        {"the root in the working folder", {"x other/q", "ck/main.py", "x ck/venv/bin/python"}, "other/q", "ck", "main",
         {"info: Found main.py in cwd: {t}/ck"}},
        {"the root in the working folder's parent", {"x other/q", "x ck/resources/brevin/main", "ck/sub/"}, "other/q",
         "ck/sub", "main", {"info: Found PyInstaller resources in parent of cwd: {t}/ck"}},
        {"nothing anywhere", {"x other/q", "cwd/"}, "other/q", "cwd", "main",
         {"warn: Could not find main.py, using cwd: {t}/cwd"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        build_layout(tmp.path, c.files);
        auto ctx = bare_context(tmp.path / c.program, tmp.path / c.cwd);
        // Made before the call and anew for each row, so a line counts only for the row that
        // logged it.
        LogCapture log;
        (void)resolve_backend_invocation(ctx, c.query);
        for (const auto& line : c.logged)
            EXPECT_TRUE(log.has(expand(line, tmp.path))) << c.name << ": " << ::testing::PrintToString(log.lines());
    }

    // The environment has diagnostics of its own. The file x is there to bring Library/bin into
    // being, and main is needed as well, since without it the packaged folder does not count and
    // Library/bin is not looked at.
    TempDir tmp;
    build_layout(tmp.path, {"x app/q", "x app/resources/brevin/main", "x app/resources/brevin/Library/bin/x",
                            "x app/resources/ffmpeg/ffmpeg"});
    auto ctx = bare_context(tmp.path / "app/q", tmp.path);
    LogCapture log;
    ProcessSpec spec;
    configure_backend_env(spec, ctx);
    EXPECT_TRUE(log.has("Using shipped FFmpeg from: " + (tmp.path / "app/resources/ffmpeg").string()));
    EXPECT_TRUE(log.has("Added MKL bin to PATH: " + (tmp.path / "app/resources/brevin/Library/bin").string()));
}

// The first row is a development layout in which resolve_backend_invocation would pick the script;
// here the packaged program must win. No layout holds a Python, so the script row also shows that
// the path is returned without one.
TEST(ResolveBackendExecutable, PackagedAlwaysWinsAndScriptsNeedNoInterpreter) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string program;
        std::string query;
        std::string expect;  // relative path or error text
    };
    const Case cases[] = {
        {"packaged wins even in a development runtime",
         {"ck/yt_dlp.py", "ck/main.py", "x ck/resources/brevin/main", "x ck/resources/brevin/yt_dlp",
          "x ck/target/debug/q"},
         "ck/target/debug/q", "yt_dlp", "ck/resources/brevin/yt_dlp"},
        {"script path when nothing is packaged", {"ck/main.py", "ck/translate.py", "x ck/q"}, "ck/q", "translate",
         "ck/translate.py"},
        {"neither", {"ck/main.py", "x ck/q"}, "ck/q", "dictation",
         "Executable not found: neither dictation.exe in resources/brevin nor dictation.py in project root"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        build_layout(tmp.path, c.files);
        fs::create_directories(tmp.path / "elsewhere");
        auto ctx = bare_context(tmp.path / c.program, tmp.path / "elsewhere");
        auto got = resolve_backend_executable(ctx, c.query);
        EXPECT_EQ(got.ok() ? got->lexically_relative(tmp.path).string() : got.error(), c.expect) << c.name;
    }
}

TEST(InvocationForPath, ScriptsNeedAnInterpreter) {
    TempDir tmp;
    build_layout(tmp.path, {"ck/translate.py", "x ck/q", "x ck/resources/brevin/yt_dlp"});
    // Neither main.py nor a packaged main exists here, so ck becomes the root only as the working
    // folder of last resort. That is why a virtual environment in ck is found below.
    auto ctx = bare_context(tmp.path / "ck/q", tmp.path / "ck");
    EXPECT_EQ(describe(invocation_for_path(ctx, tmp.path / "ck/translate.py"), tmp.path), python_missing);
    // There is still no interpreter at this point, which shows that a path without ".py" needs
    // none.
    EXPECT_EQ(describe(invocation_for_path(ctx, tmp.path / "ck/resources/brevin/yt_dlp"), tmp.path),
              "exe ck/resources/brevin/yt_dlp");
    // The context stays the same, yet the next call must see the new file; a remembered answer
    // would fail here.
    touch(tmp.path / "ck/venv/bin/python", true);
    EXPECT_EQ(describe(invocation_for_path(ctx, tmp.path / "ck/translate.py"), tmp.path),
              "script ck/venv/bin/python ck/translate.py");
}

TEST(BuildBackendCommand, ScriptsRunUnbuffered) {
    auto exe = build_backend_command(BackendExecutable{"/opt/q/resources/brevin/main"});
    EXPECT_EQ(exe.program, "/opt/q/resources/brevin/main");
    EXPECT_TRUE(exe.args.empty());
    auto script = build_backend_command(BackendScript{"/ck/venv/bin/python", "/ck/main.py"});
    EXPECT_EQ(script.program, "/ck/venv/bin/python");
    // The order matters: "-u" after the script would reach the script as an argument and leave
    // Python's output buffered.
    EXPECT_THAT(script.args, ::testing::ElementsAre("-u", "/ck/main.py"));
}

TEST(ConfigureBackendEnv, NamesTheDataFoldersOnTopOfTheHostEnvironment) {
    TempDir tmp;
    build_layout(tmp.path, {"x app/q", "x app/resources/brevin/main"});
    auto ctx = bare_context(tmp.path / "app/q", tmp.path);
    ctx.app_data = tmp.path / "data";
    ctx.environment["KEEP"] = "me";
    ProcessSpec spec;
    configure_backend_env(spec, ctx);
    ASSERT_TRUE(spec.environment);
    auto& env = *spec.environment;
    std::string app = (tmp.path / "data").string();
    // The whole map is compared, so a variable newly set by the launcher fails here until it is
    // listed. HOME and PATH come from bare_context, and FFMPEG_DIR is missing because this layout
    // ships no FFmpeg.
    const std::map<std::string, std::string> expected = {
        {"KMP_DUPLICATE_LIB_OK", "TRUE"},
        {"APP_DATA_DIR", app},
        {"MODELS_DIR", app + "/models"},
        {"MODELS_GGUF_DIR", app + "/models/gguf"},
        {"TRANSCRIPTS_DIR", app + "/transcripts"},
        {"HF_HOME", app + "/cache/hf"},
        {"TORCH_HOME", app + "/cache/torch"},
        {"KEEP", "me"},
        {"HOME", "/home/tester"},
        {"PATH", "/nonexistent/bin"},
    };
    EXPECT_EQ(env, expected);
    EXPECT_FALSE(fs::exists(tmp.path / "data")) << "folders are only named";
}

TEST(ConfigureBackendEnv, DataFoldersAreAbsoluteAndUnicodeOnly) {
    TempDir tmp;
    auto ctx = bare_context(tmp.path / "q", tmp.path);
    // A relative folder is joined to the context's working folder, here tmp, and not to that of
    // the test process.
    ctx.app_data = ".brevin";
    ProcessSpec spec;
    configure_backend_env(spec, ctx);
    EXPECT_EQ((*spec.environment)["APP_DATA_DIR"], (tmp.path / ".brevin").string());

    // The byte 0xff occurs in no valid UTF-8 text. The folders below the data folder contain the
    // bad name too, so MODELS_DIR turns empty along with APP_DATA_DIR.
    ctx.app_data = tmp.path / "bad\xff";
    ProcessSpec bad;
    configure_backend_env(bad, ctx);
    EXPECT_EQ((*bad.environment)["APP_DATA_DIR"], "");
    EXPECT_EQ((*bad.environment)["MODELS_DIR"], "");
}

TEST(ConfigureBackendEnv, PutsShippedFfmpegAndLibraryFolderFirstOnPath) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string path_env;      // "-" unset
        std::string ffmpeg_dir;    // expected FFMPEG_DIR, relative; empty: absent
        std::string expect_path;   // "{t}" temp folder; "-" absent
        std::string program = "app/q";
    };
    // For "/a::/b:" nothing is added, yet PATH is rebuilt because of its empty elements and
    // becomes "/a:/b". An empty PATH is erased when nothing is added, and otherwise replaced by
    // the added folder. In the colon row the program lies in app/resources/a:b; the climb goes on
    // through resources to the root app, while FFmpeg is taken from beside the program. FFMPEG_DIR
    // names that folder, but PATH keeps "/usr/bin", as the colon would split the folder in two.
    const Case cases[] = {
        {"nothing shipped: PATH inherited unchanged", {}, "/usr/bin:/bin", "", "/usr/bin:/bin"},
        {"nothing shipped, PATH unset stays unset", {}, "-", "", "-"},
        {"shipped FFmpeg goes first", {"x app/resources/ffmpeg/ffmpeg"}, "/usr/bin:/bin", "app/resources/ffmpeg",
         "{t}/app/resources/ffmpeg:/usr/bin:/bin"},
        {"FFmpeg then the packaged library folder",
         {"x app/resources/ffmpeg/ffmpeg", "app/resources/brevin/Library/bin/"}, "/usr/bin",
         "app/resources/ffmpeg", "{t}/app/resources/ffmpeg:{t}/app/resources/brevin/Library/bin:/usr/bin"},
        {"only the library folder", {"app/resources/brevin/Library/bin/"}, "/usr/bin", "",
         "{t}/app/resources/brevin/Library/bin:/usr/bin"},
        {"unset PATH gains no empty element", {"x app/ffmpeg/ffmpeg"}, "-", "app/ffmpeg", "{t}/app/ffmpeg"},
        {"empty PATH gains no empty element", {"x app/ffmpeg/ffmpeg"}, "", "app/ffmpeg", "{t}/app/ffmpeg"},
        {"inherited empty elements are dropped", {}, "/a::/b:", "", "/a:/b"},
        {"an empty inherited PATH is not passed on", {}, "", "", "-"},
        {"a folder with a colon is named but stays out of PATH",
         {"x app/resources/a:b/ffmpeg/ffmpeg", "x app/resources/a:b/q"}, "/usr/bin", "app/resources/a:b/ffmpeg",
         "/usr/bin", "app/resources/a:b/q"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // Each row has a packaged main, since configure_backend_env looks for Library/bin only in
        // a packaged folder it has found.
        build_layout(tmp.path, {"x app/q", "x app/resources/brevin/main"});
        build_layout(tmp.path, c.files);
        auto ctx = bare_context(tmp.path / c.program, tmp.path);
        if (c.path_env == "-")
            ctx.environment.erase("PATH");
        else
            ctx.environment["PATH"] = c.path_env;
        ProcessSpec spec;
        configure_backend_env(spec, ctx);
        const auto& env = *spec.environment;
        auto path = env.find("PATH");
        // The dash tells an absent PATH from an empty one, which a child would read as the working
        // folder.
        EXPECT_EQ(path == env.end() ? "-" : path->second, expand(c.expect_path, tmp.path)) << c.name;
        auto ffmpeg = env.find("FFMPEG_DIR");
        EXPECT_EQ(ffmpeg == env.end() ? "" : fs::path(ffmpeg->second).lexically_relative(tmp.path).string(),
                  c.ffmpeg_dir)
            << c.name;
    }
}

TEST(FindFfmpegDir, ShippedThenSearchPathThenInstallFolders) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string path_env;
        std::vector<std::string> install_dirs;  // relative
        std::string expect;                     // relative; empty: none
    };
    // The first three rows keep sys/ffmpeg on the search path to show that a shipped copy wins
    // over it. In the search row sys0/ffmpeg is not executable and is passed over, and sys1 beats
    // sys2 by its place in PATH. In the last row ffprobe alone does not make a folder count.
    const Case cases[] = {
        {"program folder's resources first",
         {"x app/resources/ffmpeg/ffmpeg", "x app/ffmpeg/ffmpeg", "x sys/ffmpeg"}, "{t}/sys", {},
         "app/resources/ffmpeg"},
        {"then the program folder's ffmpeg folder", {"x app/ffmpeg/ffmpeg", "x sys/ffmpeg"}, "{t}/sys", {},
         "app/ffmpeg"},
        {"then the back-end root's", {"x root/resources/brevin/main", "x root/ffmpeg/ffmpeg", "x sys/ffmpeg"},
         "{t}/sys", {}, "root/ffmpeg"},
        {"the search path gives the folder of the first hit",
         {"x sys1/ffmpeg", "x sys2/ffmpeg", "sys0/ffmpeg"}, "{t}/sys0:{t}/sys1:{t}/sys2", {}, "sys1"},
        {"install folders last", {"x opt/ffmpeg"}, "{t}/none", {"nothing", "opt"}, "opt"},
        {"none anywhere", {"x sys/ffprobe"}, "{t}/sys", {"sys"}, ""},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        build_layout(tmp.path, {"x app/q", "cwd/"});
        build_layout(tmp.path, c.files);
        auto ctx = bare_context(tmp.path / "app/q", tmp.path / "cwd");
        // No root lies above the program in any row, so the one with a root folder can reach it
        // only as the working folder.
        if (fs::exists(tmp.path / "root"))
            ctx.working_dir = tmp.path / "root";
        ctx.environment["PATH"] = expand(c.path_env, tmp.path);
        for (const auto& dir : c.install_dirs)
            ctx.ffmpeg_install_dirs.push_back(tmp.path / dir);
        auto got = find_ffmpeg_dir(ctx);
        EXPECT_EQ(got ? got->lexically_relative(tmp.path).string() : "", c.expect) << c.name;
    }
}

TEST(ChildPathArgument, RelativePathsBecomeAbsolute) {
    LauncherContext ctx;
    ctx.working_dir = "/home/u/media";
    // A leading dash is the case that matters: passed on unchanged, the name could be taken for
    // options by the child.
    EXPECT_EQ(child_path_argument(ctx, "-rf.wav"), "/home/u/media/-rf.wav");
    EXPECT_EQ(child_path_argument(ctx, "/abs/a.wav"), "/abs/a.wav");
}

TEST(DescribeCommand, RedactsSecretValues) {
    ProcessSpec spec;
    spec.program = "/b/main";
    // The secret stands between other arguments, so the expected text also shows that the flag
    // itself and what comes before and after stay readable.
    spec.args = {"a.wav", "--hf-token", "hf_secret", "--all-cpu"};
    EXPECT_EQ(describe_command(spec, {"--hf-token"}), "/b/main a.wav --hf-token [redacted] --all-cpu");
}

}  // namespace
}  // namespace qv
