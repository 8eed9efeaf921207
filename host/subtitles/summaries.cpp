/*
 * Runs the summarize program on a library transcript and decides from the file it leaves, not from
 * its exit status alone, whether there is a new summary. A run first settles user, transcript
 * path, program and model, then notes the identity of any earlier summary, starts the job and
 * compares identities afterwards. Lines of the program's error output are turned into progress
 * events while it runs. Success is recorded in the transcription's metadata only after the text
 * has been read back. Reading an existing summary shares the path check and the text reader but
 * starts no program.
 */
#include "host/subtitles/summaries.h"

#include <sys/stat.h>

#include "host/backend/job_runner.h"
#include "host/backend/launcher.h"
#include "host/core/data_file.h"
#include "host/core/log.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/library.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view summary_file = "summary.txt";
constexpr std::string_view progress_event = "summary-progress";
constexpr std::string_view read_failed = "Failed to read summary: ";

// Tells a summary the run wrote from the one that was there before: the
// program replaces the file through a rename, so a new one never shares the
// old one's inode and change time.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    // All five fields must match. Times are compared to the nanosecond, since two runs can fall
    // within one second.
    bool operator==(const FileIdentity& other) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
    // lstat describes a link itself, not its target. Any failure, a missing file included, counts
    // as no identity.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The summary as UTF-8 text, from a regular file that is no link (a link
// could lead out of the library).
Result<std::string> read_summary_text(const fs::path& path) {
    auto text = TRY_PREFIX(read_failed, read_data_file(path, document_file_limit));
    if (!is_valid_utf8(text))
        return Error{std::string(read_failed) + "stream did not contain valid UTF-8"};
    return text;
}

// Called on the job's reader thread as well as the caller's, so the emit function must cope with
// both.
void send(const SummaryServices& services, int progress, std::string_view message) {
    if (!services.emit)
        return;
    Json payload = Json::object();
    payload["message"] = message;
    payload["progress"] = progress;
    // A failed send only loses that event.
    try {
        services.emit(progress_event, payload);
    } catch (...) {
    }
}

// The run took place but gave no new summary: an answer with success false, unlike the Error
// returned when a run cannot be started or waited for.
SummaryResult failed_run() {
    SummaryResult result;
    result.error = "Summary generation failed";
    return result;
}

// The transcription's language when its metadata names one.
std::optional<std::string> transcription_language(const std::optional<fs::path>& folder) {
    if (!folder)
        return std::nullopt;
    // Metadata that cannot be read or holds no text under this key gives no language, and the
    // summary goes ahead without one.
    auto language = metadata_text(read_metadata(*folder), "language");
    if (!language || language->empty() || *language == "auto")
        return std::nullopt;
    return language;
}

void record_summary(const std::optional<fs::path>& folder, const fs::path& summary) {
    if (!folder)
        return;
    // The summary stands whether or not the metadata takes it.
    (void)update_metadata(*folder, [&](nlohmann::json& metadata) -> Status {
        // A list or a plain string is refused before anything is set, which leaves the metadata
        // file as it was; a bare null is accepted and becomes an object.
        TRY(require_metadata_object(metadata));
        metadata["hasSummary"] = true;
        metadata["summaryPath"] = path_text(summary);
        return {};
    });
}

}  // namespace

Json to_json(const SummaryResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["summary_path"] = text_or_null(result.summary_path);
    out["summary_content"] = text_or_null(result.summary_content);
    out["error"] = text_or_null(result.error);
    return out;
}

std::vector<std::string> summarize_arguments(const std::string& transcript, const std::string& summary,
                                             const std::optional<std::string>& language, bool force_cpu) {
    // The program takes the transcript by position, so it stays first. With language "de" and
    // force_cpu the tail is --language de --cpu; with "auto" it is --cpu alone.
    std::vector<std::string> args = {transcript, "--output", summary, "--qwen-small", "--detailed"};
    if (language && !language->empty() && *language != "auto") {
        args.push_back("--language");
        args.push_back(*language);
    }
    if (force_cpu)
        args.push_back("--cpu");
    return args;
}

// The first match wins, so the order of the tests matters: "Loading model again, chunk 3" gives
// 10, not 60. The search is case-sensitive and looks anywhere in the line, and progress may go
// back when an earlier step's text returns.
std::optional<SummaryStep> summary_step_for(std::string_view line) {
    if (line.find("Loading model") != std::string_view::npos)
        return SummaryStep{10, "Loading AI model..."};
    if (line.find("Summarizing:") != std::string_view::npos)
        return SummaryStep{30, "Analyzing transcript..."};
    if (line.find("Processing") != std::string_view::npos || line.find("chunk") != std::string_view::npos)
        return SummaryStep{60, "Generating summary..."};
    return std::nullopt;
}

