// The fluid drawing without a window: texture sizes and TexScale, the
// instanced batches, the choice of case, and through the recorder what each
// case hands the fluid drawer, in which order, and what it does when a
// feature or a program is missing or the window outgrows the targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DemoMatrix.h"
#include "shell_harness.h"

namespace {

using demo_test::Shell;

TEST(FluidHelpers, TextureSizesArePowersOfTwoAtLeast2048) {
    struct Row {
        int n, size;
    };
    // The result is the smallest power of two not below n, held between 1 and 2^30. Zero and
    // negative sizes give 1, and 2^30 + 1 stays at 2^30 because 2^31 does not fit a 32-bit signed
    // int.
    for (const Row& r : {Row{1, 1},
                         {750, 1024},
                         {1024, 1024},
                         {1025, 2048},
                         {2, 2},
                         {3, 4},
                         {0, 1},
                         {-7, 1},
                         {(1 << 30) - 1, 1 << 30},
                         {(1 << 30) + 1, 1 << 30}})
        EXPECT_EQ(GetTexSize(r.n), r.size) << r.n;

    struct Window {
        int w, h, tw, th;
    };
    // Each side is rounded up on its own with a floor of 2048: in the second row 2600 needs 4096
    // while 1500 stays at 2048.
    for (const Window& r : {Window{1024, 750, 2048, 2048},
                            {2600, 1500, 4096, 2048},
                            {0, 0, 2048, 2048},
                            {800, 2049, 2048, 4096}}) {
        const FluidTextureSize s = FluidTextureSizeFor(r.w, r.h);
        EXPECT_EQ(s.width, r.tw) << r.w << " x " << r.h;
        EXPECT_EQ(s.height, r.th) << r.w << " x " << r.h;
    }
    // The scale is window size over texture size, the part of the texture the window fills: 1024 /
    // 2048 = 0.5 and 750 / 2048 = 0.3662109.
    const KIVVector2 scale = TexScale(1024, 750, 2048, 2048);
    EXPECT_EQ(scale.x, 0.5f);
    EXPECT_NEAR(scale.y, 0.3662109f, 1e-7f);
    // One zero texture side zeroes both factors, including the one that could have been divided.
    const KIVVector2 none = TexScale(1024, 750, 0, 2048);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
}

// A batch is the first particle and the number of particles: 250 at 100 a draw gives starts 0, 100
// and 200, the last with 50 left over. An exact multiple adds no empty batch at the end.
TEST(FluidHelpers, InstancedParticlesGoAHundredADraw) {
    using B = std::vector<InstanceBatch>;
    EXPECT_EQ(InstanceBatches(250, 100), (B{{0, 100}, {100, 100}, {200, 50}}));
    EXPECT_EQ(InstanceBatches(100, 100), (B{{0, 100}}));
    EXPECT_EQ(InstanceBatches(101, 100), (B{{0, 100}, {100, 1}}));
    // No particles, a negative count or a batch size of zero all give an empty list.
    EXPECT_TRUE(InstanceBatches(0, 100).empty());
    EXPECT_TRUE(InstanceBatches(-3, 100).empty());
    EXPECT_TRUE(InstanceBatches(5, 0).empty());
}

TEST(FluidHelpers, TheCaseFollowsFluidModeThenTheSmokeScene) {
    KIVWorld world;
    IKIVFluid* fluid = world.AddFluid();
    struct Row {
        const IKIVFluid* fluid;
        int mode, scene;
        FluidCase drawn;
    };
    // The checks apply in this order: no fluid draws nothing whatever the mode, mode 1 draws boxes
    // even in the smoke scene, and only in mode 0 does the scene choose between smoke and water.
    for (const Row& r : {Row{nullptr, 0, FLUID_WATER, FluidCase::None},
                         {nullptr, 1, FLUID_PARTICLES_10K, FluidCase::None},
                         {fluid, 1, FLUID_SMOKE, FluidCase::Instanced},
                         {fluid, 1, FLUID_PARTICLES_10K, FluidCase::Instanced},
                         {fluid, 0, FLUID_SMOKE, FluidCase::Smoke},
                         {fluid, 0, FLUID_WATER, FluidCase::Water},
                         {fluid, 0, FLUID_PARTICLES_10K, FluidCase::Water},
                         {fluid, 0, CLASSIC_SCENE, FluidCase::Water}})
        EXPECT_EQ(int(ChooseFluidCase(r.fluid, r.mode, r.scene)), int(r.drawn)) << r.mode << " " << r.scene;
}

// --- through the recorder ---

using Kind = FluidCall::Kind;

// Copies the calls of one kind in recorded order, so the result survives a later frame.
std::vector<FluidCall> Of(const std::vector<FluidCall>& calls, Kind kind) {
    std::vector<FluidCall> out;
    for (const FluidCall& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// The index of the first call of kind (and state, for State calls) at or
// after from; calls.size() when none.
size_t Find(const std::vector<FluidCall>& calls, Kind kind, size_t from = 0,
            FluidState state = FluidState::Lighting) {
    // A start at calls.size() finds nothing and returns the size again, so in a chain of searches
    // one miss carries through to the last result.
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].kind == kind && (kind != Kind::State || calls[i].state == state)) return i;
    return calls.size();
}

// Returns the first match, or null. The pointer leads into the vector passed in, so that vector
// must outlive it and not change meanwhile.
const FluidCall* UniformOf(const std::vector<FluidCall>& calls, FluidProgram program, const char* name) {
    for (const FluidCall& c : calls)
        if (c.kind == Kind::Uniform && c.program == program && c.name == name) return &c;
    return nullptr;
}

// A started, paused demo on the recorder in a fluid scene.
struct FluidShell : Shell {
    // Shell has already started the demo. The pause comes after the scene is made, so later frames
    // draw the particles where the test put them.
    explicit FluidShell(SCENE scene) {
        demo.CreateScene(scene);
        demo.paused = true;
    }
    // The fluid's particles replaced by n on a line, velocities alternating
    // 0 and speed along x.
    void Particles(int n, float speed = 0) {
        // The null argument clears the whole fluid instead of one particle.
        demo.pFluid->DeleteParticle(nullptr);
        // Even particles rest and odd ones move: with speed 3, particle 1 has velocity 3 and
        // particle 100 has 0.
        for (int i = 0; i < n; ++i)
            demo.pFluid->AddParticle(KIVVector(0.1f * float(i), 20, 5),
                                     KIVVector(i % 2 == 1 ? speed : 0, 0, 0));
    }
    // One fluid step builds the water's surface.
    void Surface() {
        // Steps the world directly, without drawing a frame, then pauses again so that the next
        // frame draws this very surface.
        demo.paused = false;
        demo.world.Update(0.02f);
        demo.paused = true;
        // A failed ASSERT returns from this helper only; the calling test runs on with the failure
        // recorded.
        ASSERT_GT(demo.pFluid->GetMesh()->Triangles.count, 0);
    }
    // Refers to the live record, not a copy. Another frame replaces its contents, so indices and
    // pointers into it hold for one frame only.
    const std::vector<FluidCall>& Calls() const { return draw.fluid.calls; }
};

TEST(FluidDrawing, StartUpMakesThreeProgramsAndTargetsForTheWindow) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // Init ran CreateEXT already; again, recorded from the start.
    shell.draw.fluid.calls.clear();
    // Calling it a second time must give a complete set again, not just add what is absent.
    d.CreateEXT();
    const std::vector<FluidCall>& calls = shell.draw.fluid.calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, Kind::Init);
    const std::vector<FluidCall> programs = Of(calls, Kind::Program);
    // The recorded order is what ties each name to its id in the checks below.
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].name, "depth");
    EXPECT_EQ(programs[1].name, "water");
    EXPECT_EQ(programs[2].name, "instance");
    EXPECT_EQ(d.depthProgram, programs[0].program);
    EXPECT_EQ(d.waterProgram, programs[1].program);
    EXPECT_EQ(d.instanceProgram, programs[2].program);
    // Zero stands for a program that could not be made, so a working setup has three nonzero ids.
    EXPECT_TRUE(d.depthProgram != 0 && d.waterProgram != 0 && d.instanceProgram != 0);
    const std::vector<FluidCall> targets = Of(calls, Kind::Targets);
    ASSERT_EQ(targets.size(), 1u);
    // For a Targets call, count and other are the width and height: 1024 x 750 rounds up to the
    // 2048 minimum on both sides.
    EXPECT_EQ(targets[0].count, 2048);
    EXPECT_EQ(targets[0].other, 2048);
    EXPECT_TRUE(d.fluidTargets.depthPass);
    EXPECT_EQ(TEXTURE_WIDTH, 2048);
    EXPECT_EQ(TEXTURE_HEIGHT, 2048);
}

