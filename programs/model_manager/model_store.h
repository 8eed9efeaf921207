#pragma once
// The four operations of the model manager over the models folders:
// MODELS_DIR/<id>/<file name> holds an installed speech model and
// MODELS_GGUF_DIR/<file name> an installed GGUF model; a ".partial" folder
// (private) beside them holds resumable partial downloads and the per-model
// locks.
// Each operation answers the JSON record the host reads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "programs/model_manager/catalogue.h"

namespace qv::models {

using Json = nlohmann::ordered_json;

struct Settings {
    std::filesystem::path models_dir;
    std::filesystem::path gguf_dir;  // empty: models_dir/gguf
    std::string source;  // QUORVANE_MODEL_SOURCE as given; empty = the model hub
    Catalogue catalogue = builtin_catalogue();
    int attempts = 3;                             // tries per download before giving up
    std::chrono::milliseconds retry_delay{2000};  // grows with each try
    std::chrono::milliseconds progress_interval{200};  // least time between byte-count steps
    std::string ca_file;                          // tests only; the program never sets it
};

// MODELS_DIR, MODELS_GGUF_DIR and QUORVANE_MODEL_SOURCE from the
// environment. The host sets both folders; run by hand, the program falls
// back to the models folder inside the application data folder:
// $APP_DATA_DIR/models, else $XDG_DATA_HOME/Brevin/models, else
// ~/.local/share/Brevin/models, else ./.brevin/models, and to its "gguf"
// folder for GGUF models.
Settings settings_from_environment();

// {"downloaded", "model_path"?, "display_name", "size_mb", "error"?, "source_is_local"}
Json check_model(const Settings& settings, std::string_view id);

// {"models": [{"id", "display_name", "size_mb", "downloaded", "model_path"?}, ...]}
Json list_models(const Settings& settings);

// {"success", "message"?, "error"?}
Json delete_model(const Settings& settings, std::string_view id);

// Gets every progress object as it is written to the progress file.
using ProgressObserver = std::function<void(const nlohmann::json&)>;

// {"success", "model_path"?, "display_name"?, "error"?}. Progress objects go
// to progress_file (replaced atomically each step) when it is not empty.
Json download_model(const Settings& settings, std::string_view id, const std::filesystem::path& progress_file,
                    const ProgressObserver& observer = {});

}  // namespace qv::models
