// The host's share of the two subtitle jobs, each against the same work done
// the plainest way:
//   generation: generate_subtitles on a 10-minute video (the real main with a
//     scripted tiny model) against main run alone with the same arguments and
//     environment, its output read from pipes and thrown away;
//   burn-in: export_video_with_subtitles on a 60-second video against FFmpeg
//     run alone with the same filter over the same subtitle script.
// Runs alternate; reports the median wall time and CPU time (this process
// and its children) of each and their ratios (targets: at most 1.01 and
// 1.02). On a busy machine the CPU-time ratio is the steadier figure.
//
// Usage: build/bench/bench_subtitles [runs] [generation|burn-in|both]

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/core/subprocess.h"
#include "host/shell/app_state.h"
#include "host/subtitles/burn_in.h"
#include "host/subtitles/generation.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One side of a comparison: wall time, and the CPU time of this process and
// the children it waited for (steadier than wall time on a busy machine).
struct Side {
    // own: this process alone, the host's share when the host runs.
    std::vector<double> wall, cpu, own;
    bool measure(const std::function<bool()>& run) {
        double self_before = cpu_seconds(RUSAGE_SELF), children_before = cpu_seconds(RUSAGE_CHILDREN);
        auto start = Clock::now();
        bool ok = run();
        wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        double self = cpu_seconds(RUSAGE_SELF) - self_before;
        own.push_back(self);
        cpu.push_back(self + cpu_seconds(RUSAGE_CHILDREN) - children_before);
        return ok;
    }
};

// Alternates the two sides, every other pair starting with the host, so a
// drift of the machine's load falls on both alike; prints the medians.
bool compare(const char* what, const char* floor, int runs, double target, const std::function<bool()>& plain_run,
             const std::function<bool()>& hosted_run) {
    Side plain, hosted;
    for (int i = 0; i < runs; ++i) {
        bool ok = i % 2 == 0 ? plain.measure(plain_run) && hosted.measure(hosted_run)
                             : hosted.measure(hosted_run) && plain.measure(plain_run);
        if (!ok) {
            std::fprintf(stderr, "%s: a run failed\n", what);
            return false;
        }
        std::fprintf(stderr, "  run %d: %s %.3f s (cpu %.3f s), host %.3f s (cpu %.3f s, of it the host's own %.3f s)\n",
                     i + 1, floor, plain.wall.back(), plain.cpu.back(), hosted.wall.back(), hosted.cpu.back(),
                     hosted.own.back());
    }
    std::printf("%s (median of %d)\n", what, runs);
    std::printf("  %-18s wall %8.3f s   cpu %8.3f s\n", floor, median(plain.wall), median(plain.cpu));
    std::printf("  %-18s wall %8.3f s   cpu %8.3f s\n", "through the host", median(hosted.wall), median(hosted.cpu));
    std::printf("  ratio              wall %8.4f     cpu %8.4f   (target <= %.2f)\n",
                median(hosted.wall) / median(plain.wall), median(hosted.cpu) / median(plain.cpu), target);
    std::printf("  the host's own CPU time: %.3f s (median), %.4f of the plain run's\n", median(hosted.own),
                median(hosted.own) / median(plain.cpu));
    return true;
}

bool run_quiet(qv::ProcessSpec spec) {
    spec.stdin_mode = qv::Stdio::Null;
    spec.stdout_mode = qv::Stdio::Null;
    spec.stderr_mode = qv::Stdio::Null;
    auto child = qv::Child::spawn(spec);
    if (!child.ok())
        return false;
    auto status = child->wait();
    return status.ok() && status->success();
}

// The same with both output streams on pipes that are read to their end, as
// anything that follows a program's progress reads them: a program writing
// to a pipe instead of /dev/null runs measurably slower by itself.
bool run_piped(qv::ProcessSpec spec) {
    spec.stdin_mode = qv::Stdio::Null;
    auto run = qv::run_captured(std::move(spec), 64 * 1024);
    return run.ok() && run->status.success();
}

