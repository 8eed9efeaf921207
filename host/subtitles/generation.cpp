/*
 * Generates subtitles for a video by running the backend's "main" as a child process. The command
 * reads its options and checks the video path; generate_subtitles then claims the transcription
 * slot, creates a project folder, copies the video into it, writes the metadata, runs the child
 * and reads the segments it wrote. Meanwhile the child's output lines are logged and its markers
 * become events. Folders in use are kept in a set behind one mutex, which other code can lock to
 * ask whether a project is still running.
 */
#include "host/subtitles/generation.h"

#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "host/backend/job_runner.h"
#include "host/backend/output_markers.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/media_source.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "SubtitleGenerationOptions";
// These defaults go only into the metadata. When a limit is not given, the command line carries no
// flag for it and the child applies its own default.
constexpr uint32_t default_max_words = 12;
constexpr double default_max_duration = 3.5;

// Guards running_projects, whose entries are always in the form project_key returns.
std::mutex running_projects_mutex;
std::set<fs::path> running_projects;

// Resolves links and dots so that two spellings of one folder compare equal. If the filesystem
// cannot be asked, the path is only tidied as text.
fs::path project_key(const fs::path& folder) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : canonical;
}

// Marks a project folder as in use for as long as its generation runs.
class RunningProject {
public:
    // Does not lock: the caller must already hold lock_running_projects(), so that creating and
    // marking the folder are one step. The destructor does lock, so the object must not be
    // destroyed while the same thread holds that lock.
    explicit RunningProject(fs::path folder) : key_(project_key(folder)) { running_projects.insert(key_); }
    ~RunningProject() {
        std::lock_guard lock(running_projects_mutex);
        running_projects.erase(key_);
    }
    // A copy would remove the key when it is destroyed and so unmark a folder that is still in
    // use.
    RunningProject(const RunningProject&) = delete;
    RunningProject& operator=(const RunningProject&) = delete;

private:
    // Kept from construction, so the same entry is erased even if the folder has been deleted and
    // would now resolve differently.
    fs::path key_;
};

// Cuts at the last dot: "talk.final.mp4" becomes "talk.final". A name without a dot stays whole.
std::string display_name(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

nlohmann::json project_metadata(const std::string& id, const SubtitleGenerationOptions& options,
                                const std::string& video_used, const std::string& name, const std::string& workspace) {
    nlohmann::json metadata = nlohmann::json::object();
    metadata["subtitle_id"] = id;
    // The file the child really reads: the project's copy, or the source itself if copying failed.
    metadata["video_path"] = video_used;
    metadata["original_video_path"] = options.video_path;
    metadata["video_filename"] = name;
    metadata["language"] = options.language ? nlohmann::json(*options.language) : nlohmann::json(nullptr);
    metadata["model"] = options.model ? nlohmann::json(*options.model) : nlohmann::json(nullptr);
    metadata["max_words_per_segment"] = options.max_words_per_segment.value_or(default_max_words);
    double duration =
        options.max_segment_duration ? static_cast<double>(*options.max_segment_duration) : default_max_duration;
    // JSON has no infinity or NaN, so such a limit is recorded as null.
    metadata["max_segment_duration"] = std::isfinite(duration) ? nlohmann::json(duration) : nlohmann::json(nullptr);
    metadata["created_at"] = rfc3339_utc_now();
    metadata["workspace_id"] = workspace;
    return metadata;
}

// Standard output and standard error of main: logged, markers relayed as
// events, and duration lines also kept in the project's metadata.
std::function<void(std::string_view)> relay_lines(OutputStream stream, const SubtitleGenerationServices& services,
                                                  const fs::path& project) {
    // emit is held by reference, so the services must outlive the returned callback; the project
    // path is copied.
    return [stream, &emit = services.emit, project](std::string_view line) {
        if (stream == OutputStream::Stdout)
            log::info("Subtitle gen: {}", line);
        else
            log::warn("Subtitle stderr: {}", line);
        auto marker = read_output_marker(line, stream);
        if (!marker)
            return;
        if (const auto* progress = std::get_if<ProgressMarker>(&*marker)) {
            if (emit)
                emit("subtitle-generation-progress", progress_payload(*progress));
            return;
        }
        // Progress has already returned, so a duration is what remains; std::get would throw on
        // another kind. Missing seconds are formatted as NaN.
        const auto& duration = std::get<DurationMarker>(*marker);
        std::string formatted = display_duration(duration.seconds.value_or(NAN));
        if (emit) {
            Json payload = duration_payload(duration);
            payload["durationFormatted"] = formatted;
            emit("subtitle-generation-duration", payload);
        }
        // A failure only loses the duration in the list.
        (void)update_metadata(project, [&](nlohmann::json& metadata) -> Status {
            // Setting a key on a JSON array or string would throw, so other shapes are refused
            // before the write.
            if (!metadata.is_object())
                return Error{"not an object"};
            metadata["duration"] = formatted;
            return {};
        });
    };
}

SubtitleGenerationResult failure(std::string error) {
    SubtitleGenerationResult result;
    result.error = std::move(error);
    return result;
}

// Runs the child to its end and turns each way it can finish into a result. A child that was never
// started counts as cancelled. Once it has run and been waited for, even a failure carries the
// project id, with the child's standard error as its message.
SubtitleGenerationResult run_child(const SubtitleGenerationServices& services, SlotClaim& job, ProcessSpec spec,
                                   const std::string& id, const fs::path& project, const fs::path& output,
                                   const std::string& video_used) {
    JobOptions run_options{&job, relay_lines(OutputStream::Stdout, services, project),
                           relay_lines(OutputStream::Stderr, services, project), services.output_cap,
                           services.reader_grace, services.before_spawn};
    auto run = run_backend_job(std::move(spec), run_options);
    if (!run.ok()) {
        log::error("Failed to spawn Python process: {}", run.error());
        return failure("Failed to start Python: " + run.error());
    }
    if (!run->started)
        return failure("Subtitle generation cancelled");
    if (run->wait_error)
        return failure("Process wait failed: " + *run->wait_error);

    std::error_code ec;
    // A clean exit is not enough: the subtitle file must exist too.
    if (!run->status.success() || !fs::is_regular_file(output, ec)) {
        SubtitleGenerationResult result = failure(run->err);
        result.subtitle_id = id;
        return result;
    }
    SubtitleGenerationResult result;
    result.success = true;
    result.subtitle_id = id;
    result.subtitle_path = path_text(output);
    result.video_path = video_used;
    // A file that cannot be read, is not UTF-8 or does not parse leaves the run a success with its
    // path set, and segments is then null in the answer.
    if (auto bytes = read_file(output); bytes.ok() && is_valid_utf8(*bytes))
        if (auto segments = parse_segments_text(*bytes); segments.ok())
            result.segments = std::move(segments).value();
    return result;
}

}  // namespace

