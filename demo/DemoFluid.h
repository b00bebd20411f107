// The fluid drawing's vocabulary: its shader texts, the size of its
// screen-sized textures, the choices a frame makes (which case, which
// batches), and the interface its OpenGL work goes through.
//
// KIVDemo::CreateEXT, RenderFluid and RenderDepth (KIV_Demo_Fluid.cpp) decide
// what is drawn; a FluidDraw made by the frame's DemoDraw does it:
// GLFluidDraw (DemoFluid_GL.cpp, on the program's shader layer glsl.h) or
// FluidDrawRecorder (a record for headless tests). Nothing of OpenGL shows
// here: programs are small integers, textures and framebuffers their GL
// names.
//
// Every call is made on the program's one thread, with the window's context
// current for GLFluidDraw.
#pragma once

#include <KIV/KIVMesh.h>
#include <KIV/KIVVector_Matrix.h>
#include <KIV/Vector.h>

#include <vector>

struct MeshData;
class IKIVFluid;

// --- shader texts (GLSL 1.10: varyings and the built-in matrices) ---
//
// CreateEXT compiles what these point to, so a test may point one at
// another text before it. The pairs: FluidVertexShader with
// DepthFragmentShader (the depth program) and with WaterFragmentShader (the
// water program); InstanceVertexShader with InstanceFragmentShader.
extern const char* FluidVertexShader;
extern const char* DepthFragmentShader;
extern const char* WaterFragmentShader;
extern const char* InstanceVertexShader;
extern const char* InstanceFragmentShader;

// --- screen-sized textures ---

// Width and height in texels of the copy and distance textures: 1024 until
// CreateEXT, then FluidTextureSize of the window; grown by
// ResizeFluidTargets when the window outgrows them.
extern int TEXTURE_WIDTH;
extern int TEXTURE_HEIGHT;

// Neither texture is made smaller than this a side (texels), so most window
// sizes never remake them.
constexpr int kMinFluidTexture = 2048;
// The largest side GetTexSize gives: 2^30 (an int cannot hold the next).
constexpr int kMaxTexSize = 1 << 30;

// The smallest power of two at or above n: 1 → 1, 750 → 1024, 1024 → 1024,
// 1025 → 2048. n below 1 gives 1; n above kMaxTexSize gives kMaxTexSize.
int GetTexSize(int n);

struct FluidTextureSize {
    int width = 0, height = 0;
};
// The textures for a window: GetTexSize of each side, at least
// kMinFluidTexture (1024 x 750 → 2048 x 2048; 2600 x 1500 → 4096 x 2048).
FluidTextureSize FluidTextureSizeFor(int windowWidth, int windowHeight);

// The share of a texture the window's width x height pixels take, which the
// water shader scales its coordinates by: (width / textureWidth, height /
// textureHeight); 1024 x 750 in 2048 x 2048 → (0.5, 0.3662109). (0, 0) for a
// texture side below 1.
KIVVector2 TexScale(int width, int height, int textureWidth, int textureHeight);

// --- what a frame draws ---

// How RenderFluid draws the fluid.
enum class FluidCase {
    None,       // no fluid
    Instanced,  // fluidMode 1: one small box per particle, a hundred a draw
    Smoke,      // the smoke scene: one camera-facing square per particle
    Water,      // otherwise: the surface, refracting what was drawn before it
};
// None for a null fluid; else Instanced when fluidMode is 1 (before the
// smoke scene's squares), Smoke in scene 11, Water otherwise.
FluidCase ChooseFluidCase(const IKIVFluid* fluid, int fluidMode, int scene);

// One draw of the instanced case: particles first .. first + count - 1.
struct InstanceBatch {
    int first = 0, count = 0;
    bool operator==(const InstanceBatch& o) const { return first == o.first && count == o.count; }
};
// The batches of particles boxes at a time, in order: 250 by 100 →
// (0, 100), (100, 100), (200, 50). None for particles or boxes below 1.
std::vector<InstanceBatch> InstanceBatches(int particles, int boxes);

// --- the drawer ---

// The driver features the fluid drawing uses, each true only when its
// extension is offered and every entry point of it was found.
struct FluidFeatures {
    bool shaderObjects = false;      // GL_ARB_shader_objects
    bool vertexShader = false;       // GL_ARB_vertex_shader
    bool fragmentShader = false;     // GL_ARB_fragment_shader
    bool multitexture = false;       // GL_ARB_multitexture: the water's second texture unit
    bool framebufferObject = false;  // GL_EXT_framebuffer_object: the depth pass's target
    bool textureFloat = false;       // GL_ARB_texture_float: the distances' 32-bit floats
    // Shader programs can be made at all.
    bool Programs() const { return shaderObjects && vertexShader && fragmentShader; }
};

