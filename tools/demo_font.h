// The overlay font's metrics file and glyph strip, rendered with FreeType.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tga_writer.h"

namespace demo_data {

constexpr int kFontPixels = 10;      // pixel size asked of FreeType (hinted)
constexpr int kFontBaseline = 12;    // baseline, pixels below the top of a glyph's cell
constexpr int kLastGlyphCode = 126;  // codes 32 to 126 have glyphs; 127 to 159 are 0 wide
// The thread panel lines its toggles up under "1   2   3 ...", so those
// advances are part of the layout.
constexpr int kSpaceAdvance = 3;
constexpr int kDigitAdvance = 6;

struct FontData {
    std::string fault;             // empty on success
    std::vector<uint8_t> metrics;  // font.cfg: 256 little-endian int32
    int advances[256] = {};        // the advances drawn, 'k' included
    RGBAImage strip;               // font_trans: white, alpha = coverage, rows in file order
};

FontData BuildFont(const char* fontFile);

}  // namespace demo_data
