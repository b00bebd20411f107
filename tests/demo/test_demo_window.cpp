// Textures and the font in a real OpenGL window: the generated textures as
// OpenGL holds them, refused files that leave nothing behind, and overlay
// text drawn where its advances say, upright, line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GLFont.h"
#include "Texture.h"
#include "demo_palette.h"
#include "demo_test_support.h"
#include "gl_window.h"

namespace {

using demo_test::GLWindow;

// glGetError returns a pending error and clears it, so the check before and after a test charges a
// GL error to the test that raised it. The window is shared through GLWindow::Get(), and GL state
// set by one test is still there in the next.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the GL calls there do not
        // run without a working window.
        ASSERT_TRUE(GLWindow::Get().Ok());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }
};

TEST_F(Window, HasTheProgramsSizeDepthAndStencil) {
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), GLWindow::kWidth);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), GLWindow::kHeight);
    GLint depth = 0, stencil = 0, doubled = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glGetIntegerv(GL_DOUBLEBUFFER, &doubled);
    EXPECT_GE(depth, 16);
    EXPECT_GE(stencil, 8);
    EXPECT_EQ(doubled, GL_TRUE);
    // What is cleared is what is read back, top row first.
    glViewport(0, 0, GLWindow::kWidth, GLWindow::kHeight);
    // glClear obeys the scissor test, so it must be off here for the blue to reach the whole
    // window.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The scissor box counts y from the bottom while ReadBack has the top row first. Ten rows from
    // kHeight - 10 are therefore image rows 0 to 9: (19, 9) is the last red pixel, (20, 9) and (0,
    // 10) are the first blue ones past its edges.
    glScissor(0, GLWindow::kHeight - 10, 20, 10);  // the top-left corner
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const GLWindow::Image image = GLWindow::Get().ReadBack();
    EXPECT_EQ(image.Pixel(0, 0)[0], 255);
    EXPECT_EQ(image.Pixel(19, 9)[0], 255);
    EXPECT_EQ(image.Pixel(20, 9)[2], 255);
    EXPECT_EQ(image.Pixel(0, 10)[2], 255);
    EXPECT_EQ(image.Pixel(GLWindow::kWidth - 1, GLWindow::kHeight - 1)[2], 255);
}

// Names 1 to 256 that are texture objects now.
std::vector<bool> TextureObjects() {
    std::vector<bool> live;
    // Entry n - 1 answers for name n. Two such lists, taken before and after some calls, compare
    // equal when no name in the range gained or lost its texture object.
    for (GLuint n = 1; n <= 256; ++n) live.push_back(glIsTexture(n) == GL_TRUE);
    return live;
}

TEST_F(Window, GeneratedTexturesLoadWithEveryMipmapLevel) {
    for (const demo_data::TextureDesign& design : demo_data::kTextureDesigns) {
        const std::string path = demo_test::TextureFile(design.file);
        unsigned int name = 0;
        ASSERT_EQ(Load_Texture(name, path.c_str()), 1) << design.file;
        ASSERT_NE(name, 0u);
        // A second decode of the same file, independent of the upload, is the reference for the
        // bytes OpenGL returns.
        std::unique_ptr<TGAImage> image = LoadTGA(path.c_str());
        ASSERT_NE(image, nullptr);

        GLTexture texture;
        texture.name = name;
        texture.bind();
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), name);
        std::vector<unsigned char> level0(image->data.size());
        // The default pack alignment of 4 pads rows: an RGB row two texels wide would take 8 bytes
        // instead of 6. The buffer has room for tightly packed rows, so padding would shift the
        // comparison and write past its end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, image->bytesPerPixel == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                      level0.data());
        EXPECT_TRUE(level0 == image->data) << design.file << ": level 0 differs from the decoded file";
        // Finds the index of the smallest level, the whole part of log2 of the longer side. For a
        // longer side of 256 the loop stops at 8, because 1 << 9 is 512.
        int last = 0;
        while ((1 << (last + 1)) <= std::max(design.width, design.height)) ++last;
        GLint w = 0, h = 0;
        // A level that was never specified reports width 0, so a size of 1 x 1 shows that the
        // chain reaches its end.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, last, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, last, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, 1) << design.file;
        EXPECT_EQ(h, 1) << design.file;
        GLint minFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
        glDeleteTextures(1, &name);
    }
}

