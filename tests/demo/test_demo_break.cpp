// Breakage in "Shape Operation": a body pushed past its break force is
// replaced by its closed pieces, which carry its motion and its generation
// on; who may break again; a drag of a broken body ends.
#include <KIV/KIVWorld.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "carve_check.h"
#include "shell_harness.h"

namespace {

using demo_test::Shell;

// Frames until some body of the list wants to break (its next frame would
// break it); that body, or null.
IKIVRigidBody* RunUntilABodyWantsToBreak(Shell& shell, int frames) {
    KIVDemo& d = shell.demo;
    for (int f = 0; f < frames; ++f) {
        // Looks before each frame, so the body returned has not been broken yet. The state after
        // the last frame is not looked at.
        for (int i = 0; i < d.bodies.count; ++i)
            if (d.bodies[i]->WantBreak()) return d.bodies[i];
        shell.Frame();
    }
    return nullptr;
}

// The world plane in the body's model frame as it stands now.
carve_check::CutPlane ModelPlane(IKIVRigidBody* body, const KIVPlane& plane) {
    // Model points are row vectors: world = x * Row(0) + y * Row(1) + z * Row(2) + t. Putting that
    // into n . p = d gives the normal's dot products with the rows and the distance d - n . t. For
    // the plane z = 3 and an unturned body at height 2, the result is (0, 0, 1) with distance 1.
    const Matrix M(body->GetTransformMesh(nullptr));
    const Vector n = plane.normal, t = M.Row(3);
    return {M.Row(0) * n, M.Row(1) * n, M.Row(2) * n, plane.d - n * t};
}

TEST(Breakage, ABrokenBodyBecomesItsClosedPiecesWithItsMotion) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SHAPE_OPERATION);
    IKIVRigidBody* parent = RunUntilABodyWantsToBreak(shell, 400);
    ASSERT_NE(parent, nullptr) << "nothing broke";
    // Only this body breaks now.
    std::vector<IKIVRigidBody*> held;
    for (int i = 0; i < d.bodies.count; ++i)
        if (d.bodies[i] != parent && d.bodies[i]->WantBreak()) {
            // A negative force keeps this body out of the CheckBreak call below, so the body count
            // and the statistics describe the parent alone. The force is given back right after
            // the call.
            d.bodies[i]->SetBreakForce(-1);
            held.push_back(d.bodies[i]);
        }
    const int before = d.bodies.count;
    // Tells fragments from bodies that were there before. The parent's shape, motion and cut plane
    // are also read now, because the break takes it out of the list.
    const std::set<IKIVRigidBody*> old(d.bodies.items, d.bodies.items + d.bodies.count);
    const float V = parent->GetShape()->GetVolume();
    const int generation = parent->UserInt;
    const Vector v = parent->GetVelocity(), w = parent->GetAngularVelocity();
    const int triangles = parent->GetShape()->GetMesh()->Triangles.count;
    const carve_check::CutPlane cut = ModelPlane(parent, d.BreakPlane(parent));
    // Pretends the user is dragging the parent, so that the end of the drag can be checked
    // afterwards.
    d.drag.body = parent;

    // Called directly instead of through a frame, so the fragments' velocities can be compared
    // exactly with those read above.
    d.CheckBreak();
    for (IKIVRigidBody* b : held) b->SetBreakForce(100);

    // The pieces it was cut into are still the world's carving result.
    int kept = 0;
    double dropped = 0;
    for (double pv : carve_check::Volumes(d.world.CarveList)) {
        // Pieces below the minimum volume get no body. Their volume is summed so that the balance
        // at the end can allow for it.
        if (pv >= KIVDemo::kMinFragmentVolume)
            ++kept;
        else
            dropped += pv;
    }
    std::printf(
        "break: a body of %d triangles and %.4f m^3 in %d pieces (%d kept); cut %.3f ms, shapes %.3f ms, "
        "bodies %.3f ms\n",
        triangles, double(V), d.world.CarveList.count, kept, d.breakStats.cutMs, d.breakStats.shapeMs,
        d.breakStats.bodyMs);
    ASSERT_GE(d.world.CarveList.count, 2);
    // The parent leaves and the kept pieces join: three kept pieces raise the count by two.
    EXPECT_EQ(d.bodies.count - before, kept - 1);
    EXPECT_EQ(d.drag.body, nullptr);
    EXPECT_EQ(d.breakStats.breaks, 1);

    double sum = 0;
    int fragments = 0;
    for (int i = 0; i < d.bodies.count; ++i) {
        IKIVRigidBody* f = d.bodies[i];
        // The old pointer is only compared, not followed, as the parent is gone by now.
        ASSERT_NE(f, parent);
        if (old.count(f) != 0) continue;
        ++fragments;
        const KIVMesh& mesh = *f->GetShape()->GetMesh();
        EXPECT_TRUE(carve_check::Closed(mesh, {cut})) << "fragment " << fragments;
        const float fv = f->GetShape()->GetVolume();
        sum += fv;
        EXPECT_EQ(f->UserInt, generation + 1);
        EXPECT_EQ(f->UserData, KIVDemo::FragmentMarker());
        EXPECT_EQ((Vector(f->GetVelocity()) - v).Length(), 0);
        EXPECT_EQ((Vector(f->GetAngularVelocity()) - w).Length(), 0);
        EXPECT_EQ(f->GetBreakForce(), KIVDemo::FragmentRearms(f->UserInt, fv, V) ? 100 : -1);
    }
    EXPECT_EQ(fragments, kept);
    // The fragments may miss the parent's volume by what was dropped plus a rounding share: with V
    // = 0.5 and 0.001 dropped, by at most 0.001005.
    EXPECT_LE(std::fabs(sum - V), dropped + 1e-5 * V) << sum << " of " << V;
}

