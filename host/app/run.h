#pragma once

namespace qv {

// The program: builds the state, the configuration and the window, and runs
// the event loop. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace qv
