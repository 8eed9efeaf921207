// dictation: lists the microphones, or records one into a WAV file while
// turning speech into text live. See options.h for the arguments, output.h
// for the marker lines and run.h for the exit codes. SIGTERM and SIGINT
// stop a recording the way the user's stop does: the file is finished and
// the result printed before the program exits with 0.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "programs/dictation/run.h"

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested = true; }

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = request_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A host that went away must not kill the recorder before the file is done.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::dictation::run_dictation(args, stdout, stderr, stop_requested);
}
