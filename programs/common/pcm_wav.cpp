#include "programs/common/pcm_wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "programs/common/media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace qv::programs {
namespace {

// Chunks walked before giving up: real files have a handful.
constexpr int max_chunks = 64;
// FFmpeg's demuxer looks this far into the data for S/PDIF bursts (IEC
// 61937), which it then decodes as the compressed audio they carry.
constexpr uint64_t spdif_probe_bytes = 1 << 16;
// Bytes of a broadcast-wave chunk's fixed fields, which FFmpeg reads whole.
constexpr uint32_t bext_fields = 602;
// Speaker bits with a defined position in a WAV channel mask.
constexpr uint64_t known_speakers = 0x3FFFF;
// Most bytes read per step (a second of audio, or less).
constexpr size_t read_chunk_bytes = 1 << 18;
// What FFmpeg's WAV demuxer reads per packet (rounded down to whole frames).
constexpr size_t demuxer_packet_bytes = 4096;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool tag_is(const unsigned char* p, std::string_view tag) { return std::memcmp(p, tag.data(), 4) == 0; }

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_at(int fd, uint64_t offset, void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// The fmt chunk's fields, or false for a kind left to FFmpeg.
bool parse_format(const unsigned char* f, uint32_t size, PcmWavLayout& layout) {
    if (size < 16) return false;
    unsigned tag = le16(f);
    layout.channels = le16(f + 2);
    layout.sample_rate = le32(f + 4);
    const unsigned block_align = le16(f + 12);
    layout.bits = le16(f + 14);
    if (tag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the real tag sits in the sub-format GUID.
        static constexpr unsigned char base_guid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (size < 40 || le16(f + 16) < 22 || std::memcmp(f + 28, base_guid, sizeof base_guid) != 0) return false;
        // FFmpeg picks the decoder by the valid bits; only full-width samples
        // decode the same as plain PCM of that width.
        const unsigned valid_bits = le16(f + 18);
        if (valid_bits != 0 && valid_bits != layout.bits) return false;
        const uint32_t mask = le32(f + 20);
        // A mask that does not name one speaker per channel is ignored.
        if (unsigned(std::popcount(mask)) == layout.channels) {
            if (mask & ~known_speakers) return false;
            layout.channel_mask = mask;
        }
        if (le16(f + 26) != 0) return false;
        tag = le16(f + 24);
    }
    if (tag == 1) {
        layout.encoding = PcmWavLayout::Encoding::integer;
        if (layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32) return false;
    } else if (tag == 3) {
        layout.encoding = PcmWavLayout::Encoding::floating;
        if (layout.bits != 32 && layout.bits != 64) return false;
    } else {
        return false;
    }
    // Mono to 7.1: counts with a usual speaker layout to mix down from.
    if (layout.channels < 1 || layout.channels > 8) return false;
    if (layout.sample_rate < 1000 || layout.sample_rate > 768000) return false;
    return block_align == layout.channels * layout.bits / 8;
}

// Walks the chunks as FFmpeg's WAV demuxer does (each padded to an even
// size; after the data chunk too, where it would take a second data chunk)
// and accepts only a plain file: one format chunk, then one data chunk of
// known size inside the file.
std::optional<PcmWavLayout> parse_wav(int fd, uint64_t file_size) {
    unsigned char riff[12];
    if (!read_at(fd, 0, riff, sizeof riff) || !tag_is(riff, "RIFF") || !tag_is(riff + 8, "WAVE"))
        return std::nullopt;
    PcmWavLayout layout;
    bool have_format = false, have_data = false;
    uint64_t data_size = 0;
    uint64_t pos = 12;
    for (int n = 0;; ++n) {
        unsigned char head[8];
        if (!read_at(fd, pos, head, sizeof head)) break;
        if (n == max_chunks) return std::nullopt;
        const uint32_t size = le32(head + 4);
        const uint64_t body = pos + 8, next = body + size;
        if (tag_is(head, "fmt ")) {
            if (have_format || have_data || next > file_size) return std::nullopt;
            unsigned char f[40] = {};
            if (!read_at(fd, body, f, std::min<size_t>(size, sizeof f)) || !parse_format(f, size, layout))
                return std::nullopt;
            have_format = true;
        } else if (tag_is(head, "data")) {
            // Size 0 or 0xFFFFFFFF: a streamed file, read to its end.
            if (!have_format || have_data || size == 0 || size == 0xFFFFFFFF || next > file_size) return std::nullopt;
            layout.data_offset = body;
            data_size = size;
            have_data = true;
        } else if (tag_is(head, "SMV0") || tag_is(head, "XMA2") || tag_is(head, "ds64")) {
            // Chunks that change which streams the file has.
            return std::nullopt;
        } else if (((tag_is(head, "LIST") || tag_is(head, "list")) && size < 4) ||
                   (tag_is(head, "bext") && (size < bext_fields || next > file_size))) {
            // Metadata FFmpeg refuses the whole file for.
            return std::nullopt;
        }
        if (next >= file_size) break;
        pos = next + (next & 1);
    }
    if (!have_data) return std::nullopt;
    layout.frames = data_size / (layout.channels * layout.bits / 8);
    if (layout.frames == 0) return std::nullopt;
    return layout;
}

// Whether FFmpeg would read the file as something other than WAV audio: a
// header another format claims (an ACT file starts as a WAV with zeros and a
// marker byte), or S/PDIF bursts at the start of the data.
bool read_differently_by_ffmpeg(int fd, const PcmWavLayout& layout, uint64_t file_size) {
    unsigned char head[512];
    if (file_size >= sizeof head) {
        if (!read_at(fd, 0, head, sizeof head)) return true;
        auto zero = [&](size_t from, size_t to) { return std::all_of(head + from, head + to, [](unsigned char c) { return c == 0; }); };
        if (le32(head + 16) == 16 && head[256] == 0x84 && zero(44, 256) && zero(264, 512)) return true;
    }
    if (layout.encoding != PcmWavLayout::Encoding::integer) return false;
    std::vector<unsigned char> start(std::min(file_size - layout.data_offset, spdif_probe_bytes));
    if (!read_at(fd, layout.data_offset, start.data(), start.size())) return true;
    static constexpr unsigned char burst_sync[4] = {0x72, 0xF8, 0x1F, 0x4E};
    return std::search(start.begin(), start.end(), std::begin(burst_sync), std::end(burst_sync)) != start.end();
}

// The sample format FFmpeg's PCM decoder hands on for the layout.
AVSampleFormat decoded_format(const PcmWavLayout& layout) {
    if (layout.encoding == PcmWavLayout::Encoding::floating) return layout.bits == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_DBL;
    switch (layout.bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    default: return AV_SAMPLE_FMT_S32;  // 24-bit samples widen to 32, in the high bytes
    }
}

struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AvFree {
    void operator()(uint8_t* p) const { av_free(p); }
};

}  // namespace

double PcmWavLayout::duration() const {
    // ffprobe: the stream's length in samples, in microseconds rounded to
    // nearest, printed to six places.
    const int64_t us = av_rescale_rnd(int64_t(frames), 1000000, sample_rate, AV_ROUND_NEAR_INF);
    return double(us) / 1e6;
}

std::optional<PcmWavFile> PcmWavFile::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    PcmWavFile wav(fd, {});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto layout = parse_wav(fd, uint64_t(st.st_size));
    if (!layout || read_differently_by_ffmpeg(fd, *layout, uint64_t(st.st_size))) return std::nullopt;
    wav.layout_ = *layout;
    return wav;
}

