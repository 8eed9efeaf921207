/*
 * Finds the installed font that fontconfig considers closest to a family name, then opens its file
 * with FreeType to work out the line height relative to the em. The result carries the matched
 * family, which can differ from the one asked for. A failure at any step gives an empty optional,
 * and one lock covers the whole lookup, measuring included.
 */
#include "host/subtitles/subtitle_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <memory>
#include <mutex>

namespace qv {

namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// Line height over em as the renderer measures it.
std::optional<double> line_per_em(const char* file, int index) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return std::nullopt;
    std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_guard(library, FT_Done_FreeType);
    FT_Face face = nullptr;
    if (FT_New_Face(library, file, index, &face) != 0)
        return std::nullopt;
    // Declared after library_guard, so it is destroyed first: a face must be released before the
    // library that owns it.
    std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> face_guard(face, FT_Done_Face);
    if (face->units_per_EM == 0)
        return std::nullopt;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    // The descender is normally negative, so subtracting it adds its depth. The Windows metrics
    // replace this value when both tables exist with positive heights: 1854 + 434 over an em of
    // 2048 gives about 1.117.
    double line = face->ascender - face->descender;
    if (os2 && hhea && os2->usWinAscent + os2->usWinDescent > 0 && hhea->Ascender - hhea->Descender > 0)
        line = os2->usWinAscent + os2->usWinDescent;
    if (line <= 0)
        return std::nullopt;
    return line / face->units_per_EM;
}

}  // namespace

std::optional<SubtitleFont> match_subtitle_font(std::string_view family) {
    // fontconfig's matching is not safe to run from two threads at once.
    static std::mutex fontconfig_mutex;
    std::lock_guard lock(fontconfig_mutex);
    if (!FcInit())
        return std::nullopt;
    Pattern wanted(FcPatternCreate());
    if (!wanted)
        return std::nullopt;
    // A string_view need not end in a NUL, which fontconfig expects.
    std::string name(family);
    FcPatternAddString(wanted.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, wanted.get(), &result));
    if (!match)
        return std::nullopt;
    // Both strings belong to the match pattern and are valid only while it lives.
    FcChar8* matched_family = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &matched_family) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    // Picks the face within a collection file, and stays 0 if the pattern has no index.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    auto ratio = line_per_em(reinterpret_cast<const char*>(file), index);
    if (!ratio)
        return std::nullopt;
    return SubtitleFont{reinterpret_cast<const char*>(matched_family), *ratio};
}

}  // namespace qv
