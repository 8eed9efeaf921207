#pragma once
// Live dictation through the back-end program `dictation`: the input
// devices it sees, one recording at a time into the active workspace's
// "Voice Notes" folder with its marker lines relayed as window events, and
// the user's stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

struct AudioDevice {
    int32_t id = 0;
    std::string name;
    bool is_default = false;
    bool operator==(const AudioDevice&) const = default;
};

// {"id","name","isDefault"}
Json audio_device_json(const AudioDevice& device);

// A JSON array of devices, each with all three keys (others ignored).
// Error: the parser's or the record reader's description.
Result<std::vector<AudioDevice>> parse_audio_devices(std::string_view text);

// Runs `dictation --list-devices`. Errors: the launcher's, "Failed to list
// audio devices: ", "Failed to list devices: " (with the program's error
// output) and "Failed to parse device list: ".
Result<std::vector<AudioDevice>> list_audio_devices(const LauncherContext& ctx);

struct DictationResult {
    bool success = false;
    std::optional<std::string> text;
    std::optional<std::string> error;
    std::optional<std::string> audio_path;
};

// {"success","text","error","audio_path"}, absent as null.
Json to_json(const DictationResult& result);

using EmitEvent = std::function<void(std::string_view event, const Json& payload)>;

// The recorder's marker lines turned into events, and the two texts the
// answer needs: the last "RESULT:" and the last "ERROR:". Each stream's
// handler runs on its reader thread.
class DictationRelay {
public:
    explicit DictationRelay(EmitEvent emit) : emit_(std::move(emit)) {}

    void stdout_line(std::string_view line);
    void stderr_line(std::string_view line);

    std::string final_text() const;
    std::string error_text() const;

private:
    void send(std::string_view event, const Json& payload) const;

    EmitEvent emit_;
    mutable std::mutex final_mutex_;
    std::string final_text_;
    mutable std::mutex error_mutex_;
    std::string error_text_;
};

// The recorder's own arguments after the launcher's leading ones.
std::vector<std::string> dictation_arguments(std::string_view model, const std::string& recording,
                                             std::optional<int32_t> device);

struct DictationServices {
    LauncherContext launcher;
    DictationState& dictation;
    UserContext& user;
    EmitEvent emit;
    std::chrono::milliseconds reader_grace = std::chrono::milliseconds(1000);
};

// The whole recording; answers when it has ended. Errors (instead of a
// result): no signed-in user, the launcher's, a poisoned slot. A second
// recording while one runs is a result with success false.
Result<DictationResult> start_dictation(const DictationServices& services, std::string_view model);

// How long a stopped recorder gets to finish its file and print its result
// before its process group is killed.
inline constexpr std::chrono::milliseconds dictation_stop_grace{3000};

// SIGTERM to the recorder's group, up to the grace for it to end, then
// SIGKILL: true. Nothing recording: false.
Result<bool> cancel_dictation(DictationState& state,
                              std::chrono::milliseconds grace = dictation_stop_grace);

void register_dictation_commands(CommandTable& table);

}  // namespace qv
