/*
 * Asks the PulseAudio server for its sources and its default source, and turns the answers into
 * ids, JSON and source names. The listing drives a private main loop on the calling thread: it
 * connects, waits until the context is ready, sends two requests and steps the loop until both are
 * answered. The callbacks run inside those steps and fill one shared Listing, so no lock is
 * needed.
 */
#include "programs/dictation/devices.h"

#include <pulse/pulseaudio.h>

#include <chrono>

#include <nlohmann/json.hpp>

namespace qv::dictation {
namespace {

constexpr auto list_timeout = std::chrono::seconds(5);

struct Listing {
    std::vector<InputDevice> devices;
    std::string default_source;
    int pending = 0;  // replies still to come
    bool failed = false;
};

// Called with eol 0 for each source, then once more with a positive eol at the end of the list or
// a negative one on failure. Only that last call counts as the reply.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol != 0) {
        if (eol < 0) listing->failed = true;
        --listing->pending;
        return;
    }
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name) return;
    InputDevice device;
    device.source = info->name;
    device.name = info->description && *info->description ? info->description : info->name;
    device.id = device_id_for(device.source);
    listing->devices.push_back(std::move(device));
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info && info->default_source_name) listing->default_source = info->default_source_name;
    --listing->pending;
}

struct Loop {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    // The context works through the loop's API, so it must go before the loop does.
    ~Loop() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    // One round of events, waiting at most 100 ms.
    bool step() {
        if (pa_mainloop_prepare(loop, 100 * 1000) < 0) return false;
        if (pa_mainloop_poll(loop) < 0) return false;
        return pa_mainloop_dispatch(loop) >= 0;
    }
};

std::string context_error(pa_context* context) {
    return std::string("Cannot reach the sound server: ") + pa_strerror(pa_context_errno(context));
}

}  // namespace

int32_t device_id_for(std::string_view source_name) {
    uint32_t hash = 2166136261u;
    // Reading bytes as unsigned char keeps those above 0x7f from being sign-extended before the
    // XOR. The multiplication wraps at 32 bits by design.
    for (unsigned char c : source_name) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Dropping the top bit keeps ids out of the negative range, which source_for_id reads as the
    // default device.
    return int32_t(hash & 0x7fffffffu);
}

Result<std::vector<InputDevice>> list_input_devices() {
    Loop loop;
    if (!loop.loop) return error("Cannot reach the sound server: out of memory");
    loop.context = pa_context_new(pa_mainloop_get_api(loop.loop), "Quorvane");
    if (!loop.context) return error("Cannot reach the sound server: out of memory");
    // Listing must never start a sound server of its own.
    if (pa_context_connect(loop.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return error(context_error(loop.context));

    // One deadline covers connecting and listing together.
    const auto deadline = std::chrono::steady_clock::now() + list_timeout;
    auto timed_out = [&] { return std::chrono::steady_clock::now() > deadline; };
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(loop.context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return error(context_error(loop.context));
        if (timed_out()) return error("Cannot reach the sound server: no answer");
        if (!loop.step()) return error("Cannot reach the sound server: event loop failed");
    }

    Listing listing;
    listing.pending = 2;
    pa_operation* server = pa_context_get_server_info(loop.context, on_server, &listing);
    pa_operation* sources = pa_context_get_source_info_list(loop.context, on_source, &listing);
    // Releasing the handle does not cancel the request. If the server request could not be sent,
    // pending drops to 1 and the list can still arrive, with default_source left empty.
    if (server) pa_operation_unref(server); else --listing.pending;
    if (sources) pa_operation_unref(sources); else return error(context_error(loop.context));
    while (listing.pending > 0) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(loop.context))) return error(context_error(loop.context));
        if (timed_out()) return error("Cannot reach the sound server: no answer");
        if (!loop.step()) return error("Cannot reach the sound server: event loop failed");
    }
    if (listing.failed) return error(context_error(loop.context));
    // The two replies are matched only here, so the order in which they arrive does not matter.
    for (auto& device : listing.devices) device.is_default = device.source == listing.default_source;
    // A member is not moved from implicitly on return, so the move avoids a copy.
    return std::move(listing.devices);
}

std::string device_list_json(const std::vector<InputDevice>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& device : devices)
        list.push_back({{"id", device.id}, {"name", device.name}, {"isDefault", device.is_default}});
    // The replace handler turns invalid UTF-8 in a device name into U+FFFD, where dump would
    // otherwise throw. The -1 keeps the output on one line.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> source_for_id(const std::vector<InputDevice>& devices, std::optional<int32_t> id) {
    if (!id || *id < 0) return std::nullopt;
    for (const auto& device : devices)
        if (device.id == *id) return device.source;
    return std::nullopt;
}

}  // namespace qv::dictation