// Checks the order by chained searches, each starting at an earlier hit, then the uniforms of the
// water program, and last that the surface's own vertex array was drawn twice.
TEST(FluidDrawing, WaterCopiesMeasuresThenRefractsInTheWorld) {
    FluidShell shell(FLUID_WATER);
    KIVDemo& d = shell.demo;
    shell.Surface();
    shell.Frame();
    const std::vector<FluidCall>& calls = shell.Calls();
    const size_t copy = Find(calls, Kind::Copy);
    ASSERT_LT(copy, calls.size());
    // The copy covers the window's 1024 x 750 pixels, not the whole 2048-square texture, which is
    // why the water program needs TexScale.
    EXPECT_EQ(calls[copy].count, 1024);
    EXPECT_EQ(calls[copy].other, 750);
    // The depth pass: its framebuffer, the far side, the bodies, back to
    // the window, all before the water program.
    const size_t pass = Find(calls, Kind::State, copy, FluidState::DepthPass);
    const size_t front = Find(calls, Kind::State, pass, FluidState::CullFront);
    const size_t window = Find(calls, Kind::State, pass, FluidState::WindowTarget);
    const size_t textures = Find(calls, Kind::State, window, FluidState::WaterTextures);
    const size_t water = Find(calls, Kind::Begin, textures);
    const size_t end = Find(calls, Kind::State, water, FluidState::WaterTexturesEnd);
    // The last comparison proves that each search found something, since a miss would give
    // calls.size(). It also makes the read at pass + 1 valid.
    ASSERT_TRUE(pass < front && front < window && window < textures && textures < water && water < end &&
                end < calls.size());
    EXPECT_EQ(calls[pass + 1].kind, Kind::Begin);
    EXPECT_EQ(calls[pass + 1].program, d.depthProgram);
    EXPECT_EQ(calls[water].program, d.waterProgram);
    // The depth program measures in eye space: no eye position for it.
    EXPECT_EQ(UniformOf(calls, d.depthProgram, "EyePosition"), nullptr);
    // The pointers stay valid because no frame is drawn before the end of the test.
    const FluidCall* eye = UniformOf(calls, d.waterProgram, "EyePosition");
    const FluidCall* scale = UniformOf(calls, d.waterProgram, "TexScale");
    const FluidCall* ground = UniformOf(calls, d.waterProgram, "GroundTextureSampler");
    const FluidCall* depth = UniformOf(calls, d.waterProgram, "DepthTextureSampler");
    ASSERT_TRUE(eye && scale && ground && depth);
    const Vector e = d.camera.ViewEye();
    EXPECT_EQ(eye->first[0], e.x);
    EXPECT_EQ(eye->first[1], e.y);
    EXPECT_EQ(eye->first[2], e.z);
    EXPECT_EQ(eye->first[3], 0.0f);
    EXPECT_EQ(scale->first[0], 0.5f);
    EXPECT_NEAR(scale->first[1], 0.3662109f, 1e-7f);
    // Sampler uniforms hold texture unit numbers: the copied ground is read from unit 0 and the
    // measured depth from unit 1.
    EXPECT_EQ(ground->first[0], 0.0f);
    EXPECT_EQ(depth->first[0], 1.0f);
    // The surface is drawn twice (far side, water), each as lit triangles
    // with normals from its 32-byte vertices.
    const MeshVertex& first = d.pFluid->GetMesh()->Triangles.items[0].Vertex[0];
    const int vertices = 3 * d.pFluid->GetMesh()->Triangles.count;
    // Draws are recognised by address: only one that starts at the first vertex of the surface
    // counts.
    int drawn = 0;
    for (const DemoDrawRecorder::Triangles& t : shell.draw.triangles)
        if (t.positions == &first.Position) {
            ++drawn;
            EXPECT_EQ(t.stride, 32);
            EXPECT_EQ(t.normals, &first.Normal);
            // A surface longer than kLargeArrayChunk vertices goes out in pieces. Only the first
            // piece starts at this address, so the total stays 2 for any surface size.
            EXPECT_EQ(t.count, std::min(vertices, kLargeArrayChunk));
        }
    EXPECT_EQ(drawn, 2);
}

