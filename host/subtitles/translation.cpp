/*
 * Translates subtitle and transcript files by running the translate program, and lists or installs
 * the language pairs it works with. The public functions share helpers that build the command, run
 * a list, relay progress and word a failure. A translation checks its source, then the installed
 * pair, and only then forms the output name from the language code, runs the job and records the
 * result. Subtitles go through a private folder and are parsed before they replace anything. Being
 * unable to start or wait for a job is an Error, while a failed translation or installation is a
 * result with success false.
 */
#include "host/subtitles/translation.h"

#include <algorithm>

#include <fmt/format.h>

#include "host/backend/job_runner.h"
#include "host/backend/json_record.h"
#include "host/backend/output_markers.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/temp_folder.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/library.h"
#include "host/storage/storage_paths.h"
#include "host/subtitles/segments.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view program_name = "translate";
// Listing packages, installing one and translating a transcript share this event; subtitle
// translation has its own, so the two kinds of progress can be told apart.
constexpr std::string_view transcript_event = "translation-progress";
constexpr std::string_view subtitle_event = "subtitle-translation-progress";
// The program's own account of a failure: its last line with this prefix.
constexpr std::string_view program_error_prefix = "translate: ";

// All four texts are required. name is the record type used when the value has the wrong shape, so
// the error tells a pair from a package.
Result<LanguagePair> read_pair(const nlohmann::json& record, std::string_view name) {
    TRY(expect_record(record, name));
    LanguagePair pair;
    pair.from_code = TRY(required_text(record, "from_code"));
    pair.from_name = TRY(required_text(record, "from_name"));
    pair.to_code = TRY(required_text(record, "to_code"));
    pair.to_name = TRY(required_text(record, "to_name"));
    return pair;
}

// Shared by pairs and packages; read turns one item into a Record or an error. One bad item fails
// the whole list, so callers never get a partial one. An empty sequence gives an empty list.
template <class Record, class Reader>
Result<std::vector<Record>> read_list(std::string_view text, Reader read) {
    auto value = TRY(parse_program_json(text));
    if (!value.is_array())
        return Error{fmt::format("invalid type: {}, expected a sequence", value.type_name())};
    std::vector<Record> list;
    for (const auto& item : value)
        list.push_back(TRY(read(item)));
    return list;
}

// The program as the launcher starts it, with its sub-command and arguments.
Result<ProcessSpec> translate_spec(const LauncherContext& ctx, const std::vector<std::string>& args) {
    // A missing program is reported from here, before any process is started.
    auto path = TRY(resolve_backend_executable(ctx, program_name));
    auto invocation = TRY(invocation_for_path(ctx, path));
    ProcessSpec spec = build_backend_command(invocation);
    // Appended rather than assigned, because the launcher may already have put arguments of its
    // own in front.
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    configure_backend_env(spec, ctx);
    // With no input to read, the program cannot sit waiting for an answer that nobody would give.
    spec.stdin_mode = Stdio::Null;
    return spec;
}

// A list sub-command run to its end; its standard output.
Result<std::string> run_list(const LauncherContext& ctx, std::string_view command) {
    // The sub-command is the sole argument, and the job gets default options: no progress is
    // relayed, and the output is used after the run has ended.
    auto spec = TRY(translate_spec(ctx, {std::string(command)}));
    auto run = run_backend_job(std::move(spec), {});
    if (!run.ok())
        return Error{"Failed to run translate: " + run.error()};
    if (run->wait_error)
        return Error{"Failed to run translate: " + *run->wait_error};
    // A list has no result type with a success flag, so a failed run becomes an Error carrying all
    // of the program's error output.
    if (!run->status.success())
        return Error{"translate failed: " + run->err};
    return run->out;
}

