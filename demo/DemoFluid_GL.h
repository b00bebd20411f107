// The fluid drawing on OpenGL (DemoFluid_GL.cpp): programs through the
// shader layer, the screen-sized targets, the copy, and the fluid's states
// and draws. Made by GLDemoDraw::MakeFluidDraw; needs the window's context
// current for every call.
#pragma once

#include <vector>

#include "DemoFluid.h"
#include "glsl.h"

class GLFluidDraw : public FluidDraw {
public:
    // Whether the copy texture regenerates its mipmaps on every copy. Its
    // filters read level 0 only, so the program leaves it off; the frame
    // benchmark times both.
    static constexpr bool kCopyMipmaps = false;

    GLFluidDraw() = default;
    ~GLFluidDraw() override;
    GLFluidDraw(const GLFluidDraw&) = delete;
    GLFluidDraw& operator=(const GLFluidDraw&) = delete;

    FluidFeatures InitExtensions() override;
    FluidProgram LoadProgram(const char* label, const char* vertexText, const char* fragmentText) override;
    void BeginProgram(FluidProgram program) override;
    void EndProgram(FluidProgram program) override;
    void SetUniform1i(FluidProgram program, const char* name, int value) override;
    void SetUniform2f(FluidProgram program, const char* name, float x, float y) override;
    void SetUniform4f(FluidProgram program, const char* name, float x, float y, float z, float w) override;
    void SetUniform4fv(FluidProgram program, const char* name, int count, const float* values) override;
    FluidTargets MakeTargets(int width, int height, bool depthPass) override;
    void CopyBackBuffer(int width, int height) override;
    void SetState(FluidState state) override;
    void DrawBoxes(const MeshData& instances, int boxes, int trianglesPerBox, const Matrix& model) override;
    void DrawBillboard(const MeshVertex quad[4], const Matrix& model, unsigned texture) override;

    const glShaderManager& manager() const { return manager_; }

private:
    glShader* ProgramOf(FluidProgram program) const;
    void FreeTargets();

    glShaderManager manager_;
    std::vector<glShader*> programs_;  // program k is programs_[k - 1], owned by manager_
    FluidTargets targets_;
    bool inDepthPass_ = false;  // between DepthPass and WindowTarget
    bool blendWasOn_ = false;   // blending as DepthPass found it
};