TEST_F(Window, RefusedFilesLeaveTheNameAndMakeNoTexture) {
    demo_test::ScratchDir dir;
    const std::vector<unsigned char> home = demo_test::ReadFile(demo_test::TextureFile("kivhome.tga"));
    ASSERT_FALSE(home.empty());
    const std::vector<unsigned char> cut(home.begin(), home.begin() + std::ptrdiff_t(home.size() / 2));
    // These three files hold the complete bytes of a good texture, so their names alone can be the
    // reason for refusal. The cut file is the reverse case: a good name on half the bytes.
    for (const char* name : {"a.jpg.tga", "x.TGA", "x.png"}) demo_test::WriteFile(dir / name, home);
    demo_test::WriteFile(dir / "cut.tga", cut);
    const std::vector<bool> before = TextureObjects();
    for (const std::string& path :
         {dir / "a.jpg.tga", dir / "x.TGA", dir / "x.png", dir / "cut.tga", dir / "missing.tga"}) {
        unsigned int name = 0;
        EXPECT_EQ(Load_Texture(name, path.c_str()), 0) << path;
        EXPECT_EQ(name, 0u) << path;
    }
    // Starting from 77 shows that the argument is left unwritten; a start of 0 could not be told
    // from a stored 0.
    unsigned int kept = 77;
    EXPECT_EQ(Load_Texture(kept, nullptr), 0);
    EXPECT_EQ(kept, 77u);
    EXPECT_EQ(TextureObjects(), before);
}

// Mipmaps that cannot be built (here: no pixels) leave no texture behind.
TEST_F(Window, FailedMipmapsDeleteTheirName) {
    const std::vector<bool> before = TextureObjects();
    const unsigned char pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(MakeMipmappedTexture(3, 0, 0, pixel), 0u);
    EXPECT_EQ(MakeMipmappedTexture(4, 1, 0, pixel), 0u);
    EXPECT_EQ(TextureObjects(), before);
    // The same pixel succeeds once both sides are 1, so the size is what made the two calls above
    // fail.
    const unsigned int made = MakeMipmappedTexture(4, 1, 1, pixel);
    EXPECT_NE(made, 0u);
    EXPECT_EQ(glIsTexture(made), GL_TRUE);
    glDeleteTextures(1, &made);
}

