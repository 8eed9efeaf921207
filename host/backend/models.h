#pragma once
// The speech-model commands. Which models exist, where their files lie and
// how they are fetched is model_manager's business: the host passes model
// ids through, runs its check, list, delete and download subcommands, reads
// the answers strictly and relays a download's progress file as
// model-download-progress events.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/command.h"
#include "host/shell/support_log.h"

namespace qv {

struct ModelStatus {
    bool downloaded = false;
    std::optional<std::string> model_path;
    std::string display_name;
    uint32_t size_mb = 0;
    std::optional<std::string> error;
    // The files come from a folder or mirror on this machine, so a download
    // needs no connection; absent from the program's answer = not local.
    bool source_is_local = false;
};

struct ModelDownloadResult {
    bool success = false;
    std::optional<std::string> model_path;
    std::optional<std::string> display_name;
    std::optional<std::string> error;
};

struct ModelInfo {
    std::string id;
    std::string display_name;
    uint32_t size_mb = 0;
    bool downloaded = false;
    std::optional<std::string> model_path;
};

struct ModelListResult {
    std::vector<ModelInfo> models;
};

struct ModelDeleteResult {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
};

// Answers in field order, absent optional values as null.
Json to_json(const ModelStatus& status);
Json to_json(const ModelDownloadResult& result);
Json to_json(const ModelInfo& info);
Json to_json(const ModelListResult& list);
Json to_json(const ModelDeleteResult& result);

// One JSON document each; the error names what did not read.
Result<ModelStatus> parse_model_status(std::string_view text);
Result<ModelDownloadResult> parse_model_download_result(std::string_view text);
Result<ModelListResult> parse_model_list(std::string_view text);
Result<ModelDeleteResult> parse_model_delete_result(std::string_view text);

// Where the model commands' support events go: write_support_log in the
// application.
using SupportEventSink = std::function<void(SupportLogLevel level, std::string_view event,
                                            std::string_view message, std::optional<std::string> code,
                                            nlohmann::json context)>;

struct ModelCommandEnv {
    LauncherContext launcher;
    SupportEventSink support;
    // How often a download's progress file is read.
    std::chrono::milliseconds poll_interval{100};
    // Where a download's private progress folder is made; the system's
    // temporary folder when unset.
    std::optional<std::filesystem::path> temp_dir;
};

// The running process's launcher, and support events into the call's log.
ModelCommandEnv model_command_env(CommandCall& call);

// "base", "small", "fast2", whatever is installed.
std::vector<std::string> get_available_models();

Result<ModelStatus> check_model_status(const ModelCommandEnv& env, std::string_view model_id);
Result<ModelListResult> list_models(const ModelCommandEnv& env);
Result<ModelDeleteResult> delete_model_from_disk(const ModelCommandEnv& env, std::string_view model_id);

// Runs the download to its end, emitting model-download-progress on host:
// "preparing", each new step of the progress file, and "complete" after a
// successful download. A failed download is a result with success false.
Result<ModelDownloadResult> download_model(const ModelCommandEnv& env, HostServices& host,
                                           std::string_view model_id);

// One read of a download's progress file: the object to relay when its
// timestamp is a number above the last relayed one. A missing, torn or
// malformed file, or a timestamp that did not grow, gives nothing.
class ProgressFileRelay {
public:
    explicit ProgressFileRelay(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<nlohmann::json> poll();

private:
    std::filesystem::path file_;
    double last_timestamp_ = 0;
};

// The five commands, registered by register_backend_commands.
void register_model_commands(CommandTable& table);

}  // namespace qv
