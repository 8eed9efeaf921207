#pragma once
// Marshalling onto the GTK main loop from any thread.

#include <functional>

namespace qv::platform {

// Runs fn on the main loop's thread, soon; callable from any thread.
void run_on_main(std::function<void()> fn);

}  // namespace qv::platform
