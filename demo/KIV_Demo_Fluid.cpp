// The fluid's drawing: refracting water, smoke squares facing the camera and
// one small box per particle, with the three shader programs and the
// screen-sized targets they use. What is drawn, in which order and with
// which uniforms is decided here; the OpenGL work goes through the frame
// drawer's FluidDraw (DemoFluid.h).
//
// RenderNew keeps each body's mesh transform on the model-view stack while
// it draws, so the depth pass measures every vertex in eye space: the
// distance from the eye is the length of (model view x vertex), whatever
// the body's pose.
#include <algorithm>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

// ---------------------------------------------------------------------------
// Shader texts

// Every vertex: its clip position, the water's diffuse tint, its position as
// handed to the draw (the world, for the fluid's surface), its unit normal,
// and its position in eye space (the depth pass's distance).
const char* FluidVertexShader = R"(#version 110
varying vec4 Diffuse;
varying vec3 pos;
varying vec3 n;
varying vec3 eyeVertex;
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    Diffuse = vec4(0.7, 0.7, 1.0, 1.0);
    pos = gl_Vertex.xyz;
    n = normalize(gl_Normal);
    eyeVertex = (gl_ModelViewMatrix * gl_Vertex).xyz;
}
)";

// The distance from the eye, in red and alpha.
const char* DepthFragmentShader = R"(#version 110
varying vec3 eyeVertex;
void main() {
    float d = length(eyeVertex);
    gl_FragColor = vec4(d, 0.0, 0.0, d);
}
)";

// The scene behind the water along the refracted ray, tinted, darker where
// the water is thick (distance to what lies behind it less the distance to
// its surface), and two highlights. World space throughout.
const char* WaterFragmentShader = R"(#version 110
uniform vec4 EyePosition;
uniform sampler2D GroundTextureSampler;
uniform sampler2D DepthTextureSampler;
uniform vec2 TexScale;
varying vec4 Diffuse;
varying vec3 pos;
varying vec3 n;
void main() {
    vec3 eye = EyePosition.xyz;
    vec3 ray = normalize(pos - eye);
    vec3 dir = normalize(refract(ray, n, 0.85));
    vec4 clip = gl_ModelViewProjectionMatrix * vec4(pos + 0.1 * dir, 1.0);
    vec2 tex = (clip.xy / clip.w + 1.0) * 0.5 * TexScale;
    float depth = length(pos - eye);
    float diff = max(0.08, texture2D(DepthTextureSampler, tex).a - depth);
    float factor = min(0.8, 0.3 + 0.2 / sqrt(diff));
    vec4 colour = (texture2D(GroundTextureSampler, tex) + vec4(0.2, 0.2, 0.2, 1.0)) * Diffuse * factor;
    colour.a = 1.0;
    vec3 h = normalize(ray + normalize(vec3(-1.0, 1.0, -3.0)));
    float c = dot(n, -h);
    if (c > 0.985) colour += vec4(1.0, 1.0, 0.7, 1.0) * c * (c - 0.985) * 200.0;
    h = normalize(ray + normalize(vec3(1.0, -1.0, -5.0)));
    c = dot(n, -h);
    if (c > 0.985) colour += vec4(1.0, 1.0, 0.7, 1.0) * c * (c - 0.985) * 200.0;
    gl_FragColor = colour;
}
)";

// Box k of the instance mesh carries k in its u (u + 10 k): the steps below
// take k back out of u / 10 + 0.5, and the box is drawn a tenth of its size
// at its particle, shaded by the particle's speed and a fixed light.
const char* InstanceVertexShader = R"(#version 110
uniform vec4 g_vBoxInstance_Position[100];
uniform vec4 g_vBoxInstance_Color[100];
varying vec4 oColor;
varying vec2 oTex0;
void main() {
    float f = gl_MultiTexCoord0.x / 10.0 + 0.5;
    int index = 0;
    if (f > 50.0) { index += 50; f -= 50.0; }
    if (f > 25.0) { index += 25; f -= 25.0; }
    if (f > 13.0) { index += 13; f -= 13.0; }
    if (f > 6.0) { index += 6; f -= 6.0; }
    if (f > 3.0) { index += 3; f -= 3.0; }
    if (f > 2.0) { index += 2; f -= 2.0; }
    if (f > 1.0) { index += 1; f -= 1.0; }
    vec4 p = 0.1 * gl_Vertex + g_vBoxInstance_Position[index];
    p.w = 1.0;
    gl_Position = gl_ModelViewProjectionMatrix * p;
    float s = min(length(g_vBoxInstance_Color[index].xyz) * 0.25 + 0.25, 1.0) *
              max(0.6, dot(gl_Normal, vec3(1.0, -1.0, 2.0)));
    oColor = vec4(s, s, 1.0, 1.0);
    oTex0 = gl_MultiTexCoord0.xy;
}
)";

const char* InstanceFragmentShader = R"(#version 110
uniform sampler2D TextureSampler;
varying vec4 oColor;
varying vec2 oTex0;
void main() {
    gl_FragColor = texture2D(TextureSampler, oTex0) * oColor;
}
)";