// A shader program of a FluidDraw; 0 is none.
using FluidProgram = int;

// The screen-sized targets, all made (and remade) together.
struct FluidTargets {
    unsigned copyTexture = 0;        // RGBA, 8 bits a channel: the back buffer's copy
    unsigned distanceTexture = 0;    // RGBA 32-bit float with the depth pass, else RGBA8 of zeros
    unsigned depthRenderbuffer = 0;  // depth component; 0 without the depth pass
    unsigned fluidFramebuffer = 0;   // distanceTexture + depthRenderbuffer; 0 without the depth pass
    int width = 0, height = 0;       // of both textures, texels
    // The framebuffer was made and is complete: RenderDepth draws into it.
    // Without it the distance texture holds zeros everywhere.
    bool depthPass = false;
};

// Named groups of state of the fluid drawing; the comment says what an
// implementation on OpenGL sets.
enum class FluidState {
    DepthPass,         // the fluid framebuffer bound, depth test on, blending off, colour
                       // and depth cleared with the clear colour as it is
    WindowTarget,      // the window's framebuffer bound again, blending as it was
    CullFront,         // face culling on, front faces culled
    CullBack,          // face culling on, back faces culled
    Lighting,          // lighting on
    WaterTextures,     // unit 1: 2D texturing on, the distance texture; unit 0: on, the copy
    WaterTexturesEnd,  // unit 1: 2D texturing off; unit 0 active
    LitSurface,        // 2D texturing off, normals normalised (the water without its
                       // program: the surface's normals have any length)
    LitSurfaceEnd,     // 2D texturing on, normals as given
    Smoke,             // culling off, lighting off, blending (source alpha, 1 - source alpha),
                       // depth writes off
    SmokeEnd,          // texture-coordinate array off, lighting on, depth writes on
};

class FluidDraw {
public:
    // Frees the programs and targets it made while a context is current;
    // with none (the window is gone) they went with it.
    virtual ~FluidDraw() = default;

    // The driver's features; the first call also reports the driver.
    virtual FluidFeatures InitExtensions() = 0;
    // A program of the two texts, or 0 (no programs, a text that does not
    // compile, stages that do not link). label names it in what is
    // reported.
    virtual FluidProgram LoadProgram(const char* label, const char* vertexText, const char* fragmentText) = 0;
    // Binds the program (BeginProgram) or the fixed-function pipeline again
    // (EndProgram). Program 0 does nothing.
    virtual void BeginProgram(FluidProgram program) = 0;
    virtual void EndProgram(FluidProgram program) = 0;
    // Uniforms by name, on the bound program; a name the program lacks is
    // reported once and ignored. Program 0 does nothing.
    virtual void SetUniform1i(FluidProgram program, const char* name, int value) = 0;
    virtual void SetUniform2f(FluidProgram program, const char* name, float x, float y) = 0;
    virtual void SetUniform4f(FluidProgram program, const char* name, float x, float y, float z, float w) = 0;
    // count vec4 values (4 count floats) from values.
    virtual void SetUniform4fv(FluidProgram program, const char* name, int count, const float* values) = 0;

    // Makes the targets at width x height texels, freeing any made before.
    // depthPass asks for the framebuffer; it is made only with the
    // framebuffer and float-texture features, and kept only when complete.
    virtual FluidTargets MakeTargets(int width, int height, bool depthPass) = 0;
    // Copies the back buffer's lower-left width x height pixels (at most the
    // texture's size) into the copy texture's same texels; the rest of the
    // texture keeps what it held.
    virtual void CopyBackBuffer(int width, int height) = 0;
    virtual void SetState(FluidState state) = 0;
    // The first boxes boxes of the instance mesh (trianglesPerBox triangles
    // each; indexed triangles, 16-bit indices, vertex, normal and
    // texture-coordinate arrays of its 32-byte vertices) under model,
    // multiplied onto the model view for this draw.
    virtual void DrawBoxes(const MeshData& instances, int boxes, int trianglesPerBox,
                           const Matrix& model) = 0;
    // A four-vertex triangle strip with texture coordinates under model, as
    // DrawBoxes does, with the texture.
    virtual void DrawBillboard(const MeshVertex quad[4], const Matrix& model, unsigned texture) = 0;
};