// Fields are read in turn and the first bad one ends the reading, so the order decides which error
// the caller sees.
Result<SubtitleGenerationOptions> read_subtitle_generation_options(const Json& value, const JsonDocument* doc) {
    auto reader = TRY(JsonRecordReader::open(value, record_name, doc));
    SubtitleGenerationOptions options;
    options.video_path = TRY(reader.required<std::string>("video_path"));
    options.language = TRY(reader.nullable<std::string>("language"));
    options.model = TRY(reader.nullable<std::string>("model"));
    options.max_words_per_segment = TRY(reader.nullable<uint32_t>("max_words_per_segment"));
    // Beyond the 32-bit range the value becomes infinite; the metadata then
    // records null.
    if (auto duration = TRY(reader.nullable<double>("max_segment_duration")))
        options.max_segment_duration = static_cast<float>(*duration);
    options.force_cpu = TRY(reader.defaulted<bool>("force_cpu", false));
    return options;
}

Json to_json(const SubtitleGenerationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["subtitle_id"] = text_or_null(result.subtitle_id);
    out["subtitle_path"] = text_or_null(result.subtitle_path);
    out["video_path"] = text_or_null(result.video_path);
    // The duration is not part of the result; it reaches the page through the
    // subtitle-generation-duration event.
    out["duration"] = nullptr;
    // Absent segments become null, while a file with no segments becomes an empty list.
    if (result.segments) {
        Json list = Json::array();
        for (const auto& segment : *result.segments)
            list.push_back(segment_json(segment));
        out["segments"] = std::move(list);
    } else {
        out["segments"] = nullptr;
    }
    out["error"] = text_or_null(result.error);
    return out;
}

// Writes the shortest decimal that reads back as the same float, without an exponent: 0.1f gives
// "0.1" and not the longer digits it would show as a double. to_chars adds no terminating zero, so
// the string is built from the range.
std::string float_argument(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return fmt::format("{}", value);
    return std::string(buffer, end);
}

// The video and the output are positional and come first. An option that is not set adds no flag,
// and the language "auto" counts as not set. With only the language "de", the list is video,
// output, --subtitle-mode, --no-diarization, --language, de.
std::vector<std::string> subtitle_main_arguments(const SubtitleGenerationOptions& options, const std::string& video,
                                                 const std::string& output) {
    std::vector<std::string> args = {video, output, "--subtitle-mode", "--no-diarization"};
    if (options.model) {
        args.push_back("--model");
        args.push_back(*options.model);
    }
    if (options.language && *options.language != "auto") {
        args.push_back("--language");
        args.push_back(*options.language);
    }
    if (options.max_words_per_segment) {
        args.push_back("--max-words");
        args.push_back(std::to_string(*options.max_words_per_segment));
    }
    if (options.max_segment_duration) {
        args.push_back("--max-duration");
        args.push_back(float_argument(*options.max_segment_duration));
    }
    if (options.force_cpu)
        args.push_back("--force-cpu");
    return args;
}