// A job whose progress lines (on standard error) become the event.
JobOptions relaying(const TranslationServices& services, std::string_view event) {
    JobOptions options;
    options.on_stderr = [&services, event](std::string_view line) {
        // Lines that are not progress markers are skipped here; they remain available in the run's
        // err text for failure_text.
        auto marker = parse_progress_line(line);
        if (!marker || !services.emit)
            return;
        // A failed send only loses that event.
        try {
            services.emit(event, progress_payload(*marker));
        } catch (...) {
        }
    };
    return options;
}

// The fixed failure text, with the program's own reason when it gave one,
// so the user learns what to do (a package to install, a pair missing).
std::string failure_text(std::string_view fixed, std::string_view err) {
    std::string_view reason;
    // Goes through the text line by line, and a later match replaces an earlier one. With
    // "translate: a\nnoise\ntranslate: b\n" and the fixed text "Translation failed" the result is
    // "Translation failed: b". If the last match has nothing after the prefix, the fixed text
    // stands alone.
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string_view line = err.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.starts_with(program_error_prefix))
            reason = line.substr(program_error_prefix.size());
        // The last line may lack a line break; it has been looked at by now, and end + 1 would
        // wrap round to 0 and start over.
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return reason.empty() ? std::string(fixed) : fmt::format("{}: {}", fixed, reason);
}

// Codes reach a path or an argument only as one of the pairs the program
// itself reports installed.
Status require_installed_pair(const TranslationServices& services, std::string_view from, std::string_view to) {
    // Asks the program anew on every call, so a pair installed a moment ago counts. If the listing
    // itself fails, that error is returned rather than "not installed". Both codes must match
    // exactly and in this direction: de to en does not allow en to de.
    for (const auto& pair : TRY(get_translation_languages(services)))
        if (pair.from_code == from && pair.to_code == to)
            return {};
    return Error{fmt::format("The translation pair {} to {} is not installed", from, to)};
}

// Sends no event of its own, which lets the listing command and the installation use it alike.
Result<std::vector<TranslationPackage>> installable_packages(const TranslationServices& services) {
    auto out = TRY(run_list(services.launcher, "list-available"));
    return TRY_PREFIX("Failed to parse packages: ", parse_translation_packages(out));
}

// For a job that ran but gave no usable translation. The path and language fields stay empty and
// become null in the answer.
TranslationResult failed(std::string error) {
    TranslationResult result;
    result.error = std::move(error);
    return result;
}

// The language comes from the request, not from the program's output, so the name is given back
// just as the caller spelled it.
TranslationResult succeeded(const fs::path& output, const std::string& to_code, const std::string& to_name) {
    TranslationResult result;
    result.success = true;
    result.translated_file_path = path_text(output);
    result.target_language_name = to_name;
    result.target_language_code = to_code;
    return result;
}

// A failed recording leaves the translation on disk, unlisted; the command
// still succeeds.
void record(const fs::path& item_folder, const std::string& to_code, const std::string& to_name,
            const fs::path& output) {
    if (auto recorded = record_translation(item_folder, TranslationEntry{to_code, to_name, path_text(output)});
        !recorded.ok())
        log::warn("Translation not recorded in {}: {}", path_text(item_folder), recorded.error());
}

}  // namespace

Json to_json(const LanguagePair& pair) {
    Json out = Json::object();
    out["from_code"] = pair.from_code;
    out["from_name"] = pair.from_name;
    out["to_code"] = pair.to_code;
    out["to_name"] = pair.to_name;
    return out;
}

Json to_json(const TranslationPackage& package) {
    // Starts from the pair's object, so a package has the four pair keys at the top level with
    // installed beside them, not a nested pair.
    Json out = to_json(package.pair);
    out["installed"] = package.installed;
    return out;
}

Json to_json(const TranslationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    // Absent values are written as null rather than left out, so each answer has the same five
    // keys.
    out["translated_file_path"] = text_or_null(result.translated_file_path);
    out["target_language_name"] = text_or_null(result.target_language_name);
    out["target_language_code"] = text_or_null(result.target_language_code);
    out["error"] = text_or_null(result.error);
    return out;
}

