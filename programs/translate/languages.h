#pragma once
// The languages and language pairs translation knows about: apertium's
// language codes mapped to ISO 639-1 codes (ISO 639-3 where a language has
// no two-letter code) with English names, the pair packages Debian ships,
// and the translation directions installed on this machine, read from
// apertium's mode files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::translation {

struct Language {
    std::string_view code;  // ISO 639-1, else ISO 639-3
    std::string_view name;  // English name
};

// A language by its ISO code; none for anything else, so only known codes
// ever reach a command line or a file name.
const Language* language_by_code(std::string_view code);

// A language by one of apertium's spellings ("eng" or "en" for English).
const Language* language_by_apertium_code(std::string_view code);

// One direction a Debian package provides.
struct PairPackage {
    std::string_view package;
    std::string_view from;  // ISO codes
    std::string_view to;
};

std::span<const PairPackage> pair_packages();
const PairPackage* package_for(std::string_view from, std::string_view to);

struct InstalledPair {
    const Language* from;
    const Language* to;
    std::string mode;  // apertium's direction, as named by its mode file
};

// apertium's data folder: APERTIUM_DATADIR, else /usr/share/apertium (the
// same rule the apertium command follows).
std::filesystem::path apertium_data_dir();

// The directions whose mode files lie in <data_dir>/modes, one per language
// pair, ordered by source then target code. A plain mode ("eng-spa") wins
// over a variant of the same pair ("spa-eng_US"); modes of unknown
// languages are left out.
std::vector<InstalledPair> installed_pairs(const std::filesystem::path& data_dir);

std::optional<InstalledPair> find_installed_pair(const std::filesystem::path& data_dir, std::string_view from,
                                                 std::string_view to);

}  // namespace qv::translation