TEST(Breakage, FragmentsBreakAgainWhileLargeOrYoungAndLarge) {
    // The share is multiplied by V before the call, so the first case passes 0.005 out of 0.01.
    // Neighbouring cases sit on both sides of a decision: in generation 3 a share of 0.41 rearms
    // and 0.3 does not, while in generation 4 a share of 0.9 fails at V = 0.06 and 0.1 passes at V
    // = 0.07.
    struct Case {
        int generation;
        float share, V;
        bool rearms;
    } cases[] = {
        {2, 0.5f, 0.01f, true},  {2, 0.4f, 0.01f, false}, {3, 0.41f, 0.06f, true}, {3, 0.3f, 0.06f, false},
        {4, 0.9f, 0.06f, false}, {4, 0.1f, 0.07f, true},  {9, 0.01f, 0.5f, true},  {5, 0.99f, 0.02f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KIVDemo::FragmentRearms(c.generation, c.share * c.V, c.V), c.rearms)
            << c.generation << " " << c.share << " " << c.V;
}

TEST(Breakage, ABodyWithoutABreakForceNeverBreaks) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SHAPE_OPERATION);
    for (int i = 0; i < d.bodies.count; ++i) d.bodies[i]->SetBreakForce(-1);
    const std::set<IKIVRigidBody*> old(d.bodies.items, d.bodies.items + d.bodies.count);
    shell.Frames(demo_test::kSlowBuild ? 150 : 300);
    // The count alone would miss a body swapped for another, so the loop below also looks up each
    // pointer among the original ones.
    EXPECT_EQ(d.bodies.count, int(old.size()));
    for (int i = 0; i < d.bodies.count; ++i) {
        EXPECT_EQ(old.count(d.bodies[i]), 1u);
        EXPECT_FALSE(d.bodies[i]->WantBreak());
    }
}

TEST(Breakage, TheSceneShattersOverTimeIntoFragmentsOfLaterGenerations) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SHAPE_OPERATION);
    int maxGeneration = 0;
    shell.Frames(demo_test::kSlowBuild ? 150 : 400);
    for (int i = 0; i < d.bodies.count; ++i) {
        maxGeneration = std::max(maxGeneration, d.bodies[i]->UserInt);
        const KIVVector p = d.bodies[i]->GetPosition();
        // Stops at the first position that is not finite, since later checks on a scene that has
        // blown up would say little.
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        if (d.bodies[i]->UserInt > 1) {
            EXPECT_EQ(d.bodies[i]->UserData, KIVDemo::FragmentMarker());
        }
    }
    // A fragment carries its parent's generation plus one, so reaching 2 takes at least one break
    // of a generation 1 body, even in the shorter run of the slow builds.
    EXPECT_GE(maxGeneration, 2);
}

}  // namespace