bool ffmpeg(const std::vector<std::string>& args) {
    qv::ProcessSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.args = {"-nostdin", "-v", "error", "-y"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return run_quiet(spec);
}

int bench_generation(const fs::path& tmp, qv::AppState& state, int runs) {
    fs::path app = tmp / "app";
    fs::path main_program = app / "resources" / "brevin" / "main";
    fs::create_directories(main_program.parent_path());
    fs::copy_file(QV_MAIN_PROGRAM, main_program);
    fs::permissions(main_program, fs::perms::owner_all);

    // Ten 3 s lines fill each 30 s window of the engine.
    {
        std::ofstream script(tmp / "script.json");
        script << R"({"language":"en","segments":[)";
        for (int i = 0; i < 10; ++i)
            script << (i ? "," : "") << R"({"start":)" << 3 * i << R"(,"end":)" << 3 * i + 3
                   << R"(,"words":[[" word",)" << 3 * i << R"(],[" word.",)" << 3 * i + 1.5 << "]]}";
        script << "]}";
    }
    fs::path model = tmp / "appdata" / "models" / "base" / "ggml-base.bin";
    fs::create_directories(model.parent_path());
    qv::ProcessSpec gen;
    gen.program = QV_TINY_MODEL_GEN;
    gen.args = {model.string(), (tmp / "script.json").string()};
    fs::path video = tmp / "media" / "lecture.mp4";
    fs::create_directories(video.parent_path());
    if (!run_quiet(gen) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=600", "-f", "lavfi", "-i",
                 "sine=frequency=220:duration=600", "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                 "aac", video.string()})) {
        std::fprintf(stderr, "could not make the model or the video\n");
        return 1;
    }

    qv::LauncherContext ctx = qv::LauncherContext::current();
    ctx.program_path = app / "qv";
    ctx.app_data = tmp / "appdata";
    ctx.environment = qv::current_environment();
    ctx.environment["APP_DATA_DIR"] = ctx.app_data.string();
    qv::SubtitleGenerationServices services{ctx, state.transcription, state.user,
                                            [](std::string_view, const qv::Json& payload) { (void)payload.dump(); }};
    qv::SubtitleGenerationOptions options;
    options.video_path = video.string();
    options.model = "base";

    // The same command the host builds, pointed at a throwaway output.
    auto invocation = qv::resolve_backend_invocation(ctx, "main");
    if (!invocation.ok()) {
        std::fprintf(stderr, "%s\n", invocation.error().c_str());
        return 1;
    }
    qv::ProcessSpec alone = qv::build_backend_command(*invocation);
    for (auto& arg : qv::subtitle_main_arguments(options, video.string(), (tmp / "alone.json").string()))
        alone.args.push_back(std::move(arg));
    alone.working_dir = qv::find_backend_root(ctx);
    qv::configure_backend_env(alone, ctx);

    auto hosted = [&] {
        auto result = qv::generate_subtitles(services, options);
        if (result.ok() && result->success && result->segments && !result->segments->empty())
            return true;
        std::fprintf(stderr, "generation failed: %s\n",
                     result.ok() ? result->error.value_or("no segments").c_str() : result.error().c_str());
        return false;
    };
    return compare("subtitle generation, 10-minute video", "main alone", runs, 1.01, [&] { return run_piped(alone); },
                   hosted)
               ? 0
               : 1;
}

int bench_burn_in(const fs::path& tmp, qv::AppState& state, int runs) {
    fs::path project = tmp / "appdata" / "transcripts" / "offline-user" / "personal" / "Subtitles" / "1";
    fs::create_directories(project);
    fs::path video = project / "talk.mp4";
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=60", "-f", "lavfi", "-i",
                 "sine=frequency=220:duration=60", "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                 video.string()})) {
        std::fprintf(stderr, "could not make the video\n");
        return 1;
    }
    std::vector<qv::SubtitleSegmentData> segments;
    for (int i = 0; i < 30; ++i)
        segments.push_back({std::to_string(i), 2.0 * i, 2.0 * i + 1.8, "Line number " + std::to_string(i)});
    fs::path segment_file = project / "subtitles.json";
    std::ofstream(segment_file) << *qv::segments_file_text(segments);
    std::string style =
        "FontName=Arial,Fontsize=24,PrimaryColour=&H00FFFFFF,BackColour=&H40000000,BorderStyle=4,Outline=0,Shadow=0,"
        "Alignment=2,MarginV=30";
    fs::path script = tmp / "plain.ass";
    std::ofstream(script) << *qv::build_subtitle_script(segments, style, qv::match_subtitle_font);

    qv::LauncherContext ctx = qv::LauncherContext::current();
    qv::BurnInRequest request{video.string(), segment_file.string(), (project / "burned.mp4").string(), style};
    auto plain = [&] {
        return ffmpeg({"-hide_banner", "-i", video.string(), "-vf",
                       "subtitles='" + qv::subtitle_filter_path(script.string()) + "'", "-c:a", "copy",
                       (project / "plain.mp4").string()});
    };
    auto hosted = [&] {
        auto result = qv::export_video_with_subtitles(ctx, state.user, state.grants, request);
        if (result.ok() && result->success)
            return true;
        std::fprintf(stderr, "export failed: %s\n", result.ok() ? result->error.value_or("").c_str() : result.error().c_str());
        return false;
    };
    return compare("burn-in, 60-second 640x360 video", "FFmpeg alone", runs, 1.02, plain, hosted) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string which = argc > 2 ? argv[2] : "both";

    std::string templ = (fs::temp_directory_path() / "qv-bench-subtitles-XXXXXX").string();
    fs::path tmp = mkdtemp(templ.data());
    setenv("APP_DATA_DIR", (tmp / "appdata").c_str(), 1);
    // The tiny model needs no more; spinning threads only add noise.
    setenv("QV_ENGINE_THREADS", "1", 1);
    setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    qv::AppState state;
    (void)state.user.active_user_id.with([](auto& id) { id = "offline-user"; });

    int status = 0;
    if (which == "both" || which == "generation")
        status |= bench_generation(tmp, state, runs);
    if (which == "both" || which == "burn-in")
        status |= bench_burn_in(tmp, state, runs);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return status;
}