std::string video_copy_name(std::string_view video_path) {
    // Translations are written beside it as subtitles_<code>.json.
    return item_copy_name(video_path, "video", [](std::string_view name) {
        // These names belong to the project's own files: a video copied in as subtitles.json would
        // be overwritten by the child's output.
        return name == subtitles_file || (name.starts_with("subtitles_") && name.ends_with(".json"));
    });
}

std::unique_lock<std::mutex> lock_running_projects() { return std::unique_lock(running_projects_mutex); }

// Takes no lock itself; the caller holds lock_running_projects() for the check and for whatever it
// does with the answer. Locking here as well would deadlock such a caller.
bool is_running_project(const fs::path& folder) { return running_projects.count(project_key(folder)) > 0; }

Result<SubtitleGenerationResult> generate_subtitles(const SubtitleGenerationServices& services,
                                                    const SubtitleGenerationOptions& options) {
    // An empty claim means that another job holds the slot, which is a failed result and not an
    // error.
    auto claimed = TRY(SlotClaim::claim(services.transcription));
    if (!claimed)
        return failure("Another process is already running");
    SlotClaim job = std::move(*claimed);

    // Early exits after the claim go through here so the slot is released first. If the release
    // fails, its error replaces the outcome.
    auto answer = [&](Result<SubtitleGenerationResult> outcome) -> Result<SubtitleGenerationResult> {
        TRY(job.release());
        return outcome;
    };

    // Whatever kept the user from being read, the answer is the same.
    auto user = require_active_user(services.user);
    if (!user.ok())
        return answer(Error{"No active user. Please log in first."});

    const LauncherContext& ctx = services.launcher;
    fs::path root = find_backend_root(ctx);
    auto invocation = resolve_backend_invocation(ctx, "main");
    if (!invocation.ok())
        return answer(failure(invocation.error()));

    std::string workspace = active_workspace_or_personal(*user);
    // Filled under the lock below and destroyed on return, so the folder stays marked while the
    // child runs and while a failed project is being discarded.
    std::optional<RunningProject> running;
    Result<ItemFolder> item = Error{""};
    {
        // Created and marked in one step, so a cleanup never sees it unmarked.
        auto lock = lock_running_projects();
        item = create_item_folder(*user, workspace, ItemKind::SubtitleProject);
        if (item.ok())
            running.emplace(item->path);
    }
    if (!item.ok())
        return answer(failure("Failed to create subtitles directory: " + item.error()));

    fs::path source = child_path_argument(ctx, options.video_path);
    std::string video_filename = video_copy_name(options.video_path);
    fs::path copy = item->path / video_filename;
    std::string video_used = path_text(copy);
    fs::path video_arg = copy;
    // A failed copy does not stop the generation: the child then reads the source in place, and
    // the metadata names that path.
    if (auto copied = copy_regular_file_atomic(source, copy); !copied.ok()) {
        log::warn("Failed to copy video file to subtitle directory: {}. Using original path.", copied.error());
        video_used = path_text(source);
        video_arg = source;
    }
    auto metadata = project_metadata(item->id, options, video_used, display_name(video_filename), workspace);
    if (auto written = write_metadata(item->path, metadata); !written.ok())
        log::warn("{}", written.error());

    fs::path output = child_path_argument(ctx, (item->path / subtitles_file).string());
    ProcessSpec spec = build_backend_command(*invocation);
    for (auto& arg : subtitle_main_arguments(options, child_path_argument(ctx, video_arg.string()), output.string()))
        spec.args.push_back(std::move(arg));
    spec.working_dir = root;
    configure_backend_env(spec, ctx);
    // The child finds its input at the end at once instead of waiting on the host's.
    spec.stdin_mode = Stdio::Null;
    if (options.force_cpu)
        log::info("Force CPU mode enabled for subtitle generation");
    log::info("Running subtitle generation: {}", describe_command(spec));

    auto result = run_child(services, job, std::move(spec), item->id, item->path, output, video_used);
    // A failed or stopped generation never shows up as a project.
    if (!result.success)
        discard_item_folder(*item);
    // Released only after a failed folder is gone. A release that fails turns even a finished
    // generation into an error.
    TRY(job.release());
    return result;
}

Result<Json> generate_subtitles_command(CommandCall& call) {
    auto options = TRY(call.args.required_with<SubtitleGenerationOptions>("options", read_subtitle_generation_options));
    // The path returned by the check replaces the requested one, so this must come before the
    // options are handed on.
    options.video_path = TRY(checked_media_source(call.state.grants, call.state.user, options.video_path));
    SubtitleGenerationServices services{LauncherContext::current(), call.state.transcription, call.state.user, {},
                                        Child::default_grace, OutputTail::default_max_bytes, {}};
    // Holds the host by reference, which is enough because generate_subtitles returns only after
    // the child's run is over.
    services.emit = [&host = call.host](std::string_view event, const Json& payload) { host.emit(event, payload); };
    return to_json(TRY(generate_subtitles(services, options)));
}

}  // namespace qv
