/*
 * Burns subtitles into a video's picture by running FFmpeg with a styled script made from a
 * segment file. The export reads and parses the segments, build_subtitle_script turns them into
 * script text in a temporary folder, and FFmpeg encodes into a PartialOutput beside the target,
 * which is renamed over the target once encoding has succeeded. Trouble with reading the segments
 * or storing the script comes back as an Error, other failures as an OperationResult with success
 * false, so callers have to look at both.
 */
#include "host/subtitles/burn_in.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/subprocess.h"
#include "host/core/temp_folder.h"
#include "host/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Limits how much of FFmpeg's output goes into the message returned; the log gets the whole text.
constexpr size_t error_chars = 200;
constexpr std::string_view run_prefix = "Failed to run FFmpeg: ";

// Must be called before another system call can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// The file FFmpeg encodes into: new, beside the target (so the final rename
// stays on one file system), with the target's extension (FFmpeg picks the
// container by it). Removed unless the export replaced the target with it.
class PartialOutput {
public:
    // Reserves the name by creating the file. A name already taken leads to another random one, up
    // to 16 tries; any other error, such as a read-only folder, ends the search at once because a
    // new name would not help.
    static Result<PartialOutput> create(const fs::path& target) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            // For "clip.mp4" this gives a name like ".clip.mp4.part-0012abcd.mp4": hidden,
            // recognisable, and ending in the extension FFmpeg needs to see.
            fs::path candidate = target.parent_path() / fmt::format(".{}.part-{:08x}{}", target.filename().string(),
                                                                    random(), target.extension().string());
            // O_EXCL makes creation fail if the name exists, so no existing file is ever opened
            // for writing here. The descriptor is closed straight away, as FFmpeg opens the file
            // by its path. Mode 0666 is cut down by the umask, which gives a new video ordinary
            // permissions.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return PartialOutput(candidate);
            }
            if (errno != EEXIST)
                return Error{errno_text()};
        }
        return Error{"no free temporary name beside the output file"};
    }
    // The source's path is cleared so that its destructor does not delete the file the new object
    // now owns. An empty path means there is nothing to remove.
    PartialOutput(PartialOutput&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PartialOutput& operator=(PartialOutput&&) = delete;
    ~PartialOutput() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }

    // Flushes the encoded file and puts it in the target's place, with the
    // permissions of the file it replaces.
    Status commit(const fs::path& target) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Error{errno_text()};
        struct stat existing {};
        // The mask keeps the permission bits and drops the file type. If there is no target yet,
        // stat fails and the mode from creation stays.
        if (::stat(target.c_str(), &existing) == 0)
            ::fchmod(fd, existing.st_mode & 07777);
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete video with the old one gone.
        int synced = ::fsync(fd);
        ::close(fd);
        // A failed sync skips the rename, so the old target stays in place and the destructor
        // removes the new file.
        if (synced != 0 || ::rename(path_.c_str(), target.c_str()) != 0)
            return Error{errno_text()};
        // The file now goes by the target's name, so the destructor must no longer unlink the
        // temporary one.
        path_.clear();
        return {};
    }

private:
    explicit PartialOutput(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The last count characters of UTF-8 text.
std::string last_chars(std::string_view text, size_t count) {
    // Steps back from the end one character at a time, passing over continuation bytes (10xxxxxx)
    // to reach the lead byte. For "aé" and a count of 1 it goes from 3 to 2, then to 1, and
    // returns "é" whole. Text with fewer characters comes back complete.
    size_t at = text.size();
    for (size_t chars = 0; at > 0 && chars < count; ++chars) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
    }
    return std::string(text.substr(at));
}

// The result is a view into the caller's text and lives no longer than it. Line ends are removed
// at the back but not at the front.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// For failures the caller receives as an ordinary answer with success false, not as an Error.
OperationResult failed(std::string error) { return OperationResult{false, std::move(error)}; }

// The style FFmpeg gives a subtitle track that brings none, in the order of
// the script's Format line.
struct StyleField {
    std::string_view name;
    std::string value;
};