// Uses 250 particles for two full batches and a remainder, and matches each box draw with the
// position and colour arrays uploaded for it.
TEST(FluidDrawing, InstancedBatchesUploadAHundredParticlesEach) {
    FluidShell shell(FLUID_PARTICLES_10K);
    KIVDemo& d = shell.demo;
    ASSERT_EQ(d.fluidMode, 1);
    shell.Particles(250, 3);
    shell.Frame();
    const std::vector<FluidCall>& calls = shell.Calls();
    const std::vector<FluidCall> boxes = Of(calls, Kind::Boxes);
    ASSERT_EQ(boxes.size(), 3u);
    // The mesh holds kInstanceCopies boxes in a row, so this is the triangle count of one box. A
    // Boxes call carries the number of boxes in count and this figure in other.
    const int perBox = d.InstanceMesh->triangleCount / KIVDemo::kInstanceCopies;
    const int counts[3] = {100, 100, 50};
    // Collected in call order, so entry b belongs to batch b.
    std::vector<FluidCall> positions, colours;
    for (const FluidCall& c : calls) {
        if (c.kind == Kind::Uniform && c.name == "g_vBoxInstance_Position") positions.push_back(c);
        if (c.kind == Kind::Uniform && c.name == "g_vBoxInstance_Color") colours.push_back(c);
    }
    ASSERT_EQ(positions.size(), 3u);
    ASSERT_EQ(colours.size(), 3u);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(boxes[b].count, counts[b]);
        EXPECT_EQ(boxes[b].other, perBox);
        EXPECT_EQ(positions[b].count, counts[b]);
        EXPECT_EQ(colours[b].count, counts[b]);
        // Batch b starts at particle 100 b; 16 bytes a particle.
        EXPECT_EQ(positions[b].values, positions[0].values + 4 * 100 * b);
        // Particle 100 b lies at x = 0.1 * 100 b, so the batches start at 0, 10 and 20.
        EXPECT_FLOAT_EQ(positions[b].first[0], 0.1f * float(100 * b));
        EXPECT_EQ(colours[1].first[0], 0.0f);  // particle 100: still
        EXPECT_EQ(positions[b].program, d.instanceProgram);
    }
    // Four floats a particle put the x of particle 1 at index 4. The colour array carries the
    // velocity, which the program can turn into a colour.
    EXPECT_EQ(colours[0].values[4], 3.0f);  // particle 1: 3 m/s along x
    // The program has to be current before its uniforms are set, so Begin comes directly before
    // the first upload.
    EXPECT_EQ(Find(calls, Kind::Begin), Find(calls, Kind::Uniform) - 1);
    EXPECT_LT(Find(calls, Kind::End), calls.size());

    // None for no particles, but the program still begins and ends.
    shell.Particles(0);
    shell.Frame();
    EXPECT_TRUE(Of(shell.Calls(), Kind::Boxes).empty());
    EXPECT_TRUE(Of(shell.Calls(), Kind::Uniform).empty());
}

