#pragma once
// The shared state records, created once at start-up and handed to every
// command body.

#include <atomic>
#include <cstdint>
#include <filesystem>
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
};

struct TranscriptionState {
    Guarded<std::optional<uint32_t>> process_id;
    Guarded<bool> is_running;
};

struct DictationState {
    Guarded<std::optional<uint32_t>> process_id;
};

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
