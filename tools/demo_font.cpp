// Glyph i (code 32 + i) fills the strip columns [pen_i, pen_i + w_i) with
// pen_0 = -8 and pen_i+1 = pen_i + w_i, as the font loader lays the quads
// out; columns left of 0 wrap round to the strip's right end, where the
// quads' texture coordinates land under repeat. The loader widens 'k' by
// one, so the file stores its advance one narrower.
#include "demo_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "GLFont.h"

namespace demo_data {

FontData BuildFont(const char* fontFile) {
    FontData font;
    font.strip = MakeImage(GLFont::kStripWidth, GLFont::kGlyphHeight, 255, 255, 255, 0);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        font.fault = "FreeType did not start";
        return font;
    }
    if (FT_New_Face(library, fontFile, 0, &face) != 0 || FT_Set_Pixel_Sizes(face, 0, kFontPixels) != 0) {
        font.fault = std::string("cannot open the font ") + fontFile;
        FT_Done_FreeType(library);
        return font;
    }

    int pen = GLFont::kFirstPen;
    for (int code = GLFont::kFirstCode; code <= kLastGlyphCode && font.fault.empty(); ++code) {
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER) != 0) {
            font.fault = "FreeType cannot render code " + std::to_string(code);
            break;
        }
        const FT_GlyphSlot g = face->glyph;
        const int w = int(g->advance.x >> 6);  // hinted: whole pixels
        font.advances[code - GLFont::kFirstCode] = w;
        const FT_Bitmap& b = g->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                const int x = g->bitmap_left + int(col);  // within the cell
                const int top = kFontBaseline - g->bitmap_top + int(row);
                if (x < 0 || x >= w || top < 0 || top >= GLFont::kGlyphHeight)
                    continue;  // clipped to the cell
                const int column =
                    ((pen + x) % GLFont::kStripWidth + GLFont::kStripWidth) % GLFont::kStripWidth;
                const int fileRow = GLFont::kGlyphHeight - 1 - top;  // bottom row first
                font.strip.At(column, fileRow)[3] = b.buffer[int(row) * b.pitch + int(col)];
            }
        pen += w;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!font.fault.empty()) return font;

    int total = 0;
    for (int w : font.advances) total += w;
    if (font.advances[0] != kSpaceAdvance) font.fault = "space advances " + std::to_string(font.advances[0]);
    for (int d = '0'; d <= '9'; ++d)
        if (font.advances[d - GLFont::kFirstCode] != kDigitAdvance)
            font.fault = std::string("digit ") + char(d) + " advances " +
                         std::to_string(font.advances[d - GLFont::kFirstCode]);
    if (total > GLFont::kStripWidth) font.fault = "the glyphs need " + std::to_string(total) + " columns";
    if (!font.fault.empty()) return font;

    for (int i = 0; i < GLFont::kEntryCount; ++i) {
        int32_t stored = font.advances[i];
        if (i == GLFont::kWideCode - GLFont::kFirstCode) stored -= 1;
        for (int k = 0; k < 4; ++k) font.metrics.push_back(uint8_t(uint32_t(stored) >> (8 * k)));
    }
    return font;
}

}  // namespace demo_data
