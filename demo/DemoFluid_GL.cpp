// The fluid drawing on OpenGL: shader programs through the shader layer,
// the copy and distance textures with the depth pass's framebuffer, and the
// fluid's states and draws. Every extension call goes through an entry
// point the layer found; a feature that is off is never called into.
#include "DemoFluid_GL.h"

#include <algorithm>
#include <cstdio>

#include "KIV_Demo.h"

namespace {

// Rows of zeros uploaded at a time into a texture that must read 0.
void FillWithZeros(int width, int height) {
    // One row of 4 bytes a texel serves for every line, so a 2048 x 2048 texture needs 8192 bytes
    // here instead of 16 MiB. The texture must be bound and have its storage already.
    const std::vector<unsigned char> row(4 * size_t(width), 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int y = 0; y < height; ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
}

// The default minifying filter reads mipmap levels, and a texture that has only level 0 would then
// count as incomplete and not be applied.
void LinearFilters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

}  // namespace

// Only the targets are released here; the programs belong to the manager.
GLFluidDraw::~GLFluidDraw() {
    // At the program's end the window and its objects are gone already.
    if (glContextCurrent()) FreeTargets();
}

FluidFeatures GLFluidDraw::InitExtensions() {
    // Program numbers handed out earlier lose their meaning here, so the caller has to load its
    // programs again after this call.
    programs_.clear();  // the manager frees them as it starts again
    manager_.initGLExtensions();
    FluidFeatures f;
    f.shaderObjects = manager_.shaderObjects;
    f.vertexShader = manager_.vertexShader;
    f.fragmentShader = manager_.fragmentShader;
    f.multitexture = manager_.multitexture;
    f.framebufferObject = manager_.framebufferObject;
    f.textureFloat = manager_.textureFloat;
    return f;
}

FluidProgram GLFluidDraw::LoadProgram(const char* label, const char* vertexText, const char* fragmentText) {
    glShader* program = manager_.loadfromMemory(vertexText, fragmentText, label);
    if (program == nullptr) return 0;
    programs_.push_back(program);
    // The number is the position in the list plus one: the first program gets 1, which keeps 0
    // free to mean none.
    return FluidProgram(programs_.size());
}

glShader* GLFluidDraw::ProgramOf(FluidProgram program) const {
    // With three programs loaded, 1 to 3 are found, while 0, -1 and 4 give null. The calls that
    // take a program rely on this to do nothing for a number without one.
    if (program < 1 || size_t(program) > programs_.size()) return nullptr;
    return programs_[size_t(program) - 1];
}

void GLFluidDraw::BeginProgram(FluidProgram program) {
    if (glShader* p = ProgramOf(program)) p->begin();
}

void GLFluidDraw::EndProgram(FluidProgram program) {
    if (glShader* p = ProgramOf(program)) p->end();
}

void GLFluidDraw::SetUniform1i(FluidProgram program, const char* name, int value) {
    if (glShader* p = ProgramOf(program)) p->setUniform1i(name, value);
}

void GLFluidDraw::SetUniform2f(FluidProgram program, const char* name, float x, float y) {
    if (glShader* p = ProgramOf(program)) p->setUniform2f(name, x, y);
}

void GLFluidDraw::SetUniform4f(FluidProgram program, const char* name, float x, float y, float z, float w) {
    if (glShader* p = ProgramOf(program)) p->setUniform4f(name, x, y, z, w);
}

void GLFluidDraw::SetUniform4fv(FluidProgram program, const char* name, int count, const float* values) {
    if (glShader* p = ProgramOf(program)) p->setUniform4fv(name, count, values);
}

void GLFluidDraw::FreeTargets() {
    // The entry points may be null where the driver lacks framebuffers, hence the checks beside
    // the names. The framebuffer goes first, so its attachments are no longer in use when they are
    // deleted.
    const glFramebufferEntries& fb = manager_.gl().framebuffer;
    if (targets_.fluidFramebuffer != 0 && fb.DeleteFramebuffers != nullptr)
        fb.DeleteFramebuffers(1, &targets_.fluidFramebuffer);
    if (targets_.depthRenderbuffer != 0 && fb.DeleteRenderbuffers != nullptr)
        fb.DeleteRenderbuffers(1, &targets_.depthRenderbuffer);
    if (targets_.copyTexture != 0) glDeleteTextures(1, &targets_.copyTexture);
    if (targets_.distanceTexture != 0) glDeleteTextures(1, &targets_.distanceTexture);
    // With every name back at 0, a second call finds nothing to free, and SetState and
    // CopyBackBuffer see that there are no targets.
    targets_ = FluidTargets();
}

FluidTargets GLFluidDraw::MakeTargets(int width, int height, bool depthPass) {
    FreeTargets();
    GLint maxSide = 0;
    // The query leaves maxSide at 0 if it fails, which ends in the empty result below. With a
    // limit of 2048, a request for 4096 x 2048 yields 2048 x 2048, so callers must go by the size
    // returned and not the one they asked for.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    width = std::min(width, int(maxSide));
    height = std::min(height, int(maxSide));
    if (width < 1 || height < 1) return targets_;
    FluidTargets t;
    t.width = width;
    t.height = height;

    // The copy: RGBA8, linear filters; storage only, each frame copies into
    // it. Its filters never read other levels than 0.
    glGenTextures(1, &t.copyTexture);
    glBindTexture(GL_TEXTURE_2D, t.copyTexture);
    LinearFilters();
    // When this is on, every change of level 0 rebuilds the smaller levels, which means work on
    // each frame's copy.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, kCopyMipmaps ? GL_TRUE : GL_FALSE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

    // The distances: 32-bit floats written by the depth pass, or zeros
    // where there is none (the water's thickness then takes its floor).
    glGenTextures(1, &t.distanceTexture);
    glBindTexture(GL_TEXTURE_2D, t.distanceTexture);
    LinearFilters();
    bool depth = depthPass;
    if (depth && !(manager_.framebufferObject && manager_.textureFloat)) {
        std::printf("fluid: no %s: the water is drawn without its depth pass\n",
                    !manager_.framebufferObject ? "framebuffer objects" : "float textures");
        depth = false;
    }
    if (depth) {
        const glFramebufferEntries& fb = manager_.gl().framebuffer;
        // Float storage keeps distances above 1, which an 8-bit channel would clamp.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        fb.GenRenderbuffers(1, &t.depthRenderbuffer);
        fb.BindRenderbuffer(GL_RENDERBUFFER_EXT, t.depthRenderbuffer);
        // The depth storage has the texture's exact size, because this framebuffer extension
        // requires all attachments to have equal dimensions.
        fb.RenderbufferStorage(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width, height);
        fb.BindRenderbuffer(GL_RENDERBUFFER_EXT, 0);
        fb.GenFramebuffers(1, &t.fluidFramebuffer);
        fb.BindFramebuffer(GL_FRAMEBUFFER_EXT, t.fluidFramebuffer);
        fb.FramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                t.distanceTexture, 0);
        fb.FramebufferRenderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                   t.depthRenderbuffer);
        // Whether a driver can render to this pair of formats is known only once both are
        // attached, so a failure has to be handled here and not by the feature test above.
        const GLenum status = fb.CheckFramebufferStatus(GL_FRAMEBUFFER_EXT);
        if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
            // Texels the pass never reaches read 0, as without the pass.
            GLfloat clear[4];
            // The clear colour is shared with the window's frame. It is saved and put back so that
            // the next ClearFrame still clears to the scene's background and not to black.
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(clear[0], clear[1], clear[2], clear[3]);
        } else {
            std::printf(
                "fluid: the depth pass's framebuffer is incomplete (status 0x%04x): the water is drawn "
                "without its depth pass\n",
                unsigned(status));
            depth = false;
        }
        // The window becomes the drawing target again on success and failure alike; otherwise the
        // frame would be drawn into the distance texture.
        fb.BindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
        if (!depth) {
            fb.DeleteFramebuffers(1, &t.fluidFramebuffer);
            fb.DeleteRenderbuffers(1, &t.depthRenderbuffer);
            // Zeroed names keep FreeTargets from deleting these objects again and make the
            // DepthPass state do nothing.
            t.fluidFramebuffer = t.depthRenderbuffer = 0;
        }
    }
    if (!depth) {
        // The distance texture is still bound, so this gives it storage or, after an incomplete
        // framebuffer, replaces its float storage under the same name.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        FillWithZeros(width, height);
    }
    std::fflush(stdout);
    t.depthPass = depth;
    glBindTexture(GL_TEXTURE_2D, 0);
    targets_ = t;
    return targets_;
}

