#pragma once
// The font a burned-in subtitle is drawn with. The web view finds a font for
// a family through fontconfig's rules (Arial becomes its metric twin when
// Arial itself is missing); the subtitle renderer only takes families by
// their own name. Naming the matched family in the script gives both the
// same typeface.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct SubtitleFont {
    std::string family;
    // The renderer sizes a font by its line (the font's Windows ascent plus
    // descent, else its horizontal-header height), the web view by its em:
    // a script size of em_px × line_per_em draws glyphs em_px high.
    double line_per_em = 1;
};

// The installed font fontconfig picks for the family; none when fontconfig
// or the font file cannot be read.
std::optional<SubtitleFont> match_subtitle_font(std::string_view family);

}  // namespace qv
