// settings.json as a user may leave it: reading gives a record or an error,
// never a throw, and a record read writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = qv::parse_app_settings(text);
    if (!settings.ok())
        return 0;
    auto written = qv::serialize_app_settings(*settings);
    if (!written.ok())
        std::abort();
    auto back = qv::parse_app_settings(*written);
    if (!back.ok() || !(*back == *settings))
        std::abort();
    (void)qv::app_settings_json(*settings).dump();
    return 0;
}
