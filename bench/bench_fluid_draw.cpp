// The fluid drawing's frames in the program's 1024 x 750 window, the world
// paused: milliseconds per drawn frame (Render, then glFinish) with and
// without the fluid, for the water (a surface of about 20,000 triangles,
// its copy, depth pass and water pass apart), the smoke (1,520 squares),
// 10,000 instanced particles (100 draws), and each fallback; then the back
// buffer's copy as the first design made it (the whole 2048 x 2048 texture
// re-specified) against the window's part copied into the storage, each
// with and without automatic mipmaps.
//
//   xvfb-run -a -s "-screen 0 3000x2000x24" build/bench/bench_fluid_draw
//
// Figures only; the software renderer's times say little about a GPU's.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DemoDraw_GL.h"
#include "DemoFluid_GL.h"
#include "DemoGLUT.h"
#include "KIV_Demo.h"
#include "glsl.h"

namespace {

using WallClock = std::chrono::steady_clock;

constexpr int kWarmUp = 3;
constexpr int kFrames = 20;
constexpr int kCopies = 50;

int64_t gNow = 0;
int64_t BenchClock() { return gNow; }

double Ms(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Mean milliseconds of f, each run finished by glFinish.
template <class F>
double Timed(int runs, F&& f) {
    for (int i = 0; i < kWarmUp; ++i) {
        f();
        glFinish();
    }
    glFinish();
    const auto start = WallClock::now();
    for (int i = 0; i < runs; ++i) {
        f();
        glFinish();
    }
    return Ms(start, WallClock::now()) / runs;
}

class Bench {
public:
    Bench() {
        int argc = 1;
        char name[] = "bench_fluid_draw";
        char* argv[] = {name, nullptr};
        OpenDemoWindow(argc, argv);
        glutDisplayFunc([] {});
        for (int i = 0; i < 3; ++i) glutMainLoopEvent();
        demo_ = std::make_unique<KIVDemo>(&draw_, &BenchClock);
        demo_->dataDir = (std::string(KIV_DEMO_DIR) + "/").c_str();
        demo_->Init(kDemoWindowWidth, kDemoWindowHeight);
    }

    KIVDemo& demo() { return *demo_; }

    double Frame() {
        return Timed(kFrames, [&] { demo_->Render(); });
    }
    double FrameWithoutFluid() {
        IKIVFluid* fluid = demo_->pFluid;
        demo_->pFluid = nullptr;
        const double ms = Frame();
        demo_->pFluid = fluid;
        return ms;
    }
    // Render's 3D view again (after a whole frame the overlay's is loaded).
    void View3D() {
        demo_->Setup3DView();
        demo_->Draw().LoadModelView(demo_->modelView);
    }

    // The camera over at, from distance.
    void Look(const Vector& at, float pitch, float distance) {
        Camera& c = demo_->camera;
        c = Camera(demo_->heldKeys, demo_->releasedKeys);
        c.pitch = pitch;
        c.eye = PointRotate(Vector(0, distance, 0), c.target, Vector(1, 0, 0), pitch);
        c.eye = PointRotate(c.eye, c.target, Vector(0, 0, -1), c.yaw);
        c.distance = c.eye.Length();
        c.pan = at;
    }

    // Scene 10 with a pool of nx x ny x nz particles on the ground, its
    // surface built once in zero gravity.
    int WaterPool(int nx, int ny, int nz) {
        KIVDemo& d = *demo_;
        d.CreateScene(FLUID_WATER);
        d.fluidMode = 0;
        d.paused = true;
        d.world.SetGravity(KIVVector(0, 0, 0));
        d.pFluid->DeleteParticle(nullptr);
        d.pFluid->SetMaterial(KIVFLUID_WATER);
        d.pFluid->SetMeshGeneration(true);
        const float s = 0.08f, x0 = 4 - s * float(nx) / 2, y0 = 4 - s * float(ny) / 2;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    d.pFluid->AddParticle(
                        KIVVector(x0 + s * float(i), y0 + s * float(j), 0.8f + s * float(k)));
        d.world.Update(0.02f);
        d.world.SetGravity(KIVVector(0, 0, -9.8f));
        Look(Vector(4, 4, 0.8f), 60, 9);
        return d.pFluid->GetMesh()->Triangles.count;
    }

    void Scene(SCENE s, int fluidMode) {
        KIVDemo& d = *demo_;
        d.CreateScene(s);
        d.fluidMode = fluidMode;
        d.pFluid->SetMeshGeneration(fluidMode != 1);
        d.paused = true;
        Look(s == FLUID_SMOKE ? Vector(0, 0, 1.2f) : Vector(0.1f, -0.2f, 3), 25, 7);
    }

    void Row(const char* what, int items) {
        const double with = Frame(), without = FrameWithoutFluid();
        std::printf("%-36s %7d | %8.2f %8.2f %8.2f\n", what, items, with, without, with - without);
    }

    void WaterParts(int triangles) {
        KIVDemo& d = *demo_;
        const double with = Frame(), without = FrameWithoutFluid();
        View3D();
        const double copy = Timed(kFrames, [&] { d.CopyBackBuffer(); });
        const double depth = Timed(kFrames, [&] { d.RenderDepth(); });
        const double fluid = Timed(kFrames, [&] { d.RenderFluid(); });
        std::printf("%-36s %7d | %8.2f %8.2f %8.2f | copy %.2f, depth pass %.2f, water pass %.2f\n",
                    "water (copy, depth, water)", triangles, with, without, with - without, copy, depth,
                    fluid - copy - depth);
    }

    // The copy as first designed and as made now, with and without
    // regenerating the copy texture's mipmaps.
    void Copies() {
        KIVDemo& d = *demo_;
        const FluidTargets& t = d.fluidTargets;
        demo_->Render();
        glReadBuffer(GL_BACK);
        glBindTexture(GL_TEXTURE_2D, t.copyTexture);
        std::printf("\nThe back buffer's copy into the %d x %d copy texture, %d copies:\n", t.width, t.height,
                    kCopies);
        for (bool mipmaps : {true, false}) {
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, mipmaps ? GL_TRUE : GL_FALSE);
            const double whole = Timed(
                kCopies, [&] { glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, t.width, t.height, 0); });
            const double part =
                Timed(kCopies, [&] { glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, d.width, d.height); });
            std::printf(
                "  automatic mipmaps %-3s: whole texture re-specified %7.2f ms, window's %d x %d into "
                "the storage %7.2f ms\n",
                mipmaps ? "on" : "off", whole, d.width, d.height, part);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GLFluidDraw::kCopyMipmaps ? GL_TRUE : GL_FALSE);
        glBindTexture(GL_TEXTURE_2D, 0);
        std::printf("  the program copies the window's part, mipmaps %s\n",
                    GLFluidDraw::kCopyMipmaps ? "on" : "off");
    }