Result<std::vector<LanguagePair>> parse_language_pairs(std::string_view text) {
    return read_list<LanguagePair>(text, [](const nlohmann::json& item) { return read_pair(item, "LanguagePair"); });
}

Result<std::vector<TranslationPackage>> parse_translation_packages(std::string_view text) {
    // The return type is spelled out because the lambda returns both errors and a finished
    // package, which have different types.
    return read_list<TranslationPackage>(text, [](const nlohmann::json& item) -> Result<TranslationPackage> {
        auto pair = TRY(read_pair(item, "TranslationPackage"));
        return TranslationPackage{std::move(pair), TRY(required_bool(item, "installed"))};
    });
}

// Also the source for require_installed_pair, so a change in what is listed here changes which
// translations are allowed.
Result<std::vector<LanguagePair>> get_translation_languages(const TranslationServices& services) {
    auto out = TRY(run_list(services.launcher, "list-pairs"));
    return TRY_PREFIX("Failed to parse language pairs: ", parse_language_pairs(out));
}

Result<std::vector<TranslationPackage>> get_available_translation_packages(const TranslationServices& services) {
    // Asked before the event, so a missing program is an error without progress having been shown.
    // The path is looked up again when the command is built.
    TRY(resolve_backend_executable(services.launcher, program_name));
    if (services.emit)
        services.emit(transcript_event, progress_payload(ProgressMarker{0, "Fetching available packages..."}));
    return installable_packages(services);
}

Result<OperationResult> install_translation_package(const TranslationServices& services, std::string_view from_code,
                                                    std::string_view to_code) {
    TRY(resolve_backend_executable(services.launcher, program_name));
    // The codes come from the caller; they must match a pair on offer before they become arguments
    // of an install run.
    auto packages = TRY(installable_packages(services));
    // The installed flag is not looked at, so a pair that is already there is still passed to the
    // program.
    bool offered = std::any_of(packages.begin(), packages.end(), [&](const TranslationPackage& package) {
        return package.pair.from_code == from_code && package.pair.to_code == to_code;
    });
    if (!offered)
        return Error{fmt::format("No translation package offers {} to {}", from_code, to_code)};

    auto spec = TRY(translate_spec(services.launcher, {"install", "--from", std::string(from_code), "--to",
                                                       std::string(to_code)}));
    log::info("Installing translation pair: {}", describe_command(spec));
    auto run = run_backend_job(std::move(spec), relaying(services, transcript_event));
    if (!run.ok())
        return Error{"Failed to spawn translate: " + run.error()};
    if (run->wait_error)
        return Error{"Failed to wait for translate.py: " + *run->wait_error};
    // The program's own failure is an answer, not an Error, and carries its last stated reason
    // when there is one.
    if (!run->status.success())
        return OperationResult{false, failure_text("Installation failed", run->err)};
    return OperationResult{true, std::nullopt};
}