// The order here sets both the Format and the Style line, so a new field has to be added in one
// place. Colours are &HAABBGGRR, where an alpha of 00 is opaque.
std::vector<StyleField> base_style() {
    return {{"Name", "Default"},          {"Fontname", "Arial"},   {"Fontsize", "16"},       {"PrimaryColour", "&H00FFFFFF"},
            {"SecondaryColour", "&H00FFFFFF"}, {"OutlineColour", "&H00000000"}, {"BackColour", "&H00000000"},
            {"Bold", "0"},                {"Italic", "0"},         {"Underline", "0"},       {"StrikeOut", "0"},
            {"ScaleX", "100"},            {"ScaleY", "100"},       {"Spacing", "0"},         {"Angle", "0"},
            {"BorderStyle", "1"},         {"Outline", "1"},        {"Shadow", "0"},          {"Alignment", "2"},
            {"MarginL", "10"},            {"MarginR", "10"},       {"MarginV", "10"},        {"Encoding", "0"}};
}

// "H:MM:SS.cc", the centiseconds truncated.
std::string script_timestamp(double seconds) {
    // 3661.239 seconds give 366123 centiseconds: 1 hour, then 61 % 60 = 1 minute, 3661 % 60 = 1
    // second and 23 left over, so "1:01:01.23". The hours are not padded.
    uint64_t cs = timestamp_millis(seconds) / 10;
    return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360000, (cs / 6000) % 60, (cs / 100) % 60, cs % 100);
}

// The reference points into the vector and is valid as long as that is not resized. Callers pass
// fixed names from base_style, so a miss is a programming error and throws.
StyleField& field_named(std::vector<StyleField>& fields, std::string_view name) {
    for (auto& field : fields)
        if (field.name == name)
            return field;
    throw std::logic_error("no style field " + std::string(name));
}

// A comma would start the next field of the Style line and a line break would end it. Bytes from
// 0x80 up pass, so font names in UTF-8 are accepted.
bool fits_style_line(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == ',')
            return false;
    return !text.empty();
}

// Without a match, or with a family name that cannot stand in a Style line, both font fields keep
// their values.
void use_matched_font(std::vector<StyleField>& fields, const FontMatcher& match_font) {
    auto& name = field_named(fields, "Fontname");
    auto& size = field_named(fields, "Fontsize");
    auto font = match_font(name.value);
    if (!font || !fits_style_line(font->family))
        return;
    name.value = font->family;
    // The size is scaled by the matched font's line_per_em and rounded to three decimals: 16 with
    // 1.15 gives 18.4. The whole text must be a positive number; something like "16pt" is left
    // unscaled, though the family has been replaced by then.
    double em = 0;
    auto [end, ec] = std::from_chars(size.value.data(), size.value.data() + size.value.size(), em);
    if (ec == std::errc() && end == size.value.data() + size.value.size() && em > 0)
        size.value = fmt::format("{}", std::round(em * font->line_per_em * 1000) / 1000);
}

}  // namespace

Json to_json(const OperationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["error"] = text_or_null(result.error);
    return out;
}

// In a filter argument FFmpeg takes ":" as the separator between options, so it is escaped, and
// backslashes become slashes so they are not read as escapes: "C:\a.ass" turns into "C\:/a.ass".
// Single quotes pass through unchanged, so the caller has to refuse them.
std::string subtitle_filter_path(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\\')
            out += '/';
        else if (c == ':')
            out += "\\:";
        else
            out += c;
    }
    return out;
}

std::string subtitle_event_text(std::string_view text) {
    // A word joiner after a backslash keeps "\N", "\h" and "\{" typed by the
    // user from turning into escapes; it draws nothing.
    constexpr std::string_view word_joiner = "\xE2\x81\xA0";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Drops the first half of a CR LF pair; the line feed then gives the one "\N". A lone CR
        // counts as a line break by itself.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        // An event takes up one line of the script, so a real line break would cut the text off.
        // Braces would open a block of style overrides, so they are escaped to be drawn as typed.
        if (c == '\n' || c == '\r')
            out += "\\N";
        else if (c == '{' || c == '}')
            out += std::string{'\\', c};
        else if (c == '\\')
            out += std::string("\\") + std::string(word_joiner);
        else
            out += c;
    }
    return out;
}