void GLFluidDraw::CopyBackBuffer(int width, int height) {
    // Both sides are cut to the texture's size, because glCopyTexSubImage2D fails as a whole when
    // the region reaches outside the texture.
    width = std::min(width, targets_.width);
    height = std::min(height, targets_.height);
    if (targets_.copyTexture == 0 || width < 1 || height < 1) return;
    // GL_BACK names a buffer of the window, so WindowTarget must have followed any DepthPass
    // before this call.
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, targets_.copyTexture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
}

void GLFluidDraw::SetState(FluidState state) {
    const glFramebufferEntries& fb = manager_.gl().framebuffer;
    const glMultitextureEntries& mt = manager_.gl().multitexture;
    switch (state) {
        case FluidState::DepthPass:
            // Without the framebuffer nothing changes and later draws still land in the window, so
            // a caller should look at FluidTargets::depthPass before starting the pass.
            if (targets_.fluidFramebuffer == 0) break;
            fb.BindFramebuffer(GL_FRAMEBUFFER_EXT, targets_.fluidFramebuffer);
            glEnable(GL_DEPTH_TEST);
            // Distances are written, not blended (the wireframe mode leaves
            // blending on).
            blendWasOn_ = glIsEnabled(GL_BLEND) == GL_TRUE;
            glDisable(GL_BLEND);
            // The clear colour becomes the value read wherever no fluid is drawn, so the caller
            // has to set it before entering this state.
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            inDepthPass_ = true;
            break;
        case FluidState::WindowTarget:
            if (fb.BindFramebuffer != nullptr) fb.BindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
            // blendWasOn_ counts only when a pass was really entered. Otherwise a value left from
            // an earlier frame could turn blending on here.
            if (inDepthPass_ && blendWasOn_) glEnable(GL_BLEND);
            inDepthPass_ = false;
            break;
        case FluidState::CullFront:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
            break;
        case FluidState::CullBack:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            break;
        case FluidState::Lighting:
            glEnable(GL_LIGHTING);
            break;
        case FluidState::WaterTextures:
            if (mt.ActiveTexture != nullptr) {
                mt.ActiveTexture(GL_TEXTURE1_ARB);
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, targets_.distanceTexture);
                // Unit 0 is made active again because the other texture calls act on whichever
                // unit is active. Left on unit 1, the copy would be bound over the distances.
                mt.ActiveTexture(GL_TEXTURE0_ARB);
            }
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, targets_.copyTexture);
            break;
        case FluidState::WaterTexturesEnd:
            if (mt.ActiveTexture != nullptr) {
                mt.ActiveTexture(GL_TEXTURE1_ARB);
                // If unit 1 stayed on, the fixed-function pipeline would go on mixing the distance
                // texture into whatever is drawn next.
                glDisable(GL_TEXTURE_2D);
                mt.ActiveTexture(GL_TEXTURE0_ARB);
            }
            break;
        case FluidState::LitSurface:
            glDisable(GL_TEXTURE_2D);
            // Lighting scales with a normal's length: one of length 2 would double the diffuse
            // light.
            glEnable(GL_NORMALIZE);
            break;
        case FluidState::LitSurfaceEnd:
            glEnable(GL_TEXTURE_2D);
            glDisable(GL_NORMALIZE);
            break;
        case FluidState::Smoke:
            glDisable(GL_CULL_FACE);
            glDisable(GL_LIGHTING);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // The squares are still tested against the scene's depth, but they leave none of their
            // own, so a near one cannot cut out those drawn after it.
            glDepthMask(GL_FALSE);
            break;
        case FluidState::SmokeEnd:
            // This undoes the array that DrawBillboard turns on. Blending stays on and culling
            // off, so what follows must set those itself.
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glEnable(GL_LIGHTING);
            glDepthMask(GL_TRUE);
            break;
    }
}

