#pragma once
// Translation of transcripts and subtitle projects through the back-end
// program `translate`: the installed language pairs, the installable pair
// packages, installing one, and the two translations, each filed beside its
// source and recorded in the item's metadata.json (a later translation into
// the same language replaces the earlier file and entry).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/subtitles/burn_in.h"

namespace qv {

struct LanguagePair {
    std::string from_code;
    std::string from_name;
    std::string to_code;
    std::string to_name;
    bool operator==(const LanguagePair&) const = default;
};

struct TranslationPackage {
    LanguagePair pair;
    bool installed = false;
};

struct TranslationResult {
    bool success = false;
    std::optional<std::string> translated_file_path;
    std::optional<std::string> target_language_name;
    std::optional<std::string> target_language_code;
    std::optional<std::string> error;
};

// Keys in the order of the records: from_code, from_name, to_code, to_name
// (then installed); success, translated_file_path, target_language_name,
// target_language_code, error.
Json to_json(const LanguagePair& pair);
Json to_json(const TranslationPackage& package);
Json to_json(const TranslationResult& result);

// The program's lists: a JSON array with every key required and typed.
Result<std::vector<LanguagePair>> parse_language_pairs(std::string_view text);
Result<std::vector<TranslationPackage>> parse_translation_packages(std::string_view text);

struct TranslationServices {
    LauncherContext launcher;
    UserContext& user;
    SessionGrants& grants;
    // Sends an event to the window; called from the reader thread.
    std::function<void(std::string_view event, const Json& payload)> emit;
};

struct SubtitleTranslationRequest {
    std::string subtitle_path;
    std::string subtitle_id;
    std::string from_code;
    std::string to_code;
    std::string to_name;
};

struct TranscriptTranslationRequest {
    std::string transcript_path;
    std::string transcription_id;
    std::string from_code;
    std::string to_code;
    std::string to_name;
};

Result<std::vector<LanguagePair>> get_translation_languages(const TranslationServices& services);
Result<std::vector<TranslationPackage>> get_available_translation_packages(const TranslationServices& services);

// The pair must be one the package table offers before anything runs.
Result<OperationResult> install_translation_package(const TranslationServices& services, std::string_view from_code,
                                                    std::string_view to_code);

// The pair must be installed before any path or argument is built from its
// codes. Failures of the job itself are results; the rest are errors.
Result<TranslationResult> translate_subtitles(const TranslationServices& services,
                                              const SubtitleTranslationRequest& request);
Result<TranslationResult> translate_transcript(const TranslationServices& services,
                                               const TranscriptTranslationRequest& request);

void register_translation_commands(CommandTable& table);

}  // namespace qv