Result<std::string> build_subtitle_script(const std::vector<SubtitleSegmentData>& segments, std::string_view style,
                                          const FontMatcher& match_font) {
    // Values from the style are copied into the Style line, where a line break would let them add
    // lines of their own to the script. Commas need no check, since the loop below splits at them.
    for (unsigned char c : style)
        if (c < 0x20 || c == 0x7F)
            return Error{"the subtitle style may not contain control characters"};
    auto fields = base_style();
    size_t start = 0;
    // The last item sets start to size + 1, which ends the loop. An empty style or a trailing
    // comma gives one empty item, skipped for having no "=".
    while (start <= style.size()) {
        size_t comma = style.find(',', start);
        std::string_view item = style.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? style.size() + 1 : comma + 1;
        size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Keys match in any ASCII case, so "fontsize=20" sets Fontsize. The split is at the first
        // "=", unknown keys change nothing, and a repeated key takes its last value.
        std::string key = ascii_lower(trim_ascii(item.substr(0, equals)));
        std::string_view value = trim_ascii(item.substr(equals + 1));
        // The events name the style, so its name stays.
        for (auto& field : fields)
            if (field.name != "Name" && ascii_lower(field.name) == key)
                field.value = std::string(value);
    }

    // Has to follow the overrides, so that the font looked up and the size scaled are the ones the
    // style asked for.
    if (match_font)
        use_matched_font(fields, match_font);

    // An empty string marks the first field, which works because Name comes first and keeps its
    // non-empty value. Otherwise an empty value at the front would lose its comma and shift the
    // values against their names.
    std::string names, values;
    for (const auto& field : fields) {
        names += (names.empty() ? "" : ", ") + std::string(field.name);
        values += (values.empty() ? "" : ",") + field.value;
    }
    std::string out = fmt::format(
        "[Script Info]\nScriptType: v4.00+\nPlayResX: {}\nPlayResY: {}\nScaledBorderAndShadow: yes\nWrapStyle: 0\n"
        "YCbCr Matrix: None\n\n[V4+ Styles]\nFormat: {}\nStyle: {}\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
        script_width, script_height, names, values);
    // Text is the last field of an event, so commas in it need no escape. The three zero margins
    // leave the style's own margins in force.
    for (const auto& segment : segments)
        out += fmt::format("Dialogue: 0,{},{},Default,,0,0,0,,{}\n", script_timestamp(segment.start_time),
                           script_timestamp(segment.end_time), subtitle_event_text(segment.text));
    return out;
}

