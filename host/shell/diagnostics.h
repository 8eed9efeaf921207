#pragma once
// The logging facade for diagnostics (target "app_lib"). No sink is
// installed by default: the support log is the persistent record. Tests and
// debugging tools install a sink to see them.

#include <functional>
#include <string_view>

namespace qv {

enum class DiagLevel { Debug, Info, Warn, Error };

using DiagnosticSink = std::function<void(DiagLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function removes it). Thread-safe.
void set_diagnostic_sink(DiagnosticSink sink);

// Hands the message to the sink, if any, under the target "app_lib".
void diagnostic(DiagLevel level, std::string_view message);

}  // namespace qv
