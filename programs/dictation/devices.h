#pragma once
// Input devices as the sound server knows them. Ids are derived from the
// server's source name, so the same microphone keeps its id across
// re-plugging, other devices coming and going, and restarts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv::dictation {

struct InputDevice {
    int32_t id = 0;
    std::string source;  // the server's name, e.g. "alsa_input.usb-…"
    std::string name;    // what users see, e.g. "USB Microphone"
    bool is_default = false;
};

// A non-negative 31-bit number from the source name (FNV-1a).
int32_t device_id_for(std::string_view source_name);

// The server's sources without monitors, in the server's order, the
// default source marked. Errors name the sound server's reason.
Result<std::vector<InputDevice>> list_input_devices();

// [{"id":…,"name":…,"isDefault":…},…]
std::string device_list_json(const std::vector<InputDevice>& devices);

// The source to record from: the device with that id, or none for the
// server's default (no id, a negative one, or one no longer listed).
std::optional<std::string> source_for_id(const std::vector<InputDevice>& devices, std::optional<int32_t> id);

}  // namespace qv::dictation
