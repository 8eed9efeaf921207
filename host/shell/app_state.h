#pragma once
// The shared state records, created once at start-up and handed to every
// command body.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/guarded.h"

namespace qv {

class SupportLogger;

struct UserContext {
    Guarded<std::optional<std::string>> active_user_id;
    // Told after the active user changed (none: signed out); set once at
    // start-up, before any command runs.
    std::function<void(const std::optional<std::string>&)> on_change;
};

// Who holds a job slot. Writers of is_running and process_id take this
// lock first, so taking the slot, starting and recording a child, and
// cancelling are each one step; readers may take either field alone.
struct JobSlotHolder {
    uint64_t holder = 0;         // the job that set is_running, 0 when none
    uint64_t last_issued = 0;
    bool child_started = false;  // the holder is past the point where a cancel stops its start
    uint64_t stopping = 0;       // the job a stop reached while its child ran
};

// One job at a time: the running flag, the running child's pid (recorded
// only while it is unreaped) and who holds the slot.
struct JobSlotState {
    Guarded<std::optional<uint32_t>> process_id;
    Guarded<bool> is_running;
    Guarded<JobSlotHolder> jobs;
};

// Shared by transcription and subtitle generation.
struct TranscriptionState : JobSlotState {};

// The recorder's own slot.
struct DictationState : JobSlotState {};

struct SupportLoggerState {
    std::shared_ptr<SupportLogger> logger;
};

struct UpdateRuntimeState {
    Guarded<std::optional<nlohmann::ordered_json>> pending_release;
    Guarded<std::optional<std::filesystem::path>> downloaded_installer_path;
    std::atomic<bool> download_in_progress{false};
};

// Files the user chose in the host's own open and save dialogs this session;
// commands that take a path outside the storage tree accept only these.
struct SessionGrants {
    Guarded<std::set<std::string>> opened_files;
    Guarded<std::set<std::string>> save_targets;
};

struct AppState {
    TranscriptionState transcription;
    DictationState dictation;
    UserContext user;
    UpdateRuntimeState update;
    SupportLoggerState support;
    SessionGrants grants;
};

}  // namespace qv
