#pragma once
// For tests: collects the diagnostics written while it lives, one
// "<level>: <message>" text each (levels debug, info, warn, error).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/log.h"

namespace qv::testing_support {

class LogCapture {
public:
    LogCapture() {
        previous_ = log::set_sink([this](log::Level level, std::string_view, std::string_view message) {
            static constexpr const char* names[] = {"debug", "info", "warn", "error"};
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(names[static_cast<int>(level)]) + ": " + std::string(message));
        });
    }
    ~LogCapture() { log::set_sink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // True when some line holds the text.
    bool has(std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    log::Sink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace qv::testing_support
