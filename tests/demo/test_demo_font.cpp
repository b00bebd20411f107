// Font metrics and glyph layout without OpenGL: the strip positions of the
// glyphs, the pen walk of Draw, and metrics files that are short, missing
// or hostile.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "GLFont.h"
#include "demo_test_support.h"

namespace {

std::vector<unsigned char> Metrics(const std::vector<int32_t>& entries) {
    std::vector<unsigned char> bytes;
    for (int32_t w : entries)
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(uint32_t(w) >> (8 * k)));
    return bytes;
}

// Every entry 5, with 'k' (index 75) given as 5 as well.
GLFont EvenFont() {
    GLFont font;
    const std::vector<unsigned char> bytes = Metrics(std::vector<int32_t>(256, 5));
    font.SetMetrics(bytes.data(), bytes.size());
    font.BuildGlyphs();
    return font;
}

struct Placed {
    int glyph;
    float x, y;
};

std::vector<Placed> Walk(const GLFont& font, const char* text, float x, float y) {
    std::vector<Placed> out;
    font.WalkText(text, x, y, [&](int g, float px, float py) { out.push_back({g, px, py}); });
    return out;
}

TEST(FontLayout, GlyphsFollowEachOtherFromMinusEight) {
    const GLFont font = EvenFont();
    const int k = 'k' - 32;
    EXPECT_EQ(font.widths[k], 6);  // one wider than its entry
    EXPECT_FLOAT_EQ(font.glyphs[0].corner[0].u, -8.0f / 1024);
    EXPECT_FLOAT_EQ(font.glyphs[0].corner[1].u, -3.0f / 1024);
    for (int i = 1; i < 128; ++i) {
        const float pen = float(-8 + 5 * i + (i > k ? 1 : 0));
        EXPECT_FLOAT_EQ(font.glyphs[i].corner[0].u, pen / 1024) << i;
        EXPECT_FLOAT_EQ(font.glyphs[i].corner[3].u, pen / 1024) << i;
        EXPECT_FLOAT_EQ(font.glyphs[i].corner[1].u, (pen + font.widths[i]) / 1024) << i;
    }
    // The quad of 'k' is one pixel wider too; every quad is 16 high with v 0
    // at its top.
    EXPECT_FLOAT_EQ(font.glyphs[k].corner[1].x, 6);
    EXPECT_FLOAT_EQ(font.glyphs[k].corner[2].x, 6);
    for (const GlyphQuad& q : font.glyphs) {
        EXPECT_FLOAT_EQ(q.corner[0].v, 0);
        EXPECT_FLOAT_EQ(q.corner[2].y, 16);
        EXPECT_FLOAT_EQ(q.corner[2].v, 1);
    }
}

TEST(FontLayout, PenWalksLinesAndSkipsBytesWithoutGlyphs) {
    const GLFont font = EvenFont();
    std::vector<Placed> p = Walk(font, "ak b", 10, 20);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].glyph, 'a' - 32);
    EXPECT_FLOAT_EQ(p[1].x, 15);
    EXPECT_FLOAT_EQ(p[2].x, 21);  // after the wider 'k'
    EXPECT_FLOAT_EQ(p[3].x, 26);

    p = Walk(font, "A\n\nB", 10, 20);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FLOAT_EQ(p[1].x, 10);
    EXPECT_FLOAT_EQ(p[1].y, 20 + 26);

    // Tab, and bytes above 159 (negative as signed chars) neither draw nor advance.
    p = Walk(font,
             "A\t\xC8\xFF"
             "B",
             0, 0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].glyph, 'B' - 32);
    EXPECT_FLOAT_EQ(p[1].x, 5);
    // 127 to 159 have glyphs of the metrics' width.
    p = Walk(font, "\x9F", 0, 0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].glyph, 127);

    EXPECT_TRUE(Walk(font, "", 0, 0).empty());
    EXPECT_TRUE(Walk(font, nullptr, 0, 0).empty());
}

TEST(FontMetrics, ShortFileKeepsCompleteEntriesAndZeroesTheRest) {
    // 25 entries, then also three bytes of a 26th.
    for (size_t size : {100, 103}) {
        GLFont font;
        std::vector<unsigned char> bytes = Metrics(std::vector<int32_t>(25, 7));
        bytes.resize(size, 9);
        font.SetMetrics(bytes.data(), bytes.size());
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(font.widths[i], i < 25 ? 7 : (i == 'k' - 32 ? 1 : 0)) << size << " " << i;
    }
}

TEST(FontMetrics, EntriesClampedToByteRange) {
    GLFont font;
    std::vector<int32_t> entries(256, 3);
    entries[1] = INT_MAX;
    entries[2] = -5;
    entries[3] = INT_MIN;
    entries[4] = 256;
    const std::vector<unsigned char> bytes = Metrics(entries);
    font.SetMetrics(bytes.data(), bytes.size());
    EXPECT_EQ(font.widths[1], 255);
    EXPECT_EQ(font.widths[2], 0);
    EXPECT_EQ(font.widths[3], 0);
    EXPECT_EQ(font.widths[4], 255);
    font.BuildGlyphs();
    EXPECT_FLOAT_EQ(font.glyphs[2].corner[0].u, float(-8 + 3 + 255) / 1024);
}

TEST(FontMetrics, MissingFileGivesZeroWidths) {
    GLFont font;
    std::vector<unsigned char> bytes = Metrics(std::vector<int32_t>(256, 4));
    font.SetMetrics(bytes.data(), bytes.size());
    demo_test::ScratchDir dir;
    EXPECT_FALSE(font.LoadMetrics((dir / "none.cfg").c_str()));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(font.widths[i], i == 'k' - 32 ? 1 : 0);
    EXPECT_FALSE(font.LoadMetrics(nullptr));

    demo_test::WriteFile(dir / "font.cfg", Metrics(std::vector<int32_t>(300, 2)));  // longer than 1024 bytes
    EXPECT_TRUE(font.LoadMetrics((dir / "font.cfg").c_str()));
    EXPECT_EQ(font.widths[255], 2);
}

}  // namespace
