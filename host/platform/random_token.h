#pragma once
// Secrets the host hands out for one run or one page load.

#include <cstddef>
#include <string>

namespace qv::platform {

// Lower-case hex of `bytes` bytes from the system's secure random source;
// empty when that source cannot be used.
std::string random_hex(size_t bytes);

}  // namespace qv::platform
