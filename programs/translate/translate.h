#pragma once
// What each sub-command of the translate program does, over apertium's
// data folder; main.cpp only reads argv and prints.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/result.h"
#include "programs/common/markers.h"
#include "programs/translate/languages.h"

namespace qv::translation {

// [{from_code, from_name, to_code, to_name}] of the installed directions.
nlohmann::ordered_json list_pairs(const std::filesystem::path& data_dir);
// The same keys and "installed", for every direction of the pair table.
nlohmann::ordered_json list_available(const std::filesystem::path& data_dir);

// The installed direction between two codes of the language table. Errors
// name an unknown code or a pair that is not installed; nothing is run or
// opened before the codes are known.
Result<InstalledPair> require_pair(const std::filesystem::path& data_dir, std::string_view from, std::string_view to);

Status install_pair(const std::filesystem::path& data_dir, std::string_view from, std::string_view to,
                    programs::Markers& markers);

// Translates a transcript or a segment file into out, which is replaced
// only once the whole translation is there.
Status translate_transcript_file(const std::filesystem::path& data_dir, const std::filesystem::path& in,
                                 const std::filesystem::path& out, std::string_view from, std::string_view to,
                                 programs::Markers& markers);
Status translate_segment_file(const std::filesystem::path& data_dir, const std::filesystem::path& in,
                              const std::filesystem::path& out, std::string_view from, std::string_view to,
                              programs::Markers& markers);

}  // namespace qv::translation
