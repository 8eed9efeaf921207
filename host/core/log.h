#pragma once
// The diagnostics facade: messages under the target "app_lib" at four
// levels. No sink is installed by default (the support log is the
// persistent record); QV_LOG=1 in the environment sends them to stderr.

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace qv::log {

enum class Level { Debug, Info, Warn, Error };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function removes it. Returns the previous one.
Sink set_sink(Sink sink);

bool enabled();
void write(Level level, std::string_view message);

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
    if (enabled())
        write(Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    if (enabled())
        write(Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    if (enabled())
        write(Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    if (enabled())
        write(Level::Error, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qv::log
