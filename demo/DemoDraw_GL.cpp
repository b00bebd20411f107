// The drawing interface on OpenGL. Each draw call enables exactly the client
// arrays it points somewhere and turns the others off, so no array is left
// pointing into a mesh that has gone since.
#include "DemoDraw_GL.h"

#include <GL/gl.h>

#include "DemoFluid_GL.h"
#include "GLFont.h"
#include "KIV_Demo.h"
#include "Texture.h"

namespace {

// The light's fourth component can stay 0, because a lit vertex takes its alpha from the
// material's diffuse colour and not from the light.
void LightDiffuse(float level) {
    const GLfloat diffuse[4] = {level, level, level, 0};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
}

// Start sets both light levels once. The ambient 0.15 then stays, while later states move only the
// diffuse level between 0 and 0.5, so a surface the diffuse light is kept from still shows its
// ambient share.
constexpr float kStartAmbient = 0.15f, kStartDiffuse = 0.65f, kLitDiffuse = 0.5f;
constexpr GLfloat kLightPosition[4] = {75, -75, 150, 1};  // positional, in the world

// Vertex, normal and texture-coordinate arrays of interleaved MeshVertex
// records.
void MeshVertexArrays(const MeshVertex* v) {
    // Only addresses are handed over here, and OpenGL reads the records at the draw call. The mesh
    // must therefore stay in place until its draw has returned.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), &v->Position);
    glNormalPointer(GL_FLOAT, sizeof(MeshVertex), &v->Normal);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &v->U);
}

void MultModel(const Matrix& model) {
    // The pushed matrix is left on the stack, so each caller must follow its draw with
    // glPopMatrix. Otherwise the model matrix would leak into the next draw and the stack would
    // fill up.
    glPushMatrix();
    glMultMatrixf(model.m);
}

}  // namespace

unsigned GLDemoDraw::LoadTexture(const char* path) {
    // The name starts at 0, OpenGL's default texture, so that is what the caller gets if
    // Load_Texture sets nothing.
    unsigned name = 0;
    Load_Texture(name, path);
    return name;
}

void GLDemoDraw::BuildFont(GLFont& font, const char* texturePath, const char* metricsPath) {
    font.BuildFontGL(texturePath, metricsPath);
}

// The colour and stencil values come from DrawState::Start. glClear also obeys the write masks, so
// ShadowVolumesEnd has to come before the next clear, or the old colour and depth would remain.
void GLDemoDraw::ClearFrame() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); }

void GLDemoDraw::SetViewport(int x, int y, int width, int height) { glViewport(x, y, width, height); }

void GLDemoDraw::LoadProjection(const Matrix& m) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m.m);
    // Model view is the resting matrix mode. The draws push, multiply and translate without
    // choosing a mode, so leaving another one current would make them change the wrong matrix.
    glMatrixMode(GL_MODELVIEW);
}

void GLDemoDraw::LoadModelView(const Matrix& m) {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m.m);
}

void GLDemoDraw::LoadTextureMatrix(const Matrix& m) {
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m.m);
    glMatrixMode(GL_MODELVIEW);
}