TEST(FluidDrawing, SmokeSquaresFaceTheCameraAtTheirParticles) {
    FluidShell shell(FLUID_SMOKE);
    KIVDemo& d = shell.demo;
    shell.Particles(3);
    shell.Frame();
    const std::vector<FluidCall> squares = Of(shell.Calls(), Kind::Billboard);
    ASSERT_EQ(squares.size(), 3u);
    // The inverse view matrix holds the camera's axes in world coordinates. Taking its first
    // twelve elements turns a square parallel to the screen, and elements 12 to 14 then place it
    // at the particle.
    const Matrix inverse = d.modelView.eInverse();
    for (int i = 0; i < 3; ++i) {
        const FluidCall& s = squares[size_t(i)];
        EXPECT_EQ(s.texture, d.textures[kTextureSmoke].name);
        for (int k = 0; k < 12; ++k) EXPECT_EQ(s.model.m[k], inverse.m[k]) << k;
        EXPECT_FLOAT_EQ(s.model.m[12], 0.1f * float(i));
        EXPECT_EQ(s.model.m[13], 20.0f);
        EXPECT_EQ(s.model.m[14], 5.0f);
        EXPECT_EQ(s.model.m[15], 1.0f);
    }
    const size_t on = Find(shell.Calls(), Kind::State, 0, FluidState::Smoke);
    const size_t off = Find(shell.Calls(), Kind::State, 0, FluidState::SmokeEnd);
    EXPECT_LT(on, off);
    // With on before off, this also proves that both states were recorded, as a miss returns the
    // size.
    EXPECT_LT(off, shell.Calls().size());

    // fluidMode 1 draws boxes here instead.
    d.fluidMode = 1;
    shell.Frame();
    EXPECT_TRUE(Of(shell.Calls(), Kind::Billboard).empty());
    // All three particles fit in one batch, hence a single call.
    EXPECT_EQ(Of(shell.Calls(), Kind::Boxes).size(), 1u);
}

