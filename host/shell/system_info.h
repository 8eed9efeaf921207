#pragma once
// Facts about the machine and the build, and small shared helpers.

#include <string>
#include <string_view>

#include "host/shell/command.h"

namespace qv {

inline constexpr std::string_view app_version = "1.5.7";
inline constexpr std::string_view app_identifier = "com.quorvane.transcription";
inline constexpr std::string_view product_name = "Quorvane";

std::string get_hostname();
Json get_os_info();
std::string get_app_version();
std::string get_distribution_mode();

// The first preferred interface language from LANGUAGE, LC_ALL,
// LC_MESSAGES or LANG ("de_DE.UTF-8" gives "de-DE"); "en-US" otherwise.
std::string get_system_locale();
// The same rule over given variable values (for tests).
std::string locale_from_environment(const char* language, const char* lc_all, const char* lc_messages,
                                    const char* lang);

// APP_DISTRIBUTION, trimmed and ASCII lower-cased, equals "store".
bool is_store_distribution();

// Unix milliseconds as decimal text, strictly increasing within the process
// so two items created in one millisecond never share a name.
std::string unix_millis_text();

void register_system_commands(CommandTable& table);

}  // namespace qv
