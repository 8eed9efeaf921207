/*
 * Runs one audio transcription in a child process and files the result as an item in the user's
 * library. The request is read from JSON in one of two forms and its media path is checked; then
 * the job claims the slot, finds or makes an item folder, writes the metadata and starts the back
 * end. While the child runs, its lines are logged and its markers become events. Success needs
 * both a clean exit and a transcript file on disk. The slot must be released before the caller
 * gets its answer, which is why every return after the claim goes through one lambda.
 */
#include "host/backend/transcription_runner.h"

#include <system_error>

#include <fmt/format.h>

#include "host/backend/job_runner.h"
#include "host/backend/output_markers.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/shell/support_log.h"
#include "host/storage/item_store.h"
#include "host/storage/media_source.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Part of the error texts the caller sees, such as "TranscriptionOptions: duplicate key
// `audio_path`", which a test compares word for word.
constexpr std::string_view record_name = "TranscriptionOptions";
constexpr std::string_view transcript_file = "transcript.txt";
// Ties the length check of the array form to the name table; a new option has to change both, and
// the indexes in read_options_array too.
constexpr size_t option_count = 8;

// The array form's order.
constexpr const char* option_names[option_count] = {
    "audio_path", "language", "model", "num_speakers", "enable_diarization", "diarization_mode", "force_cpu", "hf_token"};

// Element `index` of the array form; null gives none where allowed.
template <class T>
Result<std::optional<T>> array_value(const Json& array, size_t index, bool nullable) {
    // The index is not checked here: read_options_array has already made sure that the array holds
    // eight values.
    const Json& element = array[index];
    if (nullable && element.is_null())
        return std::optional<T>();
    // A null where nullable is false also comes here and is left to the conversion. An error is
    // prefixed with the place and name, for example "value 3 (`num_speakers`)".
    auto converted = json_value_as<T>(element);
    if (!converted.ok())
        return Error{fmt::format("{}: value {} (`{}`): {}", record_name, index, option_names[index],
                                 converted.error())};
    return std::optional<T>(std::move(converted).value());
}

// The array form: exactly the eight values, in field order.
Result<TranscriptionOptions> read_options_array(const Json& value) {
    // Nothing may be left out of this form, so seven values are refused just like nine; an unset
    // option has to be sent as null.
    if (value.size() != option_count)
        return Error{fmt::format("{}: expected an array of {} values, found {}", record_name, option_count,
                                 value.size())};
    TranscriptionOptions options;
    // The star is valid because array_value, called with nullable false, returns either an error,
    // which TRY passes on, or a filled optional.
    options.audio_path = *TRY(array_value<std::string>(value, 0, false));
    options.language = TRY(array_value<std::string>(value, 1, true));
    options.model = TRY(array_value<std::string>(value, 2, true));
    options.num_speakers = TRY(array_value<int32_t>(value, 3, true));
    options.enable_diarization = *TRY(array_value<bool>(value, 4, false));
    options.diarization_mode = TRY(array_value<std::string>(value, 5, true));
    // Must be a real value here, while the object form takes a missing force_cpu as false.
    options.force_cpu = *TRY(array_value<bool>(value, 6, false));
    options.hf_token = TRY(array_value<std::string>(value, 7, true));
    return options;
}

// The token is deliberately absent from these keys: the metadata is stored in the item folder, and
// a test searches that tree for it.
nlohmann::json item_metadata(const std::string& id, const TranscriptionOptions& options,
                             const std::string& audio_filename) {
    nlohmann::json metadata = nlohmann::json::object();
    metadata["transcription_id"] = id;
    metadata["original_audio_path"] = options.audio_path;
    metadata["audio_filename"] = audio_filename;
    // An unset option is stored as null rather than left out. When this object is merged over a
    // download's metadata, the null therefore replaces an older value.
    metadata["language"] = options.language ? nlohmann::json(*options.language) : nlohmann::json(nullptr);
    metadata["model"] = options.model ? nlohmann::json(*options.model) : nlohmann::json(nullptr);
    metadata["num_speakers"] = options.num_speakers ? nlohmann::json(*options.num_speakers) : nlohmann::json(nullptr);
    metadata["enable_diarization"] = options.enable_diarization;
    metadata["created_at"] = rfc3339_utc_now();
    return metadata;
}

