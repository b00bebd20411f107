// The recording drawer, and the chunked drawing of long triangle lists.
#include "DemoDrawRecorder.h"

#include <cstdio>
#include <utility>

#include "GLFont.h"
#include "Texture.h"

// For lists without normals: the null is passed on to each DrawTriangles call.
void DrawLargeArray(DemoDraw& draw, const void* positions, int stride, int count) {
    DrawLargeArray(draw, positions, nullptr, stride, count);
}

// Hands the list on in order, in pieces that never split a triangle, since the chunk size is a
// multiple of 3. A list of 120000 vertices becomes draws of 49152, 49152 and 21696.
void DrawLargeArray(DemoDraw& draw, const void* positions, const void* normals, int stride, int count) {
    if (positions == nullptr || stride <= 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(positions);
    const unsigned char* n = static_cast<const unsigned char*>(normals);
    // Computed in size_t, so a large stride cannot overflow int.
    const size_t step = size_t(kLargeArrayChunk) * size_t(stride);
    for (; count > 0; count -= kLargeArrayChunk) {
        draw.DrawTriangles(p, n, stride, count < kLargeArrayChunk ? count : kLargeArrayChunk);
        // The last chunk leaves the pointers where they are: stepping past
        // the end of the list would be undefined.
        if (count <= kLargeArrayChunk) break;
        p += step;
        if (n != nullptr) n += step;
    }
}

// Compares the floats exactly, so the caller must pass the very position that was drawn; of
// several texts there, the first wins. The pointer leads into texts and is good only until the
// next DrawText or ClearFrame.
const DemoDrawRecorder::Text* DemoDrawRecorder::TextAt(float x, float y) const {
    for (const Text& t : texts)
        if (t.x == x && t.y == y) return &t;
    return nullptr;
}

unsigned DemoDrawRecorder::LoadTexture(const char* path) {
    // Only files the GL drawer would accept get a name; the image is
    // decoded to make sure, then dropped.
    if (!TexturePathAccepted(path) || !LoadTGA(path)) return 0;
    // The name is the list's new size, so the first texture is 1 and 0 stays free for failure.
    // Asking twice for one path gives two names.
    texturePaths.push_back(path);
    return unsigned(texturePaths.size());
}

// The glyph texture's path is ignored, as no pixels are drawn. The metrics are loaded before the
// glyphs are built.
void DemoDrawRecorder::BuildFont(GLFont& font, const char*, const char* metricsPath) {
    font.LoadMetrics(metricsPath);
    font.BuildGlyphs();
}

// Empties the draws and states only. The matrices, colour, viewport and texture names stay, so a
// draw made before they are set again records the values of the frame before.
void DemoDrawRecorder::ClearFrame() {
    meshes.clear();
    triangles.clear();
    lines.clear();
    texts.clear();
    uiDraws.clear();
    indexedLines.clear();
    states.clear();
    fluid.calls.clear();
    ++frames;
}

void DemoDrawRecorder::SetViewport(int x, int y, int width, int height) {
    viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
}

// A mesh draw under the current matrices and colour; the caller names what
// was drawn.
DemoDrawRecorder::Mesh& DemoDrawRecorder::PushMesh(const Matrix& model, unsigned texture) {
    Mesh m;
    m.model = model;
    m.modelView = modelView;
    m.texture = textureMatrix;
    m.textureName = texture;
    m.colour = colour;
    meshes.push_back(m);
    return meshes.back();
}

void DemoDrawRecorder::DrawMesh(const MeshData& mesh, const Matrix& model, unsigned texture) {
    // Only the address is kept: the mesh must still exist when a reader follows it.
    PushMesh(model, texture).mesh = &mesh;
}

void DemoDrawRecorder::DrawSurface(const KIVMesh& mesh, int first, int count, const Matrix& model,
                                   unsigned texture) {
    Mesh& m = PushMesh(model, texture);
    m.surface = &mesh;
    m.first = first;
    m.count = count;
}

// Keeps the pointers, not the vertices, so the arrays must outlive the record if their contents
// are to be read. A list split by DrawLargeArray shows up as several entries.
void DemoDrawRecorder::DrawTriangles(const void* positions, const void* normals, int stride, int count) {
    Triangles t;
    t.positions = positions;
    t.normals = normals;
    t.stride = stride;
    t.count = count;
    // ClearFrame empties states, so Start stands in until the frame's first SetState.
    t.state = states.empty() ? DrawState::Start : states.back();
    triangles.push_back(t);
}

void DemoDrawRecorder::DrawLine(const Vector& from, const Vector& to, const Vector& c) {
    lines.push_back({from, to, c});
}

void DemoDrawRecorder::DrawText(GLFont&, const char* text, float x, float y) {
    // A std::string must not be built from null, so a null text is recorded as an empty one.
    texts.push_back({text == nullptr ? "" : text, x, y, colour});
}

void DemoDrawRecorder::DrawUIVertices(const UIVertex* vertices, int count, UIPrimitive primitive, float x,
                                      float y) {
    UIDraw d;
    // The vertices are copied, so the caller may reuse its array. A null or empty array still
    // leaves an entry, without vertices.
    if (vertices != nullptr && count > 0) d.vertices.assign(vertices, vertices + count);
    d.primitive = primitive;
    d.x = x;
    d.y = y;
    uiDraws.push_back(std::move(d));
}

void DemoDrawRecorder::DrawIndexedLines(const void* positions, int stride, int vertexCount,
                                        const uint32_t* indices, int indexCount) {
    IndexedLines d;
    d.colour = colour;
    d.projection = projection;
    d.modelView = modelView;
    for (int k = 0; k < 4; ++k) d.viewport[k] = viewport[k];
    if (positions != nullptr && indices != nullptr && stride > 0) {
        const unsigned char* base = static_cast<const unsigned char*>(positions);
        // Takes two indices per line; an odd one at the end is ignored, so 5 indices give 2 lines.
        for (int i = 0; i + 1 < indexCount; i += 2) {
            if (indices[i] >= uint32_t(vertexCount) || indices[i + 1] >= uint32_t(vertexCount)) {
                d.points.clear();  // as the GL drawer, nothing of a list with a bad index
                break;
            }
            for (int e = 0; e < 2; ++e) {
                // The stride is in bytes, so the offset is taken on a byte pointer: index 3 with
                // stride 24 reads at byte 72.
                const float* p =
                    reinterpret_cast<const float*>(base + size_t(indices[i + e]) * size_t(stride));
                d.points.emplace_back(p[0], p[1], p[2]);
            }
        }
    }
    // Pushed even when no points were kept, so there is one entry per call.
    indexedLines.push_back(std::move(d));
}

std::unique_ptr<FluidDraw> DemoDrawRecorder::MakeFluidDraw() {
    // The drawer writes into this recorder's own fluid, so the recorder must outlive it.
    return std::make_unique<FluidDrawRecorder>(fluid);
}
