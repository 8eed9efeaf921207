// Output lines of the back-end programs: a marker or none, never a crash,
// and a marker's event payload always serialises.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "host/backend/output_markers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)qv::parse_float_text(line);
    for (auto stream : {qv::OutputStream::Stdout, qv::OutputStream::Stderr}) {
        auto marker = qv::read_output_marker(line, stream);
        if (!marker)
            continue;
        if (auto* progress = std::get_if<qv::ProgressMarker>(&*marker))
            (void)qv::progress_payload(*progress).dump();
        else
            (void)qv::duration_payload(std::get<qv::DurationMarker>(*marker)).dump();
    }
    return 0;
}