TEST_F(Window, CircleTextureIsOpaqueInsideRadiusEight) {
    GLTexture circle;
    circle.buildCircle();
    ASSERT_NE(circle.name, 0u);
    circle.bind();
    std::vector<unsigned char> rgba(32 * 32 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Texels are four bytes in rows of 32, so (24, 16) starts at byte 4 * (16 * 32 + 24) = 2144.
    auto at = [&](int x, int y) { return &rgba[size_t(4 * (y * 32 + x))]; };
    EXPECT_EQ(at(16, 16)[3], 255);
    // Distance 8 from the centre (16, 16) still belongs to the circle and distance 9 does not. The
    // corner keeps its full red, so alpha alone cuts out the shape.
    EXPECT_EQ(at(16 + 8, 16)[3], 255);
    EXPECT_EQ(at(16 + 9, 16)[3], 0);
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_EQ(at(0, 0)[0], 255);
    glDeleteTextures(1, &circle.name);
}

// Text in the overlay: pixels that differ from the grey background.
class Text : public Window {
protected:
    static void SetUpTestSuite() {
        // One font serves the whole suite, so its texture is loaded once and the tests must leave
        // it as they found it.
        font_ = new GLFont();
        font_->BuildFontGL(demo_test::TextureFile("font_trans.tga").c_str(),
                           demo_test::TextureFile("font.cfg").c_str());
    }
    static void TearDownTestSuite() {
        // The texture name is read from the font, so this has to come before the delete.
        glDeleteTextures(1, &font_->texture.name);
        delete font_;
    }

    struct Ink {
        // The minima start beyond any window coordinate and the maxima below 0, so the first inked
        // pixel sets all four. Without ink they stay that way and mean nothing, which is why tests
        // check count first.
        int count = 0, minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
        std::vector<int> rows = std::vector<int>(GLWindow::kHeight, 0);
    };

    Ink Draw(const char* text, float x, float y) {
        GLWindow& w = GLWindow::Get();
        w.BeginOverlay(0.5f);
        glColor3f(1, 1, 0);
        font_->Draw(text, x, y);
        const GLWindow::Image image = w.ReadBack();
        Ink ink;
        for (int py = 0; py < image.height; ++py)
            for (int px = 0; px < image.width; ++px) {
                const uint8_t* p = image.Pixel(px, py);
                // Grey 0.5 reads back as 127 or 128, a summed difference of at most 3, and stays
                // below the limit of 24. Full yellow differs by 127 + 127 + 128 = 382; faint glyph
                // edges under the limit are not counted.
                if (std::abs(p[0] - 128) + std::abs(p[1] - 128) + std::abs(p[2] - 128) < 24) continue;
                // Yellow over grey: red and green rise, blue falls.
                EXPECT_GE(p[0], 128);
                EXPECT_LE(p[2], 128);
                ++ink.count;
                ++ink.rows[size_t(py)];
                ink.minX = std::min(ink.minX, px);
                ink.maxX = std::max(ink.maxX, px);
                ink.minY = std::min(ink.minY, py);
                ink.maxY = std::max(ink.maxY, py);
            }
        return ink;
    }

    // Sum of the advances of a one-line text.
    static float Advance(const char* text) {
        float end = 0;
        // WalkText hands over the glyphs in order with their pen positions, so the last call
        // leaves the last glyph's x plus its width. A text without glyphs gives 0.
        font_->WalkText(text, 0, 0, [&](int g, float x, float) { end = x + float(font_->widths[g]); });
        return end;
    }

    // Ink in the top and the bottom third of the inked rows.
    static void Thirds(const Ink& ink, int& top, int& bottom) {
        // With 10 inked rows h / 3 is 3: the first three rows count as top, the last three as
        // bottom, and the middle four as neither. Fewer than three rows give 0 for both.
        const int h = ink.maxY - ink.minY + 1;
        top = bottom = 0;
        for (int y = ink.minY; y <= ink.maxY; ++y) {
            if (y < ink.minY + h / 3) top += ink.rows[size_t(y)];
            if (y > ink.maxY - h / 3) bottom += ink.rows[size_t(y)];
        }
    }

    static GLFont* font_;
};

GLFont* Text::font_ = nullptr;

TEST_F(Text, TitleInksWithinItsAdvancesAndCell) {
    const char* title = "--- Kivander ---";
    const float advance = Advance(title);
    ASSERT_GT(advance, 50);
    const Ink ink = Draw(title, 5, 5);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.minX, 5);
    EXPECT_LE(ink.maxX, 5 + advance);
    EXPECT_GE(ink.minY, 5);
    EXPECT_LE(ink.maxY, 21);
    // The bounds above keep the ink inside the advances; these two also make it reach within two
    // pixels of both ends, so text drawn too narrow fails as well.
    EXPECT_LE(ink.minX, 5 + 2);
    EXPECT_GE(ink.maxX + 1, 5 + advance - 2);
}

TEST_F(Text, GlyphsStandUpright) {
    // T carries its bar at the top and L its foot at the bottom. Glyphs drawn upside down would
    // reverse both comparisons.
    int top = 0, bottom = 0;
    const Ink t = Draw("T", 100, 100);
    ASSERT_GT(t.count, 0);
    Thirds(t, top, bottom);
    EXPECT_GT(top, bottom) << "T";
    const Ink l = Draw("L", 100, 100);
    ASSERT_GT(l.count, 0);
    Thirds(l, top, bottom);
    EXPECT_LT(top, bottom) << "L";
}

TEST_F(Text, LineBreakMovesThirteenPixelsDown) {
    const Ink one = Draw("A", 200, 100);
    const Ink two = Draw("A\nA", 200, 100);
    ASSERT_GT(one.count, 0);
    // Exactly twice the ink means that the two lines neither overlap nor lose pixels. The equal
    // minX and maxX below show that the break returns the pen to the starting x of 200.
    EXPECT_EQ(two.count, 2 * one.count);
    EXPECT_EQ(two.minY, one.minY);
    EXPECT_EQ(two.maxY, one.maxY + 13);
    EXPECT_EQ(two.minX, one.minX);
    EXPECT_EQ(two.maxX, one.maxX);
}

TEST_F(Text, GlyphWrappingPastTheStripStartShowsInk) {
    EXPECT_GT(Draw("!", 300, 100).count, 4);
    // The space is the control: it leaves the background untouched, so the pixels counted for the
    // exclamation mark are glyph ink.
    EXPECT_EQ(Draw(" ", 300, 100).count, 0);
}

TEST_F(Text, DrawLeavesArraysOnAndTheStripBound) {
    // Everything Draw should set is first switched off or unbound, so what is found afterwards is
    // its own doing. The empty text shows that this happens even with no glyph to draw.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    font_->Draw("", 0, 0);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), font_->texture.name);
}

}  // namespace
