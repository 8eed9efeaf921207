#include "host/shell/settings.h"

#include <mutex>

#include "host/core/atomic_file.h"
#include "host/shell/app_paths.h"

namespace qv {

// Minimal reader and writer; the strict file format replaces this.

namespace {

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

AppSettings load_app_settings() {
    AppSettings settings;
    auto text = read_file(app_data_dir() / "settings.json");
    if (!text.ok())
        return settings;
    try {
        auto json = nlohmann::json::parse(*text);
        if (json.contains("base_storage_path") && json["base_storage_path"].is_string())
            settings.base_storage_path = json["base_storage_path"].get<std::string>();
    } catch (...) {
    }
    return settings;
}

Status save_app_settings(const AppSettings& settings) {
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir(), ec);
    Json json = Json::object();
    json["base_storage_path"] = settings.base_storage_path ? Json(*settings.base_storage_path) : Json(nullptr);
    return write_file_atomic(app_data_dir() / "settings.json", json.dump(2));
}

Status update_app_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(settings_lock());
    auto settings = load_app_settings();
    change(settings);
    return save_app_settings(settings);
}

}  // namespace qv
