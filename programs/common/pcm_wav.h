#pragma once
// PCM WAV files read in this program instead of by an FFmpeg child: starting
// FFmpeg (its binary loads some 200 shared libraries) costs more than reading
// and resampling a minute of WAV. The samples are byte for byte what
// decode_speech_audio (media.h) gives for the same file, and the duration is
// what probe_duration gives: the resampler is FFmpeg's own (the system's
// libswresample, which its ffmpeg tool loads), set up and fed as the ffmpeg
// tool does. Only files whose reading leaves no doubt are accepted;
// everything else stays with FFmpeg.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace qv::programs {

// What a WAV's header says about its samples.
struct PcmWavLayout {
    enum class Encoding { integer, floating };
    Encoding encoding = Encoding::integer;
    unsigned bits = 0;            // per sample: 8 (unsigned), 16, 24, 32; 32 or 64 for floating
    unsigned channels = 0;
    uint64_t channel_mask = 0;    // speaker positions; 0: the usual layout for the channel count
    unsigned sample_rate = 0;
    uint64_t data_offset = 0;     // of the first sample in the file
    uint64_t frames = 0;          // one sample per channel each

    // In seconds, as ffprobe reports the file's length.
    double duration() const;
};

// A WAV file opened for reading in this program.
class PcmWavFile {
public:
    // nullopt for anything left to FFmpeg: other formats, and WAVs that are
    // damaged, streamed, unusual or read differently by FFmpeg's demuxer.
    static std::optional<PcmWavFile> open(const std::filesystem::path& file);

    PcmWavFile(PcmWavFile&& other) noexcept;
    PcmWavFile& operator=(PcmWavFile&&) = delete;
    ~PcmWavFile();

    const PcmWavLayout& layout() const { return layout_; }

    // The samples as 16 kHz mono float. on_progress gets the seconds decoded
    // so far, about once per decoded second. nullopt when reading fails
    // midway (the file shrank, an I/O error): the caller hands the file to
    // FFmpeg instead.
    std::optional<std::vector<float>> decode(const std::function<void(double)>& on_progress);

private:
    PcmWavFile(int fd, PcmWavLayout layout) : fd_(fd), layout_(layout) {}

    int fd_ = -1;
    PcmWavLayout layout_;
};

}  // namespace qv::programs
