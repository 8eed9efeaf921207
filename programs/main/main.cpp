// main: transcripts and subtitles from any audio or video file. See
// options.h for the arguments and run.h for the exit codes.
#include <cstdio>
#include <string>
#include <vector>

#include "programs/main/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    qv::programs::Markers markers(stdout);
    return qv::speech::run_main(args, markers, stderr);
}
