// A DemoDraw that records what a frame drew instead of drawing it: the
// meshes with their textures and matrices, the triangle lists, the lines
// and the texts, in order. ClearFrame starts a new record.
//
// Textures get the names 1, 2, ... in the order they are asked for (0 for
// a path that cannot be read), so a test tells them apart; the font's
// metrics are read so that texts lay out as they would on screen.
#pragma once

#include <string>
#include <vector>

#include "DemoDraw.h"
#include "FluidDrawRecorder.h"

class DemoDrawRecorder : public DemoDraw {
public:
    struct Mesh {
        const MeshData* mesh = nullptr;    // DrawMesh
        const KIVMesh* surface = nullptr;  // DrawSurface
        int first = 0, count = 0;          // DrawSurface's triangle range
        Matrix model;
        Matrix modelView;  // loaded when drawn
        Matrix texture;    // texture matrix when drawn
        unsigned textureName = 0;
        Vector colour;
    };
    struct Triangles {
        const void* positions = nullptr;
        const void* normals = nullptr;
        int stride = 0, count = 0;
        DrawState state = DrawState::Start;  // the last state set before the draw
    };
    struct Line {
        Vector from, to, colour;
    };
    struct Text {
        std::string text;
        float x = 0, y = 0;
        Vector colour;
    };
    // DrawUIVertices: a copy of the vertices and the translation.
    struct UIDraw {
        std::vector<UIVertex> vertices;
        UIPrimitive primitive = UIPrimitive::TriangleStrip;
        float x = 0, y = 0;
    };
    // DrawIndexedLines: the lines' end points as drawn, and the view they
    // were drawn in.
    struct IndexedLines {
        std::vector<Vector> points;  // two a line
        Vector colour;
        Matrix projection, modelView;
        int viewport[4] = {0, 0, 0, 0};
    };

    std::vector<Mesh> meshes;
    std::vector<Triangles> triangles;
    std::vector<Line> lines;
    std::vector<Text> texts;
    std::vector<UIDraw> uiDraws;
    std::vector<IndexedLines> indexedLines;
    std::vector<DrawState> states;          // every SetState of the frame, in order
    std::vector<std::string> texturePaths;  // by name - 1
    int frames = 0;                         // ClearFrame calls so far
    // The fluid drawing's calls (emptied by ClearFrame) and what its
    // drawers answer.
    FluidRecord fluid;

    Matrix projection, modelView, textureMatrix;
    Vector colour = Vector(1, 1, 1, 1);
    int viewport[4] = {0, 0, 0, 0};

    // The text drawn at (x, y) this frame, or null.
    const Text* TextAt(float x, float y) const;

    unsigned LoadTexture(const char* path) override;
    void BuildFont(GLFont& font, const char* texturePath, const char* metricsPath) override;
    void ClearFrame() override;
    void SetViewport(int x, int y, int width, int height) override;
    void LoadProjection(const Matrix& m) override { projection = m; }
    void LoadModelView(const Matrix& m) override { modelView = m; }
    void LoadTextureMatrix(const Matrix& m) override { textureMatrix = m; }
    void SetState(DrawState state) override { states.push_back(state); }
    void SetColour(float r, float g, float b, float a) override { colour = Vector(r, g, b, a); }
    void DrawMesh(const MeshData& mesh, const Matrix& model, unsigned texture) override;
    void DrawSurface(const KIVMesh& mesh, int first, int count, const Matrix& model,
                     unsigned texture) override;
    void DrawTriangles(const void* positions, const void* normals, int stride, int count) override;
    void DrawLine(const Vector& from, const Vector& to, const Vector& colour) override;
    void DrawText(GLFont& font, const char* text, float x, float y) override;
    void DrawUIVertices(const UIVertex* vertices, int count, UIPrimitive primitive, float x,
                        float y) override;
    void DrawIndexedLines(const void* positions, int stride, int vertexCount, const uint32_t* indices,
                          int indexCount) override;

    // A FluidDrawRecorder writing into fluid.
    std::unique_ptr<FluidDraw> MakeFluidDraw() override;

private:
    Mesh& PushMesh(const Matrix& model, unsigned texture);
};
