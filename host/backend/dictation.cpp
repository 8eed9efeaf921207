/*
 * Runs the recorder program as a child process and turns its output into window events and one
 * final answer. A start claims the dictation slot, launches the recorder and blocks until it ends;
 * meanwhile a relay receives each output line, sends events and keeps the last result and error
 * texts for the answer. A cancel comes from another thread and finds the recorder through the same
 * slot, so the slot must be released on each way out. Listing devices is a separate short run of
 * the same program, which takes no slot.
 */
#include "host/backend/dictation.h"

#include <charconv>
#include <system_error>

#include "host/backend/job_runner.h"
#include "host/backend/job_slot.h"
#include "host/backend/output_markers.h"
#include "host/core/json_reader.h"
#include "host/core/log.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/shell/command.h"
#include "host/shell/settings.h"
#include "host/shell/system_info.h"
#include "host/storage/storage_paths.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view program_name = "dictation";
// Half an hour, kept as text because it goes straight into the argument list.
constexpr std::string_view max_duration_seconds = "1800";

// A signed 32-bit decimal with an optional leading "+" or "-".
std::optional<int32_t> parse_line_number(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is removed by hand. "+2" then
    // reads as 2, while "+-1" has to be refused here, or it would pass as -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: 2147483648 sets ec because it overflows, while "12x" parses 12 and
    // only leaves end short of the text's end. Empty text and a lone "-" set ec too.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keys appear in the dumped text in the order they are added, so the message comes before the
// status.
Json status_payload(std::string_view status, std::string_view message) {
    Json payload = Json::object();
    payload["message"] = message;
    payload["status"] = status;
    return payload;
}

// success keeps its default of false, and text and audio_path stay absent.
DictationResult failed(std::string error) {
    DictationResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

Json audio_device_json(const AudioDevice& device) {
    Json out = Json::object();
    out["id"] = device.id;
    out["name"] = device.name;
    out["isDefault"] = device.is_default;
    return out;
}

// All or nothing: the first element that cannot be read fails the whole list, so a caller gets no
// partial result. An empty array is a valid answer with no devices.
Result<std::vector<AudioDevice>> parse_audio_devices(std::string_view text) {
    auto doc = TRY(parse_json_document(text));
    if (!doc.root().is_array())
        return Error{"expected an array of devices"};
    std::vector<AudioDevice> devices;
    for (const auto& value : doc.root()) {
        auto reader = TRY(JsonRecordReader::open(value, "AudioDevice", &doc));
        AudioDevice device;
        // The id must be a whole number in the 32-bit range: 1.5 and 4294967296 are errors, while
        // -1 is a valid id.
        device.id = TRY(reader.required<int32_t>("id"));
        device.name = TRY(reader.required<std::string>("name"));
        device.is_default = TRY(reader.required<bool>("isDefault"));
        devices.push_back(std::move(device));
    }
    return devices;
}

Result<std::vector<AudioDevice>> list_audio_devices(const LauncherContext& ctx) {
    auto program = TRY(resolve_backend_executable(ctx, program_name));
    auto invocation = TRY(invocation_for_path(ctx, program));
    ProcessSpec spec = build_backend_command(invocation);
    spec.args.push_back("--list-devices");
    configure_backend_env(spec, ctx);
    // The recorder gets no input from the host's own stdin.
    spec.stdin_mode = Stdio::Null;
    auto run = run_captured(std::move(spec));
    // Two kinds of failure are kept apart: here the run itself failed, below the program ran but
    // reported failure through its exit status.
    if (!run.ok())
        return Error{"Failed to list audio devices: " + run.error()};
    if (!run->status.success())
        return Error{"Failed to list devices: " + utf8_lossy(run->err)};
    auto devices = parse_audio_devices(utf8_lossy(run->out));
    if (!devices.ok())
        return Error{"Failed to parse device list: " + devices.error()};
    return devices;
}

Json to_json(const DictationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["text"] = text_or_null(result.text);
    out["error"] = text_or_null(result.error);
    out["audio_path"] = text_or_null(result.audio_path);
    return out;
}

// An empty function is allowed; the relay then only collects the texts.
void DictationRelay::send(std::string_view event, const Json& payload) const {
    if (emit_)
        emit_(event, payload);
}

// READY and LINE_BREAK must match the whole line, the other markers only its start. A line that
// fits none, such as "READY " with a trailing space, is logged and otherwise ignored.
void DictationRelay::stdout_line(std::string_view line) {
    log::info("Dictation stdout: {}", line);
    if (line == "READY") {
        send("dictation-status", status_payload("ready", "Ready to record"));
    } else if (line.starts_with("STATUS:")) {
        // 7 is the length of "STATUS:". Only the first colon after it separates, so
        // "STATUS:loading:Model: base" gives the status "loading" and the message "Model: base".
        // Without a second colon there is no event.
        std::string_view rest = line.substr(7);
        auto colon = rest.find(':');
        if (colon != std::string_view::npos)
            send("dictation-status", status_payload(rest.substr(0, colon), rest.substr(colon + 1)));
    } else if (line.starts_with("TEXT:")) {
        std::string_view rest = line.substr(5);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return;
        auto number = parse_line_number(rest.substr(0, colon));
        std::string_view text = rest.substr(colon + 1);
        // A number that does not parse or an empty text drops the line without an event.
        if (!number || text.empty())
            return;
        Json payload = Json::object();
        payload["lineNumber"] = *number;
        payload["text"] = text;
        send("dictation-text", payload);
    } else if (line == "LINE_BREAK") {
        send("dictation-line-break", Json::object());
    } else if (line.starts_with("RESULT:")) {
        std::string_view text = line.substr(7);
        {
            // The lock covers only the store and ends before the event is sent, so the callback
            // never runs while final_mutex_ is held. A later RESULT line replaces an earlier one.
            std::lock_guard lock(final_mutex_);
            final_text_ = std::string(text);
        }
        Json payload = status_payload("complete", "Transcription complete");
        payload["text"] = text;
        send("dictation-status", payload);
    }
}

// Progress is tried first. A line that is neither progress nor an error only reaches the log, so
// ordinary diagnostics never become the answer's error text.
void DictationRelay::stderr_line(std::string_view line) {
    log::info("Dictation stderr: {}", line);
    if (auto progress = parse_progress_line(line)) {
        send("dictation-status", status_payload("progress", progress->message));
    } else if (line.starts_with("ERROR:")) {
        std::string_view message = line.substr(6);
        {
            std::lock_guard lock(error_mutex_);
            error_text_ = std::string(message);
        }
        send("dictation-status", status_payload("error", message));
    }
}

// Returns a copy made under the lock, so the caller's text does not change if another line
// arrives. It is empty when no RESULT line came.
std::string DictationRelay::final_text() const {
    std::lock_guard lock(final_mutex_);
    return final_text_;
}

// Uses its own mutex, so the threads reading stdout and stderr do not wait for each other.
std::string DictationRelay::error_text() const {
    std::lock_guard lock(error_mutex_);
    return error_text_;
}

// The recording path is the fourth argument. The device option is left out entirely when no
// microphone is chosen; a chosen -1 becomes "--device" "-1".
std::vector<std::string> dictation_arguments(std::string_view model, const std::string& recording,
                                             std::optional<int32_t> device) {
    std::vector<std::string> args = {"--model", std::string(model), "--output-audio", recording, "--max-duration",
                                     std::string(max_duration_seconds)};
    if (device) {
        args.push_back("--device");
        args.push_back(std::to_string(*device));
    }
    return args;
}

Result<DictationResult> start_dictation(const DictationServices& services, std::string_view model) {
    // The user and the program are checked before the slot is claimed, so these errors can return
    // directly with nothing to release.
    auto user = TRY(require_active_user(services.user));
    const LauncherContext& ctx = services.launcher;
    auto program = TRY(resolve_backend_executable(ctx, program_name));

    // The one recorder: a second start must not take over the first one's
    // slot, or the first could no longer be stopped.
    auto claimed = TRY(SlotClaim::claim(services.dictation));
    if (!claimed)
        return failed("Dictation already in progress");
    SlotClaim claim = std::move(*claimed);

    // Once the slot is claimed, returns go through this helper, which frees it before the caller
    // sees the result. If the release fails, its error takes the place of the result.
    auto answer = [&](DictationResult result) -> Result<DictationResult> {
        TRY(claim.release());
        return result;
    };

    std::string workspace = active_workspace_or_personal(user);
    auto notes_dir = voice_notes_dir(user, workspace);
    // A failed folder lookup is carried on as a failed creation, so both lead to the same message
    // and *notes_dir is read only when it holds a path.
    Status created = notes_dir.ok() ? create_dirs(*notes_dir) : Status(Error{notes_dir.error()});
    if (!created.ok())
        return answer(failed("Failed to create notes directory: " + created.error()));
    const fs::path recording = *notes_dir / (unix_millis_text() + "_audio.wav");

    // Sent before the process exists, so it comes ahead of any event caused by the recorder's
    // output.
    services.emit("dictation-status", status_payload("starting", "Initializing..."));
    const AppSettings settings = load_app_settings();

    // No TRY here: the slot is already claimed, so the failure has to leave through answer.
    auto invocation = invocation_for_path(ctx, program);
    if (!invocation.ok())
        return answer(failed(invocation.error()));
    ProcessSpec spec = build_backend_command(*invocation);
    // The path goes as bytes: argv carries any, so even a name that is not
    // valid UTF-8 still puts the recording into the notes folder.
    for (auto& arg : dictation_arguments(model, recording.string(), settings.selected_microphone_id))
        spec.args.push_back(std::move(arg));
    configure_backend_env(spec, ctx);
    spec.stdin_mode = Stdio::Null;
    log::info("Starting dictation with model: {}", model);

    // The handlers below hold a reference to this local, so it must outlive their last call.
    DictationRelay relay(services.emit);
    JobOptions options;
    // The job works on this claim, which is how a cancel from another thread finds the recorder.
    options.slot = &claim;
    options.on_stdout = [&relay](std::string_view line) { relay.stdout_line(line); };
    options.on_stderr = [&relay](std::string_view line) { relay.stderr_line(line); };
    options.reader_grace = services.reader_grace;
    auto run = run_backend_job(std::move(spec), options);
    if (!run.ok())
        return answer(failed("Failed to start dictation: " + run.error()));

    DictationResult result;
    if (!run->started) {
        // Stopped before the recorder started: nothing was recorded.
        result.success = true;
        return answer(result);
    }
    // When waiting failed there is no exit status to judge, so this comes before status is read.
    if (run->wait_error)
        return answer(failed("Process error: " + *run->wait_error));

    // Set before the exit status is judged, so a failed run still returns what was heard. Without
    // a RESULT line it is an empty string, not null.
    result.text = relay.final_text();
    // A bad exit after a requested stop still counts as success, because a recorder killed at the
    // end of the grace cannot exit cleanly.
    if (!run->status.success() && !claim.stop_requested()) {
        std::string error = relay.error_text();
        result.error = error.empty() ? "Dictation process failed" : error;
        return answer(result);
    }
    result.success = true;
    std::error_code ec;
    // The error_code form does not throw. If no file was written, the result is still a success,
    // with audio_path absent.
    if (fs::is_regular_file(recording, ec))
        result.audio_path = path_text(recording);
    return answer(result);
}

// Works only on the shared state, so it can run while start_dictation is blocked on another
// thread.
Result<bool> cancel_dictation(DictationState& state, std::chrono::milliseconds grace) {
    log::info("Cancelling dictation");
    return stop_slot(state, grace);
}

namespace {

Result<Json> list_audio_devices_command(CommandCall&) {
    Json out = Json::array();
    for (const auto& device : TRY(list_audio_devices(LauncherContext::current())))
        out.push_back(audio_device_json(device));
    return out;
}

// Answers only when the recording has ended; until then its progress shows through the host's
// events.
Result<Json> start_dictation_command(CommandCall& call) {
    auto model = TRY(call.args.required<std::string>("model"));
    DictationServices services{LauncherContext::current(), call.state.dictation, call.state.user,
                               [&host = call.host](std::string_view event, const Json& payload) {
                                   host.emit(event, payload);
                               }};
    return to_json(TRY(start_dictation(services, model)));
}

// Uses the default grace of 3 seconds.
Result<Json> cancel_dictation_command(CommandCall& call) { return Json(TRY(cancel_dictation(call.state.dictation))); }

}  // namespace

void register_dictation_commands(CommandTable& table) {
    table.add("list_audio_devices", list_audio_devices_command);
    table.add("start_dictation", start_dictation_command);
    table.add("cancel_dictation", cancel_dictation_command);
}

}  // namespace qv
