/*
 * Fetches the audio behind one link by running yt_dlp twice, first for title and duration, then
 * for the audio itself, and files it as a new item. Both commands pass their event name and source
 * label through run_download into download_remote_audio. The user and the link are checked before
 * the item folder is made; later failures go through the local fail, which removes that folder.
 * While the second child runs, two reader threads turn its lines into progress and share one gate,
 * so the window never sees its number fall.
 */
#include "host/backend/media_download.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "host/backend/output_markers.h"
#include "host/core/log.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view player_client = "youtube:player_client=android_vr";

bool is_youtube(std::string_view source) { return source == "youtube"; }

std::string fallback_title(std::string_view source) { return is_youtube(source) ? "YouTube Audio" : "Cloud Audio"; }

// Changes A to Z only, whatever the locale; the bytes of non-ASCII UTF-8 characters pass through
// unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts the five extensions that audio_file_rank orders, so a collected file never has the
// unknown rank 5. Leftovers such as ".part" and ".json" are not taken for audio.
bool is_audio_extension(const fs::path& path) {
    static const std::vector<std::string> kept = {".opus", ".webm", ".wav", ".mp3", ".m4a"};
    return std::find(kept.begin(), kept.end(), lower_ascii(path.extension().string())) != kept.end();
}

// The item folder goes away on every failure after it was made.
void remove_folder(const fs::path& folder) { (void)remove_storage_dir(folder); }

// yt-dlp reads "%" in -o as a template field: the folder part is escaped so
// a folder name such as "100%(x)s" stays literal.
std::string template_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

Json progress_payload(uint32_t progress, const std::string& message) {
    nlohmann::json payload = {{"message", message}, {"progress", progress}};
    return Json(payload);
}

// The gate both readers share: only a growing progress is sent.
struct ProgressGate {
    // Held over both the comparison and the send; otherwise one reader could send a higher number
    // between the other's check and its send.
    std::mutex mutex;
    // Starts at 0, so a line that scales to 0 sends nothing: 1% becomes 0.75, truncated to 0.
    uint32_t last = 0;
};

struct ProbeInfo {
    std::string title;
    std::optional<double> duration;
};

// Reports no failure: if the child can't run, exits badly or prints no JSON object, the caller
// gets the fallback title and no duration, and the download goes ahead.
ProbeInfo probe(const BackendInvocation& invocation, const LauncherContext& ctx, std::string_view source,
                std::string_view url) {
    ProbeInfo info{fallback_title(source), std::nullopt};
    ProcessSpec spec = build_backend_command(invocation);
    for (auto arg : {"--dump-json", "--no-download", "--extractor-args"})
        spec.args.emplace_back(arg);
    spec.args.emplace_back(player_client);
    // Ends the options, so the link can only be read as a positional argument.
    spec.args.emplace_back("--");
    spec.args.emplace_back(url);
    configure_backend_env(spec, ctx);
    auto run = run_captured(std::move(spec), 8 * 1024 * 1024);
    if (!run.ok() || !run->status.success())
        return info;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and takes the
    // early return below.
    auto doc = nlohmann::json::parse(utf8_lossy(run->out), nullptr, false);
    if (!doc.is_object())
        return info;
    // Title and duration are taken independently; a missing, null or wrongly typed one leaves its
    // default without losing the other.
    if (auto it = doc.find("title"); it != doc.end() && it->is_string())
        info.title = it->get<std::string>();
    if (auto it = doc.find("duration"); it != doc.end() && it->is_number())
        info.duration = it->get<double>();
    return info;
}

}  // namespace

// Absent fields are written as null, so the answer has the same six keys whatever was found.
// download_remote_audio reports failure as a Result error, so the results it returns keep success
// true and error null.
Json to_json(const MediaDownloadResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["file_path"] = text_or_null(result.file_path);
    out["video_title"] = text_or_null(result.video_title);
    out["duration"] = result.duration ? Json(*result.duration) : Json(nullptr);
    out["error"] = text_or_null(result.error);
    out["transcription_id"] = text_or_null(result.transcription_id);
    return out;
}

Status check_media_link(std::string_view url) {
    std::string lower = lower_ascii(url.substr(0, 8));
    size_t rest = 0;
    if (lower.starts_with("https://"))
        rest = 8;
    else if (lower.starts_with("http://"))
        rest = 7;
    bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters without this cast.
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (rest == 0 || !clean || rest == url.size() || url[rest] == '/' || !is_valid_utf8(url))
        return error("Only http and https links can be downloaded");
    return {};
}

