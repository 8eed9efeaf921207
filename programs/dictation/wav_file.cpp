/*
 * Writes a WAV header with zero data, appends samples behind it and goes back to patch the two
 * size fields as the data grows. Appends move the file position and patches use pwrite, which
 * leaves it alone, so the two can alternate without seeking. The descriptor marks the state: -1
 * means closed or moved away, and both append() and finish() check it first.
 */
#include "programs/dictation/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::dictation {
namespace {

constexpr uint32_t header_bytes = 44;
// A RIFF size is 32 bits; the data stops growing in the header there (the
// recorder's own limit keeps files far below it).
constexpr uint64_t max_data_bytes = 0xffffffffull - header_bytes;

void put16(unsigned char* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
void put32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// A write may take only part of the buffer, so this loops until all of it is out. The offset
// counts only when positioned is true.
Status write_all(int fd, const void* data, size_t size, off_t offset, bool positioned) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = positioned ? ::pwrite(fd, bytes, size, offset) : ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return error(std::string("Cannot write the recording: ") + std::strerror(errno));
        }
        bytes += n;
        size -= size_t(n);
        offset += n;
    }
    return {};
}

}  // namespace

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, int sample_rate, int channels) {
    // O_APPEND must stay out of these flags: on Linux it sends pwrite to the end of the file, and
    // the size patches would land in the audio.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return error("Cannot create the recording " + path.string() + ": " + std::strerror(errno));
    WavWriter writer(fd, sample_rate, channels);
    unsigned char header[header_bytes] = {};
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so an empty recording says 36.
    put32(header + 4, header_bytes - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);  // PCM
    put16(header + 22, uint16_t(channels));
    put32(header + 24, uint32_t(sample_rate));
    put32(header + 28, uint32_t(sample_rate * channels * 2));
    put16(header + 32, uint16_t(channels * 2));
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    TRY(write_all(fd, header, sizeof header, 0, false));
    return writer;
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(other.fd_), sample_rate_(other.sample_rate_), channels_(other.channels_),
      data_bytes_(other.data_bytes_), bytes_at_last_sizes_(other.bytes_at_last_sizes_) {
    // Without this, the moved-from object's destructor would patch and close a descriptor that now
    // belongs to the new writer.
    other.fd_ = -1;
}

WavWriter::~WavWriter() { (void)finish(); }

Status WavWriter::append(std::span<const int16_t> samples) {
    if (fd_ < 0) return error("Cannot write the recording: the file is closed");
    const size_t bytes = samples.size_bytes();
    // Checked before writing, so a refused block leaves the file and the count as they were.
    if (data_bytes_ + bytes > max_data_bytes) return error("Cannot write the recording: the file is full");
    // The file is little-endian, like the machines this runs on.
    TRY(write_all(fd_, samples.data(), bytes, 0, false));
    data_bytes_ += bytes;
    // One second in bytes: 16000 Hz mono gives 32000. Smaller blocks add up until that much is new
    // since the last patch.
    if (data_bytes_ - bytes_at_last_sizes_ >= uint64_t(sample_rate_) * channels_ * 2) TRY(write_sizes());
    return {};
}

Status WavWriter::write_sizes() {
    unsigned char riff[4], data[4];
    put32(riff, uint32_t(header_bytes - 8 + data_bytes_));
    put32(data, uint32_t(data_bytes_));
    TRY(write_all(fd_, riff, 4, 4, true));
    TRY(write_all(fd_, data, 4, 40, true));
    bytes_at_last_sizes_ = data_bytes_;
    return {};
}

// The destructor drops this status, so a caller that needs to know about a failed close calls
// finish() itself. The descriptor is closed even when the sizes fail, the first error is the one
// returned, and a second call does nothing and succeeds.
Status WavWriter::finish() {
    if (fd_ < 0) return {};
    Status sizes = write_sizes();
    if (::close(fd_) != 0 && sizes.ok()) sizes = error(std::string("Cannot write the recording: ") + std::strerror(errno));
    fd_ = -1;
    return sizes;
}

}  // namespace qv::dictation