Result<SummaryResult> generate_summary(const SummaryServices& services, std::string_view transcript_path,
                                       std::string_view transcription_id, bool force_cpu) {
    // Everything that can refuse the request comes before the first event and the start of the
    // program, so a refused request shows no progress.
    auto user = TRY(require_active_user(services.user));
    // The path handed on is the one checked: the real file inside the library.
    auto transcript = TRY(user_file_path(user, transcript_path, "Failed to read transcript file: "));
    const LauncherContext& ctx = services.backend.launcher;
    auto invocation = TRY(resolve_backend_invocation(ctx, "summarize"));

    // Only a model file the model manager vouches for is handed on.
    auto model = TRY(check_model_status(services.backend, summary_model_id));
    if (!model.downloaded || !model.model_path)
        return Error{"The summary model is not downloaded. Download it before generating a summary."};

    // The summary goes beside the transcript that was checked, whatever folder the id leads to;
    // get_summary looks in the same place.
    fs::path summary = transcript.parent_path() / summary_file;
    std::optional<fs::path> folder;
    // An id that leads to no folder is no error: the run then has no language and nothing is
    // recorded.
    if (auto found = find_transcription_dir(user, transcription_id); found.ok())
        folder = *found;
    auto language = transcription_language(folder);
    // Must be taken before the program starts; taken later it could describe the new file, and a
    // good run would look like one that wrote nothing.
    auto before = identity_of(summary);

    send(services, 0, "Starting AI summarization...");
    ProcessSpec spec = build_backend_command(invocation);
    for (auto& arg : summarize_arguments(transcript.string(), summary.string(), language, force_cpu))
        spec.args.push_back(std::move(arg));
    // Has to come before the next line, which dereferences spec.environment.
    configure_backend_env(spec, ctx);
    (*spec.environment)["QUORVANE_SUMMARY_MODEL"] = *model.model_path;
    spec.stdin_mode = Stdio::Null;
    if (force_cpu)
        log::info("Force CPU mode enabled for summarization");
    log::info("Running summarize: {}", describe_command(spec));

    JobOptions options;
    // Holds services by reference, which is sound because the job has ended before this function
    // returns.
    options.on_stderr = [&services](std::string_view line) {
        log::info("Summarize stderr: {}", line);
        if (auto step = summary_step_for(line))
            send(services, step->progress, step->message);
    };
    options.on_stdout = [](std::string_view line) { log::info("Summarize stdout: {}", line); };
    options.reader_grace = services.reader_grace;
    auto run = run_backend_job(std::move(spec), options);
    if (!run.ok())
        return Error{"Failed to spawn summarize: " + run.error()};
    if (run->wait_error)
        return Error{"Failed to wait for summarize.py: " + *run->wait_error};

    // A run that left the earlier summary in place produced none.
    auto after = identity_of(summary);
    if (!run->status.success() || !after || (before && *before == *after))
        return failed_run();
    // An unreadable or non-UTF-8 summary returns an error here, before the metadata is touched or
    // the step of 100 is sent.
    auto content = TRY(read_summary_text(summary));

    record_summary(folder, summary);
    send(services, 100, "Summary complete!");
    SummaryResult result;
    result.success = true;
    result.summary_path = path_text(summary);
    result.summary_content = std::move(content);
    return result;
}

Result<SummaryResult> get_summary(UserContext& user_context, std::string_view transcript_path) {
    auto user = TRY(require_active_user(user_context));
    auto transcript = TRY(user_file_path(user, transcript_path, read_failed));
    fs::path summary = transcript.parent_path() / summary_file;
    log::info("Looking for summary at: {}", path_text(summary));
    // No file is an ordinary answer with success false and no error text. A link does have an
    // identity, so it goes on to the reader and is refused there with an error.
    if (!identity_of(summary))
        return SummaryResult{};
    SummaryResult result;
    // Read before success is set, so a failed read returns an error and never a half-filled
    // result.
    result.summary_content = TRY(read_summary_text(summary));
    result.success = true;
    result.summary_path = path_text(summary);
    return result;
}

void register_summary_commands(CommandTable& table) {
    table.add("generate_summary", [](CommandCall& call) -> Result<Json> {
        auto transcript = TRY(call.args.required<std::string>("transcriptPath"));
        auto id = TRY(call.args.required<std::string>("transcriptionId"));
        auto force_cpu = TRY(call.args.required<bool>("forceCpu"));
        SummaryServices services{model_command_env(call), call.state.user, {}, Child::default_grace};
        // Borrows the host from the call; services lives inside this handler, so the reference
        // does not outlast it.
        services.emit = [&host = call.host](std::string_view event, const Json& payload) { host.emit(event, payload); };
        return to_json(TRY(generate_summary(services, transcript, id, force_cpu)));
    });
    table.add("get_summary", [](CommandCall& call) -> Result<Json> {
        auto transcript = TRY(call.args.required<std::string>("transcriptPath"));
        return to_json(TRY(get_summary(call.state.user, transcript)));
    });
}

}  // namespace qv