std::optional<float> parse_download_progress(std::string_view line) {
    if (line.find("[download]") == std::string_view::npos || line.find('%') == std::string_view::npos)
        return std::nullopt;
    // Read without the process locale: under GTK it follows LANG, and a
    // decimal comma would read "45.2" as 45.
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t at = 0;
    // Splits at white space and takes the first token that is a number followed by "%". In
    // "[download] x% 12.5% of" the token "x%" fails to parse, so the scan goes on to 12.5;
    // "50%.webm" is passed over because it doesn't end in "%".
    while ((at = line.find_first_not_of(space, at)) != std::string_view::npos) {
        size_t end = std::min(line.find_first_of(space, at), line.size());
        std::string_view token = line.substr(at, end - at);
        if (token.size() > 1 && token.back() == '%')
            if (auto value = parse_float_text(token.substr(0, token.size() - 1)); value.ok())
                return static_cast<float>(*value);
        at = end;
    }
    return std::nullopt;
}

// Leaves the range above 75 to the later stages, 78, 92 and 100. For example 45.2 gives 33.9,
// hence 33.
uint32_t download_progress_from_percent(float percent) {
    float scaled = percent * 0.75f;
    // Written as a negated comparison so that NaN, which compares false with everything, ends here
    // with the negatives. The upper bound is likewise tested before the cast, because converting
    // an out-of-range float to an integer is undefined.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 75.0f ? 75u : static_cast<uint32_t>(scaled);
}

// The format requested from yt-dlp comes first in each list: wav for YouTube, mp3 otherwise. With
// ".webm" and ".opus" left, YouTube ranks them 4 and 3, so ".opus" wins.
int audio_file_rank(std::string_view source, const fs::path& path) {
    std::string ext = lower_ascii(path.extension().string());
    static const std::vector<std::string> youtube = {".wav", ".mp3", ".m4a", ".opus", ".webm"};
    static const std::vector<std::string> cloud = {".mp3", ".m4a", ".opus", ".webm", ".wav"};
    const auto& order = is_youtube(source) ? youtube : cloud;
    auto it = std::find(order.begin(), order.end(), ext);
    return it == order.end() ? 5 : static_cast<int>(it - order.begin());
}