void GLFluidDraw::DrawBoxes(const MeshData& instances, int boxes, int trianglesPerBox, const Matrix& model) {
    // Negative counts become 0 before the conversion, where they would turn into huge numbers, and
    // the product is taken in size_t so that it does not overflow an int. A hundred boxes of 12
    // triangles give 3600 indices.
    const size_t indices = 3 * size_t(std::max(0, boxes)) * size_t(std::max(0, trianglesPerBox));
    // A request for more boxes than the mesh has indices for draws nothing at all, rather than the
    // part that would fit.
    if (indices == 0 || indices > instances.shortIndices.size() || instances.vertices.empty()) return;
    const MeshVertex* v = instances.vertices.data();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), &v->Position);
    glNormalPointer(GL_FLOAT, sizeof(MeshVertex), &v->Normal);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &v->U);
    glPushMatrix();
    glMultMatrixf(model.m);
    glDrawElements(GL_TRIANGLES, GLsizei(indices), GL_UNSIGNED_SHORT, instances.shortIndices.data());
    glPopMatrix();
}

void GLFluidDraw::DrawBillboard(const MeshVertex quad[4], const Matrix& model, unsigned texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The squares carry no normals to OpenGL, so lighting should be off, as the Smoke state leaves
    // it.
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), &quad->Position);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &quad->U);
    glPushMatrix();
    glMultMatrixf(model.m);
    // The strip makes triangles of vertices 0, 1, 2 and 1, 2, 3, so the corners must come in
    // zigzag order and not around the edge.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glPopMatrix();
}