Result<TranslationResult> translate_subtitles(const TranslationServices& services,
                                              const SubtitleTranslationRequest& request) {
    constexpr std::string_view read_prefix = "Failed to read subtitles: ";
    // From here on the path returned by the check is used, not the one in the request, so the file
    // read is the file that was checked.
    auto source = TRY(subtitle_file_scope(services.user, services.grants, request.subtitle_path, true, read_prefix));
    auto text = TRY_PREFIX(read_prefix, read_file(source));
    if (!is_valid_utf8(text))
        return Error{std::string(read_prefix) + "stream did not contain valid UTF-8"};
    // Parsed just to refuse bad input early. The parsed segments are dropped, and the program
    // later gets the original text unchanged.
    TRY_PREFIX("Failed to parse subtitles: ", parse_segments_text(text));

    TRY(resolve_backend_executable(services.launcher, program_name));
    // Must come before the next line, which puts to_code into a file name. For "de" the result is
    // subtitles_de.json beside the source.
    TRY(require_installed_pair(services, request.from_code, request.to_code));
    fs::path wanted = source.parent_path() / ("subtitles_" + request.to_code + ".json");
    // The target passes the scope check as well, before the program runs, so a place that may not
    // be written costs no translation time.
    auto output = TRY(subtitle_file_scope(services.user, services.grants, wanted.string(), false,
                                          "Failed to copy translated output: "));

    // The copy the program reads and the file it writes live in a private
    // folder, so no other user can read or replace them.
    constexpr std::string_view temp_prefix = "Failed to write temp input: ";
    // Must stay alive until the output has been copied, as both temporary files lie inside it.
    auto folder = TRY_PREFIX(temp_prefix, TempFolder::create("qv-translate"));
    fs::path temp_in = folder.path() / "input.json";
    fs::path temp_out = folder.path() / "output.json";
    // Writes the text that was checked above instead of copying the source again, so a change to
    // the source in between cannot reach the program.
    TRY_PREFIX(temp_prefix, write_file_atomic(temp_in, text, 0600));

    auto spec = TRY(translate_spec(services.launcher, {"translate-segments", temp_in.string(), temp_out.string(),
                                                       "--from", request.from_code, "--to", request.to_code}));
    log::info("Translating subtitles: {}", describe_command(spec));
    auto run = run_backend_job(std::move(spec), relaying(services, subtitle_event));
    if (!run.ok())
        return Error{"Failed to spawn translate: " + run.error()};
    if (run->wait_error)
        return Error{"Failed to wait for translate: " + *run->wait_error};

    // What the program wrote must itself be a segment file before it takes
    // a place in the project.
    std::error_code ec;
    // The exit status is tested first, so a failed run's file is not even looked at. With the
    // error code argument a missing file gives false instead of an exception.
    bool written = run->status.success() && fs::is_regular_file(temp_out, ec);
    if (written) {
        // The file can be unreadable, not UTF-8 or no segment list; each of these turns a run with
        // exit status 0 into a failed translation.
        auto bytes = read_file(temp_out);
        written = bytes.ok() && is_valid_utf8(*bytes) && parse_segments_text(*bytes).ok();
    }
    if (!written)
        return failed(failure_text("Subtitle translation failed", run->err));

    {
        // Held for the copy alone, not for the program's run, so others who take the lock for this
        // file wait only briefly. An earlier translation stays in place up to this point.
        std::lock_guard lock(file_lock(output));
        TRY_PREFIX("Failed to copy translated output: ", copy_regular_file_atomic(temp_out, output));
    }
    // Comes after the copy, so the list never names a file that has not been put in place. The
    // item is the source's own folder.
    record(source.parent_path(), request.to_code, request.to_name, output);
    return succeeded(output, request.to_code, request.to_name);
}

Result<TranslationResult> translate_transcript(const TranslationServices& services,
                                               const TranscriptTranslationRequest& request) {
    // The user is needed further down to find the transcription by its id, so it is settled before
    // any program is looked up.
    auto user = require_active_user(services.user);
    if (!user.ok())
        return Error{"No active user. Please log in first."};
    TRY(resolve_backend_executable(services.launcher, program_name));
    auto source = TRY(subtitle_file_scope(services.user, services.grants, request.transcript_path, true,
                                          "Failed to read transcript: "));
    // As with subtitles, the pair is confirmed before its code goes into the file name: "de" gives
    // transcript_de.txt beside the source.
    TRY(require_installed_pair(services, request.from_code, request.to_code));
    fs::path wanted = source.parent_path() / ("transcript_" + request.to_code + ".txt");
    auto output = TRY(subtitle_file_scope(services.user, services.grants, wanted.string(), false,
                                          "Failed to write translation: "));

    // The program is given the checked paths themselves and writes the translation straight to its
    // final place, without the private folder that subtitles go through.
    auto spec = TRY(translate_spec(services.launcher, {"translate", source.string(), output.string(), "--from",
                                                       request.from_code, "--to", request.to_code}));
    log::info("Translating transcript: {}", describe_command(spec));
    auto run = run_backend_job(std::move(spec), relaying(services, transcript_event));
    if (!run.ok())
        return Error{"Failed to spawn translate: " + run.error()};
    if (run->wait_error)
        return Error{"Failed to wait for translate: " + *run->wait_error};
    // Checked before the file, so a failed run is reported with the program's own reason rather
    // than as a missing file.
    if (!run->status.success())
        return failed(failure_text("Translation failed", run->err));
    // Exit status 0 alone is not enough: the view would list a version it
    // cannot open.
    std::error_code ec;
    if (!fs::is_regular_file(output, ec))
        return failed("Translation failed: the program wrote no translated file");

    // The folder to record in comes from the id, not from the transcript's path. An id that leads
    // nowhere skips the recording, and the translation still succeeds.
    if (auto folder = find_transcription_dir(*user, request.transcription_id); folder.ok())
        record(*folder, request.to_code, request.to_name, output);
    return succeeded(output, request.to_code, request.to_name);
}

