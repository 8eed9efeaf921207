// The updater's address policy on any text: an answer, never a crash; an
// address written back from its parts reads back to the same text, and the
// address a check hands on passes the same check unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/updater/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = qv::parse_web_url(text); url.ok()) {
        auto written = qv::serialize_web_url(*url);
        auto again = qv::parse_web_url(written);
        if (!again.ok() || qv::serialize_web_url(*again) != written)
            std::abort();
    }
    for (std::string_view label : {"update API", "installer"}) {
        auto checked = qv::validate_update_url(text, label);
        if (!checked.ok())
            continue;
        auto rechecked = qv::validate_update_url(checked->href, label);
        if (!rechecked.ok() || rechecked->href != checked->href || rechecked->host != checked->host ||
            rechecked->port != checked->port || rechecked->scheme != checked->scheme)
            std::abort();
    }
    return 0;
}
