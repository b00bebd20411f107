// Font metrics and glyph layout.
#include "GLFont.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Decodes little-endian advances into widths, from memory or a file, and lays the glyphs out along
// the strip from them. BuildGlyphs reads widths as they stand, so it has to run again after the
// metrics change.
void GLFont::SetMetrics(const unsigned char* bytes, size_t size) {
    std::memset(widths, 0, sizeof widths);
    const size_t entries = bytes == nullptr ? 0 : (size / 4 < size_t(kEntryCount) ? size / 4 : kEntryCount);
    for (size_t i = 0; i < entries; ++i) {
        const unsigned char* p = bytes + 4 * i;
        const int32_t w =
            int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        widths[i] = w < 0 ? 0 : (w > kMaxAdvance ? kMaxAdvance : int(w));
    }
    // Added after the clamp and even without data, so entry 75 ends up between 1 and 256.
    widths[kWideCode - kFirstCode] += 1;
}

bool GLFont::LoadMetrics(const char* path) {
    unsigned char bytes[kMetricsBytes];
    size_t got = 0;
    FILE* f = path == nullptr ? nullptr : std::fopen(path, "rb");
    if (f != nullptr) {
        got = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    SetMetrics(bytes, got);
    return f != nullptr;
}

void GLFont::BuildGlyphs() {
    // The sum of 128 advances of at most 256 stays far inside int and float.
    int pen = kFirstPen;
    for (int i = 0; i < kGlyphCount; ++i) {
        const int w = widths[i];
        // The first glyph starts at u = -8 / 1024; with an advance of 10 it ends at 2 / 1024,
        // where the next begins.
        const float u0 = float(pen) / kStripWidth, u1 = float(pen + w) / kStripWidth;
        const float fw = float(w), fh = float(kGlyphHeight);
        glyphs[i].corner[0] = {0, 0, u0, 0};
        glyphs[i].corner[1] = {fw, 0, u1, 0};
        glyphs[i].corner[2] = {fw, fh, u1, 1};
        glyphs[i].corner[3] = {0, fh, u0, 1};
        pen += w;
    }
}