int TEXTURE_WIDTH = 1024;
int TEXTURE_HEIGHT = 1024;

namespace {

// The instanced boxes and their fallback: a tenth of mesh 4's size.
constexpr float kParticleBoxScale = 0.1f;
// The smoke's colour: blue-grey at half opacity, times the texture's alpha.
constexpr float kSmokeColour[4] = {0.2f, 0.2f, 0.5f, 0.5f};
// Bytes between the particles' records in the position and velocity lists
// (Vector: four floats, the fourth left alone).
constexpr int kParticleStride = int(sizeof(Vector));
static_assert(sizeof(Vector) == 16, "the particle lists hand vec4 arrays to the instance program");

}  // namespace

// ---------------------------------------------------------------------------
// Headless helpers

int GetTexSize(int n) {
    int size = 1;
    while (size < n && size < kMaxTexSize) size *= 2;
    return size;
}

FluidTextureSize FluidTextureSizeFor(int windowWidth, int windowHeight) {
    FluidTextureSize s;
    s.width = std::max(GetTexSize(windowWidth), kMinFluidTexture);
    s.height = std::max(GetTexSize(windowHeight), kMinFluidTexture);
    return s;
}

KIVVector2 TexScale(int width, int height, int textureWidth, int textureHeight) {
    if (textureWidth < 1 || textureHeight < 1) return KIVVector2(0, 0);
    return KIVVector2(float(width) / float(textureWidth), float(height) / float(textureHeight));
}

FluidCase ChooseFluidCase(const IKIVFluid* fluid, int fluidMode, int scene) {
    if (fluid == nullptr) return FluidCase::None;
    if (fluidMode == 1) return FluidCase::Instanced;
    if (scene == FLUID_SMOKE) return FluidCase::Smoke;
    return FluidCase::Water;
}

std::vector<InstanceBatch> InstanceBatches(int particles, int boxes) {
    std::vector<InstanceBatch> batches;
    if (boxes < 1) return batches;
    for (int first = 0; first < particles; first += boxes) {
        InstanceBatch b;
        b.first = first;
        b.count = std::min(boxes, particles - first);
        batches.push_back(b);
    }
    return batches;
}

// ---------------------------------------------------------------------------
// Resources

void KIVDemo::CreateEXT() {
    // A second call starts over: the drawer goes, and with it what it made.
    fluidDraw_.reset();
    fluidFeatures = FluidFeatures();
    depthProgram = waterProgram = instanceProgram = 0;
    fluidTargets = FluidTargets();
    fluidDraw_ = draw_->MakeFluidDraw();
    if (!fluidDraw_) return;

    fluidFeatures = fluidDraw_->InitExtensions();
    const FluidTextureSize size = FluidTextureSizeFor(width, height);
    TEXTURE_WIDTH = size.width;
    TEXTURE_HEIGHT = size.height;
    if (fluidFeatures.Programs()) {
        depthProgram = fluidDraw_->LoadProgram("depth", FluidVertexShader, DepthFragmentShader);
        // The water samples two textures at once: no second unit, no water
        // program (the surface is then drawn lit).
        if (fluidFeatures.multitexture)
            waterProgram = fluidDraw_->LoadProgram("water", FluidVertexShader, WaterFragmentShader);
        instanceProgram = fluidDraw_->LoadProgram("instance", InstanceVertexShader, InstanceFragmentShader);
    }
    // The depth pass serves only the water program.
    fluidTargets =
        fluidDraw_->MakeTargets(TEXTURE_WIDTH, TEXTURE_HEIGHT, depthProgram != 0 && waterProgram != 0);
    if (fluidTargets.width > 0) {
        TEXTURE_WIDTH = fluidTargets.width;
        TEXTURE_HEIGHT = fluidTargets.height;
    }
}

void KIVDemo::ResizeFluidTargets() {
    // Targets grow with a window that outgrew them; a smaller window keeps
    // them (the copy, the pass and TexScale use its part of them).
    if (!fluidDraw_ || fluidTargets.width < 1) return;
    if (width <= fluidTargets.width && height <= fluidTargets.height) return;
    const FluidTextureSize size = FluidTextureSizeFor(width, height);
    fluidTargets = fluidDraw_->MakeTargets(std::max(size.width, fluidTargets.width),
                                           std::max(size.height, fluidTargets.height),
                                           depthProgram != 0 && waterProgram != 0);
    TEXTURE_WIDTH = fluidTargets.width;
    TEXTURE_HEIGHT = fluidTargets.height;
}

// ---------------------------------------------------------------------------
// Drawing

void KIVDemo::CopyBackBuffer() {
    if (fluidDraw_) fluidDraw_->CopyBackBuffer(width, height);
}

void KIVDemo::DrawFluidMesh() {
    if (pFluid == nullptr || !fluidDraw_) return;
    const KIVMesh* mesh = pFluid->GetMesh();
    if (mesh == nullptr || mesh->Triangles.count <= 0) return;
    fluidDraw_->SetState(FluidState::Lighting);
    const MeshVertex& first = mesh->Triangles.items[0].Vertex[0];
    DrawLargeArray(*draw_, &first.Position, &first.Normal, int(sizeof(MeshVertex)),
                   3 * mesh->Triangles.count);
}

