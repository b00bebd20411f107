// The drawing interface on OpenGL's fixed-function pipeline and vertex
// arrays (DemoDraw_GL.cpp). Needs the window's context current for every
// call; it holds no OpenGL object of its own, so its end calls no OpenGL.
#pragma once

#include "DemoDraw.h"

class GLDemoDraw : public DemoDraw {
public:
    unsigned LoadTexture(const char* path) override;
    void BuildFont(GLFont& font, const char* texturePath, const char* metricsPath) override;
    void ClearFrame() override;
    void SetViewport(int x, int y, int width, int height) override;
    void LoadProjection(const Matrix& m) override;
    void LoadModelView(const Matrix& m) override;
    void LoadTextureMatrix(const Matrix& m) override;
    void SetState(DrawState state) override;
    void SetColour(float r, float g, float b, float a) override;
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

    // A GLFluidDraw (DemoFluid_GL.h): it holds OpenGL objects of its own,
    // which it frees while the context is current.
    std::unique_ptr<FluidDraw> MakeFluidDraw() override;
};
