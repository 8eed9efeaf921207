#pragma once
// Media input through FFmpeg's command-line tools, run as children of this
// program (see child.h). `main` reads plain PCM WAV files itself, with the
// same result (pcm_wav.h).

#include <filesystem>
#include <functional>
#include <vector>

#include "host/core/result.h"

namespace qv::programs {

constexpr int speech_sample_rate = 16000;

// The form handed to FFmpeg: absolute, behind "file:" so neither a leading
// "-" nor a "scheme:" prefix in a file name changes what is opened.
std::string ffmpeg_input_url(const std::filesystem::path& file);

// Ok when the file exists, is not a folder and can be opened for reading;
// otherwise "Cannot read <path>: <reason>".
Status check_readable_file(const std::filesystem::path& file);

// The container's duration in seconds, from ffprobe.
Result<double> probe_duration(const std::filesystem::path& file);

// Decodes the first audio stream to 16 kHz mono float samples. on_progress
// gets the seconds decoded so far, about once per decoded second.
Result<std::vector<float>> decode_speech_audio(const std::filesystem::path& file,
                                               const std::function<void(double)>& on_progress);

}  // namespace qv::programs