// Each case changes only the settings it lists and leaves the rest as earlier states set them, so
// the result depends on the order of calls. When adding a setting to one case, check which other
// cases rely on it or undo it.
void GLDemoDraw::SetState(DrawState state) {
    switch (state) {
        case DrawState::Start: {
            glClearColor(0.5f, 0.5f, 0.5f, 1);
            glClearStencil(0);
            glEnable(GL_DEPTH_TEST);
            // Equal depth has to pass so that the same geometry can be drawn a second time over
            // itself, as when ShadowLit adds the light to surfaces already in the depth buffer.
            glDepthFunc(GL_LEQUAL);
            // With this on, the current colour serves as the ambient and diffuse material, so
            // SetColour tints lit meshes too.
            glEnable(GL_COLOR_MATERIAL);
            glEnable(GL_CULL_FACE);
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_LIGHTING);
            const GLfloat ambient[4] = {kStartAmbient, kStartAmbient, kStartAmbient, 0};
            glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
            LightDiffuse(kStartDiffuse);
            glEnable(GL_LIGHT0);
            break;
        }
        case DrawState::View3D:
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_LIGHTING);
            break;
        case DrawState::View2D:
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_LIGHTING);
            break;
        case DrawState::Scene:
            glEnable(GL_LIGHTING);
            // OpenGL multiplies the position by the model view matrix current at this moment. The
            // camera's matrix must be loaded before Scene is set, or the light would move with the
            // view.
            glLightfv(GL_LIGHT0, GL_POSITION, kLightPosition);
            glShadeModel(GL_SMOOTH);
            glDisable(GL_BLEND);
            break;
        case DrawState::ShadowUnlit:
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            // With no diffuse light, this pass shows every surface as if in shadow and fills the
            // depth buffer that the volumes are tested against.
            LightDiffuse(0);
            break;
        case DrawState::StencilOn:
            glEnable(GL_STENCIL_TEST);
            break;
        case DrawState::ShadowVolumes:
            // Colour and depth writes are both off, so the volumes leave their mark in the stencil
            // buffer alone. That needs StencilOn first, since nothing is counted while the stencil
            // test is disabled.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDepthMask(GL_FALSE);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisable(GL_LIGHTING);
            glDepthFunc(GL_LEQUAL);
            // The stencil comparison passes for every pixel, which leaves the depth test alone to
            // decide which stencil operation applies.
            glStencilFunc(GL_ALWAYS, 0, 1);
            glEnable(GL_CULL_FACE);
            break;
        case DrawState::ShadowVolumesFront:
            // Front faces are culled, so the volumes' back faces are drawn, and each one hidden
            // behind the scene adds 1. This must run before ShadowVolumesBack: GL_DECR stops at 0,
            // so a pixel in front of a whole volume would go 0, 0, 1 and count as shadowed instead
            // of 0, 1, 0.
            glStencilOp(GL_KEEP, GL_INCR, GL_KEEP);
            glCullFace(GL_FRONT);
            break;
        case DrawState::ShadowVolumesBack:
            // Now the front faces are drawn, and each hidden one takes 1 away. A surface inside
            // one volume hides only the back face and keeps 1; a surface beyond the volume hides
            // neither and keeps 0.
            glStencilOp(GL_KEEP, GL_DECR, GL_KEEP);
            glCullFace(GL_BACK);
            break;
        case DrawState::ShadowVolumesEnd:
            // The stencil test may still be on, so the operations go back to keeping the counts.
            // Later draws then only read them.
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            glCullFace(GL_BACK);
            glDepthMask(GL_TRUE);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glEnable(GL_LIGHTING);
            break;
        case DrawState::ShadowLit:
            // Only pixels whose low seven stencil bits are 0, those inside no volume, are drawn
            // again with diffuse light. With blending off they replace the unlit pixels: 0.15
            // ambient and up to 0.5 diffuse from this light.
            glStencilFunc(GL_EQUAL, 0, 0x7f);
            LightDiffuse(kLitDiffuse);
            break;
        case DrawState::StencilOff:
            glDisable(GL_STENCIL_TEST);
            break;
        case DrawState::Lit:
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            LightDiffuse(kLitDiffuse);
            break;
        case DrawState::Wireframe:
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_LIGHTING);
            break;
        case DrawState::WireframeEnd:
            // Only texturing comes back here. Line mode lasts until a state that sets GL_FILL,
            // such as Lit, and blending lasts until Scene.
            glEnable(GL_TEXTURE_2D);
            break;
        case DrawState::BlendOn:
            glEnable(GL_BLEND);
            break;
        case DrawState::DepthTestOff:
            glDisable(GL_DEPTH_TEST);
            break;
        case DrawState::DepthTestOn:
            glEnable(GL_DEPTH_TEST);
            break;
        case DrawState::Unlit:
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
            break;
        case DrawState::Overlay:
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glEnable(GL_TEXTURE_2D);
            glDisableClientState(GL_NORMAL_ARRAY);
            glEnable(GL_BLEND);
            glDisable(GL_CULL_FACE);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case DrawState::BlendAlpha:
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case DrawState::Preview:
            glEnable(GL_LINE_SMOOTH);
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_DEPTH_TEST);
            // Line mode for front faces is enough, because back faces are culled during the
            // preview.
            glPolygonMode(GL_FRONT, GL_LINE);
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            break;
        case DrawState::PreviewEnd:
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_LIGHTING);
            glEnable(GL_DEPTH_TEST);
            glPolygonMode(GL_FRONT, GL_FILL);
            // Smoothed lines would blend the drag line and the joints' lines
            // into their background.
            glDisable(GL_LINE_SMOOTH);
            break;
        case DrawState::ForceArrows:
            glDisable(GL_TEXTURE_2D);
            glEnable(GL_LIGHTING);
            break;
        case DrawState::ForceArrowsEnd:
            glEnable(GL_TEXTURE_2D);
            break;
    }
}

