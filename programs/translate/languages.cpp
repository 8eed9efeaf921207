/*
 * Answers which languages are known, which package provides a translation direction and which
 * directions are installed. Two constant tables serve the first two questions; the third is
 * answered by reading mode file names from disk and mapping both halves through the language
 * table. Language pointers given out point into that table, so they stay valid for the whole run
 * and equal pointers mean the same language. Directions are one-way throughout: a pair that works
 * both ways has two entries.
 */
#include "programs/translate/languages.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

namespace qv::translation {

namespace fs = std::filesystem;

namespace {

struct LanguageRow {
    Language language;
    std::string_view apertium[2];  // three-letter and older two-letter spellings
};

// Lookups take the first matching row, so a code or spelling must not occur in two rows. Package
// rows and installed pairs use the code in the first braces, while mode names use the spellings in
// the second.
constexpr LanguageRow languages[] = {
    {{"af", "Afrikaans"}, {"afr", "af"}},
    {{"an", "Aragonese"}, {"arg", "an"}},
    {{"ast", "Asturian"}, {"ast", ""}},
    {{"be", "Belarusian"}, {"bel", "be"}},
    {{"bg", "Bulgarian"}, {"bul", "bg"}},
    {{"br", "Breton"}, {"bre", "br"}},
    {{"ca", "Catalan"}, {"cat", "ca"}},
    {{"da", "Danish"}, {"dan", "da"}},
    {{"en", "English"}, {"eng", "en"}},
    {{"eo", "Esperanto"}, {"epo", "eo"}},
    {{"es", "Spanish"}, {"spa", "es"}},
    {{"eu", "Basque"}, {"eus", "eu"}},
    {{"fr", "French"}, {"fra", "fr"}},
    {{"frp", "Arpitan"}, {"frp", ""}},
    {{"gl", "Galician"}, {"glg", "gl"}},
    {{"hi", "Hindi"}, {"hin", "hi"}},
    {{"id", "Indonesian"}, {"ind", "id"}},
    {{"is", "Icelandic"}, {"isl", "is"}},
    {{"it", "Italian"}, {"ita", "it"}},
    {{"mk", "Macedonian"}, {"mkd", "mk"}},
    {{"ms", "Malay"}, {"zlm", "ms"}},
    {{"nb", "Norwegian Bokm\u00e5l"}, {"nob", "nb"}},
    {{"nl", "Dutch"}, {"nld", "nl"}},
    {{"nn", "Norwegian Nynorsk"}, {"nno", "nn"}},
    {{"no", "Norwegian"}, {"nor", "no"}},
    {{"oc", "Occitan"}, {"oci", "oc"}},
    {{"pl", "Polish"}, {"pol", "pl"}},
    {{"pt", "Portuguese"}, {"por", "pt"}},
    {{"ro", "Romanian"}, {"ron", "ro"}},
    {{"ru", "Russian"}, {"rus", "ru"}},
    {{"sc", "Sardinian"}, {"srd", "sc"}},
    {{"sh", "Serbo-Croatian"}, {"hbs", "sh"}},
    {{"sl", "Slovenian"}, {"slv", "sl"}},
    {{"sv", "Swedish"}, {"swe", "sv"}},
    {{"szl", "Silesian"}, {"szl", ""}},
    {{"uk", "Ukrainian"}, {"ukr", "uk"}},
    {{"ur", "Urdu"}, {"urd", "ur"}},
};

// The translation pair packages of Debian 12 and the directions each
// provides (the transitional packages that only pull in another are left
// out).
constexpr PairPackage packages[] = {
    {"apertium-afr-nld", "af", "nl"},
    {"apertium-arg-cat", "an", "ca"},  {"apertium-arg-cat", "ca", "an"},
    {"apertium-bel-rus", "be", "ru"},  {"apertium-bel-rus", "ru", "be"},
    {"apertium-br-fr", "br", "fr"},
    {"apertium-cat-ita", "ca", "it"},  {"apertium-cat-ita", "it", "ca"},
    {"apertium-cat-srd", "ca", "sc"},  {"apertium-cat-srd", "sc", "ca"},
    {"apertium-dan-nor", "da", "nb"},  {"apertium-dan-nor", "nb", "da"},
    {"apertium-dan-nor", "da", "nn"},  {"apertium-dan-nor", "nn", "da"},
    {"apertium-en-gl", "en", "gl"},    {"apertium-en-gl", "gl", "en"},
    {"apertium-eng-cat", "en", "ca"},  {"apertium-eng-cat", "ca", "en"},
    {"apertium-eng-spa", "en", "es"},  {"apertium-eng-spa", "es", "en"},
    {"apertium-eo-ca", "ca", "eo"},
    {"apertium-eo-en", "en", "eo"},
    {"apertium-eo-es", "es", "eo"},
    {"apertium-eo-fr", "fr", "eo"},
    {"apertium-es-gl", "es", "gl"},    {"apertium-es-gl", "gl", "es"},
    {"apertium-es-pt", "es", "pt"},    {"apertium-es-pt", "pt", "es"},
    {"apertium-es-ro", "es", "ro"},    {"apertium-es-ro", "ro", "es"},
    {"apertium-eu-en", "eu", "en"},
    {"apertium-eu-es", "eu", "es"},
    {"apertium-fr-es", "fr", "es"},    {"apertium-fr-es", "es", "fr"},
    {"apertium-fra-cat", "fr", "ca"},  {"apertium-fra-cat", "ca", "fr"},
    {"apertium-fra-frp", "fr", "frp"}, {"apertium-fra-frp", "frp", "fr"},
    {"apertium-hbs-eng", "sh", "en"},
    {"apertium-hbs-mkd", "sh", "mk"},  {"apertium-hbs-mkd", "mk", "sh"},
    {"apertium-hbs-slv", "sh", "sl"},  {"apertium-hbs-slv", "sl", "sh"},
    {"apertium-ind-zlm", "id", "ms"},  {"apertium-ind-zlm", "ms", "id"},
    {"apertium-isl-eng", "is", "en"},
    {"apertium-isl-swe", "is", "sv"},
    {"apertium-mkd-bul", "mk", "bg"},
    {"apertium-mkd-eng", "mk", "en"},
    {"apertium-nno-nob", "nn", "nb"},  {"apertium-nno-nob", "nb", "nn"},
    {"apertium-oc-ca", "oc", "ca"},    {"apertium-oc-ca", "ca", "oc"},
    {"apertium-oc-es", "oc", "es"},    {"apertium-oc-es", "es", "oc"},
    {"apertium-oci-fra", "oc", "fr"},  {"apertium-oci-fra", "fr", "oc"},
    {"apertium-pol-szl", "pl", "szl"}, {"apertium-pol-szl", "szl", "pl"},
    {"apertium-por-cat", "pt", "ca"},  {"apertium-por-cat", "ca", "pt"},
    {"apertium-pt-gl", "pt", "gl"},    {"apertium-pt-gl", "gl", "pt"},
    {"apertium-rus-ukr", "ru", "uk"},  {"apertium-rus-ukr", "uk", "ru"},
    {"apertium-spa-arg", "es", "an"},  {"apertium-spa-arg", "an", "es"},
    {"apertium-spa-ast", "es", "ast"},
    {"apertium-spa-cat", "es", "ca"},  {"apertium-spa-cat", "ca", "es"},
    {"apertium-spa-ita", "es", "it"},  {"apertium-spa-ita", "it", "es"},
    {"apertium-srd-ita", "sc", "it"},  {"apertium-srd-ita", "it", "sc"},
    {"apertium-swe-dan", "sv", "da"},  {"apertium-swe-dan", "da", "sv"},
    {"apertium-swe-nor", "sv", "nb"},  {"apertium-swe-nor", "nb", "sv"},
    {"apertium-urd-hin", "ur", "hi"},  {"apertium-urd-hin", "hi", "ur"},
};

struct ModeName {
    const Language* from = nullptr;
    const Language* to = nullptr;
    bool variant = false;  // "spa-eng_US": a regional flavour of the pair
};

// "<lang>-<lang>" with an optional "_<variant>" on either side; debugging
// modes ("eng-spa-tagger") and unknown languages give none.
std::optional<ModeName> read_mode_name(std::string_view mode) {
    auto dash = mode.find('-');
    // Exactly one dash is allowed, so "eng-spa-tagger" stops here, before any language is looked
    // up.
    if (dash == std::string_view::npos || mode.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt;
    ModeName name;
    auto side = [&](std::string_view text) -> const Language* {
        if (auto underscore = text.find('_'); underscore != std::string_view::npos) {
            // Set when either side has a suffix. For "spa-eng_US" the second side is cut to "eng"
            // and the mode is marked as a variant of Spanish to English.
            name.variant = true;
            text = text.substr(0, underscore);
        }
        return language_by_apertium_code(text);
    };
    name.from = side(mode.substr(0, dash));
    name.to = side(mode.substr(dash + 1));
    // Comparing pointers is enough to compare languages, even across spellings: "en-eng" gives the
    // same row twice and is refused.
    if (!name.from || !name.to || name.from == name.to)
        return std::nullopt;
    return name;
}

}  // namespace

// Matches the table's own code exactly, including case; "eng" finds nothing here, though
// language_by_apertium_code accepts it.
const Language* language_by_code(std::string_view code) {
    for (const auto& row : languages)
        if (row.language.code == code)
            return &row.language;
    return nullptr;
}

const Language* language_by_apertium_code(std::string_view code) {
    // A mode named "-spa" has an empty side, which names no language, so it is turned away before
    // any spelling is compared.
    if (code.empty())
        return nullptr;
    for (const auto& row : languages)
        for (auto spelling : row.apertium)
            if (spelling == code)
                return &row.language;
    return nullptr;
}

// A view of the constant table, valid for the whole run. A package with two directions appears
// twice, so a list of packages has to merge such rows.
std::span<const PairPackage> pair_packages() { return packages; }

// Direction counts: "br" to "fr" gives apertium-br-fr, while "fr" to "br" gives null. Both
// arguments are codes from the language table, not apertium spellings.
const PairPackage* package_for(std::string_view from, std::string_view to) {
    for (const auto& pair : packages)
        if (pair.from == from && pair.to == to)
            return &pair;
    return nullptr;
}

fs::path apertium_data_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("APERTIUM_DATADIR"); dir && *dir)
        return dir;
    return "/usr/share/apertium";
}

