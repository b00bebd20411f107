// The fluid drawing in the program's window, on Mesa's software renderer:
// start-up, the refracting water and what it samples, the depth pass's eye
// distances, the copy, smoke squares, instanced boxes, the fallbacks for
// missing features and failed texts, a window that outgrows the targets,
// and the three fluid scenes as the program runs them.
//
// The fluids are placed by the test and the world is paused; frames are
// drawn at a frozen clock (dt 0), so a frame drawn twice is the same frame.
// A frame is compared as its 3D scene, read before the overlay covers it.
// Each run writes TGA screenshots of them into the working folder.
#include <GL/glu.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DemoDraw_GL.h"
#include "DemoFluid_GL.h"
#include "DemoGLUT.h"
#include "DemoMatrix.h"
#include "KIV_Demo.h"
#include "Texture.h"
#include "demo_test_support.h"
#include "gl_window.h"
#include "glsl.h"
#include "tga_writer.h"
#include "window_demo.h"

namespace {

using demo_test::GLWindow;
using Image = GLWindow::Image;
using demo_test::Screenshot;

int64_t& TestNow() {
    static int64_t now = 7000000;
    return now;
}
int64_t TestClock() { return TestNow(); }

// Set in the child run under MESA_EXTENSION_OVERRIDE.
constexpr const char* kOverrideChild = "KIV_FLUID_OVERRIDE_CHILD";

int Diff(const uint8_t* a, const uint8_t* b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

float Luminance(const uint8_t* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// --- pixel masks ---

struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> on;
    Mask(int w, int h) : width(w), height(h), on(size_t(w) * h, 0) {}
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && on[size_t(y) * width + x];
    }
    void Set(int x, int y) { on[size_t(y) * width + x] = 1; }
    int Count() const { return int(std::count(on.begin(), on.end(), 1)); }
    // Every pixel within r (a square) of a set one.
    Mask Dilated(int r) const {
        Mask out(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y))
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            if (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height)
                                out.Set(x + dx, y + dy);
        return out;
    }
    // Set pixels whose whole square of r is set.
    Mask Eroded(int r) const {
        Mask out(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                bool all = At(x, y);
                for (int dy = -r; dy <= r && all; ++dy)
                    for (int dx = -r; dx <= r && all; ++dx) all = At(x + dx, y + dy);
                if (all) out.Set(x, y);
            }
        return out;
    }
};

// --- the suite's demo ---

// The window's drawer, which when asked reads the back buffer as the
// frame's overlay begins: the 3D scene alone. The overlay is the same with
// and without the fluid, but its opaque thread toggles and texts hide what
// lies under them (and where they fall depends on the core count).
class SceneReadingDraw : public GLDemoDraw {
public:
    void ReadSceneOf(int width, int height) { width_ = width, height_ = height; }
    // The scene of the last frame since ReadSceneOf; asks for no more.
    Image TakeScene() {
        width_ = height_ = 0;
        return std::move(scene_);
    }
    void SetState(DrawState state) override {
        if (state == DrawState::Overlay && width_ > 0) scene_ = GLWindow::Get().ReadBack(width_, height_);
        GLDemoDraw::SetState(state);
    }

private:
    int width_ = 0, height_ = 0;
    Image scene_;
};

class FluidWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(GLWindow::Get().Ok());
        draw_ = new SceneReadingDraw();
        demo_ = demo_test::StartWindowDemo(draw_, &TestClock);
    }
    static void TearDownTestSuite() {
        glShaderManager::hideExtensions({});
        demo_test::StopWindowDemo(demo_);
        delete draw_;
    }

    void SetUp() override {
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        KIVDemo& d = *demo_;
        d.world.SetGravity(KIVVector(0, 0, -9.8f));
        d.shadowMode = 0;
        d.fluidMode = 0;
        d.heldKeys.count = d.releasedKeys.count = 0;
    }
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }

    KIVDemo& demo() { return *demo_; }

    // One frame at the frozen clock; its 3D scene, read back before the
    // overlay is drawn over it.
    Image Frame() {
        glutMainLoopEvent();
        draw_->ReadSceneOf(demo_->width, demo_->height);
        demo_->Render();
        Image image = draw_->TakeScene();
        glutSwapBuffers();
        return image;
    }
    // The same frame without the fluid (RenderFluid draws nothing).
    Image FrameWithoutFluid() {
        IKIVFluid* fluid = demo_->pFluid;
        demo_->pFluid = nullptr;
        Image image = Frame();
        demo_->pFluid = fluid;
        return image;
    }

    // The camera at distance from at, pitch degrees above it, yaw around it.
    void Look(const Vector& at, float yaw, float pitch, float distance) {
        Camera& c = demo_->camera;
        c = Camera(demo_->heldKeys, demo_->releasedKeys);
        c.pitch = pitch;
        c.yaw = yaw;
        c.eye = PointRotate(Vector(0, distance, 0), c.target, Vector(1, 0, 0), pitch);
        c.eye = PointRotate(c.eye, c.target, Vector(0, 0, -1), yaw);
        c.pan = at;
        // Each frame keeps the eye at the distance (eye x distance / |eye|),
        // which for most eyes flips the last bit from frame to frame: at
        // exactly its own length the eye stays, so frames repeat bit for bit.
        c.distance = c.eye.Length();
    }
    // The camera's right and up in the world, of the last frame's view.
    Vector Right() const {
        const Matrix m = demo_->modelView.eInverse();
        return Vector(m.m[0], m.m[1], m.m[2]);
    }
    Vector Up() const {
        const Matrix m = demo_->modelView.eInverse();
        return Vector(m.m[4], m.m[5], m.m[6]);
    }
    // Window pixel (origin top-left) of a world point in the last frame's view.
    Vector OnScreen(const Vector& p) const {
        const Vector w = ProjectToWindow(p, demo_->modelView, demo_->projection, demo_->width, demo_->height);
        return Vector(w.x, float(demo_->height) - w.y, w.z, w.w);
    }
    IKIVRigidBody* BodyAt(int x, int y, KIVCastRayInfo& hit, Vector* origin = nullptr) const {
        Vector o, direction;
        if (!demo_->MouseRay(float(x) + 0.5f, float(y) + 0.5f, o, direction)) return nullptr;
        if (origin != nullptr) *origin = o;
        hit = KIVCastRayInfo();
        return demo_->world.CastRay(o, direction, hit) ? hit.Body : nullptr;
    }
    // The pixels a body covers, outlines (r px) left out: the ray casts
    // over its render mesh's projected box.
    Mask PixelsOf(IKIVRigidBody* body, int r) const {
        const KIVDemo& d = *demo_;
        Mask m(d.width, d.height);
        const MeshData* mesh = KIVDemo::RenderMeshOf(body);
        if (mesh == nullptr) return m;
        const Matrix model(body->GetTransformMesh(nullptr));
        float x0 = float(d.width), x1 = 0, y0 = float(d.height), y1 = 0;
        for (const MeshVertex& v : mesh->vertices) {
            const Vector p = OnScreen(Vector(v.Position.x, v.Position.y, v.Position.z) * model);
            if (p.w <= 0) continue;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        for (int y = std::max(0, int(y0) - 2); y < std::min(d.height, int(y1) + 3); ++y)
            for (int x = std::max(0, int(x0) - 2); x < std::min(d.width, int(x1) + 3); ++x) {
                KIVCastRayInfo hit;
                if (BodyAt(x, y, hit) == body) m.Set(x, y);
            }
        return m.Eroded(r);
    }

    // The fluid surface's projected triangles, as pixel centres they cover.
    Mask Footprint() const {
        const KIVDemo& d = *demo_;
        Mask m(d.width, d.height);
        const KIVMesh* mesh = d.pFluid->GetMesh();
        for (int t = 0; t < mesh->Triangles.count; ++t) {
            Vector p[3];
            bool behind = false;
            for (int k = 0; k < 3; ++k) {
                const KIVVector3& v = mesh->Triangles[t].Vertex[k].Position;
                p[k] = OnScreen(Vector(v.x, v.y, v.z));
                behind = behind || p[k].w <= 0;
            }
            if (behind) continue;
            const float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
            if (area == 0) continue;
            const int x0 = std::max(0, int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
            const int x1 = std::min(d.width - 1, int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
            const int y0 = std::max(0, int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
            const int y1 = std::min(d.height - 1, int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                    bool inside = true;
                    for (int k = 0; k < 3 && inside; ++k) {
                        const Vector& a = p[k];
                        const Vector& b = p[(k + 1) % 3];
                        const float e = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
                        inside = area > 0 ? e >= 0 : e <= 0;
                    }
                    if (inside) m.Set(x, y);
                }
        }
        return m;
    }

    // --- the water scene the tests share ---

    // Scene 10 with its tray alone; a block of nx x ny x nz particles at
    // 0.08 m on the tray's floor, its surface built by one fluid step in
    // zero gravity; the world paused; the camera on the block from above.
    void WaterBlock(int nx = 12, int ny = 12, int nz = 4) {
        KIVDemo& d = *demo_;
        d.CreateScene(FLUID_WATER);
        while (d.bodies.count > 2) d.DeleteBody(d.bodies.count - 1);  // the gear and the box
        tray_ = d.bodies[1];
        KIVCastRayInfo floor;
        ASSERT_TRUE(d.world.CastRay(Vector(0.1f, -0.1f, 5), Vector(0, 0, -1), floor));
        ASSERT_EQ(floor.Body, tray_);
        floorZ_ = floor.Point.z;
        d.world.SetGravity(KIVVector(0, 0, 0));
        d.pFluid->DeleteParticle(nullptr);
        d.pFluid->SetMaterial(KIVFLUID_WATER);
        d.pFluid->SetMeshGeneration(true);
        constexpr float kSpacing = 0.08f;
        const float x0 = 0.1f - kSpacing * float(nx - 1) / 2, y0 = -0.1f - kSpacing * float(ny - 1) / 2;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    d.pFluid->AddParticle(KIVVector(x0 + kSpacing * float(i), y0 + kSpacing * float(j),
                                                    floorZ_ + 0.1f + kSpacing * float(k)));
        d.paused = true;
        d.world.Update(0.02f);  // one fluid step: the surface
        ASSERT_GT(d.pFluid->GetMesh()->Triangles.count, 100);
        Look(Vector(0.1f, -0.1f, floorZ_ + 0.2f), 210, 60, 3);
        Frame();
    }

    // With and without the water: outside the footprint (3 px margin)
    // nothing changes, inside nearly every pixel does, and bluer.
    void ExpectWater(const std::string& name) {
        const Image with = Frame();
        const Image without = FrameWithoutFluid();
        Screenshot(with, name);
        const Mask inside = Footprint();
        const Mask near = inside.Dilated(3);
        ASSERT_GT(inside.Count(), 2000) << name;
        int outsideChanged = 0, changed = 0;
        double blue = 0, blueBefore = 0;
        for (int y = 0; y < with.height; ++y)
            for (int x = 0; x < with.width; ++x) {
                const uint8_t* a = with.Pixel(x, y);
                const uint8_t* b = without.Pixel(x, y);
                if (!near.At(x, y)) {
                    if (Diff(a, b) > 2 && ++outsideChanged <= 3)
                        ADD_FAILURE() << name << ": outside the water (" << x << ", " << y << ") changed";
                } else if (inside.At(x, y)) {
                    changed += Diff(a, b) > 2 ? 1 : 0;
                    blue += a[2] - a[0];
                    blueBefore += b[2] - b[0];
                }
            }
        EXPECT_EQ(outsideChanged, 0) << name;
        EXPECT_GE(changed, 0.9 * inside.Count()) << name;
        EXPECT_GE((blue - blueBefore) / inside.Count(), 15) << name;
    }

    // The mean red over the water pixels in front of a small red sphere
    // sunk in the water, without and with the sphere there. Bodies are
    // grey meanwhile, so red can only come from the sphere.
    std::pair<double, double> RedBehindWater(const std::string& name) {
        KIVDemo& d = *demo_;
        const unsigned grey = MakeTexture(128, 128, 128), red = MakeTexture(255, 0, 0);
        const unsigned home = d.textures[kTextureHome].name, wheel = d.textures[kTextureWheel].name;
        d.textures[kTextureHome].name = grey;
        d.textures[kTextureWheel].name = red;  // spheres wear it
        const Image before = Frame();
        IKIVRigidBody* sphere = d.AddBody(30);
        sphere->SetPosition(KIVVector(0.1f, -0.1f, floorZ_ + 0.13f));
        const Image after = Frame();
        Screenshot(after, name);
        const Mask inFront = PixelsOf(sphere, 4);
        const Mask water = Footprint();
        double r0 = 0, r1 = 0;
        int n = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x)
                if (inFront.At(x, y) && water.At(x, y)) {
                    r0 += before.Pixel(x, y)[0];
                    r1 += after.Pixel(x, y)[0];
                    ++n;
                }
        d.DeleteBody(d.bodies.count - 1);
        d.textures[kTextureHome].name = home;
        d.textures[kTextureWheel].name = wheel;
        glDeleteTextures(1, &grey);
        glDeleteTextures(1, &red);
        EXPECT_GT(n, 100) << name << ": too few water pixels in front of the sphere";
        return {n > 0 ? r0 / n : 0, n > 0 ? r1 / n : 0};
    }

    static unsigned MakeTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        const uint8_t rgba[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
        return MakeMipmappedTexture(4, 2, 2, rgba);
    }

    // --- instanced particles ---

    // rows x columns particles facing the camera 0.1 m apart at the view's
    // target, speeds alternating 0 and 3 m/s.
    void ParticleGrid(int columns, int rows) {
        KIVDemo& d = *demo_;
        d.pFluid->DeleteParticle(nullptr);
        const Vector at = d.camera.ViewTarget();
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) {
                const Vector p = at + Right() * (0.1f * (float(i) - float(columns - 1) / 2)) +
                                 Up() * (0.1f * (float(j) - float(rows - 1) / 2));
                const float speed = (j * columns + i) % 2 == 1 ? 3.0f : 0.0f;
                d.pFluid->AddParticle(p, KIVVector(speed, 0, 0));
            }
    }
    // A box (not the background) at every particle's projected centre, the
    // fast ones brighter than their still neighbours.
    void ExpectBoxes(const std::string& name, bool shaded) {
        KIVDemo& d = *demo_;
        const Image with = Frame();
        const Image without = FrameWithoutFluid();
        Screenshot(with, name);
        const int n = d.pFluid->GetNumParticles();
        std::vector<Vector> positions(static_cast<size_t>(n));
        d.pFluid->GetParticlePosition(positions.data(), int(sizeof(Vector)));
        int missing = 0, darker = 0;
        for (int i = 0; i < n; ++i) {
            const Vector c = OnScreen(positions[size_t(i)]);
            const int x = int(c.x), y = int(c.y);
            ASSERT_TRUE(x >= 0 && y >= 0 && x < with.width && y < with.height) << name << " particle " << i;
            if (Diff(with.Pixel(x, y), without.Pixel(x, y)) <= 10 && ++missing <= 3)
                ADD_FAILURE() << name << ": no box at particle " << i << " (" << x << ", " << y << ")";
            if (shaded && i % 2 == 1) {
                const Vector s = OnScreen(positions[size_t(i - 1)]);
                if (Luminance(with.Pixel(x, y)) <= Luminance(with.Pixel(int(s.x), int(s.y))) + 10) ++darker;
            }
        }
        EXPECT_EQ(missing, 0) << name;
        EXPECT_EQ(darker, 0) << name << ": fast boxes not brighter than the still ones beside them";
    }
    void BoxScene() {
        KIVDemo& d = *demo_;
        d.CreateScene(FLUID_PARTICLES_10K);
        d.fluidMode = 1;
        d.paused = true;
        Look(Vector(20, 20, 6), 210, -10, 3);
        Frame();
        ParticleGrid(25, 10);
    }

    static SceneReadingDraw* draw_;
    static KIVDemo* demo_;
    IKIVRigidBody* tray_ = nullptr;
    float floorZ_ = 0;
};

SceneReadingDraw* FluidWindow::draw_ = nullptr;
KIVDemo* FluidWindow::demo_ = nullptr;

GLint TextureSide(unsigned name, GLenum which) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

TEST_F(FluidWindow, StartUpReportsTheDriverOnceAndMakesProgramsAndTargets) {
    KIVDemo& d = demo();
    const FluidTargets old = d.fluidTargets;
    ASSERT_NE(old.copyTexture, 0u);
    testing::internal::CaptureStdout();
    d.CreateEXT();
    const std::string out = testing::internal::GetCapturedStdout();
    std::printf("%s", out.c_str());
    EXPECT_EQ(Occurrences(out, reinterpret_cast<const char*>(glGetString(GL_VENDOR))), 1) << out;
    EXPECT_EQ(Occurrences(out, reinterpret_cast<const char*>(glGetString(GL_RENDERER))), 1) << out;
    EXPECT_EQ(Occurrences(out, reinterpret_cast<const char*>(glGetString(GL_VERSION))), 1) << out;
    EXPECT_FALSE(Contains(out, "not offered")) << out;
    EXPECT_TRUE(d.depthProgram != 0 && d.waterProgram != 0 && d.instanceProgram != 0);
    const FluidTargets& t = d.fluidTargets;
    EXPECT_TRUE(t.depthPass);
    EXPECT_EQ(t.width, 2048);
    EXPECT_EQ(t.height, 2048);
    for (unsigned name : {t.copyTexture, t.distanceTexture}) {
        EXPECT_EQ(TextureSide(name, GL_TEXTURE_WIDTH), 2048);
        EXPECT_EQ(TextureSide(name, GL_TEXTURE_HEIGHT), 2048);
    }
    EXPECT_EQ(TextureSide(t.distanceTexture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA32F_ARB);
    // The first call's objects went with the second call (their names
    // may have been handed out again).
    for (unsigned name : {old.copyTexture, old.distanceTexture})
        if (name != t.copyTexture && name != t.distanceTexture) {
            EXPECT_FALSE(glIsTexture(name)) << name;
        }
}

TEST_F(FluidWindow, WaterRefractsWhatLiesBehindIt) {
    WaterBlock();
    ExpectWater("fluid_water");
    const auto [before, after] = RedBehindWater("fluid_water_red_sphere");
    EXPECT_GE(after - before, 20) << "red " << before << " -> " << after;
}

TEST_F(FluidWindow, TheDepthPassWritesEyeDistancesOfBodiesAnywhere) {
    KIVDemo& d = demo();
    d.CreateScene(SCENE(20));  // the ground alone
    d.paused = true;
    IKIVRigidBody* cube = d.AddBody(4);
    cube->SetPosition(KIVVector(3, -2, 1));
    cube->SetOrientation(KIVMatrix::mAnglesZYX(30, 20, 10));
    Look(Vector(3, -2, 1), 200, 25, 4);
    Frame();
    // The depth pass under the frame's 3D view.
    d.Setup3DView();
    d.Draw().LoadModelView(d.modelView);
    d.RenderDepth();
    const FluidTargets& t = d.fluidTargets;
    ASSERT_TRUE(t.depthPass);
    std::vector<float> alpha(size_t(t.width) * t.height);
    glBindTexture(GL_TEXTURE_2D, t.distanceTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_FLOAT, alpha.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const Mask pixels = PixelsOf(cube, 2);
    ASSERT_GT(pixels.Count(), 500);
    int checked = 0, wrong = 0;
    for (int y = 0; y < d.height; y += 3)
        for (int x = 0; x < d.width; x += 3) {
            if (!pixels.At(x, y)) continue;
            KIVCastRayInfo hit;
            Vector origin;
            ASSERT_EQ(BodyAt(x, y, hit, &origin), cube);
            const float expected = (Vector(hit.Point) - origin).Length();
            const float got = alpha[size_t(d.height - 1 - y) * t.width + x];
            ++checked;
            if (std::fabs(got - expected) > 0.01f * expected && ++wrong <= 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << got << " for " << expected;
        }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(wrong, 0);
}

TEST_F(FluidWindow, TheCopyTakesTheWindowsPartAndLeavesTheRest) {
    WaterBlock();
    KIVDemo& d = demo();
    const FluidTargets& t = d.fluidTargets;
    const auto pattern = [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(x * 7), uint8_t(y * 3), 0x5a, 0xff};
    };
    std::vector<uint8_t> texels(4 * size_t(t.width) * t.height);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const auto p = pattern(x, y);
            std::copy(p.begin(), p.end(), &texels[4 * (size_t(y) * t.width + x)]);
        }
    glBindTexture(GL_TEXTURE_2D, t.copyTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    // A water frame, then the water pass once more over what it left in
    // the back buffer: its copy must be that buffer.
    glutMainLoopEvent();
    d.Render();
    const Image back = GLWindow::Get().ReadBack(d.width, d.height);
    d.Setup3DView();
    d.Draw().LoadModelView(d.modelView);
    d.RenderFluid();
    glutSwapBuffers();

    glBindTexture(GL_TEXTURE_2D, t.copyTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int inside = 0, outside = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const uint8_t* got = &texels[4 * (size_t(y) * t.width + x)];
            if (x < d.width && y < d.height) {
                // Texture rows count from the bottom, the read-back's from the top.
                const uint8_t* want = back.Pixel(x, d.height - 1 - y);
                if (!std::equal(got, got + 4, want) && ++inside <= 3)
                    ADD_FAILURE() << "copy texel (" << x << ", " << y << ") differs from the back buffer";
            } else {
                const auto want = pattern(x, y);
                if (!std::equal(got, got + 4, want.begin()) && ++outside <= 3)
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") outside the window was overwritten";
            }
        }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside, 0);
}

TEST_F(FluidWindow, SmokeSquaresBlendFaceTheCameraAndHideTheirCorners) {
    KIVDemo& d = demo();
    d.CreateScene(FLUID_SMOKE);
    d.paused = true;
    const Vector at(20, 20, 6);
    Look(at, 210, -10, 3);
    Frame();
    const Vector right = Right(), up = Up();
    const Vector lone = at - right * 0.5f, pair = at + right * 0.4f;
    d.pFluid->DeleteParticle(nullptr);
    for (const Vector& p : {lone, pair, pair + right * 0.1f}) d.pFluid->AddParticle(p);
    const Image with = Frame();
    const Image without = FrameWithoutFluid();
    Screenshot(with, "fluid_smoke");

    // The texture's alpha at the square's centre, as linear filtering
    // reads it between the four middle texels.
    std::unique_ptr<TGAImage> smoke = LoadTGA(demo_test::TextureFile("smoke.tga").c_str());
    ASSERT_NE(smoke, nullptr);
    ASSERT_EQ(smoke->bytesPerPixel, 4);
    const auto texAlpha = [&](int x, int y) {
        return smoke->data[4 * (size_t(y) * smoke->width + x) + 3] / 255.0f;
    };
    const int cx = smoke->width / 2, cy = smoke->height / 2;
    const float centreAlpha =
        (texAlpha(cx - 1, cy - 1) + texAlpha(cx, cy - 1) + texAlpha(cx - 1, cy) + texAlpha(cx, cy)) / 4;
    const float colour[3] = {0.2f, 0.2f, 0.5f};
    const Vector c = OnScreen(lone);
    const uint8_t* got = with.Pixel(int(c.x), int(c.y));
    const uint8_t* bg = without.Pixel(int(c.x), int(c.y));
    const float a = 0.5f * centreAlpha;
    for (int k = 0; k < 3; ++k) {
        const float want = float(bg[k]) * (1 - a) + 255 * colour[k] * a;
        EXPECT_NEAR(got[k], want, 3) << "channel " << k;
    }
    // Where two overlap (0.05 m from each centre) the smoke is denser than
    // one square at that offset.
    const auto toSmoke = [&](const uint8_t* p) {
        float s = 0;
        for (int k = 0; k < 3; ++k) s += std::fabs(float(p[k]) - 255 * colour[k]);
        return s;
    };
    const Vector both = OnScreen(pair + right * 0.05f), one = OnScreen(lone + right * 0.05f);
    EXPECT_LT(toSmoke(with.Pixel(int(both.x), int(both.y))),
              toSmoke(with.Pixel(int(one.x), int(one.y))) - 10);
    // The corners are clear.
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            const Vector corner = OnScreen(lone + right * (0.19f * sx) + up * (0.19f * sy));
            const int x = int(corner.x), y = int(corner.y);
            EXPECT_LE(Diff(with.Pixel(x, y), without.Pixel(x, y)), 2) << "corner " << sx << ", " << sy;
        }

    // Seen from two yaws an opaque square keeps its projected width: it
    // turns with the camera.
    const unsigned opaque = MakeTexture(255, 255, 255);
    const unsigned puff = d.textures[kTextureSmoke].name;
    d.textures[kTextureSmoke].name = opaque;
    d.pFluid->DeleteParticle(nullptr);
    d.pFluid->AddParticle(at);
    for (float yaw : {210.0f, 280.0f}) {
        Look(at, yaw, -10, 3);
        const Image a1 = Frame();
        const Image b1 = FrameWithoutFluid();
        Screenshot(a1, "fluid_smoke_yaw_" + std::to_string(int(yaw)));
        const Vector centre = OnScreen(at);
        const int row = int(centre.y);
        int first = -1, last = -1;
        for (int x = 0; x < a1.width; ++x)
            if (Diff(a1.Pixel(x, row), b1.Pixel(x, row)) > 2) {
                if (first < 0) first = x;
                last = x;
            }
        const float projected = OnScreen(at + Right() * 0.2f).x - OnScreen(at - Right() * 0.2f).x;
        EXPECT_NEAR(float(last - first + 1), projected, 2) << "yaw " << yaw;
    }
    d.textures[kTextureSmoke].name = puff;
    glDeleteTextures(1, &opaque);
}

TEST_F(FluidWindow, InstancedBoxesSitAtTheirParticlesAndShowTheirSpeed) {
    BoxScene();
    ASSERT_NE(demo().instanceProgram, 0);
    ExpectBoxes("fluid_boxes", true);
    // No particles: the frame is the frame without fluid.
    demo().pFluid->DeleteParticle(nullptr);
    const Image with = Frame();
    const Image without = FrameWithoutFluid();
    int differ = 0;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x)
            if (Diff(with.Pixel(x, y), without.Pixel(x, y)) > 0 && ++differ <= 3)
                ADD_FAILURE() << "(" << x << ", " << y << ") differs without particles";
    EXPECT_EQ(differ, 0);
}

