#pragma once
// download_update and check_cached_download: the installer of the pending
// release, fetched into its own folder, verified, and remembered for the
// launch.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct InstallerDownloadOptions {
    std::chrono::milliseconds connect_timeout{30000};
    // The longest wait for the next part of the response.
    std::chrono::milliseconds read_timeout{900000};
    std::chrono::milliseconds progress_interval{200};
    // Tests trust their own certificate; the application uses the system's.
    std::optional<std::filesystem::path> ca_file;
};

// app_data_dir()/updates/installer-downloads
std::filesystem::path installer_download_root();

// setup.exe -> setup.download.json; a name without extension gets
// ".download.json" appended.
std::filesystem::path download_record_path(const std::filesystem::path& installer);

// UpdateDownloadResult, or the failure text.
Result<Json> download_update(AppState& state, HostServices& host, const InstallerDownloadOptions& options = {});

// The newest verified download (of target_version when given) as
// CachedDownloadInfo, or null.
Result<Json> check_cached_download(AppState& state, const std::optional<std::string>& target_version);

Result<Json> download_update_command(CommandCall& call);
Result<Json> check_cached_download_command(CommandCall& call);

}  // namespace qv