// Standard output and standard error of main: logged, markers relayed as
// events, and the duration also kept in the item's metadata so the library
// can show it.
std::function<void(std::string_view)> relay_lines(OutputStream stream, const TranscriptionServices& services,
                                                  const fs::path& item) {
    // The item path is copied, but emit is held by reference, so the services object must outlive
    // the returned function.
    return [stream, &emit = services.emit, item](std::string_view line) {
        if (stream == OutputStream::Stdout)
            log::info("Python: {}", line);
        else
            log::warn("Python stderr: {}", line);
        // A line without a marker has been logged by now and needs nothing more.
        auto marker = read_output_marker(line, stream);
        if (!marker)
            return;
        if (const auto* progress = std::get_if<ProgressMarker>(&*marker)) {
            if (emit)
                emit("transcription-progress", progress_payload(*progress));
            return;
        }
        // std::get throws on any other alternative, so a new kind of marker needs its own branch
        // above this line.
        const auto& duration = std::get<DurationMarker>(*marker);
        if (emit)
            emit("transcription-duration", duration_payload(duration));
        // The event goes out even when the length is missing or negative; such a value is just
        // kept out of the metadata. "DURATION:2.5" stores 2.5.
        if (!duration.seconds || *duration.seconds < 0)
            return;
        // A failure only loses the duration in the list.
        (void)update_metadata(item, [&](nlohmann::json& metadata) -> Status {
            // With nlohmann::json a text key on an array or number throws, and on null it quietly
            // creates an object, so anything but an object is turned down first.
            if (!metadata.is_object())
                return Error{"not an object"};
            metadata["duration"] = *duration.seconds;
            return {};
        });
    };
}

// For jobs that end without a run to report. The id stays unset, so log_outcome records
// transcription_id_present as false.
TranscriptionResult failure(std::string error) {
    TranscriptionResult result;
    result.error = std::move(error);
    return result;
}

// Records settings only, leaving out the audio path and the token. An unset language is logged as
// "auto" and an unset model as "default".
void log_started(SupportLoggerState& support, const TranscriptionOptions& options) {
    nlohmann::json context = nlohmann::json::object();
    context["diarization_enabled"] = options.enable_diarization;
    context["force_cpu"] = options.force_cpu;
    context["language"] = options.language.value_or("auto");
    context["model"] = options.model.value_or("default");
    write_support_log(support, SupportLogLevel::Info, "transcription.started", "Started transcription request.",
                      std::nullopt, context);
}

void log_outcome(SupportLoggerState& support, const TranscriptionResult& result) {
    nlohmann::json context = nlohmann::json::object();
    context["transcription_id_present"] = result.transcription_id.has_value();
    if (result.success) {
        write_support_log(support, SupportLogLevel::Info, "transcription.completed",
                          "Audio file processed successfully.", std::nullopt, context);
        return;
    }
    // After a failed exit this is the child's captured stderr text, so whatever the back end
    // prints there reaches the support log.
    context["error"] = result.error.value_or("Unknown transcription failure");
    write_support_log(support, SupportLogLevel::Error, "transcription.failed", "Failed to process audio file.",
                      std::string("TRX_002"), context);
}

// Runs the child and builds the result of a job whose item folder exists.
TranscriptionResult run_child(const TranscriptionServices& services, SlotClaim& job, ProcessSpec spec,
                              const ItemFolder& item, const fs::path& transcript) {
    // Each stream gets its own relay, because the log level and the reading of markers depend on
    // the stream.
    JobOptions run_options{&job, relay_lines(OutputStream::Stdout, services, item.path),
                           relay_lines(OutputStream::Stderr, services, item.path), services.output_cap,
                           services.reader_grace, services.before_spawn};
    auto run = run_backend_job(std::move(spec), run_options);
    if (!run.ok()) {
        log::error("Failed to spawn Python process: {}", run.error());
        return failure(
            fmt::format("Failed to start Python: {}. Make sure Python is installed and in your PATH.", run.error()));
    }
    // No error and no start means that the job was stopped before its child existed, so there is
    // no output or exit status to look at.
    if (!run->started)
        return failure("Transcription cancelled");

    TranscriptionResult result;
    // Set before the outcome is known, so a failed run also returns its output and item id.
    result.output = run->out;
    result.transcription_id = item.id;
    // Tested before the status, which says nothing reliable when the wait itself failed.
    if (run->wait_error) {
        result.error = "Process wait failed: " + *run->wait_error;
    } else if (!run->status.success()) {
        result.error = run->err;
    } else {
        // With the error_code overload a file system error counts as a missing transcript instead
        // of throwing past the release of the slot.
        std::error_code ec;
        if (fs::is_regular_file(transcript, ec)) {
            result.success = true;
            result.output_file = path_text(transcript);
        } else {
            // Success without a transcript would show a finished job that
            // the library never lists.
            result.error = "The back end ended without writing the transcript";
        }
    }
    return result;
}

}  // namespace

