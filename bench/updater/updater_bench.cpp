// The updater's own work for bench/updater/run.sh, one job per run:
//   bench_updater hash FILE            the installer checksum (sha256_file_hex)
//   bench_updater download URL SHA256  download_update of a pending release
// The download goes to $APP_DATA_DIR/updates/installer-downloads.

#include <cstdio>
#include <string>

#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/updater/download_helpers.h"
#include "host/updater/installer_download.h"

namespace {

class NullHost : public qv::HostServices {
public:
    void emit(std::string_view, const qv::Json&) override {}
    void exit_app(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hash" && argc == 3) {
        auto digest = qv::sha256_file_hex(argv[2]);
        std::puts(digest.ok() ? digest->c_str() : digest.error().c_str());
        return digest.ok() ? 0 : 1;
    }
    if (mode == "download" && argc == 4) {
        qv::AppState state;
        NullHost host;
        (void)state.update.pending_release.with([&](auto& v) {
            v = qv::Json{{"version", "99.0.0"}, {"installer_url", argv[2]}, {"installer_sha256", argv[3]}};
        });
        auto result = qv::download_update(state, host);
        std::puts(result.ok() ? (*result)["staging_dir"].get<std::string>().c_str() : result.error().c_str());
        return result.ok() ? 0 : 1;
    }
    std::fputs("usage: bench_updater hash FILE | download URL SHA256\n", stderr);
    return 2;
}
