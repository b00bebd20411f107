// The demo's one drawing interface.
//
// The frame (KIV_Demo_Frame.cpp and the routines it calls) decides what is
// drawn, in which order, under which matrices and with which texture; an
// implementation turns that into pixels (GLDemoDraw, DemoDraw_GL.cpp) or
// into a record of the frame (DemoDrawRecorder) for headless tests and
// benchmarks. Nothing of OpenGL shows here: matrices are the engine's
// Matrix, which OpenGL reads as it is (DemoMatrix.h), textures are names
// made by LoadTexture (0 is none).
//
// Every call is made on the program's one thread, between the window's
// creation and its end.
#pragma once

#include <KIV/KIVMesh.h>
#include <KIV/Vector.h>

#include <cstdint>
#include <memory>

#include "DemoFluid.h"

struct MeshData;
class GLFont;

// Named groups of render state, each set by one step of the frame. The
// comment says what an implementation on OpenGL sets.
enum class DrawState {
    // Start-up: clear colour (0.5, 0.5, 0.5, 1), clear stencil 0; depth
    // test (less-or-equal, so passes that draw a surface again land on it),
    // colour material, back-face culling, 2D texturing, lighting; light 0
    // ambient (0.15, 0.15, 0.15, 0), diffuse (0.65, 0.65, 0.65, 0), on.
    Start,
    View3D,  // depth test and lighting on
    View2D,  // depth test and lighting off
    // After the 3D view is loaded: lighting on, light 0 at (75, -75, 150, 1)
    // in that view, smooth shading, blending off.
    Scene,
    ShadowUnlit,         // polygons filled on both faces; light 0 diffuse 0 (ambient only)
    StencilOn,           // stencil test on
    ShadowVolumes,       // colour and depth writes off, lighting off, depth test less-or-equal,
                         // stencil function always (0, mask 1), face culling on
    ShadowVolumesFront,  // stencil (keep, increment on depth fail, keep), cull front faces
    ShadowVolumesBack,   // stencil (keep, decrement on depth fail, keep), cull back faces
    ShadowVolumesEnd,    // stencil keep, cull back faces, depth and colour writes on, lighting on
    ShadowLit,           // stencil function equal (0, mask 0x7f); light 0 diffuse 0.5
    StencilOff,          // stencil test off
    Lit,                 // polygons filled; light 0 diffuse 0.5
    Wireframe,           // lines on both faces, blending (source alpha, 1 - source alpha),
                         // texturing and lighting off
    WireframeEnd,        // texturing on
    BlendOn,             // blending on
    DepthTestOff,
    DepthTestOn,
    Unlit,  // lighting and texturing off
    // Overlay: polygons filled on both faces, texturing on, blending on
    // with (source alpha, 1 - source alpha), face culling off.
    Overlay,
    BlendAlpha,  // blend function (source alpha, 1 - source alpha)
    // A shape button's preview (in its own viewport): line smoothing on;
    // lighting, texturing and depth test off; front faces as lines, back
    // faces culled.
    Preview,
    PreviewEnd,  // texturing, lighting and depth test on, front faces filled, line smoothing off
    // The contact forces' arrows: texturing off (the shafts keep their
    // colour), lighting on for the cones.
    ForceArrows,
    ForceArrowsEnd,  // texturing on
};

// One colour of the overlay's vertex arrays, bytes 0 to 255.
struct GLColor {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// One vertex of a button's arrays, packed in this order (the arrays are
// handed over with sizeof(UIVertex) as stride): position relative to the
// button's top-left corner, colour, texture coordinates.
struct UIVertex {
    float x = 0, y = 0;
    GLColor color;
    float u = 0, v = 0;
};
static_assert(sizeof(UIVertex) == 20, "UIVertex is packed: two floats, four bytes, two floats");

enum class UIPrimitive { TriangleStrip, LineStrip };

class DemoDraw {
public:
    virtual ~DemoDraw() = default;

    // --- resources ---
    // A mipmapped texture from a TGA file; 0 when it cannot be made.
    virtual unsigned LoadTexture(const char* path) = 0;
    // The overlay font: its glyph strip and metrics file.
    virtual void BuildFont(GLFont& font, const char* texturePath, const char* metricsPath) = 0;

    // --- frame and state ---
    // Clears the colour, depth and stencil buffers: a new frame begins.
    virtual void ClearFrame() = 0;
    virtual void SetViewport(int x, int y, int width, int height) = 0;
    virtual void LoadProjection(const Matrix& m) = 0;
    virtual void LoadModelView(const Matrix& m) = 0;
    virtual void LoadTextureMatrix(const Matrix& m) = 0;
    virtual void SetState(DrawState state) = 0;
    virtual void SetColour(float r, float g, float b, float a) = 0;

    // --- geometry, each under the loaded model view ---
    // A render mesh as indexed triangles (16-bit indices) under model (the
    // body's mesh transform, multiplied onto the model view for this draw
    // alone, so it stays on the model-view stack while the mesh is drawn).
    virtual void DrawMesh(const MeshData& mesh, const Matrix& model, unsigned texture) = 0;
    // Triangles first .. first + count - 1 of a KIVMesh under model, as
    // DrawMesh does.
    virtual void DrawSurface(const KIVMesh& mesh, int first, int count, const Matrix& model,
                             unsigned texture) = 0;
    // One draw of count vertices (three per triangle) of three floats each,
    // stride bytes apart; normals likewise, or null for none. Long lists
    // come in chunks (DrawLargeArray).
    virtual void DrawTriangles(const void* positions, const void* normals, int stride, int count) = 0;
    // A line of one colour, lighting off for it.
    virtual void DrawLine(const Vector& from, const Vector& to, const Vector& colour) = 0;
    // Overlay text at window pixels (origin top-left) in the current colour.
    virtual void DrawText(GLFont& font, const char* text, float x, float y) = 0;

    // --- overlay widgets and previews ---
    // count vertices of their own colours as one strip, translated by
    // (x, y) window pixels, untextured; texturing is on again afterwards
    // and the current colour is undefined.
    virtual void DrawUIVertices(const UIVertex* vertices, int count, UIPrimitive primitive, float x,
                                float y) = 0;
    // Lines of the current colour between vertex pairs: indexCount indices
    // (two a line) into vertexCount points of three floats, stride bytes
    // apart. An index at or past vertexCount draws nothing.
    virtual void DrawIndexedLines(const void* positions, int stride, int vertexCount, const uint32_t* indices,
                                  int indexCount) = 0;

    // --- the fluid drawing ---
    // A new drawer of the fluid's programs, targets and states on this
    // drawing (KIVDemo::CreateEXT owns it); null draws no fluid.
    virtual std::unique_ptr<FluidDraw> MakeFluidDraw() { return nullptr; }
};

// Most vertices of one draw call: 3 * 16384, whole triangles.
constexpr int kLargeArrayChunk = 49152;

// Draws count vertices of a triangle list in chunks of at most
// kLargeArrayChunk vertices; normals may be null. Nothing for count <= 0 or
// null positions.
void DrawLargeArray(DemoDraw& draw, const void* positions, int stride, int count);
void DrawLargeArray(DemoDraw& draw, const void* positions, const void* normals, int stride, int count);