void GLDemoDraw::SetColour(float r, float g, float b, float a) { glColor4f(r, g, b, a); }

void GLDemoDraw::DrawMesh(const MeshData& mesh, const Matrix& model, unsigned texture) {
    if (mesh.triangleCount <= 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    MeshVertexArrays(mesh.vertices.data());
    MultModel(model);
    // The indices are 16 bits wide, so one mesh can address at most 65536 vertices.
    glDrawElements(GL_TRIANGLES, 3 * mesh.triangleCount, GL_UNSIGNED_SHORT, mesh.shortIndices.data());
    glPopMatrix();
}

void GLDemoDraw::DrawSurface(const KIVMesh& mesh, int first, int count, const Matrix& model,
                             unsigned texture) {
    // Comparing with the total less count avoids the sum first + count, which could overflow. Of
    // 100 triangles, first 80 with count 20 is drawn, while first 90 with count 20 draws nothing.
    if (count <= 0 || first < 0 || first > mesh.Triangles.count - count) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    // The arrays start at triangle first, which is why the draw begins at vertex 0. Stepping by
    // one MeshVertex across triangles relies on each triangle record being three of them with
    // nothing in between.
    MeshVertexArrays(mesh.Triangles.items[first].Vertex);
    MultModel(model);
    glDrawArrays(GL_TRIANGLES, 0, 3 * count);
    glPopMatrix();
}

// count is a number of vertices, not triangles. Positions and normals share one stride, and the
// current model view matrix applies as it stands.
void GLDemoDraw::DrawTriangles(const void* positions, const void* normals, int stride, int count) {
    if (positions == nullptr || count <= 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, positions);
    if (normals != nullptr) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, stride, normals);
    } else {
        // Without normals, every vertex takes the current normal.
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    glDrawArrays(GL_TRIANGLES, 0, count);
}

void GLDemoDraw::DrawLine(const Vector& from, const Vector& to, const Vector& colour) {
    const Vector points[2] = {from, to};
    glDisable(GL_LIGHTING);
    glColor3f(colour.x, colour.y, colour.z);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Vector), points);
    glDrawArrays(GL_LINES, 0, 2);
    // Lighting is on after this call whatever it was before, so a caller drawing unlit has to turn
    // it off again.
    glEnable(GL_LIGHTING);
}

void GLDemoDraw::DrawText(GLFont& font, const char* text, float x, float y) { font.Draw(text, x, y); }

void GLDemoDraw::DrawUIVertices(const UIVertex* vertices, int count, UIPrimitive primitive, float x,
                                float y) {
    if (vertices == nullptr || count <= 0) return;
    glPushMatrix();
    glTranslatef(x, y, 0);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(UIVertex), &vertices->x);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(UIVertex), &vertices->color);
    glDrawArrays(primitive == UIPrimitive::TriangleStrip ? GL_TRIANGLE_STRIP : GL_LINE_STRIP, 0, count);
    // Left on, this array would feed its old pointer to later draws, as the mesh draws never turn
    // it off. The current colour is undefined after a draw with a colour array, so set it again
    // before relying on it.
    glDisableClientState(GL_COLOR_ARRAY);
    glEnable(GL_TEXTURE_2D);
    glPopMatrix();
}

void GLDemoDraw::DrawIndexedLines(const void* positions, int stride, int vertexCount, const uint32_t* indices,
                                  int indexCount) {
    // A stride of 0 is refused because OpenGL would take it to mean tightly packed positions.
    if (positions == nullptr || indices == nullptr || stride <= 0 || vertexCount <= 0 || indexCount < 2)
        return;
    // OpenGL would read past the positions for such an index.
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= uint32_t(vertexCount)) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, positions);
    // Clearing the lowest bit drops an index without a partner: 7 indices draw 3 lines from the
    // first 6.
    glDrawElements(GL_LINES, indexCount & ~1, GL_UNSIGNED_INT, indices);
}

std::unique_ptr<FluidDraw> GLDemoDraw::MakeFluidDraw() { return std::make_unique<GLFluidDraw>(); }