// The document is passed on for the object form alone, where a key can be given twice; an array
// has no keys to repeat.
Result<TranscriptionOptions> read_transcription_options(const Json& value, const JsonDocument* doc) {
    if (value.is_array())
        return read_options_array(value);
    auto reader = TRY(JsonRecordReader::open(value, record_name, doc));
    TranscriptionOptions options;
    options.audio_path = TRY(reader.required<std::string>("audio_path"));
    options.language = TRY(reader.nullable<std::string>("language"));
    options.model = TRY(reader.nullable<std::string>("model"));
    options.num_speakers = TRY(reader.nullable<int32_t>("num_speakers"));
    options.enable_diarization = TRY(reader.required<bool>("enable_diarization"));
    options.diarization_mode = TRY(reader.nullable<std::string>("diarization_mode"));
    options.force_cpu = TRY(reader.defaulted<bool>("force_cpu", false));
    options.hf_token = TRY(reader.nullable<std::string>("hf_token"));
    return options;
}

// The same five keys are set whether the job succeeded or failed, so a reader can rely on them
// being there.
Json to_json(const TranscriptionResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["output"] = text_or_null(result.output);
    out["error"] = text_or_null(result.error);
    out["output_file"] = text_or_null(result.output_file);
    out["transcription_id"] = text_or_null(result.transcription_id);
    return out;
}

// The two paths come first and in this order, since they are told apart by position. With model
// "base" and diarization off, the list is the audio path, the transcript path, "--model", "base",
// "--no-diarization". The token is not added here; transcribe_audio puts it in the environment.
std::vector<std::string> main_arguments(const LauncherContext& ctx, const TranscriptionOptions& options,
                                        const fs::path& transcript) {
    // Paths go as bytes: argv carries any, so even a transcript path that is
    // not valid UTF-8 still points into the item folder.
    std::vector<std::string> args = {child_path_argument(ctx, options.audio_path),
                                     child_path_argument(ctx, transcript.string())};
    if (options.model) {
        args.push_back("--model");
        args.push_back(*options.model);
    }
    // "auto" is treated like no language at all: the flag is left out.
    if (options.language && *options.language != "auto") {
        args.push_back("--language");
        args.push_back(*options.language);
    }
    if (options.enable_diarization) {
        // Zero or a negative count adds no flag, while 3 adds "--speakers" and "3". With
        // diarization off, both the count and the mode are ignored.
        if (options.num_speakers && *options.num_speakers > 0) {
            args.push_back("--speakers");
            args.push_back(std::to_string(*options.num_speakers));
        }
        if (options.diarization_mode) {
            args.push_back("--diarization-mode");
            args.push_back(*options.diarization_mode);
        }
    } else {
        args.push_back("--no-diarization");
    }
    if (options.force_cpu)
        args.push_back("--all-cpu");
    return args;
}

std::string audio_copy_name(std::string_view audio_path) {
    // The transcript, its translations (transcript_<code>.txt) and the
    // summary are written beside the copy.
    return item_copy_name(audio_path, "audio", [](std::string_view name) {
        // Marks the names the copy must not take. "transcript_fr.txt" matches and
        // "transcript_fr.wav" does not; without this, a later text file could overwrite the audio
        // copy.
        return name == transcript_file || name == "summary.txt" ||
               (name.starts_with("transcript_") && name.ends_with(".txt"));
    });
}

