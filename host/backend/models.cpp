/*
 * Carries out the model commands by running the model_manager program and reading the JSON it
 * prints. Check, list and delete share one path: the child runs to its end, its whole output is
 * parsed, and a failure at any stage becomes an error text. Download is watched while it runs: one
 * thread relays progress from a file the child writes, callbacks read its output streams, and the
 * last JSON line on standard output is the result. Its shutdown order matters, because threads,
 * the progress folder and the child must end in sequence. The command table at the end connects
 * all this to callers.
 */
#include "host/backend/models.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/backend/json_record.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/subprocess.h"
#include "host/core/utf8.h"
#include "host/shell/system_info.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view progress_event = "model-download-progress";
constexpr const char* status_failed_event = "model.status_check_failed";
constexpr const char* download_failed_event = "model.download_failed";
// A progress object is a few hundred bytes; anything far larger is not one.
constexpr uintmax_t max_progress_file = 1024 * 1024;

// Event payloads keep nlohmann::json's ascending key order.
Json payload(const nlohmann::json& object) { return Json(object); }

// A status that carries no exit code becomes -1, which can't be mistaken for success.
int exit_code_of(const ExitStatus& status) { return status.code.value_or(-1); }

// An id travels to the child as one argv entry; a NUL would cut it short
// and name another model.
Status check_model_id(std::string_view id) {
    // For example, "base", a NUL and "x" would reach the child as plain "base".
    if (id.find('\0') != std::string_view::npos)
        return Error{"Unknown model"};
    return {};
}

void report(const ModelCommandEnv& env, SupportLogLevel level, std::string_view event, std::string_view message,
            std::optional<std::string> code, nlohmann::json context) {
    // The sink is optional: with none set, the report is dropped and the command goes on as usual.
    if (env.support)
        env.support(level, event, message, std::move(code), std::move(context));
}

