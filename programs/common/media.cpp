#include "programs/common/media.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "programs/common/child.h"

namespace qv::programs {
namespace {

// The last non-empty line of a tool's error output, for an error text.
std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    const auto nl = text.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

std::string ffmpeg_input_url(const std::filesystem::path& file) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    return "file:" + (ec ? file : absolute).string();
}

Status check_readable_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return error("Cannot read " + file.string() + ": it is a folder");
    // Non-blocking, so a named pipe without a writer does not hang the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return error("Cannot read " + file.string() + ": " + std::strerror(errno));
    ::close(fd);
    return {};
}

Result<double> probe_duration(const std::filesystem::path& file) {
    auto ffprobe = find_tool("ffprobe");
    if (!ffprobe) return error("ffprobe not found");
    auto child = TRY(Child::start(*ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                             "default=noprint_wrappers=1:nokey=1", ffmpeg_input_url(file)}));
    std::string out;
    const int code = TRY(child.communicate([&](std::string_view chunk) { out += chunk; }));
    if (code != 0) return error("ffprobe failed: " + last_line(child.error_output()));
    std::string_view text = out;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return error("ffprobe gave no duration");
    return value;
}

Result<std::vector<float>> decode_speech_audio(const std::filesystem::path& file,
                                               const std::function<void(double)>& on_progress) {
    auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) return error("FFmpeg not found: install it or set FFMPEG_DIR");
    // One filter thread: the audio filters FFmpeg inserts here (format,
    // channel mix, resampling) run on one thread anyway, and otherwise it
    // starts and joins a thread per core for nothing.
    auto child = TRY(Child::start(*ffmpeg, {"-nostdin", "-v", "error", "-filter_threads", "1", "-i",
                                            ffmpeg_input_url(file), "-vn", "-ac", "1", "-ar",
                                            std::to_string(speech_sample_rate), "-f", "f32le", "-"}));
    // A minute of samples is 3.75 MiB: a wide pipe lets FFmpeg run ahead
    // instead of waiting for this process every 64 KiB.
    child.widen_output_pipe(1 << 20);
    std::vector<float> samples;
    char pending[sizeof(float)];
    size_t n_pending = 0;
    size_t next_report = speech_sample_rate;
    const int code = TRY(child.communicate([&](std::string_view chunk) {
        // Chunks need not end on a sample boundary.
        while (!chunk.empty() && n_pending > 0 && n_pending < sizeof(float)) {
            pending[n_pending++] = chunk.front();
            chunk.remove_prefix(1);
            if (n_pending == sizeof(float)) {
                float v;
                std::memcpy(&v, pending, sizeof v);
                samples.push_back(v);
                n_pending = 0;
            }
        }
        const size_t whole = chunk.size() / sizeof(float);
        const size_t old = samples.size();
        samples.resize(old + whole);
        std::memcpy(samples.data() + old, chunk.data(), whole * sizeof(float));
        chunk.remove_prefix(whole * sizeof(float));
        for (char c : chunk) pending[n_pending++] = c;
        if (on_progress && samples.size() >= next_report) {
            on_progress(double(samples.size()) / speech_sample_rate);
            next_report = samples.size() + speech_sample_rate;
        }
    }));
    if (code != 0) {
        auto why = last_line(child.error_output());
        return error("Could not decode audio from " + file.string() + (why.empty() ? "" : ": " + why));
    }
    return samples;
}

}  // namespace qv::programs