// Blocks until the child has ended. It does not check whether the user may use the path;
// transcribe_audio_command does that first. Most failures come back as a result with success
// false, while a lock failure or a missing user is an Error.
Result<TranscriptionResult> transcribe_audio(const TranscriptionServices& services,
                                             const TranscriptionOptions& options) {
    // Only looked up here and judged after the claim, so a busy slot is reported ahead of a
    // missing user.
    auto user = require_active_user(services.user);

    auto claimed = TRY(SlotClaim::claim(services.transcription));
    // Returns directly, without the lambda below: the slot belongs to another job and must not be
    // released from here.
    if (!claimed)
        return failure("Transcription already in progress");
    SlotClaim job = std::move(*claimed);
    log_started(services.support, options);

    // Every answer from here on takes the running flag down first, and
    // every result closes the started entry of the support log.
    auto answer = [&](Result<TranscriptionResult> outcome) -> Result<TranscriptionResult> {
        // If the release fails, its error replaces the outcome and nothing is logged for it.
        TRY(job.release());
        if (outcome.ok())
            log_outcome(services.support, *outcome);
        return outcome;
    };

    if (!user.ok())
        return answer(std::move(user).take_error());

    const LauncherContext& ctx = services.launcher;
    fs::path root = find_backend_root(ctx);
    log::info("Project directory: {}", root.string());
    // Resolved before any folder is made, so a missing back end leaves no empty item behind.
    auto invocation = resolve_backend_invocation(ctx, "main");
    if (!invocation.ok())
        return answer(failure(invocation.error()));

    // A link import's download becomes the item itself: one folder, one copy
    // of the audio, and the remote title as the item's name.
    auto adopted = downloaded_media_item(*user, options.audio_path);
    auto item = adopted ? Result<ItemFolder>(*adopted)
                        : create_item_folder(*user, active_workspace_or_personal(*user), ItemKind::Transcription);
    if (!item.ok())
        return answer(failure("Failed to create transcripts directory: " + item.error()));

    nlohmann::json metadata;
    if (adopted) {
        // Starts from what the download stored. The request's keys replace those of the same name
        // and the others stay, which is how video_title is still there to be read below.
        metadata = read_metadata(item->path);
        auto request = item_metadata(item->id, options, last_path_component(options.audio_path));
        metadata.update(request);
        // Shown as text only; the file keeps the name the download gave it.
        if (auto title = metadata_text(metadata, "video_title"); title && !title->empty())
            metadata["name"] = *title;
    } else {
        std::string audio_filename = audio_copy_name(options.audio_path);
        fs::path source = child_path_argument(ctx, options.audio_path);
        // A failed copy does not stop the job, because the back end is given the requested path
        // and not the copy.
        if (auto copied = copy_regular_file_atomic(source, item->path / audio_filename); !copied.ok())
            log::warn("Failed to copy audio file: {}", copied.error());
        metadata = item_metadata(item->id, options, audio_filename);
    }
    // Has to happen before the child starts: relay_lines adds the duration to this same metadata
    // during the run, and a later write would drop it.
    if (auto written = write_metadata(item->path, metadata); !written.ok())
        log::warn("{}", written.error());

    // This one value is both passed to the child and tested for afterwards, so the two cannot
    // drift apart.
    fs::path transcript = child_path_argument(ctx, (item->path / transcript_file).string());
    ProcessSpec spec = build_backend_command(*invocation);
    for (auto& arg : main_arguments(ctx, options, transcript))
        spec.args.push_back(std::move(arg));
    spec.working_dir = root;
    // Must come before the token is added, since that step dereferences spec.environment.
    configure_backend_env(spec, ctx);
    // The token travels in the environment: a command line is readable by
    // every local user.
    if (options.hf_token)
        (*spec.environment)["HF_TOKEN"] = *options.hf_token;
    // main never reads its input; it must not see the host's.
    spec.stdin_mode = Stdio::Null;
    if (options.force_cpu)
        log::info("Force CPU mode enabled for transcription");
    // Logged before the command is moved into run_child. Only the presence of a token is noted,
    // never its value.
    log::info("Running transcription command: {}{}", describe_command(spec, {"--hf-token"}),
              options.hf_token ? " (HF_TOKEN=[redacted])" : "");
    log::info("Output will be saved to: {}", transcript.string());

    TranscriptionResult result = run_child(services, job, std::move(spec), *item, transcript);
    // A failed or stopped job leaves nothing the library cannot show, such
    // as the copy of a long recording.
    if (!result.success)
        discard_item_folder(*item);
    // Comes after the clean-up, so this job does not give up its slot while a failed item is still
    // being removed.
    return answer(std::move(result));
}

Result<Json> transcribe_audio_command(CommandCall& call) {
    auto options = TRY(call.args.required_with<TranscriptionOptions>("options", read_transcription_options));
    // The checked path replaces the requested one, and everything after this works with it. A
    // refusal returns here, before the slot is claimed or a folder made.
    options.audio_path = TRY(checked_media_source(call.state.grants, call.state.user, options.audio_path));
    TranscriptionServices services{LauncherContext::current(), call.state.transcription, call.state.user,
                                   call.state.support,
                                   [&host = call.host](std::string_view event, const Json& payload) {
                                       host.emit(event, payload);
                                   }};
    // An Error becomes the command's error, while a failed job is still a normal JSON answer with
    // success false.
    return to_json(TRY(transcribe_audio(services, options)));
}

}  // namespace qv
