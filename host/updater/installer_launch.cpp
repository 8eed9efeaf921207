#include "host/updater/installer_launch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/core/subprocess.h"
#include "host/core/utf8.h"
#include "host/shell/app_state.h"
#include "host/shell/system_info.h"
#include "host/updater/download_helpers.h"
#include "host/updater/versions.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* download_again = " Please download update again.";

// No shell resolves names for us: take the first executable on PATH.
std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest = path;
    while (true) {
        auto cut = rest.find(':');
        std::string_view dir = rest.substr(0, cut);
        // Relative entries (and the empty one, the working folder) could
        // pick up a file that happens to lie where the app was started.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(std::string(dir)) / std::string(name);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (cut == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(cut + 1);
    }
}

Result<ProcessSpec> installer_spec(const fs::path& installer) {
    std::string ext = ascii_lower(installer.extension().string());
    ProcessSpec spec;
    if (ext == ".appimage") {
        std::error_code ec;
        fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
        if (ec)
            return error("Failed to launch installer process: " + ec.message());
        spec.program = installer;
        return spec;
    }
    if (ext == ".deb") {
        // The desktop's package installer asks for any privileges itself.
        auto opener = find_on_path("xdg-open");
        if (!opener)
            return error("Failed to launch installer process: xdg-open was not found");
        spec.program = *opener;
        spec.args = {installer.string()};
        return spec;
    }
    return error("Downloaded update is not a supported installer (AppImage or .deb)." + std::string(download_again));
}

}  // namespace

Result<Json> apply_update_and_restart(AppState& state, HostServices& host) {
    if (is_store_distribution())
        return error("Updates are managed by Microsoft Store for this build.");
    bool running =
        TRY_PREFIX("Transcription state lock error: ", state.transcription.is_running.with([](bool& v) { return v; }));
    if (running)
        return error("Cannot install update while transcription is running.");
    bool dictating = TRY_PREFIX("Dictation state lock error: ",
                                state.dictation.process_id.with([](auto& v) { return v.has_value(); }));
    if (dictating)
        return error("Cannot install update while dictation is running.");
    std::optional<Json> pending =
        TRY_PREFIX("Update state lock error: ", state.update.pending_release.with([](auto& v) { return v; }));
    if (!pending)
        return error("No pending update metadata available.");
    auto text = [&](const char* key) {
        auto it = pending->find(key);
        return it != pending->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string version = text("version");
    if (!is_newer_version(version, get_app_version()))
        return error("Refusing to install non-newer update version.");
    std::optional<fs::path> installer =
        TRY_PREFIX("Update state lock error: ", state.update.downloaded_installer_path.with([](auto& v) { return v; }));
    if (!installer)
        return error("No downloaded update found. Run download_update first.");

    std::error_code ec;
    auto status = fs::symlink_status(*installer, ec);
    if (ec || !fs::exists(status))
        return error("Downloaded installer is missing. Please download update again.");
    // A link could be repointed after the check; only a plain file is ours.
    if (!fs::is_regular_file(status))
        return error("Downloaded update is not an installer file. Please download update again.");

    // Downloaded code never runs unchecked: the file may have changed since
    // it was verified, and only the checksum of the release whose signature
    // this run verified vouches for it (the record beside the file does not).
    std::string expected = ascii_lower(trim_unicode_whitespace(text("installer_sha256")));
    auto digest = sha256_file_hex(*installer);
    if (expected.empty() || !digest.ok() || *digest != expected)
        return error("Downloaded installer failed checksum verification." + std::string(download_again));

    ProcessSpec spec = TRY(installer_spec(*installer));
    if (Status started = spawn_detached(std::move(spec)); !started.ok())
        return error("Failed to launch installer process: " + started.error());
    host.exit_app(0);
    return Json(nullptr);
}

Result<Json> apply_update_and_restart_command(CommandCall& call) {
    return apply_update_and_restart(call.state, call.host);
}

}  // namespace qv
