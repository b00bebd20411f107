// Breakage: bodies pushed harder than their break force are cut through
// their mass centre by a random plane into fragments that carry on with
// their motion. Called once a frame, after the bodies are drawn. A broken
// body leaves through DeleteBody, which also ends a drag of it.
#include <KIV/KIVMath.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "KIV_Demo.h"

namespace {

// A fragment may break again under this force (N)...
constexpr float kFragmentBreakForce = 100;
// ...while its generation is below kRearmGenerations and it holds more than
// kRearmShare of its parent, or whatever it holds while its parent was
// larger than kRearmVolume (m^3).
constexpr int kRearmGenerations = 4;
constexpr float kRearmShare = 0.4f;
constexpr float kRearmVolume = 0.06f;

using WallClock = std::chrono::steady_clock;

double Ms(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

bool KIVDemo::FragmentRearms(int generation, float v, float V) {
    return (generation < kRearmGenerations && v > kRearmShare * V) || V > kRearmVolume;
}

KIVPlane KIVDemo::BreakPlane(IKIVRigidBody* body) {
    // Two bodies breaking in the same millisecond are cut by planes of the
    // same seed.
    std::srand(unsigned(Now()));
    const Vector p = body->GetPosition();
    Vector n(rnd(1), rnd(1), rnd(1));
    n.Normalize();
    KIVPlane plane;
    plane.normal = n;
    plane.d = n * p;
    return plane;
}

void KIVDemo::CheckBreak() {
    breakStats = BreakStats();
    // The count is read at every turn: fragments appended on the way are
    // visited too.
    for (int i = 0; i < bodies.count; ++i) {
        IKIVRigidBody* parent = bodies[i];
        if (parent == nullptr || !parent->WantBreak()) continue;
        const auto start = WallClock::now();
        KIVPlane plane = BreakPlane(parent);
        world.Carve(parent, plane);
        const KIVMesh* surface = parent->GetShape()->GetMesh();
        breakStats.triangles += surface != nullptr ? surface->Triangles.count : 0;
        ++breakStats.breaks;
        const auto cut = WallClock::now();

        // A shape for every piece, then a body for every piece large enough.
        std::vector<IKIVShape*> pieces;
        pieces.reserve(size_t(world.CarveList.count));
        for (int k = 0; k < world.CarveList.count; ++k) {
            IKIVShape* shape = world.CreateShape();
            shape->Initialize(world.CarveList[k]);
            pieces.push_back(shape);
        }
        const auto shaped = WallClock::now();

        const float V = parent->GetShape()->GetVolume();
        for (IKIVShape* shape : pieces) {
            const float v = shape->GetVolume();
            if (!(v >= kMinFragmentVolume)) continue;
            IKIVRigidBody* fragment = world.AddRigidBody(shape);
            fragment->UserData = FragmentMarker();
            fragment->UserInt = parent->UserInt + 1;
            fragment->PatternState(parent);
            if (FragmentRearms(fragment->UserInt, v, V)) fragment->SetBreakForce(kFragmentBreakForce);
            bodies.push(fragment);
        }
        // The pieces stay in CarveList until the next cut replaces them.
        for (IKIVShape* shape : pieces) world.ReleaseShape(shape);
        // The last entry takes slot i and is looked at in the next frame.
        DeleteBody(i);
        const auto done = WallClock::now();
        breakStats.cutMs += Ms(start, cut);
        breakStats.shapeMs += Ms(cut, shaped);
        breakStats.bodyMs += Ms(shaped, done);
    }
}
