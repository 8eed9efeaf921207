#pragma once
// Deep links handed over by a second start.

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The URL when args (program path first) hold exactly one more argument
// that parses as a URL of one of the schemes; its normalised text form.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace qv