// The extensions hidden from the shader layer, one at a time.
TEST_F(FluidWindow, WithAFeatureHiddenTheFallbacksDraw) {
    KIVDemo& d = demo();
    struct Row {
        const char* hidden;
        bool refracts;
    };
    for (const Row& r : {Row{"GL_ARB_shader_objects", false}, Row{"GL_EXT_framebuffer_object", true}}) {
        SCOPED_TRACE(r.hidden);
        glShaderManager::hideExtensions({r.hidden});
        testing::internal::CaptureStdout();
        d.CreateEXT();
        const std::string out = testing::internal::GetCapturedStdout();
        std::printf("%s", out.c_str());
        EXPECT_TRUE(Contains(out, r.hidden)) << out;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_FALSE(d.fluidTargets.depthPass);
        EXPECT_EQ(d.waterProgram != 0, r.refracts);

        WaterBlock();
        const std::string name = std::string("fluid_without_") + r.hidden;
        if (r.refracts) {
            ExpectWater(name);
        } else {
            // The lit, untextured surface: bluish, and opaque.
            const Image with = Frame();
            Screenshot(with, name);
            const Mask inside = Footprint();
            double blue = 0;
            for (int y = 0; y < with.height; ++y)
                for (int x = 0; x < with.width; ++x)
                    if (inside.At(x, y)) blue += with.Pixel(x, y)[2] - with.Pixel(x, y)[0];
            EXPECT_GE(blue / inside.Count(), 30);
        }
        const auto [before, after] = RedBehindWater(name + "_red_sphere");
        if (r.refracts) {
            EXPECT_GE(after - before, 20);
        } else {
            EXPECT_NEAR(after, before, 3);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        BoxScene();
        ExpectBoxes(name + "_boxes", false);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    glShaderManager::hideExtensions({});
    d.CreateEXT();
    EXPECT_NE(d.waterProgram, 0);
}

// Run only in the child process of the next test, where Mesa itself no
// longer offers float textures.
TEST_F(FluidWindow, DriverWithoutFloatTexturesStillRefracts) {
    if (std::getenv(kOverrideChild) == nullptr) GTEST_SKIP() << "run by DriverOverrideRemovesFloatTextures";
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string extensions = std::string(" ") + (list != nullptr ? list : "") + " ";
    if (Contains(extensions, " GL_ARB_texture_float ")) GTEST_SKIP() << "Mesa kept GL_ARB_texture_float";
    KIVDemo& d = demo();
    EXPECT_FALSE(d.fluidFeatures.textureFloat);
    EXPECT_FALSE(d.fluidTargets.depthPass);
    EXPECT_NE(d.waterProgram, 0);
    WaterBlock();
    ExpectWater("fluid_without_float_textures");
    const auto [before, after] = RedBehindWater("fluid_without_float_textures_red_sphere");
    EXPECT_GE(after - before, 20);
    BoxScene();
    ExpectBoxes("fluid_without_float_textures_boxes", true);
}

TEST_F(FluidWindow, DriverOverrideRemovesFloatTextures) {
    if (std::getenv(kOverrideChild) != nullptr) GTEST_SKIP() << "the child itself";
    const std::string log = "fluid_override_child.log";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (std::freopen(log.c_str(), "w", stdout) == nullptr) _exit(126);
        dup2(fileno(stdout), fileno(stderr));
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float", 1);
        setenv(kOverrideChild, "1", 1);
        const char* filter = "--gtest_filter=FluidWindow.DriverWithoutFloatTexturesStillRefracts";
        execl("/proc/self/exe", "test_demo_fluid_window", filter, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::vector<unsigned char> bytes = demo_test::ReadFile(log);
    const std::string text(bytes.begin(), bytes.end());
    std::printf("--- the child under MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float ---\n%s---\n",
                text.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (Contains(text, "Mesa kept GL_ARB_texture_float"))
        std::printf("note: Mesa keeps float textures here\n");
}

TEST_F(FluidWindow, BrokenTextsGiveNoProgramAndTheirLogs) {
    glShaderManager manager;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(manager.initGLExtensions());
    glShader* broken = manager.loadfromMemory(
        FluidVertexShader, "void main() { gl_FragColor = vec4(1.0) +; }", "broken-fragment");
    std::string out = testing::internal::GetCapturedStdout();
    std::printf("%s", out.c_str());
    EXPECT_EQ(broken, nullptr);
    EXPECT_TRUE(Contains(out, "broken-fragment")) << out;
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    EXPECT_TRUE(Contains(lower, "error")) << out;

    testing::internal::CaptureStdout();
    glShader* unmatched = manager.loadfromMemory(
        "varying vec3 a; void main() { a = gl_Normal; gl_Position = ftransform(); }",
        "varying vec3 b; void main() { gl_FragColor = vec4(b, 1.0); }", "unmatched-varyings");
    out = testing::internal::GetCapturedStdout();
    std::printf("%s", out.c_str());
    EXPECT_EQ(unmatched, nullptr);
    EXPECT_TRUE(Contains(out, "unmatched-varyings: link log")) << out;

    // A name the program lacks is said once, not every frame.
    glShader* instance = manager.loadfromMemory(InstanceVertexShader, InstanceFragmentShader, "instance");
    ASSERT_NE(instance, nullptr);
    testing::internal::CaptureStdout();
    instance->begin();
    for (int frame = 0; frame < 60; ++frame) {
        instance->setUniform1i("TextureSampler", 0);
        instance->setUniform1i("NoSuchSampler", 0);
    }
    instance->end();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Occurrences(out, "NoSuchSampler"), 1) << out;
    EXPECT_FALSE(Contains(out, "\"TextureSampler\"")) << out;
    EXPECT_TRUE(manager.free(instance));
    EXPECT_FALSE(manager.free(instance));

    // A hidden entry point turns its feature off as a hidden extension does.
    glShaderManager::hideExtensions({"glActiveTextureARB"});
    testing::internal::CaptureStdout();
    manager.initGLExtensions();
    out = testing::internal::GetCapturedStdout();
    glShaderManager::hideExtensions({});
    EXPECT_FALSE(manager.multitexture);
    EXPECT_EQ(manager.gl().multitexture.ActiveTexture, nullptr);
    EXPECT_TRUE(Contains(out, "glActiveTextureARB")) << out;
    EXPECT_EQ(Occurrences(out, "GL_VENDOR"), 0) << "the driver is reported once per manager";
}

TEST_F(FluidWindow, ABrokenWaterTextLeavesTheLitSurface) {
    KIVDemo& d = demo();
    const char* const water = WaterFragmentShader;
    WaterFragmentShader = "#version 110\nvoid main() { gl_FragColor = undefinedThing; }\n";
    testing::internal::CaptureStdout();
    d.CreateEXT();
    const std::string out = testing::internal::GetCapturedStdout();
    WaterFragmentShader = water;
    EXPECT_TRUE(Contains(out, "water")) << out;
    EXPECT_EQ(d.waterProgram, 0);
    EXPECT_NE(d.depthProgram, 0);
    WaterBlock();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const Image with = Frame();
    Screenshot(with, "fluid_broken_water_text");
    const Mask inside = Footprint();
    double blue = 0;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x)
            if (inside.At(x, y)) blue += with.Pixel(x, y)[2] - with.Pixel(x, y)[0];
    EXPECT_GE(blue / inside.Count(), 30);
    d.CreateEXT();
    EXPECT_NE(d.waterProgram, 0);
}

TEST_F(FluidWindow, AWindowLargerThanTheTexturesRemakesThem) {
    KIVDemo& d = demo();
    d.CreateEXT();
    const auto resize = [&](int w, int h) {
        glutReshapeWindow(w, h);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((d.width != w || d.height != h) && std::chrono::steady_clock::now() < end) glutMainLoopEvent();
        return d.width == w && d.height == h;
    };
    ASSERT_TRUE(resize(2600, 1500));
    const FluidTargets big = d.fluidTargets;
    EXPECT_EQ(big.width, 4096);
    EXPECT_EQ(big.height, 2048);
    EXPECT_TRUE(big.depthPass);
    EXPECT_EQ(TextureSide(big.copyTexture, GL_TEXTURE_WIDTH), 4096);
    EXPECT_EQ(TextureSide(big.distanceTexture, GL_TEXTURE_HEIGHT), 2048);
    EXPECT_EQ(TEXTURE_WIDTH, 4096);
    const KIVVector2 scale = TexScale(d.width, d.height, TEXTURE_WIDTH, TEXTURE_HEIGHT);
    EXPECT_FLOAT_EQ(scale.x, 2600.0f / 4096);
    EXPECT_FLOAT_EQ(scale.y, 1500.0f / 2048);
    WaterBlock();
    ExpectWater("fluid_water_2600x1500");

    ASSERT_TRUE(resize(GLWindow::kWidth, GLWindow::kHeight));
    EXPECT_EQ(d.fluidTargets.copyTexture, big.copyTexture);
    EXPECT_EQ(d.fluidTargets.distanceTexture, big.distanceTexture);
    EXPECT_EQ(d.fluidTargets.fluidFramebuffer, big.fluidFramebuffer);
    EXPECT_EQ(d.fluidTargets.width, 4096);
    ExpectWater("fluid_water_back_to_1024x750");
    d.CreateEXT();
}

// The program's own fluid scenes, run for two seconds and a bit.
TEST_F(FluidWindow, TheFluidScenesDrawTheirFluids) {
    KIVDemo& d = demo();
    struct Row {
        SCENE scene;
        const char* name;
        Vector at;
        float yaw, pitch, distance;
    };
    // The views keep the software renderer's fill modest.
    for (const Row& r :
         {Row{FLUID_WATER, "fluid_scene_water", Vector(0.1f, -0.1f, 1), 210, 50, 6},
          Row{FLUID_SMOKE, "fluid_scene_smoke", Vector(0, 0.5f, 1.2f), 200, 15, 8},
          Row{FLUID_PARTICLES_10K, "fluid_scene_10k", Vector(0.1f, -0.9f, 1.5f), 210, 30, 8}}) {
        SCOPED_TRACE(r.name);
        d.CreateScene(r.scene);
        d.paused = false;
        Look(r.at, r.yaw, r.pitch, r.distance);
        const auto t0 = std::chrono::steady_clock::now();
        double update = 0;
        for (int i = 0; i < 120; ++i) {
            TestNow() += 20;
            Frame();
            update += d.updateWallMs;
        }
        std::printf("%s: update %.1f s, all %.1f s\n", r.name, update / 1000,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        d.paused = true;
        const Image with = Frame();
        const Image without = FrameWithoutFluid();
        Screenshot(with, r.name);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Where to look: the tray, the disc, anywhere.
        IKIVRigidBody* body = r.scene == FLUID_PARTICLES_10K ? nullptr : d.bodies[1];
        const Mask region = body != nullptr ? PixelsOf(body, 0).Dilated(40) : Mask(with.width, with.height);
        int count = 0;
        for (int y = 0; y < with.height; ++y)
            for (int x = 0; x < with.width; ++x) {
                if (body != nullptr && !region.At(x, y)) continue;
                const uint8_t* a = with.Pixel(x, y);
                const uint8_t* b = without.Pixel(x, y);
                if (r.scene == FLUID_WATER)
                    count += (a[2] - a[0]) - (b[2] - b[0]) >= 15 ? 1 : 0;
                else
                    count += Diff(a, b) > 2 ? 1 : 0;
            }
        const int least = r.scene == FLUID_PARTICLES_10K ? 2000 : 500;
        EXPECT_GE(count, least) << r.name;
    }
}

}  // namespace