Result<OperationResult> export_video_with_subtitles(const LauncherContext& ctx, UserContext& user,
                                                    SessionGrants& grants, const BurnInRequest& request) {
    constexpr std::string_view read_prefix = "Failed to read subtitles: ";
    auto source = TRY(subtitle_file_scope(user, grants, request.subtitle_path, true, read_prefix));
    auto bytes = TRY_PREFIX(read_prefix, read_file(source));
    if (!is_valid_utf8(bytes))
        return Error{std::string(read_prefix) + "stream did not contain valid UTF-8"};
    auto segments = TRY_PREFIX("Failed to parse subtitles: ", parse_segments_text(bytes));

    // The default replaces an absent style only. A style given as empty text overrides nothing and
    // leaves the base style.
    auto script = build_subtitle_script(segments, request.subtitle_style.value_or(std::string(default_subtitle_style)),
                                        match_subtitle_font);
    if (!script.ok())
        return failed(std::string(run_prefix) + script.error());

    // The temporary script lives in a private folder, not beside the segment
    // file: two exports of one project then never share it.
    constexpr std::string_view temp_prefix = "Failed to write temp SRT: ";
    // Held in a local until the function returns, since FFmpeg reads the script from this folder
    // while it runs.
    auto folder = TRY_PREFIX(temp_prefix, TempFolder::create("qv-burn-in"));
    fs::path script_file = folder.path() / "subtitles.ass";
    TRY_PREFIX(temp_prefix, write_file_atomic(script_file, *script, 0600));

    auto ffmpeg_dir = find_ffmpeg_dir(ctx);
    if (!ffmpeg_dir)
        return failed("FFmpeg not found. Please ensure FFmpeg is installed.");

    // The filter's value is quoted; a quote in the path would end it.
    std::string filter_path = subtitle_filter_path(script_file.string());
    if (filter_path.find('\'') != std::string::npos)
        return failed(std::string(run_prefix) + "the temporary folder's path holds a quote");
    auto output = subtitle_file_scope(user, grants, request.output_path, false, run_prefix);
    if (!output.ok())
        return failed(output.error());

    // Renaming the new file over the video (or the segment file), however
    // the path reaches it, would destroy what the export reads.
    std::string video = child_path_argument(ctx, request.video_path);
    struct stat target_info {}, input_info {};
    // Device and inode together identify a file, so symbolic and hard links to an input are caught
    // as well as equal paths. A target that does not exist yet cannot be one of the inputs and
    // skips the check.
    if (::stat(output->c_str(), &target_info) == 0) {
        auto same = [&](const fs::path& input) {
            return ::stat(input.c_str(), &input_info) == 0 && input_info.st_dev == target_info.st_dev &&
                   input_info.st_ino == target_info.st_ino;
        };
        if (same(video))
            return failed("Cannot export over the source video; choose another file name");
        if (same(source))
            return failed("Cannot export over the subtitle file; choose another file name");
    }
    // Created after the checks above, so a refused export leaves no file beside the target. From
    // here on, each early return deletes it through the destructor.
    auto partial = PartialOutput::create(*output);
    if (!partial.ok())
        return failed(std::string(run_prefix) + partial.error());

    ProcessSpec spec;
    spec.program = *ffmpeg_dir / "ffmpeg";
    // "-y" is needed because the output file already exists, empty. "-nostdin" and the null input
    // keep FFmpeg from waiting for an answer. Audio is copied as it is, while drawing on the
    // picture means the video is encoded anew. The log level leaves error messages alone on
    // stderr, which is what a failure reports.
    spec.args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", video, "-vf",
                 fmt::format("subtitles='{}'", filter_path), "-c:a", "copy", "-y", partial->path().string()};
    spec.stdin_mode = Stdio::Null;
    auto run = run_captured(spec);
    if (!run.ok())
        return failed(std::string(run_prefix) + run.error());
    // Here FFmpeg did start but ended with a failure; not being able to run it was handled just
    // above.
    if (!run->status.success()) {
        // Made valid UTF-8 first, because last_chars relies on whole characters and the message
        // ends up in JSON.
        std::string errors = utf8_lossy(run->err);
        log::error("FFmpeg failed: {}", errors);
        return failed("FFmpeg failed: " + last_chars(trim_ascii(errors), error_chars));
    }
    if (auto committed = partial->commit(*output); !committed.ok())
        return failed("Failed to write the exported video: " + committed.error());
    return OperationResult{true, std::nullopt};
}

// An export that reports success false is still a successful command with that JSON as its answer;
// a missing argument or an Error from the export fails the command itself.
Result<Json> export_video_with_subtitles_command(CommandCall& call) {
    BurnInRequest request;
    request.video_path = TRY(call.args.required<std::string>("videoPath"));
    request.subtitle_path = TRY(call.args.required<std::string>("subtitlePath"));
    request.output_path = TRY(call.args.required<std::string>("outputPath"));
    request.subtitle_style = TRY(call.args.optional<std::string>("subtitleStyle"));
    return to_json(TRY(export_video_with_subtitles(LauncherContext::current(), call.state.user, call.state.grants,
                                                   request)));
}

}  // namespace qv