// Each fallback: what CreateEXT makes and what the water and the boxes
// draw instead.
TEST(FluidDrawing, FallbacksDrawLitWaterOrOneMatrixABox) {
    // Each row takes one ability away and lists what must remain: programs stands for the depth
    // program, water for the water program, and depthPass for a usable depth framebuffer.
    struct Row {
        const char* what;
        FluidFeatures features;
        std::vector<std::string> failing;
        bool programs, water, depthPass;
        bool complete = true;  // the framebuffer the driver would make
    };
    // Each set starts from the recorder's defaults and loses a single feature, so a failing row
    // points to that feature.
    FluidFeatures noShaders = FluidRecord().features, noFramebuffer = noShaders, noFloat = noShaders,
                  noUnits = noShaders;
    noShaders.shaderObjects = false;
    noFramebuffer.framebufferObject = false;
    noFloat.textureFloat = false;
    noUnits.multitexture = false;
    // Losing the framebuffer or float textures costs only the depth pass, and water still
    // refracts. Losing the second texture unit or the water program costs the pass too, as nothing
    // would read its result. A failed instance program leaves the water untouched.
    for (const Row& r :
         {Row{"no shader objects", noShaders, {}, false, false, false},
          Row{"no framebuffer objects", noFramebuffer, {}, true, true, false},
          Row{"no float textures", noFloat, {}, true, true, false},
          Row{"an incomplete framebuffer", FluidRecord().features, {}, true, true, false, false},
          Row{"no second texture unit", noUnits, {}, true, false, false},
          Row{"the water text fails", FluidRecord().features, {"water"}, true, false, false},
          Row{"the instance text fails", FluidRecord().features, {"instance"}, true, true, true}}) {
        SCOPED_TRACE(r.what);
        FluidShell shell(FLUID_WATER);
        KIVDemo& d = shell.demo;
        shell.draw.fluid.features = r.features;
        shell.draw.fluid.failing = r.failing;
        shell.draw.fluid.complete = r.complete;
        // The shell started with every feature present, so the setup must run again to see the
        // reduced ones, and must reset ids and flags left from the first run.
        d.CreateEXT();
        EXPECT_EQ(d.depthProgram != 0, r.programs);
        EXPECT_EQ(d.waterProgram != 0, r.water);
        EXPECT_EQ(d.fluidTargets.depthPass, r.depthPass);
        shell.Surface();
        shell.Frame();
        const std::vector<FluidCall>& calls = shell.Calls();
        const bool copied = Find(calls, Kind::Copy) < calls.size();
        const bool measured = Find(calls, Kind::State, 0, FluidState::DepthPass) < calls.size();
        const bool lit = Find(calls, Kind::State, 0, FluidState::LitSurface) < calls.size();
        // The copy serves only the refracting water and the depth pass only a complete
        // framebuffer. Lit drawing takes over exactly when there is no water program.
        EXPECT_EQ(copied, r.water);
        EXPECT_EQ(measured, r.depthPass);
        EXPECT_EQ(lit, !r.water);
        EXPECT_EQ(Find(calls, Kind::State, 0, FluidState::WaterTextures) < calls.size(), r.water);

        d.CreateScene(FLUID_PARTICLES_10K);
        shell.Particles(3);
        shell.Frame();
        const std::vector<FluidCall> boxes = Of(shell.Calls(), Kind::Boxes);
        if (d.instanceProgram != 0) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].count, 3);
            // Instanced boxes take their places from the uploaded positions, so the model matrix
            // keeps its unit scale.
            EXPECT_EQ(boxes[0].model.m[0], 1.0f);
        } else {
            // One box each, a tenth of its size, at its particle.
            ASSERT_EQ(boxes.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                // Scaling comes first so that the offset keeps its full length. In the other order
                // the height of 20 would shrink to 2.
                const Matrix expected =
                    ScaleMatrix(0.1f, 0.1f, 0.1f) * TranslateMatrix(0.1f * float(i), 20, 5);
                EXPECT_EQ(boxes[size_t(i)].count, 1);
                for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(boxes[size_t(i)].model.m[k], expected.m[k]) << k;
            }
        }
    }
}