PcmWavFile::PcmWavFile(PcmWavFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), layout_(other.layout_) {}

PcmWavFile::~PcmWavFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<float>> PcmWavFile::decode(const std::function<void(double)>& on_progress) {
    // The resampler as the ffmpeg tool sets it up for `-ac 1 -ar 16000 -f
    // f32le`: the decoder's format, rate and layout (the usual one for the
    // channel count when the file names none) into mono float, all options
    // at their defaults.
    AVChannelLayout in_layout{}, out_layout = AV_CHANNEL_LAYOUT_MONO;
    if (layout_.channel_mask != 0)
        av_channel_layout_from_mask(&in_layout, layout_.channel_mask);
    else
        av_channel_layout_default(&in_layout, int(layout_.channels));
    if (in_layout.order != AV_CHANNEL_ORDER_NATIVE) return std::nullopt;
    const AVSampleFormat in_format = decoded_format(layout_);
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, speech_sample_rate, &in_layout, in_format,
                            int(layout_.sample_rate), 0, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    if (swr_init(swr.get()) < 0) return std::nullopt;

    // The resampler gets the samples as FFmpeg's PCM decoder hands them on:
    // one packet of the demuxer's size at a time, each at an aligned address
    // and 24-bit samples widened. Its vector code then splits each call the
    // same way, which decides how NaN samples come out.
    const size_t frame_bytes = layout_.channels * layout_.bits / 8;
    const size_t packet_frames = std::max<size_t>(1, demuxer_packet_bytes / frame_bytes);
    const size_t chunk_frames =
        packet_frames * std::max<size_t>(1, std::min<size_t>(layout_.sample_rate, read_chunk_bytes / frame_bytes) / packet_frames);
    const bool widen = layout_.encoding == PcmWavLayout::Encoding::integer && layout_.bits == 24;
    const size_t decoded_frame_bytes = widen ? layout_.channels * 4 : frame_bytes;
    std::vector<unsigned char> bytes(chunk_frames * frame_bytes);
    std::unique_ptr<uint8_t, AvFree> packet(static_cast<uint8_t*>(av_malloc(packet_frames * decoded_frame_bytes)));
    if (!packet) return std::nullopt;
    std::vector<float> samples;
    try {
        // All of it at once: growing by doubling would need up to three times as much.
        samples.reserve(size_t(av_rescale_rnd(int64_t(layout_.frames), speech_sample_rate, layout_.sample_rate,
                                              AV_ROUND_UP)) + 1024);
    } catch (const std::exception&) {
        return std::nullopt;  // more than memory holds: left to the FFmpeg path, as before
    }
    size_t next_report = speech_sample_rate;
    // Runs the resampler on n frames (in == nullptr: flushes what it holds)
    // straight into the sample vector.
    auto convert = [&](const uint8_t* in, int n) {
        for (;;) {
            const int room = swr_get_out_samples(swr.get(), n);
            if (room < 0) return false;
            const size_t old = samples.size();
            samples.resize(old + size_t(room));
            auto* out = reinterpret_cast<uint8_t*>(samples.data() + old);
            const int made = swr_convert(swr.get(), &out, room, in ? &in : nullptr, n);
            if (made < 0) return false;
            samples.resize(old + size_t(made));
            // A flush can take more than one call; input goes in once.
            if (in || made == 0) return true;
        }
    };
    for (uint64_t done = 0; done < layout_.frames;) {
        const size_t n = size_t(std::min<uint64_t>(chunk_frames, layout_.frames - done));
        if (!read_at(fd_, layout_.data_offset + done * frame_bytes, bytes.data(), n * frame_bytes)) return std::nullopt;
        for (size_t first = 0; first < n; first += packet_frames) {
            const size_t count = std::min(packet_frames, n - first);
            const unsigned char* from = bytes.data() + first * frame_bytes;
            if (widen) {
                auto* to = reinterpret_cast<int32_t*>(packet.get());
                for (size_t i = 0; i < count * layout_.channels; ++i, from += 3)
                    to[i] = int32_t(uint32_t(from[0]) << 8 | uint32_t(from[1]) << 16 | uint32_t(from[2]) << 24);
            } else {
                std::memcpy(packet.get(), from, count * frame_bytes);
            }
            if (!convert(packet.get(), int(count))) return std::nullopt;
        }
        done += n;
        if (on_progress && samples.size() >= next_report) {
            on_progress(double(samples.size()) / speech_sample_rate);
            // The next whole second: the steps are a little under a second.
            next_report = (samples.size() / speech_sample_rate + 1) * speech_sample_rate;
        }
    }
    if (!convert(nullptr, 0)) return std::nullopt;
    return samples;
}

}  // namespace qv::programs
