// The overlay's bitmap font: one strip texture of glyphs side by side and
// the advance widths of the character codes.
//
// Glyph i draws character code 32 + i as a 16-pixel-high quad of its
// advance's width, in window pixels with y growing downward. The strip
// holds the glyphs in code order, each as wide as its advance, the first
// one starting 8 pixels left of the strip (it wraps round to the strip's
// right end). The metrics file "font.cfg" holds 256 little-endian signed
// 32-bit advances for the codes 32, 33, ... Only the first 128 have glyphs.
//
// The layout (GLFont.cpp) needs no OpenGL; BuildFontGL, Draw, KillFontGL
// and glPrint (GLFont_GL.cpp) need a current context.
#pragma once

#include <cstddef>

#include "Texture.h"

struct GlyphVertex {
    float x, y;  // pixels, relative to the pen
    float u, v;  // strip coordinates
};

struct GlyphQuad {
    // Top-left, top-right, bottom-right, bottom-left.
    GlyphVertex corner[4];
};

class GLFont {
public:
    static constexpr int kFirstCode = 32;
    static constexpr int kGlyphCount = 128;  // codes 32 to 159
    static constexpr int kEntryCount = 256;  // entries of the metrics file
    static constexpr int kMetricsBytes = 4 * kEntryCount;
    static constexpr int kStripWidth = 1024;  // pixels
    static constexpr int kGlyphHeight = 16;   // pixels
    static constexpr int kFirstPen = -8;      // strip pixel where glyph 0 starts
    static constexpr int kLineStep = 13;      // pixels from one text line to the next
    // Advances are clamped to this, so a hostile metrics file cannot
    // overflow the pen (and 255 is far wider than any glyph).
    static constexpr int kMaxAdvance = 255;
    // 'k' is drawn one pixel wider than its metrics entry says.
    static constexpr int kWideCode = 'k';

    GLTexture texture;             // the strip; none until BuildFontGL
    int widths[kEntryCount] = {};  // advance of code 32 + i, pixels, 0 to 256
    GlyphQuad glyphs[kGlyphCount] = {};

    // Loads the strip texture and the metrics file and lays out the glyphs.
    // A strip that cannot be loaded leaves texture without an image; a
    // missing or short metrics file leaves the missing entries 0.
    void BuildFontGL(const char* textureFile, const char* metricsFile);
    // Draws text (zero-terminated bytes) with its first pen position at
    // (x, y). '\n' starts a new line 13 pixels down at x; a byte without a
    // glyph (below 32 except '\n', above 159) draws nothing and does not
    // advance. Binds texture and leaves the vertex and texture-coordinate
    // arrays enabled; colour, blending and the texture-matrix flip are the
    // caller's.
    void Draw(const char* text, float x, float y);
    // Kept empty: the strip lives as long as the program.
    void KillFontGL();
    // Kept empty: the overlay formats its texts itself and calls Draw.
    void glPrint(const char* text, ...);

    // --- layout, no OpenGL ---
    // widths from metrics data: every complete 4-byte entry (at most 256),
    // each clamped to 0..kMaxAdvance, the others 0; then 'k' one wider.
    // bytes may be null only with size 0.
    void SetMetrics(const unsigned char* bytes, size_t size);
    // SetMetrics from the first 1024 bytes of a file; false (all widths 0)
    // when it cannot be opened.
    bool LoadMetrics(const char* path);
    // Glyph quads from widths: glyph i spans [pen_i, pen_i + w_i) of the
    // strip, pen_0 = -8 and pen_i+1 = pen_i + w_i.
    void BuildGlyphs();

    // Glyph index of a text byte, -1 for none.
    static int GlyphOf(unsigned char c) {
        return c >= kFirstCode && c < kFirstCode + kGlyphCount ? c - kFirstCode : -1;
    }

    // The pen walk of Draw: visit(glyph, penX, penY) for every glyph drawn,
    // in order.
    template <class Visit>
    void WalkText(const char* text, float x, float y, Visit&& visit) const {
        if (text == nullptr) return;
        float penX = x, penY = y;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
            if (*p == '\n') {
                penY += kLineStep;
                penX = x;
                continue;
            }
            const int glyph = GlyphOf(*p);
            if (glyph < 0) continue;
            visit(glyph, penX, penY);
            penX += float(widths[glyph]);
        }
    }
};