TEST(FluidDrawing, ALargerWindowRemakesTheTargetsASmallerOneKeepsThem) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // Drops the start-up calls, so only what the resize makes is counted.
    shell.draw.fluid.calls.clear();
    d.ReSize(2600, 1500);
    std::vector<FluidCall> targets = Of(shell.draw.fluid.calls, Kind::Targets);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].count, 4096);
    EXPECT_EQ(targets[0].other, 2048);
    EXPECT_EQ(TEXTURE_WIDTH, 4096);
    EXPECT_EQ(TEXTURE_HEIGHT, 2048);
    EXPECT_EQ(d.fluidTargets.width, 4096);
    // The texture's id is kept to show below that the same texture is still in use, beyond the
    // absence of a Targets call.
    const unsigned copy = d.fluidTargets.copyTexture;
    shell.draw.fluid.calls.clear();
    // The largest of these, 4000 x 2000, still fits in 4096 x 2048.
    for (auto [w, h] : {std::pair{1024, 750}, {4000, 2000}, {300, 200}}) d.ReSize(w, h);
    EXPECT_TRUE(Of(shell.draw.fluid.calls, Kind::Targets).empty());
    EXPECT_EQ(d.fluidTargets.copyTexture, copy);
    // Taller than 2048: only the height grows.
    d.ReSize(1000, 2100);
    targets = Of(shell.draw.fluid.calls, Kind::Targets);
    ASSERT_EQ(targets.size(), 1u);
    // A width of 1000 alone would need only 2048, but a side never shrinks: the width stays at
    // 4096 while the height goes from 2048 to 4096 for 2100 rows.
    EXPECT_EQ(targets[0].count, 4096);
    EXPECT_EQ(targets[0].other, 4096);
}

}  // namespace
