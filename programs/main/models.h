#pragma once
// Where the speech models lie: MODELS_DIR/<id>/<file>, as the model manager
// installs them. MODELS_DIR comes from the host's back-end environment; a
// program started by hand falls back to the application data folder.

#include <filesystem>
#include <string_view>

#include "host/core/result.h"

namespace qv::speech {

// The models folder: MODELS_DIR, else APP_DATA_DIR/models, else
// $XDG_DATA_HOME/Brevin/models, else ~/.local/share/Brevin/models.
std::filesystem::path models_dir();

// The installed model file of a model id ("base", "small", "fast2").
// Errors: "Unknown model: <id>" and "Model '<id>' is not installed
// (expected <path>). Download it in the model settings first."
Result<std::filesystem::path> resolve_model_file(std::string_view id);

}  // namespace qv::speech
