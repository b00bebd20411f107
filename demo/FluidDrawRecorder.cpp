// The recording fluid drawer.
#include "FluidDrawRecorder.h"

#include <algorithm>

// Turns the fluid drawing's calls into entries of a FluidRecord held by reference, and answers
// from the features, failing labels and completeness flag set there. Add appends an entry with
// default fields and its kind; the calling method fills in the rest through the returned
// reference, which the next Add may invalidate as the vector grows. Calls on program 0 leave no
// entry.
FluidCall& FluidDrawRecorder::Add(FluidCall::Kind kind) {
    record_.calls.emplace_back();
    record_.calls.back().kind = kind;
    return record_.calls.back();
}

FluidFeatures FluidDrawRecorder::InitExtensions() {
    Add(FluidCall::Init);
    return record_.features;
}

FluidProgram FluidDrawRecorder::LoadProgram(const char* label, const char* vertexText,
                                            const char* fragmentText) {
    FluidCall& c = Add(FluidCall::Program);
    c.name = label != nullptr ? label : "";
    // The entry is already recorded, so a failed build still shows up, with program left 0. Only a
    // success uses up a number: if the second of three labels fails, a new record hands out 1, 0,
    // 2.
    const bool fails =
        std::find(record_.failing.begin(), record_.failing.end(), c.name) != record_.failing.end();
    if (fails || !record_.features.Programs() || vertexText == nullptr || fragmentText == nullptr) return 0;
    c.program = ++record_.programs;
    return c.program;
}

void FluidDrawRecorder::BeginProgram(FluidProgram program) {
    if (program != 0) Add(FluidCall::Begin).program = program;
}

void FluidDrawRecorder::EndProgram(FluidProgram program) {
    if (program != 0) Add(FluidCall::End).program = program;
}

void FluidDrawRecorder::SetUniform1i(FluidProgram program, const char* name, int value) {
    if (program == 0) return;
    FluidCall& c = Add(FluidCall::Uniform);
    c.program = program;
    c.name = name != nullptr ? name : "";
    c.count = 1;
    c.first[0] = float(value);
}

void FluidDrawRecorder::SetUniform2f(FluidProgram program, const char* name, float x, float y) {
    // Recorded as a 4f with z and w 0, so the entry does not tell the two apart.
    SetUniform4f(program, name, x, y, 0, 0);
}

void FluidDrawRecorder::SetUniform4f(FluidProgram program, const char* name, float x, float y, float z,
                                     float w) {
    if (program == 0) return;
    FluidCall& c = Add(FluidCall::Uniform);
    c.program = program;
    c.name = name != nullptr ? name : "";
    c.count = 1;
    c.first[0] = x, c.first[1] = y, c.first[2] = z, c.first[3] = w;
}

void FluidDrawRecorder::SetUniform4fv(FluidProgram program, const char* name, int count,
                                      const float* values) {
    if (program == 0 || count < 1 || values == nullptr) return;
    FluidCall& c = Add(FluidCall::Uniform);
    c.program = program;
    c.name = name != nullptr ? name : "";
    c.count = count;
    // The pointer sees the caller's later changes; first keeps the opening vec4 as it was at the
    // call.
    c.values = values;
    std::copy(values, values + 4, c.first);
}

FluidTargets FluidDrawRecorder::MakeTargets(int width, int height, bool depthPass) {
    FluidTargets t;
    if (width >= 1 && height >= 1) {
        t.width = width;
        t.height = height;
        // Names run on across calls: a first call with the depth pass takes 1000 to 1003, the next
        // starts at 1004.
        t.copyTexture = nextName_++;
        t.distanceTexture = nextName_++;
        const FluidFeatures& f = record_.features;
        t.depthPass = depthPass && f.framebufferObject && f.textureFloat && record_.complete;
        if (t.depthPass) {
            t.depthRenderbuffer = nextName_++;
            t.fluidFramebuffer = nextName_++;
        }
    }
    // A size below 1 is recorded too, with FluidTargets' default width and height instead of those
    // asked for.
    FluidCall& c = Add(FluidCall::Targets);
    c.count = t.width;
    c.other = t.height;
    c.first[0] = t.depthPass ? 1.0f : 0.0f;
    return t;
}

void FluidDrawRecorder::CopyBackBuffer(int width, int height) {
    FluidCall& c = Add(FluidCall::Copy);
    c.count = width;
    c.other = height;
}

void FluidDrawRecorder::SetState(FluidState state) { Add(FluidCall::State).state = state; }

// The instance data is not kept, only the counts and the matrix.
void FluidDrawRecorder::DrawBoxes(const MeshData&, int boxes, int trianglesPerBox, const Matrix& model) {
    FluidCall& c = Add(FluidCall::Boxes);
    c.count = boxes;
    c.other = trianglesPerBox;
    c.model = model;
}

void FluidDrawRecorder::DrawBillboard(const MeshVertex*, const Matrix& model, unsigned texture) {
    FluidCall& c = Add(FluidCall::Billboard);
    c.model = model;
    c.texture = texture;
}
