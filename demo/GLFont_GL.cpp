// Drawing the bitmap font with OpenGL vertex arrays.
#include <GL/gl.h>

#include "GLFont.h"

// Loads the strip and metrics, then builds the quads, which need the widths in place. Draw sends
// those quads from client memory, one draw call per glyph, at the positions WalkText hands it.
void GLFont::BuildFontGL(const char* textureFile, const char* metricsFile) {
    Load_Texture(texture.name, textureFile);
    LoadMetrics(metricsFile);
    BuildGlyphs();
}

void GLFont::Draw(const char* text, float x, float y) {
    // Corners 0, 1, 3, 2 as a strip: top-left, top-right, bottom-left, bottom-right.
    static const GLushort kStrip[4] = {0, 1, 3, 2};
    texture.bind();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    WalkText(text, x, y, [this](int glyph, float penX, float penY) {
        const GlyphVertex* v = glyphs[glyph].corner;
        glVertexPointer(2, GL_FLOAT, sizeof(GlyphVertex), &v->x);
        glTexCoordPointer(2, GL_FLOAT, sizeof(GlyphVertex), &v->u);
        // Pen positions are absolute, so each translation is undone before the next glyph;
        // otherwise the offsets would add up.
        glPushMatrix();
        glTranslatef(penX, penY, 0);
        glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, kStrip);
        glPopMatrix();
    });
}

void GLFont::KillFontGL() {}

void GLFont::glPrint(const char*, ...) {}
