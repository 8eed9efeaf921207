/*
 * Prints progress and duration markers to a stream and formats their numbers. One mutex covers the
 * last percentage and the writes, so markers from several threads neither mix nor go backwards.
 */
#include "programs/common/markers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv::programs {

std::string one_line(std::string_view text) {
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

void Markers::progress(unsigned percent, std::string_view message) {
    const std::string text = one_line(message);
    std::lock_guard lock(mutex_);
    // Cap first, then raise: after 50, a call with 20 prints 50 again, and one with 250 prints
    // 100.
    last_ = std::max(last_, std::min(percent, 100u));
    std::fprintf(out_, "PROGRESS:%u:%s\n", last_, text.c_str());
    std::fflush(out_);
}

void Markers::duration(double seconds) {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "DURATION:%s\n", shortest_decimal(seconds).c_str());
    std::fflush(out_);
}

unsigned Markers::last_percent() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::string shortest_decimal(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
    char buf[64];
    // Fixed notation keeps exponents out of the text, and giving no precision asks for the
    // shortest digits that read back exactly.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

}  // namespace qv::programs
