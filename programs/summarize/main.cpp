// summarize: an offline summary of a transcript file. See options.h for the
// arguments and run.h for the exit codes.
#include <cstdio>
#include <string>
#include <vector>

#include "programs/summarize/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::summarize::run_summarize(args, stderr);
}
