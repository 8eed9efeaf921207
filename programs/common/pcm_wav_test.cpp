/*
 * Holds the in-process WAV reader to FFmpeg's results: accepted files must give the same sample
 * bytes and duration as decode_speech_audio and probe_duration, and doubtful ones must be declined
 * by open. Inputs start as WAVs written by FFmpeg, which are split into chunks, altered and joined
 * again with sizes and padding recomputed. Where a size itself has to be wrong or the file cut
 * short, the finished bytes are changed instead, since joining would repair them.
 */
#include "programs/common/pcm_wav.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "programs/common/media.h"
#include "programs/testing/fixtures.h"

namespace qv::programs {
namespace {

using qv::testing::make_fixture;
using qv::testing::slurp;
using qv::testing::TempDir;

// The body excludes the size field and the padding byte; wav_of derives both, so a changed body
// never leaves a stale size behind.
struct Chunk {
    std::string tag, body;
};

// Lowest byte first: 44100 is 0xAC44 and becomes 44 AC 00 00. The braced list fixes the length at
// four, so zero bytes are kept.
std::string le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// The chunks of a well-formed WAV (one FFmpeg wrote).
std::vector<Chunk> chunks_of(const std::string& file) {
    std::vector<Chunk> chunks;
    // Starts behind the 12 bytes of "RIFF", size and "WAVE", and stops when no full 8-byte chunk
    // header is left.
    for (size_t pos = 12; pos + 8 <= file.size();) {
        uint32_t size;
        std::memcpy(&size, file.data() + pos + 4, 4);
        chunks.push_back({file.substr(pos, 4), file.substr(pos + 8, size)});
        // Skips the padding byte after an odd body: a 3-byte body advances 8 + 3 + 1 = 12 bytes.
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

// A RIFF WAVE file of these chunks, each padded to an even size.
std::string wav_of(const std::vector<Chunk>& chunks, std::string_view riff = "RIFF") {
    // Part of the body because the RIFF size counts everything after its own field, this tag
    // included.
    std::string body = "WAVE";
    for (const auto& c : chunks) {
        body += c.tag + le32(uint32_t(c.body.size())) + c.body;
        // The padding counts towards the RIFF size but not towards the chunk's own size.
        if (c.body.size() & 1) body += '\0';
    }
    return std::string(riff) + le32(uint32_t(body.size())) + body;
}

// Returns the first match as a reference into the vector, valid only until chunks are added or
// removed. A missing tag throws, so a case cannot pass by silently changing nothing.
Chunk& find(std::vector<Chunk>& chunks, std::string_view tag) {
    for (auto& c : chunks)
        if (c.tag == tag) return c;
    throw std::runtime_error("no chunk " + std::string(tag));
}

// Overwrites two bytes in place, low byte first; both positions must already exist in the string.
void put16(std::string& s, size_t at, uint16_t v) { s[at] = char(v & 0xFF), s[at + 1] = char(v >> 8); }

// Truncates an existing file, so a name can be reused, and closes it by the end of the statement,
// so the next reader sees all bytes.
void write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Channels that differ from each other (so a wrong mix shows), near full
// scale (so a wrong width or sign shows), with content up to the top of the
// band (so a wrong resampling filter shows).
std::string test_signal(unsigned channels, unsigned rate, const char* seconds, const char* layout) {
    std::string exprs;
    for (unsigned k = 0; k < channels; ++k) {
        if (k) exprs += '|';
        // Channel k gets a steady tone at 180 + 97k Hz (180, 277, 374...) plus a sweep. The
        // sweep's frequency climbs from 0 towards two fifths of the rate, 17640 Hz at 44.1 kHz,
        // reaching three quarters of that after one second. The amplitudes add up to 0.98, so
        // nothing clips.
        exprs += "0.6*sin(2*PI*" + std::to_string(180 + 97 * k) + "*t)+0.38*sin(2*PI*" +
                 std::to_string(rate * 2 / 5 - 31 * k) + "*t*t/(t+1))";
    }
    // Without a layout the option is left out and FFmpeg chooses one from the number of
    // expressions.
    return "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=" + seconds + (layout ? std::string(":c=") + layout : "");
}

// A WAV of the test signal, written by FFmpeg.
std::filesystem::path make_wav(const TempDir& dir, const std::string& name, unsigned channels, unsigned rate,
                               const char* seconds, const char* codec, const char* layout = nullptr) {
    const auto file = dir / name;
    make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", test_signal(channels, rate, seconds, layout), "-c:a",
                  codec, file.string()});
    return file;
}

TEST(PcmWav, SamplesAndLengthAreFfmpegsToTheByte) {
    TempDir dir;
    struct Case {
        const char* name;
        unsigned channels, rate;
        const char* seconds;
        const char* codec;
        const char* layout;
        // Rewrites the file FFmpeg made into another form of the same audio.
        std::function<std::string(std::vector<Chunk>)> rewrite;
    };
    // Even unchanged cases are split and joined again, so all cases take the same path.
    const auto as_is = [](std::vector<Chunk> c) { return wav_of(c); };
    const std::vector<Case> cases = {
        {"mono-16k-s16", 1, 16000, "1.5", "pcm_s16le", nullptr, as_is},
        {"stereo-44k-s16", 2, 44100, "1.2345", "pcm_s16le", nullptr, as_is},
        {"mono-8k-u8", 1, 8000, "0.9999", "pcm_u8", nullptr, as_is},
        {"stereo-48k-s24-extensible", 2, 48000, "0.777", "pcm_s24le", nullptr, as_is},
        {"5.1-48k-s32-extensible", 6, 48000, "0.5", "pcm_s32le", "5.1", as_is},
        {"stereo-22k-f32", 2, 22050, "1.1", "pcm_f32le", nullptr, as_is},
        {"quad-32k-f64", 4, 32000, "0.3", "pcm_f64le", "quad", as_is},
        {"2.1-48k-f32-any-bits", 3, 48000, "0.4", "pcm_f32le", "2.1",
         [](std::vector<Chunk> c) {
             // Every bit pattern, NaNs and infinities among them: how those
             // come out depends on how the samples were split into calls.
             uint32_t x = 12345;
             // Unsigned overflow wraps by definition, and the fixed seed repeats the same bytes on
             // each run. Bits 23 to 30 are taken because the low bits of such a generator repeat
             // after short periods.
             for (char& b : find(c, "data").body) b = char((x = x * 1103515245 + 12345) >> 23);
             return wav_of(c);
         }},
        {"mono-11k-s16-odd-chunks", 1, 11025, "0.61", "pcm_s16le", nullptr,
         [](std::vector<Chunk> c) {
             // An odd-sized chunk before the data, an odd byte of data past
             // the last sample, metadata after it: all padded.
             c.insert(c.begin() + 1, Chunk{"JUNK", "odd"});
             // A mono 16-bit frame takes two bytes, so this leaves half a sample that the frame
             // count must round away.
             find(c, "data").body += '\x7f';
             // The length is given because the text holds zero bytes: 8 for the two tags, 4 for
             // the size and 5 for "hello" make 17.
             c.push_back({"LIST", std::string("INFOICMT\x05\0\0\0hello", 17)});
             return wav_of(c);
         }},
        {"5.1-plain-header", 6, 44100, "0.4", "pcm_s16le", nullptr,
         [](std::vector<Chunk> c) {
             // WAVE_FORMAT_PCM names no speakers: the usual layout for the count.
             auto& fmt = find(c, "fmt ");
             // Keeps the 16 basic bytes and drops the extension with its speaker mask; the tag is
             // then set to plain PCM, so parse_format leaves channel_mask at 0.
             fmt.body = fmt.body.substr(0, 16);
             put16(fmt.body, 0, 1);
             return wav_of(c);
         }},
        {"stereo-extensible-no-mask", 2, 48000, "0.25", "pcm_s24le", nullptr,
         [](std::vector<Chunk> c) {
             // Bytes 20 to 23 hold the speaker mask. With no bits set it does not match two
             // channels, so it is ignored rather than refused.
             find(c, "fmt ").body.replace(20, 4, std::string(4, '\0'));
             return wav_of(c);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_wav(dir, std::string(c.name) + ".wav", c.channels, c.rate, c.seconds, c.codec, c.layout);
        // The file is read in full before write truncates it, since arguments are evaluated before
        // the call.
        write(file, c.rewrite(chunks_of(slurp(file))));
        auto wav = PcmWavFile::open(file);
        ASSERT_TRUE(wav.has_value()) << "left to FFmpeg";
        std::vector<double> reports;
        auto ours = wav->decode([&](double s) { reports.push_back(s); });
        auto theirs = decode_speech_audio(file, nullptr);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.ok()) << theirs.error();
        ASSERT_EQ(ours->size(), theirs->size());
        // Compares bytes, not floats: a NaN never equals itself, and 0 and -0 compare equal though
        // their bits differ. The size check above keeps the comparison in bounds.
        EXPECT_EQ(std::memcmp(ours->data(), theirs->data(), ours->size() * sizeof(float)), 0);
        // Checks order only, as several cases last under a second and may report nothing.
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        auto probed = probe_duration(file);
        ASSERT_TRUE(probed.ok()) << probed.error();
        // Exact, with no tolerance: duration() has to repeat ffprobe's rounding to whole
        // microseconds.
        EXPECT_EQ(wav->layout().duration(), *probed);
    }
}

TEST(PcmWav, AnythingUnusualIsLeftToFfmpeg) {
    TempDir dir;
    // The cases below rely on the format chunk coming first and the data chunk last.
    const auto base = chunks_of(slurp(make_wav(dir, "base.wav", 2, 44100, "0.2", "pcm_s16le")));
    const auto whole = wav_of(base);
    // Each change works on a fresh copy of the base, so cases do not build on one another.
    auto with = [&](const std::function<void(std::vector<Chunk>&)>& change) {
        auto c = base;
        change(c);
        return wav_of(c);
    };
    // Offsets are within the format chunk: 0 is the tag, 2 the channel count, 12 the block align
    // and 14 the bits per sample.
    auto fmt_field = [&](size_t at, uint16_t v) {
        return with([=](std::vector<Chunk>& c) { put16(find(c, "fmt ").body, at, v); });
    };
    // Patches the joined bytes, because wav_of would write the true size; the + 4 steps over the
    // tag.
    auto data_size = [&](uint32_t size) {
        auto bytes = whole;
        bytes.replace(bytes.find("data") + 4, 4, le32(size));
        return bytes;
    };
    std::string bursts = whole;
    // The + 8 steps over tag and size, so the pattern sits 1000 bytes into the samples, inside the
    // first 65536 bytes that open searches.
    bursts.replace(bursts.find("data") + 8 + 1000, 4, "\x72\xF8\x1F\x4E");
    std::vector<Chunk> many = base;
    // The format chunk is number 0 and the fillers are 1 to 64, so parse_wav reaches its limit of
    // 64 before it sees the data.
    many.insert(many.begin() + 1, 64, Chunk{"JUNK", ""});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"not a WAV", "ID3\x04 not a riff file at all"},
        {"only the RIFF header", whole.substr(0, 12)},
        {"header cut in the format chunk", whole.substr(0, 30)},
        {"cut in the data", whole.substr(0, whole.size() - 100)},
        {"big-endian RIFX", wav_of(base, "RIFX")},
        {"RF64", wav_of(base, "RF64")},
        {"data size 0 (streamed)", data_size(0)},
        {"data size 0xFFFFFFFF (streamed)", data_size(0xFFFFFFFF)},
        {"data smaller than one frame", with([](auto& c) { find(c, "data").body = "x"; })},
        {"format after data", with([](auto& c) { std::swap(c[0], c.back()); })},
        {"no format", with([](auto& c) { c.erase(c.begin()); })},
        {"no data", with([](auto& c) { c.pop_back(); })},
        {"two data chunks", with([](auto& c) { c.push_back(c.back()); })},
        {"two format chunks", with([](auto& c) { c.insert(c.begin(), c.front()); })},
        {"format chunk too short", with([](auto& c) { c.front().body.resize(14); })},
        {"zero channels", fmt_field(2, 0)},
        {"zero sample rate", with([](auto& c) { find(c, "fmt ").body.replace(4, 4, std::string(4, '\0')); })},
        {"absurd block align", fmt_field(12, 0xFFFF)},
        {"12-bit samples", fmt_field(14, 12)},
        {"ADPCM", fmt_field(0, 2)},
        {"nine channels", with([](auto& c) {
             auto& fmt = find(c, "fmt ").body;
             put16(fmt, 2, 9);
             // Nine channels of two bytes make 18, which keeps the header consistent, so the
             // channel count alone is the reason to decline.
             put16(fmt, 12, 18);
         })},
        {"a video chunk", with([](auto& c) { c.push_back({"SMV0", "video"}); })},
        {"a list too short for its type", with([](auto& c) { c.push_back({"LIST", "IN"}); })},
        {"a broadcast-wave chunk cut short", with([](auto& c) { c.push_back({"bext", "description"}); })},
        {"S/PDIF bursts in the data", bursts},
        {"silence FFmpeg takes for another format's header", with([](auto& c) {
             // Zeros after a 44-byte header and one marker byte: an ACT file to FFmpeg.
             c = {c.front(), {"data", std::string(8000, '\0')}};
             // A 16-byte format chunk puts the samples at 12 + 8 + 16 + 8 = 44, and its size is
             // also part of what the ACT check looks for.
             c.front().body.resize(16);
             // Samples begin at file offset 44, so index 212 of the body is byte 256 of the file.
             c.back().body[256 - 44] = '\x84';
         })},
        {"more chunks than a real file has", wav_of(many)},
    };
    for (const auto& [name, bytes] : cases) {
        const auto file = dir / "bad.wav";
        write(file, bytes);
        // Does not end the test, so one run names every case that was wrongly accepted.
        EXPECT_FALSE(PcmWavFile::open(file).has_value()) << name;
    }
    // The extensible form with fewer valid bits than its samples hold.
    const auto s24 = chunks_of(slurp(make_wav(dir, "s24.wav", 2, 48000, "0.1", "pcm_s24le")));
    auto narrowed = s24;
    // Offset 18 holds the valid bits; 20 differs from the 24 stored per sample, which parse_format
    // leaves to FFmpeg.
    put16(find(narrowed, "fmt ").body, 18, 20);
    write(dir / "bad.wav", wav_of(narrowed));
    EXPECT_FALSE(PcmWavFile::open(dir / "bad.wav").has_value()) << "20 valid bits in 24";
    // A file that shrinks once opened is handed on, not read in part.
    write(dir / "shrinks.wav", whole);
    auto shrinks = PcmWavFile::open(dir / "shrinks.wav");
    ASSERT_TRUE(shrinks.has_value());
    // Shortens the same file that the open descriptor refers to, so decode meets its end before
    // the promised frames and returns nullopt.
    std::filesystem::resize_file(dir / "shrinks.wav", whole.size() / 2);
    EXPECT_FALSE(shrinks->decode(nullptr).has_value());
    // The same files whole are read here.
    write(dir / "good.wav", whole);
    // Without this, the refusals above would prove little: the unaltered base must be accepted, so
    // each refusal comes from the change made to it.
    EXPECT_TRUE(PcmWavFile::open(dir / "good.wav").has_value());
    write(dir / "good.wav", wav_of(s24));
    EXPECT_TRUE(PcmWavFile::open(dir / "good.wav").has_value());
}

}  // namespace
}  // namespace qv::programs
