// The demo object: construction, start-up, resizing, the input lists and the
// core count.
#include "KIV_Demo.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "DemoDrawRecorder.h"

namespace {

// The data files InitGL loads, by DemoTexture.
constexpr const char* kTextureFiles[kTextureCount] = {
    "Texture/kivhome.tga", "Texture/corner.tga", "Texture/section.tga",
    "Texture/wheel.tga",   "Texture/force.tga",  "Texture/smoke.tga",
};

// Its address is the fragment marker; nothing reads or writes the byte.
char gFragmentMarker;

const KeyState* FirstOf(const Array<KeyState>& list, int code) {
    for (int i = 0; i < list.count; ++i)
        if (list[i].code == code) return &list[i];
    return nullptr;
}

}  // namespace

int64_t SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool KeyPressed(const Array<KeyState>& held, int code) {
    const KeyState* k = FirstOf(held, code);
    return k != nullptr && k->frames == 1;
}

bool KeyHeld(const Array<KeyState>& held, int code) {
    const KeyState* k = FirstOf(held, code);
    return k != nullptr && k->frames > 1;
}

IntPoint PressPosition(const Array<KeyState>& held, const Array<KeyState>& released, int code) {
    const KeyState* k = FirstOf(held, code);
    if (k == nullptr) k = FirstOf(released, code);
    IntPoint p;
    if (k != nullptr) p.x = k->x, p.y = k->y;
    return p;
}

KIVDemo::KIVDemo(DemoDraw* draw, DemoClock clock)
    : camera(heldKeys, releasedKeys), draw_(draw), clock_(clock != nullptr ? clock : &SteadyClockMs) {
    if (draw_ == nullptr) {
        ownDraw_ = std::make_unique<DemoDrawRecorder>();
        draw_ = ownDraw_.get();
    }
    frameCounter.windowStartMs = Now();
    // The smoke's square in strip order: (-0.2, -0.2), (0.2, -0.2),
    // (-0.2, 0.2), (0.2, 0.2), texture corners alike, zero normals.
    constexpr float kHalf = 0.2f;
    for (int i = 0; i < 4; ++i) {
        const float sx = (i & 1) ? 1.0f : 0.0f, sy = (i & 2) ? 1.0f : 0.0f;
        billboard[i].Position = KIVVector3((2 * sx - 1) * kHalf, (2 * sy - 1) * kHalf, 0);
        billboard[i].U = sx;
        billboard[i].V = sy;
    }
}

KIVDemo::~KIVDemo() {
    // Custom contacts name bodies; they go before the world does. The world
    // itself goes with the members after this body: every body, fluid and
    // joint, and its worker threads, joined.
    ReleaseCustomJoints();
    for (MeshData*& m : meshes) {
        delete m;
        m = nullptr;
    }
    delete terrainMesh;
    delete arrowMesh;
    delete InstanceMesh;
}

int KIVDemo::Init(int w, int h) {
    InitApp();
    w = std::max(0, w);
    h = std::max(0, h);
    if (w != width || h != height) {
        draw_->SetViewport(0, 0, w, h);
        width = w;
        height = h;
        InitButton();
    }
    return InitGL();
}

void KIVDemo::InitApp() {
    pWorld = &world;
    numCores = GetNumCores();
    world.SetCallBackPreSolve(&PreSolve, this);
    world.SetNumThreads(numCores);
    delete terrainMesh;
    terrainMesh = nullptr;
    LoadMeshShape();
    CreateScene(CLASSIC_SCENE);
    frameCounter.lastMs = frameCounter.startMs = Now();
}

int KIVDemo::InitGL() {
    draw_->SetState(DrawState::Start);
    for (int i = 0; i < kTextureCount; ++i)
        textures[i].name = draw_->LoadTexture(GetAbsPath(kTextureFiles[i]).c_str());
    draw_->BuildFont(font, GetAbsPath("Texture/font_trans.tga").c_str(),
                     GetAbsPath("Texture/font.cfg").c_str());
    InitButton();
    CreateEXT();
    return 1;
}

void KIVDemo::ReSize(int w, int h) {
    w = std::max(0, w);
    h = std::max(0, h);
    if (w == width && h == height) return;
    draw_->SetViewport(0, 0, w, h);
    width = w;
    height = h;
    InitButton();
    ResizeFluidTargets();
}

int KIVDemo::GetNumCores() {
    int cores = 0;
#if defined(__i386__) || defined(__x86_64__)
    // Leaf 4, sub-leaf 0: EAX bits 26 to 31 hold the cores per package
    // minus 1. Only a processor that has the leaf (leaf 0 reports 4 or
    // more) and fills it in (a cache type in bits 0 to 4) says anything
    // there; others leave zeros or another leaf's data.
    if (__get_cpuid_max(0, nullptr) >= 4) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid_count(4, 0, a, b, c, d);
        if ((a & 0x1f) != 0) cores = int((a >> 26) & 0x3f) + 1;
    }
#endif
    if (cores == 0) cores = int(std::thread::hardware_concurrency());
    return std::min(kMaxCores, std::max(1, cores));
}

// ---------------------------------------------------------------------------
// Input

void KIVDemo::KeyDown(int code) {
    if (FirstOf(heldKeys, code) != nullptr || heldKeys.count >= kMaxHeldKeys) return;
    KeyState k;
    k.code = code;
    k.frames = 1;
    k.x = mouseX;
    k.y = mouseY;
    heldKeys.push(k);
}

void KIVDemo::KeyUp(int code) {
    for (int i = 0; i < heldKeys.count;) {
        if (heldKeys[i].code != code) {
            ++i;
            continue;
        }
        releasedKeys.push(heldKeys[i]);
        heldKeys.Remove(i);  // the last entry moves here: look at i again
    }
}

void KIVDemo::MouseButton(int button, int state, int x, int y) {
    mouseX = x;
    mouseY = y;
    mouseMoved = true;
    // The mouse is moved first, so a press records where it happened.
    if (state == 0) {
        KeyDown(button);
    } else if (state == 1) {
        KeyUp(button);
    }
}

void KIVDemo::MouseMotion(int x, int y) {
    mouseMoved = true;
    mouseX = x;
    mouseY = y;
}

void KIVDemo::EndFrameInput() {
    for (int i = 0; i < heldKeys.count; ++i)
        if (heldKeys[i].frames < kMaxKeyFrames) ++heldKeys[i].frames;
    releasedKeys.count = 0;
    mouseMoved = false;
}

// ---------------------------------------------------------------------------
// Bodies' drawing conventions

void* KIVDemo::FragmentMarker() { return &gFragmentMarker; }

MeshData* KIVDemo::RenderMeshOf(const IKIVRigidBody* body) {
    if (body == nullptr || body->UserData == FragmentMarker()) return nullptr;
    return static_cast<MeshData*>(body->UserData);
}