void KIVDemo::RenderDepth() {
    if (!fluidDraw_ || !fluidTargets.depthPass || depthProgram == 0) return;
    FluidDraw& f = *fluidDraw_;
    f.SetState(FluidState::DepthPass);
    f.BeginProgram(depthProgram);
    // The water's far side, then the bodies: the nearest of them behind
    // each pixel of the surface is what the water's thickness ends at.
    f.SetState(FluidState::CullFront);
    DrawFluidMesh();
    f.SetState(FluidState::CullBack);
    RenderNew(false);
    f.EndProgram(depthProgram);
    f.SetState(FluidState::WindowTarget);
}

void KIVDemo::RenderFluid() {
    const FluidCase drawn = ChooseFluidCase(pFluid, fluidMode, scene);
    if (drawn == FluidCase::None || !fluidDraw_) return;
    FluidDraw& f = *fluidDraw_;
    // The particles' positions and velocities of the frame; they keep
    // their storage from frame to frame and only grow (at least 2 records).
    static Array<Vector> position, velocity;
    const int n = pFluid->GetNumParticles();

    switch (drawn) {
        case FluidCase::Instanced: {
            position.SetCount(n);
            velocity.SetCount(n);
            pFluid->GetParticlePosition(position.items, kParticleStride);
            pFluid->GetParticleVelocity(velocity.items, kParticleStride);
            const int perBox = InstanceMesh != nullptr ? InstanceMesh->triangleCount / kInstanceCopies : 0;
            if (perBox <= 0) break;
            if (instanceProgram != 0) {
                // A hundred boxes a draw, each placed and coloured by its
                // entry of the two uniform arrays (velocities as colours).
                f.BeginProgram(instanceProgram);
                for (const InstanceBatch& b : InstanceBatches(n, kInstanceCopies)) {
                    f.SetUniform4fv(instanceProgram, "g_vBoxInstance_Position", b.count,
                                    &position[b.first].x);
                    f.SetUniform4fv(instanceProgram, "g_vBoxInstance_Color", b.count, &velocity[b.first].x);
                    f.SetUniform1i(instanceProgram, "TextureSampler", 0);
                    f.SetState(FluidState::CullBack);
                    f.DrawBoxes(*InstanceMesh, b.count, perBox, Matrix());
                }
                f.EndProgram(instanceProgram);
            } else {
                // Without the program each box is placed by its own matrix:
                // mesh 4 (the first box) at a tenth of its size.
                f.SetState(FluidState::CullBack);
                const Matrix scale = ScaleMatrix(kParticleBoxScale, kParticleBoxScale, kParticleBoxScale);
                for (int i = 0; i < n; ++i) {
                    const Vector& p = position[i];
                    f.DrawBoxes(*InstanceMesh, 1, perBox, scale * TranslateMatrix(p.x, p.y, p.z));
                }
            }
            break;
        }

        case FluidCase::Smoke: {
            position.SetCount(n);
            pFluid->GetParticlePosition(position.items, kParticleStride);
            f.SetState(FluidState::Smoke);
            draw_->SetColour(kSmokeColour[0], kSmokeColour[1], kSmokeColour[2], kSmokeColour[3]);
            // The view's inverse turns the square into the camera's plane;
            // its last row then puts it at the particle.
            Matrix facing = modelView.eInverse();
            for (int i = 0; i < n; ++i) {
                const Vector& p = position[i];
                facing.m[12] = p.x, facing.m[13] = p.y, facing.m[14] = p.z, facing.m[15] = 1;
                f.DrawBillboard(billboard, facing, textures[kTextureSmoke].name);
            }
            f.SetState(FluidState::SmokeEnd);
            break;
        }

        case FluidCase::Water:
            if (waterProgram == 0) {
                // No refraction to draw: the surface, lit and untextured
                // (the copy would give a mesh without texture coordinates
                // one texel).
                f.SetState(FluidState::LitSurface);
                f.SetState(FluidState::CullBack);
                DrawFluidMesh();
                f.SetState(FluidState::LitSurfaceEnd);
                break;
            }
            CopyBackBuffer();
            RenderDepth();
            {
                const Vector eye = camera.ViewEye();
                const KIVVector2 scale = TexScale(width, height, fluidTargets.width, fluidTargets.height);
                f.SetState(FluidState::WaterTextures);
                f.BeginProgram(waterProgram);
                f.SetUniform4f(waterProgram, "EyePosition", eye.x, eye.y, eye.z, 0);
                f.SetUniform2f(waterProgram, "TexScale", scale.x, scale.y);
                f.SetUniform1i(waterProgram, "GroundTextureSampler", 0);
                f.SetUniform1i(waterProgram, "DepthTextureSampler", 1);
                f.SetState(FluidState::CullBack);
                DrawFluidMesh();
                f.EndProgram(waterProgram);
                f.SetState(FluidState::WaterTexturesEnd);
            }
            break;

        case FluidCase::None:
            break;
    }
}
