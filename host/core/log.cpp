/*
 * Hands each diagnostic message to one process-wide sink, or drops it when none is installed. The
 * sink sits behind a mutex, while an atomic flag mirrors its presence so that enabled() can answer
 * without taking that lock. Both set_sink() and enabled() first give the environment its one
 * chance to install the stderr sink.
 */
#include "host/core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace qv::log {

namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
std::atomic<bool> has_sink{false};

void stderr_sink(Level level, std::string_view target, std::string_view message) {
    static const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    std::fprintf(stderr, "[%s %.*s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
}

// QV_LOG=1 installs the stderr sink once, before the first message.
void install_from_environment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* value = std::getenv("QV_LOG");
        if (value && std::strcmp(value, "1") == 0) {
            std::lock_guard lock(sink_mutex);
            if (!current_sink) {
                current_sink = std::make_shared<Sink>(stderr_sink);
                has_sink = true;
            }
        }
    });
}

}  // namespace

Sink set_sink(Sink sink) {
    // The environment is consulted before the swap; otherwise a later enabled() could put the
    // stderr sink back after a caller removed it.
    install_from_environment();
    std::lock_guard lock(sink_mutex);
    Sink previous = current_sink ? *current_sink : Sink{};
    current_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
    has_sink = current_sink != nullptr;
    return previous;
}

bool enabled() {
    install_from_environment();
    return has_sink.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view message) {
    // The sink is called through a copy outside the lock, so it may itself log or call set_sink
    // without deadlock, and it outlives a concurrent swap.
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink)
        (*sink)(level, "app_lib", message);
}

}  // namespace qv::log
