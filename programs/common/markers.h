#pragma once
// Marker lines the host reads from a back-end program's standard output:
// "PROGRESS:<percent>:<message>" and "DURATION:<seconds>", one per line,
// flushed as they are printed.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::programs {

class Markers {
public:
    explicit Markers(std::FILE* out = stdout) : out_(out) {}

    // Percent never goes back: a lower value than the last one printed is
    // raised to it, and values above 100 are capped. Line breaks in the
    // message become spaces so one marker stays one line.
    void progress(unsigned percent, std::string_view message);
    void duration(double seconds);

    unsigned last_percent() const;

private:
    std::FILE* out_;
    mutable std::mutex mutex_;
    unsigned last_ = 0;
};

// The text with its line breaks turned into spaces, so a marker stays one line.
std::string one_line(std::string_view text);

// Shortest decimal text that reads back as the same double ("4", "2.5").
std::string shortest_decimal(double value);

}  // namespace qv::programs