namespace {

// The result borrows user, grants and host from the call, so it must not be kept after the command
// has returned. The handlers use it as a temporary that lasts for one call.
TranslationServices services_of(CommandCall& call) {
    TranslationServices services{LauncherContext::current(), call.state.user, call.state.grants, {}};
    services.emit = [&host = call.host](std::string_view event, const Json& payload) { host.emit(event, payload); };
    return services;
}

template <class Item>
Json list_json(const std::vector<Item>& items) {
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

Result<Json> get_translation_languages_command(CommandCall& call) {
    return list_json(TRY(get_translation_languages(services_of(call))));
}

Result<Json> get_available_translation_packages_command(CommandCall& call) {
    return list_json(TRY(get_available_translation_packages(services_of(call))));
}

Result<Json> install_translation_package_command(CommandCall& call) {
    // Both codes are decoded before services are built, so a missing argument is reported without
    // the program being looked up.
    auto from = TRY(call.args.required<std::string>("fromCode"));
    auto to = TRY(call.args.required<std::string>("toCode"));
    return to_json(TRY(install_translation_package(services_of(call), from, to)));
}

Result<Json> translate_subtitles_command(CommandCall& call) {
    // Filled field by field; the first missing or mistyped argument ends the command there, so the
    // translation never starts with a partly filled request.
    SubtitleTranslationRequest request;
    request.subtitle_path = TRY(call.args.required<std::string>("subtitlePath"));
    request.subtitle_id = TRY(call.args.required<std::string>("subtitleId"));
    request.from_code = TRY(call.args.required<std::string>("fromCode"));
    request.to_code = TRY(call.args.required<std::string>("toCode"));
    request.to_name = TRY(call.args.required<std::string>("toName"));
    return to_json(TRY(translate_subtitles(services_of(call), request)));
}

Result<Json> translate_transcript_command(CommandCall& call) {
    TranscriptTranslationRequest request;
    request.transcript_path = TRY(call.args.required<std::string>("transcriptPath"));
    request.transcription_id = TRY(call.args.required<std::string>("transcriptionId"));
    request.from_code = TRY(call.args.required<std::string>("fromCode"));
    request.to_code = TRY(call.args.required<std::string>("toCode"));
    request.to_name = TRY(call.args.required<std::string>("toName"));
    // Two levels of failure meet here: an Error leaves through TRY as the command's error, while a
    // failed translation becomes a normal answer with success false.
    return to_json(TRY(translate_transcript(services_of(call), request)));
}

}  // namespace

// Each handler takes everything it needs from its call, so registering them stores no state and
// needs no particular order.
void register_translation_commands(CommandTable& table) {
    table.add("get_translation_languages", get_translation_languages_command);
    table.add("get_available_translation_packages", get_available_translation_packages_command);
    table.add("install_translation_package", install_translation_package_command);
    table.add("translate_subtitles", translate_subtitles_command);
    table.add("translate_transcript", translate_transcript_command);
}

}  // namespace qv
