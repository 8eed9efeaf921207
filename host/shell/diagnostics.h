#pragma once
// The shell's name for the diagnostics facade of host/core/log.h.

#include <string_view>

#include "host/core/log.h"

namespace qv {

using DiagLevel = log::Level;
using DiagnosticSink = log::Sink;

inline void set_diagnostic_sink(DiagnosticSink sink) { log::set_sink(std::move(sink)); }

inline void diagnostic(DiagLevel level, std::string_view message) { log::write(level, message); }

}  // namespace qv