std::vector<InstalledPair> installed_pairs(const fs::path& data_dir) {
    // Mode files sorted by name, so the choice among variants is stable.
    std::vector<std::string> modes;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop simply does
    // not start and the result is empty. An error while advancing ends the walk with the modes
    // found so far.
    for (fs::directory_iterator it(data_dir / "modes", ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        // The stem drops the extension, so "eng-spa.mode" is stored as "eng-spa".
        if (path.extension() == ".mode" && it->is_regular_file(ec))
            modes.push_back(path.stem().string());
    }
    // Directory order is unspecified. Sorted, "spa-eng_GB" comes before "spa-eng_US", so with no
    // plain mode the first of these is chosen on every run.
    std::sort(modes.begin(), modes.end());

    // The bool records whether the chosen mode is a variant. The keys view text in the constant
    // language table, so they cannot dangle, and the map's ordering by key gives the result its
    // order by source, then target.
    std::map<std::pair<std::string_view, std::string_view>, std::pair<InstalledPair, bool>> chosen;
    for (const auto& mode : modes) {
        auto name = read_mode_name(mode);
        if (!name)
            continue;
        auto key = std::make_pair(name->from->code, name->to->code);
        auto found = chosen.find(key);
        // The first mode of a pair is taken, and only a plain mode may replace it, and only if it
        // is a variant. "en_US-es" sorts before "eng-spa" and is replaced by it; of the plain
        // "en-es" and "eng-spa", the earlier "en-es" stays.
        if (found == chosen.end())
            chosen.emplace(key, std::make_pair(InstalledPair{name->from, name->to, mode}, name->variant));
        else if (found->second.second && !name->variant)
            found->second = {InstalledPair{name->from, name->to, mode}, false};
    }
    std::vector<InstalledPair> pairs;
    // Moving out of the map is fine because chosen is not used again; the views in key do not
    // depend on entry.
    for (auto& [key, entry] : chosen)
        pairs.push_back(std::move(entry.first));
    return pairs;
}

std::optional<InstalledPair> find_installed_pair(const fs::path& data_dir, std::string_view from,
                                                 std::string_view to) {
    // Reads the folder anew on each call, so a pair installed meanwhile is found without a
    // restart. The match is returned as a copy, since the list is gone once the function returns.
    for (auto& pair : installed_pairs(data_dir))
        if (pair.from->code == from && pair.to->code == to)
            return pair;
    return std::nullopt;
}

}  // namespace qv::translation
