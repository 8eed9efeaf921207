#pragma once
// The whole job of `main`: arguments in, marker lines out, the transcript or
// subtitle file written, an exit status back. main.cpp only calls this.

#include <cstdio>
#include <string>
#include <vector>

#include "programs/common/markers.h"

namespace qv::speech {

enum ExitCode : int {
    exit_ok = 0,
    exit_failed = 1,       // decoding, recognition or writing failed
    exit_usage = 2,        // bad arguments, unknown language or model id
    exit_no_model = 3,     // the model is not installed or does not load
    exit_bad_input = 4,    // the input file cannot be read or holds no audio
};

// Failures are described in one line on err.
int run_main(const std::vector<std::string>& args, programs::Markers& markers, std::FILE* err);

}  // namespace qv::speech
