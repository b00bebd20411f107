// A FluidDraw that records the fluid drawing's calls, in order, instead of
// drawing: programs made and bound, uniforms, targets, the copy, states and
// draws. DemoDrawRecorder makes one per CreateEXT, writing into its
// FluidRecord; the record's features and answers are the test's to set.
#pragma once

#include <string>
#include <vector>

#include "DemoFluid.h"

struct FluidCall {
    enum Kind { Init, Program, Begin, End, Uniform, Targets, Copy, State, Boxes, Billboard };
    Kind kind = Init;
    FluidProgram program = 0;
    std::string name;  // Program: its label; Uniform: the uniform's
    int count = 0;     // Uniform: vec4s of a 4fv (1 otherwise); Boxes: boxes; Copy, Targets: width
    int other = 0;     // Copy, Targets: height; Boxes: triangles per box
    const float* values = nullptr;  // Uniform 4fv: the caller's array (valid while the caller keeps it)
    float first[4] = {};  // Uniform: the first (or only) value; Targets: first[0] 1 with the depth pass
    FluidState state = FluidState::Lighting;
    Matrix model;          // Boxes, Billboard
    unsigned texture = 0;  // Billboard
};

struct FluidRecord {
    // What InitExtensions reports: everything on unless a test says
    // otherwise.
    FluidFeatures features = {true, true, true, true, true, true};
    bool complete = true;              // the framebuffer MakeTargets would make
    std::vector<std::string> failing;  // labels whose programs do not build
    std::vector<FluidCall> calls;      // since the last ClearFrame
    int programs = 0;                  // programs made so far (their numbers are 1, 2, ...)
};

class FluidDrawRecorder : public FluidDraw {
public:
    explicit FluidDrawRecorder(FluidRecord& record) : record_(record) {}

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

private:
    FluidCall& Add(FluidCall::Kind kind);
    FluidRecord& record_;
    unsigned nextName_ = 1000;  // GL-like names of the targets
};