Result<MediaDownloadResult> download_remote_audio(const MediaDownloadServices& services, std::string_view event,
                                                  std::string_view source, std::string_view url) {
    auto user = TRY(require_active_user(services.user));
    TRY(check_media_link(url));
    const LauncherContext& ctx = services.launcher;
    auto emit = [&](uint32_t progress, const std::string& message) {
        if (services.emit)
            services.emit(event, progress_payload(progress, message));
    };

    std::string workspace = active_workspace_or_personal(user);
    auto item = create_item_folder(user, workspace, ItemKind::DownloadedMedia);
    if (!item.ok())
        return error("Failed to create transcripts directory: " + item.error());
    fs::path folder = item->path;
    // From here on an error has to return through this lambda; a plain TRY would leave the empty
    // item folder in the library.
    auto fail = [&](std::string text) -> Result<MediaDownloadResult> {
        remove_folder(folder);
        return error(std::move(text));
    };

    emit(0, "Starting download...");
    auto program = resolve_backend_executable(ctx, "yt_dlp");
    if (!program.ok())
        return fail(program.error());
    auto invocation = invocation_for_path(ctx, *program);
    if (!invocation.ok())
        return fail(invocation.error());

    ProbeInfo info = probe(*invocation, ctx, source, url);
    emit(0, "Downloading: " + info.title);

    // The file is named after the item, never after the remote title.
    ProcessSpec spec = build_backend_command(*invocation);
    spec.args.insert(spec.args.end(), {"-x", "--audio-format"});
    if (is_youtube(source))
        spec.args.emplace_back("wav");
    else
        spec.args.insert(spec.args.end(), {"mp3", "--audio-quality", "0"});
    spec.args.emplace_back("-o");
    // Only the folder and id are escaped. The ending is appended afterwards so that yt-dlp still
    // fills in the extension, which changes when the audio is extracted.
    spec.args.push_back(template_escape((folder / item->id).string()) + ".%(ext)s");
    // "--newline" makes yt-dlp end each progress update with a line break; without it the line
    // readers would not get them one by one.
    spec.args.insert(spec.args.end(), {"--no-playlist", "--newline", "--extractor-args", std::string(player_client)});
    if (auto ffmpeg = find_ffmpeg_dir(ctx)) {
        spec.args.emplace_back("--ffmpeg-location");
        spec.args.push_back(ffmpeg->string());
    }
    spec.args.emplace_back("--");
    spec.args.emplace_back(url);
    configure_backend_env(spec, ctx);
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;
    log::info("Running media download: {}", describe_command(spec));

    auto started = Child::spawn(spec);
    if (!started.ok())
        return fail("Failed to start yt-dlp via Python: " + started.error());
    Child child = std::move(*started);

    auto gate = std::make_shared<ProgressGate>();
    auto err_lines = std::make_shared<OutputTail>(services.output_cap);
    std::string title = info.title;
    // Copied into both reader callbacks, so everything is captured by value and the copies share
    // the gate through its pointer. The event name is a view and needs a string of its own.
    auto relay = [gate, title, emit_fn = services.emit, event = std::string(event)](std::string_view line,
                                                                                   bool is_stdout) {
        if (!is_valid_utf8(line))
            return;
        std::optional<std::pair<uint32_t, std::string>> step;
        // Stage markers are tested before the percent, since a "[download] ... has already been
        // downloaded" line may contain a percent sign in its file name.
        if (line.find("[ExtractAudio]") != std::string_view::npos)
            step = {78, "Extracting audio..."};
        else if (line.find("Deleting original file") != std::string_view::npos)
            step = {92, "Finalizing..."};
        else if (is_stdout && line.find("has already been downloaded") != std::string_view::npos)
            step = {92, "Finalizing..."};
        else if (auto percent = parse_download_progress(line))
            step = {download_progress_from_percent(*percent), "Downloading: " + title};
        if (!step || !emit_fn)
            return;
        std::lock_guard lock(gate->mutex);
        // Lines can come late or repeat: after 92 has been sent, a "10.0%" line scales to 7 and is
        // dropped.
        if (step->first <= gate->last)
            return;
        gate->last = step->first;
        emit_fn(event, progress_payload(step->first, step->second));
    };
    child.read_lines(OutputStream::Stdout, [relay](std::string_view line) { relay(line, true); });
    child.read_lines(OutputStream::Stderr, [relay, err_lines](std::string_view line) {
        relay(line, false);
        if (is_valid_utf8(line))
            err_lines->add(line);
    });
    auto status = child.wait({}, services.reader_grace);
    if (!status.ok())
        return fail("Failed to wait for yt-dlp: " + status.error());
    if (!status->success())
        return fail("yt-dlp failed: " + err_lines->joined());

    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code overloads make a listing error end the loop instead of throwing.
    // is_regular_file follows links, so symbolic links need their own test.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (is_audio_extension(it->path()) && it->is_regular_file(ec) && !it->is_symlink(ec))
            found.push_back(it->path());
    std::sort(found.begin(), found.end());  // a listing order that does not depend on the file system
    // Stability keeps the name order among equal ranks, so two ".wav" files always give the same
    // choice.
    std::stable_sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
        return audio_file_rank(source, a) < audio_file_rank(source, b);
    });
    if (found.empty())
        return fail("Download completed but audio file not found");
    const fs::path& chosen = found.front();

    emit(100, "Download complete!");
    std::string name = chosen.filename().string();
    if (!is_valid_utf8(name))
        name = is_youtube(source) ? "audio.wav" : "audio.mp3";
    nlohmann::json metadata = nlohmann::json::object();
    metadata["transcription_id"] = item->id;
    metadata["source"] = std::string(source);
    metadata["url"] = std::string(url);
    metadata["audio_filename"] = name;
    metadata["video_title"] = info.title;
    // A missing or non-finite duration is stored as null.
    metadata["duration"] = info.duration && std::isfinite(*info.duration) ? nlohmann::json(*info.duration)
                                                                           : nlohmann::json(nullptr);
    metadata["created_at"] = rfc3339_utc_now();
    // Failing to write the metadata is only logged; the audio is in place, so the download still
    // counts as done.
    if (auto written = write_metadata(folder, metadata); !written.ok())
        log::warn("{}", written.error());

    MediaDownloadResult result;
    result.file_path = utf8_lossy(chosen.string());
    result.video_title = info.title;
    result.duration = info.duration;
    result.transcription_id = item->id;
    return result;
}

namespace {

// Takes the link by value because the download works on views of it. The callback keeps a
// reference to the host, which must last until the download returns.
Result<Json> run_download(CommandCall& call, std::string_view event, std::string_view source, std::string url) {
    MediaDownloadServices services{LauncherContext::current(), call.state.user,
                                   [&host = call.host](std::string_view name, const Json& payload) {
                                       host.emit(name, payload);
                                   }};
    return to_json(TRY(download_remote_audio(services, event, source, url)));
}

}  // namespace

// The two commands name their argument differently, "youtubeUrl" here and "url" below; a missing
// one is answered before anything starts.
Result<Json> download_youtube_audio_command(CommandCall& call) {
    auto url = TRY(call.args.required<std::string>("youtubeUrl"));
    return run_download(call, "youtube-download-progress", "youtube", std::move(url));
}

Result<Json> download_cloud_audio_command(CommandCall& call) {
    auto url = TRY(call.args.required<std::string>("url"));
    return run_download(call, "cloud-download-progress", "cloud", std::move(url));
}

}  // namespace qv