// One check, list or delete run: where it stopped, and what it printed.
struct ManagerRun {
    enum class Stage { NotResolved, NotRun, BadExit, Answered };
    // Starts as Answered, and run_manager changes it only where something fails.
    Stage stage = Stage::Answered;
    std::string error;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs the manager once and never returns a bare failure: the stage says how far it got, and error
// holds the text for the caller. args must not be empty, since its first entry names the action in
// the bad-exit message.
ManagerRun run_manager(const ModelCommandEnv& env, std::vector<std::string> args) {
    ManagerRun result;
    auto invocation = resolve_backend_invocation(env.launcher, "model_manager");
    if (!invocation.ok()) {
        result.stage = ManagerRun::Stage::NotResolved;
        result.error = invocation.error();
        return result;
    }
    ProcessSpec spec = build_backend_command(*invocation);
    // Appended, because the built command may already hold arguments of its own that have to come
    // first.
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    configure_backend_env(spec, env.launcher);
    auto run = run_captured(std::move(spec));
    if (!run.ok()) {
        result.stage = ManagerRun::Stage::NotRun;
        result.error = "Failed to run model_manager: " + run.error();
        return result;
    }
    // Filled in before the success test, so that a bad exit still carries its code and both
    // outputs for the support log.
    result.exit_code = exit_code_of(run->status);
    result.out = utf8_lossy(run->out);
    result.err = utf8_lossy(run->err);
    if (!run->status.success()) {
        result.stage = ManagerRun::Stage::BadExit;
        result.error = "model_manager " + args.front() + " failed: stderr=" + result.err + ", stdout=" + result.out;
    }
    return result;
}

// check, list and delete: the whole standard output is the record.
template <class Record, class Parser>
Result<Record> answered_record(const ManagerRun& run, Parser parse, std::string_view what) {
    // Output is parsed only after a clean exit; an earlier stage passes its own error text on
    // unchanged.
    if (run.stage != ManagerRun::Stage::Answered)
        return Error{run.error};
    auto record = parse(run.out);
    if (!record.ok())
        return Error{"Failed to parse " + std::string(what) + ": " + record.error() + " - Output: " + run.out};
    return std::move(record).value();
}

// Lets the poller sleep between reads yet end as soon as the child has.
class RunningFlag {
public:
    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void clear() {
        {
            std::lock_guard lock(mutex_);
            // Changed under the mutex, so a sleeper that has just tested the flag but not yet
            // begun to wait can't miss the notification.
            running_ = false;
        }
        changed_.notify_all();
    }
    void sleep(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting too, so a flag already cleared returns at once,
        // and a spurious wake-up does not cut the interval short.
        changed_.wait_for(lock, interval, [&] { return !running_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = true;
};

// Relays the progress file on a thread of its own for as long as the
// download runs: a large model takes far longer than any fixed number of
// polls. Stopping (or dropping) it ends the thread after its current poll.
class ProgressPoller {
public:
    ProgressPoller(HostServices& host, fs::path file, std::chrono::milliseconds interval) {
        try {
            // The thread keeps this and a reference to host, so the poller must stay at its
            // address, which the deleted copies ensure, and host must outlive it. If no thread can
            // be started, thread_ stays unjoinable and stop() has nothing to join.
            thread_ = std::thread([this, &host, file = std::move(file), interval] { run(host, file, interval); });
        } catch (const std::system_error&) {
            // No poller: the download goes on without relayed steps.
        }
    }
    ProgressPoller(const ProgressPoller&) = delete;
    ProgressPoller& operator=(const ProgressPoller&) = delete;
    ~ProgressPoller() { stop(); }

    void stop() {
        // The flag is cleared before the join; the other way round, the join would wait for a loop
        // that nobody had told to end. A second call does no harm, so the destructor can repeat an
        // explicit stop.
        flag_.clear();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(HostServices& host, const fs::path& file, std::chrono::milliseconds interval) {
        // Lives on this thread alone, so its last timestamp needs no lock.
        ProgressFileRelay relay(file);
        // Polls first and sleeps afterwards, so a step already in the file is relayed without
        // waiting for an interval.
        while (flag_.running()) {
            // An exception that left the thread function would end the whole process.
            try {
                if (auto object = relay.poll()) {
                    host.emit(progress_event, payload(*object));
                    log::debug("Emitted progress from file: {}", object->value("progress", nlohmann::json()).dump());
                }
            } catch (const std::exception&) {
                // A failed emit is not the download's failure.
            }
            flag_.sleep(interval);
        }
    }

    // Declared before thread_, so it is built earlier and destroyed later than the thread that
    // uses it.
    RunningFlag flag_;
    std::thread thread_;
};

// The progress file lives in a folder only this user can enter, so nobody
// can plant or swap it, and the whole folder goes when the download ends.
class ProgressFolder {
public:
    // Gives nothing when no base folder can be determined or the private one can't be made; the
    // caller then does without progress.
    static std::optional<ProgressFolder> create(const std::optional<fs::path>& temp_dir) {
        std::error_code ec;
        fs::path base = temp_dir ? *temp_dir : fs::temp_directory_path(ec);
        if (ec)
            return std::nullopt;
        // Absolute, so the path handed to the child doesn't depend on a working directory.
        base = fs::absolute(base, ec);
        if (ec)
            return std::nullopt;
        std::string templ = (base / "brevin_dl-XXXXXX").string();
        // mkdtemp replaces the six X characters in place with a unique ending and creates the
        // folder with access for its owner only.
        if (!mkdtemp(templ.data()))
            return std::nullopt;
        return ProgressFolder(templ);
    }
    // The source is cleared explicitly because a moved-from path has no guaranteed value; its
    // destructor would otherwise be able to delete the folder that now belongs to the new object.
    ProgressFolder(ProgressFolder&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
    ProgressFolder& operator=(ProgressFolder&&) = delete;
    ~ProgressFolder() { remove(); }

    // The name contains the current time, so two calls can differ: call it once and keep the
    // result, as download_model does.
    fs::path file() const { return folder_ / ("brevin_dl_" + unix_millis_text() + ".json"); }

    void remove() {
        if (folder_.empty())
            return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
        // Forgetting the path makes a later call, including the destructor's, do nothing.
        folder_.clear();
    }

private:
    explicit ProgressFolder(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

void download_failed(const ModelCommandEnv& env, std::string_view model_id, std::string_view message,
                     nlohmann::json context) {
    // Adds the id to each failure's context, so callers supply only the details of their own case.
    context["model_id"] = model_id;
    report(env, SupportLogLevel::Error, download_failed_event, message, "MDL_002", std::move(context));
}

}  // namespace

Json to_json(const ModelStatus& status) {
    Json out = Json::object();
    out["downloaded"] = status.downloaded;
    out["model_path"] = text_or_null(status.model_path);
    out["display_name"] = status.display_name;
    out["size_mb"] = status.size_mb;
    out["error"] = text_or_null(status.error);
    out["source_is_local"] = status.source_is_local;
    return out;
}

Json to_json(const ModelDownloadResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["model_path"] = text_or_null(result.model_path);
    out["display_name"] = text_or_null(result.display_name);
    out["error"] = text_or_null(result.error);
    return out;
}

Json to_json(const ModelInfo& info) {
    Json out = Json::object();
    out["id"] = info.id;
    out["display_name"] = info.display_name;
    out["size_mb"] = info.size_mb;
    out["downloaded"] = info.downloaded;
    out["model_path"] = text_or_null(info.model_path);
    return out;
}

Json to_json(const ModelListResult& list) {
    Json models = Json::array();
    for (const auto& info : list.models)
        models.push_back(to_json(info));
    Json out = Json::object();
    out["models"] = std::move(models);
    return out;
}

Json to_json(const ModelDeleteResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["message"] = text_or_null(result.message);
    out["error"] = text_or_null(result.error);
    return out;
}

// Fields are read in turn and the first bad one ends the parse, so the error names a single field
// even if several are wrong.
Result<ModelStatus> parse_model_status(std::string_view text) {
    auto value = TRY(parse_program_json(text));
    TRY(expect_record(value, "ModelStatus"));
    ModelStatus status;
    status.downloaded = TRY(required_bool(value, "downloaded"));
    status.model_path = TRY(optional_text(value, "model_path"));
    status.display_name = TRY(required_text(value, "display_name"));
    status.size_mb = TRY(required_u32(value, "size_mb"));
    status.error = TRY(optional_text(value, "error"));
    // Optional in the record: when it is absent, the source counts as not local.
    status.source_is_local = TRY(optional_bool(value, "source_is_local")).value_or(false);
    return status;
}

// A record with success set to false parses normally. Only a malformed record is an error here, so
// callers have to look at success themselves.
Result<ModelDownloadResult> parse_model_download_result(std::string_view text) {
    auto value = TRY(parse_program_json(text));
    TRY(expect_record(value, "ModelDownloadResult"));
    ModelDownloadResult result;
    result.success = TRY(required_bool(value, "success"));
    result.model_path = TRY(optional_text(value, "model_path"));
    result.display_name = TRY(optional_text(value, "display_name"));
    result.error = TRY(optional_text(value, "error"));
    return result;
}

Result<ModelListResult> parse_model_list(std::string_view text) {
    auto value = TRY(parse_program_json(text));
    TRY(expect_record(value, "ModelListResult"));
    auto models = value.find("models");
    if (models == value.end())
        return Error{"missing field `models`"};
    if (!models->is_array())
        return Error{"invalid type for `models`, expected a sequence"};
    ModelListResult list;
    // One bad entry refuses the whole list; no partial list is returned.
    for (const auto& entry : *models) {
        TRY(expect_record(entry, "ModelInfo"));
        ModelInfo info;
        info.id = TRY(required_text(entry, "id"));
        info.display_name = TRY(required_text(entry, "display_name"));
        info.size_mb = TRY(required_u32(entry, "size_mb"));
        info.downloaded = TRY(required_bool(entry, "downloaded"));
        info.model_path = TRY(optional_text(entry, "model_path"));
        list.models.push_back(std::move(info));
    }
    return list;
}

Result<ModelDeleteResult> parse_model_delete_result(std::string_view text) {
    auto value = TRY(parse_program_json(text));
    TRY(expect_record(value, "ModelDeleteResult"));
    ModelDeleteResult result;
    result.success = TRY(required_bool(value, "success"));
    result.message = TRY(optional_text(value, "message"));
    result.error = TRY(optional_text(value, "error"));
    return result;
}

std::vector<std::string> get_available_models() { return {"base", "small", "fast2"}; }

Result<ModelStatus> check_model_status(const ModelCommandEnv& env, std::string_view model_id) {
    TRY(check_model_id(model_id));
    std::string id(model_id);
    auto run = run_manager(env, {"check", id});
    // Every failed check passes through here, so each support event has the same name and code and
    // contains the model id.
    auto fail = [&](const char* message, nlohmann::json context) {
        context["model_id"] = id;
        report(env, SupportLogLevel::Error, status_failed_event, message, "MDL_001", std::move(context));
    };
    // The stages differ in the message and context they log; the caller gets run.error in all
    // three failing ones.
    switch (run.stage) {
    case ManagerRun::Stage::NotResolved:
        fail("Model status check could not start.", {{"error", run.error}});
        return Error{run.error};
    case ManagerRun::Stage::NotRun:
        fail("Model status check failed due to runtime error.", {{"error", run.error}});
        return Error{run.error};
    case ManagerRun::Stage::BadExit:
        fail("Model status check returned an unexpected response.",
             {{"exit_code", run.exit_code}, {"stderr", run.err}, {"stdout", run.out}});
        return Error{run.error};
    case ManagerRun::Stage::Answered: break;
    }
    auto status = answered_record<ModelStatus>(run, parse_model_status, "model status");
    // The fourth way to fail: the program exited cleanly but its output was no valid record. The
    // error is logged here and still returned below.
    if (!status.ok())
        fail("Model status response could not be parsed.", {{"error", status.error()}});
    return status;
}

Result<ModelListResult> list_models(const ModelCommandEnv& env) {
    // Unlike the status check, listing writes no support event; the caller learns of a failure
    // from the returned error alone.
    return answered_record<ModelListResult>(run_manager(env, {"list"}), parse_model_list, "model list");
}

Result<ModelDeleteResult> delete_model_from_disk(const ModelCommandEnv& env, std::string_view model_id) {
    TRY(check_model_id(model_id));
    return answered_record<ModelDeleteResult>(run_manager(env, {"delete", std::string(model_id)}),
                                              parse_model_delete_result, "delete result");
}

Result<ModelDownloadResult> download_model(const ModelCommandEnv& env, HostServices& host,
                                           std::string_view model_id) {
    TRY(check_model_id(model_id));
    std::string id(model_id);
    // A program that can't be resolved returns here, before the start is logged and before the
    // first progress event is sent.
    auto invocation = TRY(resolve_backend_invocation(env.launcher, "model_manager"));
    report(env, SupportLogLevel::Info, "model.download_started", "Started model download request.", std::nullopt,
           {{"model_id", id}});
    host.emit(progress_event,
              payload({{"message", "Preparing to download model..."}, {"progress", 0}, {"status", "preparing"}}));

    ProcessSpec spec = build_backend_command(invocation);
    auto folder = ProgressFolder::create(env.temp_dir);
    std::optional<fs::path> progress_file;
    spec.args.insert(spec.args.end(), {"download", id});
    if (folder) {
        // Asked for once and stored, so that the child and the poller use the same name.
        progress_file = folder->file();
        spec.args.insert(spec.args.end(), {"--progress-file", progress_file->string()});
    } else {
        // Progress is a courtesy: without a private folder the download runs unwatched.
        log::warn("No private folder for the progress of model {}; downloading without progress", id);
    }
    configure_backend_env(spec, env.launcher);
    // Both streams are piped and both are read below; a pipe left unread could fill up and block
    // the child in the middle of a download.
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;

    auto child = Child::spawn(spec);
    if (!child.ok()) {
        std::string text = "Failed to spawn model_manager.py: " + child.error();
        download_failed(env, id, "Model download could not start.", {{"error", text}});
        return Error{text};
    }

    // Error output goes only to the debug log, and lines that aren't valid UTF-8 are dropped.
    child->read_lines(OutputStream::Stderr, [](std::string_view line) {
        if (is_valid_utf8(line))
            log::debug("stderr: {}", line);
    });
    std::optional<ProgressPoller> poller;
    // Started only after the child has been spawned, so a failed start leaves no thread to stop.
    if (progress_file)
        poller.emplace(host, *progress_file, env.poll_interval);
    // The reader thread writes it; finish_output joins that thread before it is read.
    std::string kept;
    child->read_lines(OutputStream::Stdout, [&kept](std::string_view line) {
        if (!is_valid_utf8(line))
            return;
        // Each line whose first visible character is "{" replaces the one before. After "loading",
        // {"success":false} and {"success":true}, the last is kept, so plain log lines around the
        // result do no harm.
        auto trimmed = trim_unicode_whitespace(line);
        if (!trimmed.empty() && trimmed.front() == '{')
            kept = line;
    });

    auto exited = child->wait_exit();
    // If waiting failed, the child may still be running and holding its pipes open; killing its
    // group lets finish_output come to an end.
    if (!exited.ok())
        child->kill_group(SIGKILL);
    if (poller)
        poller->stop();
    // After the poller's last read, so no relayed step follows the deletion.
    if (folder)
        folder->remove();
    child->finish_output();
    (void)child->reap();

    if (!exited.ok()) {
        std::string text = "Failed to wait for model_manager.py: " + exited.error();
        download_failed(env, id, "Model download process ended unexpectedly.", {{"error", text}});
        return Error{text};
    }
    int code = exit_code_of(*exited);
    // Both are needed: a non-zero exit discards even a well-formed record, and a zero exit without
    // any JSON line takes the failure path at the end.
    if (code == 0 && !kept.empty()) {
        auto result = parse_model_download_result(kept);
        if (!result.ok()) {
            std::string text = "Failed to parse download result: " + result.error() + " - Output: " + kept;
            download_failed(env, id, "Model download response could not be parsed.", {{"error", text}});
            return Error{text};
        }
        // A record that reports its own failure skips the completion event and is returned as it
        // stands, with the error text the program gave.
        if (result->success) {
            report(env, SupportLogLevel::Info, "model.download_completed", "Model download completed successfully.",
                   std::nullopt, {{"model_id", id}, {"model_path_present", result->model_path.has_value()}});
            host.emit(progress_event,
                      payload({{"message", "Model download complete!"}, {"progress", 100}, {"status", "complete"}}));
        }
        return result;
    }
    download_failed(env, id, "Model download failed.", {{"exit_code", code}});
    // A failed exit is answered with a record, not an Error, so the caller receives it as a normal
    // result. Exit code 3, for instance, gives "Download failed with exit code: 3".
    ModelDownloadResult failed;
    failed.error = "Download failed with exit code: " + std::to_string(code);
    return failed;
}

// Returns the file's object only if it is newer than the last one returned. A missing, oversized,
// unreadable or incomplete file gives nothing, and the next poll simply tries again.
std::optional<nlohmann::json> ProgressFileRelay::poll() {
    std::error_code ec;
    // The size is tested before reading, so an oversized file is never loaded; exactly 1048576
    // bytes is still accepted.
    auto size = fs::file_size(file_, ec);
    if (ec || size > max_progress_file)
        return std::nullopt;
    auto text = read_file(file_);
    if (!text.ok())
        return std::nullopt;
    // Parsing with exceptions off turns a half-written file into a discarded value, which is not
    // an object and so is passed over.
    auto object = nlohmann::json::parse(*text, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    auto timestamp = object.find("timestamp");
    if (timestamp == object.end() || !timestamp->is_number())
        return std::nullopt;
    double value = timestamp->get<double>();
    // Strictly newer: once 10.0 has been relayed, reading 10.0 again gives nothing, while 10.5
    // goes through. This keeps an unchanged file from being sent at every poll.
    if (!(value > last_timestamp_))
        return std::nullopt;
    last_timestamp_ = value;
    return object;
}

ModelCommandEnv model_command_env(CommandCall& call) {
    ModelCommandEnv env;
    env.launcher = LauncherContext::current();
    // Holds a reference to the call's support state, so the environment must not outlive that
    // state.
    env.support = [&support = call.state.support](SupportLogLevel level, std::string_view event,
                                                  std::string_view message, std::optional<std::string> code,
                                                  nlohmann::json context) {
        write_support_log(support, level, event, message, std::move(code), std::move(context));
    };
    return env;
}

void register_model_commands(CommandTable& table) {
    // Captured by value in the handlers, which are called after this function has returned.
    auto command_env = model_command_env;
    table.add("get_available_models", [](CommandCall&) -> Result<Json> { return Json(get_available_models()); });
    table.add("check_model_status", [command_env](CommandCall& call) -> Result<Json> {
        // A missing or unusable modelId returns an error here, before any program is started.
        auto id = TRY(call.args.required<std::string>("modelId"));
        return to_json(TRY(check_model_status(command_env(call), id)));
    });
    table.add("download_model", [command_env](CommandCall& call) -> Result<Json> {
        auto id = TRY(call.args.required<std::string>("modelId"));
        // Passes the caller's host along, so progress events go out while this command is still
        // running.
        return to_json(TRY(download_model(command_env(call), call.host, id)));
    });
    table.add("list_models", [command_env](CommandCall& call) -> Result<Json> {
        return to_json(TRY(list_models(command_env(call))));
    });
    table.add("delete_model_from_disk", [command_env](CommandCall& call) -> Result<Json> {
        auto id = TRY(call.args.required<std::string>("modelId"));
        return to_json(TRY(delete_model_from_disk(command_env(call), id)));
    });
}

}  // namespace qv
