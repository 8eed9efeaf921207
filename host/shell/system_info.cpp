#include "host/shell/system_info.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "host/core/utf8.h"

namespace qv {

std::string get_hostname() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "Unknown";
    return utf8_lossy(buffer);
}

Json get_os_info() {
    Json info = Json::object();
    info["name"] = "linux";
    info["version"] = "x86_64";
    return info;
}

std::string get_app_version() { return std::string(app_version); }

bool is_store_distribution() {
    const char* value = std::getenv("APP_DISTRIBUTION");
    if (!value || !is_valid_utf8(value))
        return false;
    return ascii_lower(trim_unicode_whitespace(value)) == "store";
}

std::string get_distribution_mode() { return is_store_distribution() ? "store" : "direct"; }

namespace {

// "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" name no language.
std::string language_tag(std::string_view value) {
    auto cut = value.find_first_of(".@");
    if (cut != std::string_view::npos)
        value = value.substr(0, cut);
    if (value.empty() || value == "C" || value == "POSIX")
        return {};
    std::string tag(value);
    for (auto& c : tag)
        if (c == '_')
            c = '-';
    if (!is_valid_utf8(tag))
        return {};
    return tag;
}

}  // namespace

std::string locale_from_environment(const char* language, const char* lc_all, const char* lc_messages,
                                    const char* lang) {
    // LANGUAGE is a colon-separated priority list; it only counts when the
    // locale itself is not "C" (as gettext does), but a desktop session
    // rarely sets it without a locale, so take its first entry.
    if (language && *language) {
        std::string_view list(language);
        while (!list.empty()) {
            auto end = list.find(':');
            auto tag = language_tag(list.substr(0, end));
            if (!tag.empty())
                return tag;
            if (end == std::string_view::npos)
                break;
            list.remove_prefix(end + 1);
        }
    }
    for (const char* value : {lc_all, lc_messages, lang}) {
        if (value && *value) {
            auto tag = language_tag(value);
            if (!tag.empty())
                return tag;
        }
    }
    return "en-US";
}

std::string get_system_locale() {
    return locale_from_environment(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                   std::getenv("LANG"));
}

std::string unix_millis_text() {
    static std::atomic<int64_t> last{0};
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    if (millis < 0)
        millis = 0;
    int64_t previous = last.load();
    int64_t next;
    do {
        next = millis > previous ? millis : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return std::to_string(next);
}

void register_system_commands(CommandTable& table) {
    table.add_inline("get_hostname", [](CommandCall&) -> Result<Json> { return Json(get_hostname()); });
    table.add_inline("get_os_info", [](CommandCall&) -> Result<Json> { return get_os_info(); });
    table.add_inline("get_app_version", [](CommandCall&) -> Result<Json> { return Json(get_app_version()); });
    table.add_inline("get_distribution_mode",
                     [](CommandCall&) -> Result<Json> { return Json(get_distribution_mode()); });
    table.add_inline("get_system_locale", [](CommandCall&) -> Result<Json> { return Json(get_system_locale()); });
    table.add("force_close_app", [](CommandCall& call) -> Result<Json> {
        call.state.update.download_in_progress.exchange(false);
        call.host.exit_app(0);
        return Json(nullptr);
    });
}

}  // namespace qv
