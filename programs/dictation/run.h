#pragma once
// The whole job of `dictation`: arguments in, marker lines out, the WAV
// written, an exit status back. main.cpp adds only the signal handling.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace qv::dictation {

enum ExitCode : int {
    exit_ok = 0,      // the device list was printed, or the recording ended normally or was stopped
    exit_failed = 1,  // the sound server, the model or the file failed (an "ERROR:" line says why)
    exit_usage = 2,   // bad arguments
};

// stop_requested turning true ends a recording like the user's stop.
int run_dictation(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                  const std::atomic<bool>& stop_requested);

}  // namespace qv::dictation
