// The updater's address policy on any text: an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/updater/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qv::parse_web_url(text);
    (void)qv::validate_update_url(text, "update API");
    (void)qv::validate_update_url(text, "installer");
    return 0;
}
