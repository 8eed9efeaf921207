/*
 * Keeps one message sink for the whole process behind a mutex: setting it swaps a shared pointer,
 * and writing a message copies that pointer under the lock and calls through the copy.
 */
#include "host/shell/diagnostics.h"

#include <memory>
#include <mutex>

namespace qv {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const DiagnosticSink>& sink_slot() {
    static std::shared_ptr<const DiagnosticSink> sink;
    return sink;
}

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) {
    std::lock_guard lock(sink_mutex());
    sink_slot() = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
}

void diagnostic(DiagLevel level, std::string_view message) {
    // This copy keeps the old sink alive when another thread replaces it mid-call.
    std::shared_ptr<const DiagnosticSink> sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    // Called outside the lock so a sink may itself log.
    if (sink)
        (*sink)(level, "app_lib", message);
}

}  // namespace qv