private:
    GLDemoDraw draw_;
    std::unique_ptr<KIVDemo> demo_;
};

}  // namespace

int main() {
    Bench b;
    KIVDemo& d = b.demo();
    std::printf("Fluid drawing, %d x %d window, world paused, %d frames each (Render + glFinish)\n", d.width,
                d.height, kFrames);
    std::printf("%s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("%-36s %7s | %8s %8s %8s\n", "case", "items", "frame", "no fluid", "fluid");
    std::printf("%-36s %7s | %8s %8s %8s\n", "", "", "ms", "ms", "ms");

    const int triangles = b.WaterPool(64, 64, 3);
    b.WaterParts(triangles);
    b.Scene(FLUID_SMOKE, 0);
    b.Row("smoke squares", d.pFluid->GetNumParticles());
    b.Scene(FLUID_PARTICLES_10K, 1);
    b.Row("instanced boxes (100 a draw)", d.pFluid->GetNumParticles());

    // The fallbacks.
    struct Fallback {
        const char* hidden;
        const char* name;
    };
    for (const Fallback& f : {Fallback{"GL_ARB_shader_objects", "no shader objects"},
                              Fallback{"GL_EXT_framebuffer_object", "no framebuffer objects"}}) {
        glShaderManager::hideExtensions({f.hidden});
        d.CreateEXT();
        b.WaterPool(64, 64, 3);
        b.Row((std::string(f.name) + ": water").c_str(), triangles);
        b.Scene(FLUID_PARTICLES_10K, 1);
        b.Row((std::string(f.name) + ": boxes").c_str(), d.pFluid->GetNumParticles());
    }
    glShaderManager::hideExtensions({});
    d.CreateEXT();
    b.WaterPool(64, 64, 3);
    b.Copies();
    return 0;
}
