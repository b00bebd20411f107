// The scene catalogue: what each scene button builds, the random terrain of
// "Complex Shapes", and the benchmark's list.
#include <KIV/KIVMath.h>
#include <KIV/KIVRigidBody.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "KIV_Demo.h"

namespace {

// ZYX(z, y, x): a rotation Rx(x) Ry(y) Rz(z), degrees.
KIVMatrix ZYX(float z, float y, float x) { return KIVMatrix::mAnglesZYX(z, y, x); }

// The identity turned about z by a radians.
KIVMatrix RotZ(float radians) {
    KIVMatrix m;
    m.Rotate(KIVVector(0, 0, 1), radians);
    return m;
}

// p turned about the z axis through the origin by degrees.
Vector PR(const Vector& p, float degrees) {
    return PointRotate(p, Vector(0, 0, 0), Vector(0, 0, 1), degrees);
}

// Fills in the two bodies and leaves the rest of the description alone, so a caller can reuse one
// desc for a run of joints. Body a goes with BodyAnchor[0] and b with BodyAnchor[1]; swapping the
// bodies means swapping the anchors too.
IKIVJoint* Join(KIVWorld& world, KIVJointDesc& desc, IKIVRigidBody* a, IKIVRigidBody* b) {
    desc.RigidBody[0] = a;
    desc.RigidBody[1] = b;
    return world.AddJoint(desc);
}

// The fixed step every scene starts from ("1K Objects" has its own).
constexpr float kStepTime = 0.01f;
constexpr int kMaxStepsPerUpdate = 2;
constexpr float kCacheFactor = 0.2f;
constexpr int kPrecision = 5;

// Texture coordinates of the terrain advance 1 / 50 per cell, whatever the
// tile size: the ground's texture matrix repeats the texture 50 times.
constexpr float kTerrainUVPerCell = 1.0f / 50;
constexpr int kTerrainHills = 50;
// With 100 rows, the rim is rows 0 to 10 and 90 to 100, both ends included.
constexpr int kTerrainRim = 10;  // cells along each border with the rougher heights
constexpr float kRimRoughness = 0.2f, kInnerRoughness = 0.15f;  // metres, either way

}  // namespace

// Tears down the old world, lays the ground or terrain, applies the shared solver settings, then
// lets one case add its bodies. The order matters: cases may override the settings, several rely
// on bodies[0] being the ground, and the fluid cases compare s with the member scene, which names
// the previous scene until the last statement.
void KIVDemo::CreateScene(SCENE s) {
    // The previous scene goes: the drag, the custom contacts (before the
    // bodies they name), the bodies, fluids, group flags, joints.
    EndDrag();
    ReleaseCustomJoints();
    world.DeleteRigidBody(nullptr);
    world.DeleteFluid(nullptr);
    // Group rules belong to the world, not to a body, so the rule the joint scene adds for group 1
    // is dropped here. Otherwise group 1 bodies of a later scene, such as CRUCIAL_SITUATION, would
    // inherit it.
    world.ClearGroupPhysicsFlag();
    // These members point at objects that have just been deleted. They are emptied before building
    // starts, so a scene without fluid or walls leaves them null.
    pFluid = nullptr;
    bodies.count = 0;
    walls[0] = walls[1] = nullptr;
    world.Clear();

    // The terrain replaces the flat ground, so in this scene the first four entries of bodies are
    // terrain tiles: 100 / 50 gives two tiles in each direction.
    if (s == COMPLEX_SHAPES) {
        CreateTerrain(100, 100, 50);
    } else {
        IKIVRigidBody* ground = AddBody(0);
        ground->SetBeStatic(true);
        ground->SetPosition(KIVVector(0, 0, 0));
    }
    // Set again on each build, before the switch, so that the different values of OBJECTS_1K do
    // not carry over into the next scene.
    world.SetStepTime(kStepTime);
    world.SetMaxStepPerUpdate(kMaxStepsPerUpdate);
    world.SetSolverCacheFactor(kCacheFactor);
    world.SetSolverPrecision(kPrecision);

    switch (s) {
        case CLASSIC_SCENE:
            // Two towers, each hit from above by a projectile.
            for (int t = 0; t < 2; ++t) {
                const float y = 3.0f * float(t);
                AddBody(2)->SetPosition(KIVVector(0, y, 1.5f));
                AddBody(9)->SetPosition(KIVVector(0.2f, y, 2.1f));
                AddBody(4)->SetPosition(KIVVector(-0.25f, y, 2.45f));
                AddBody(4)->SetPosition(KIVVector(0.26f, y, 2.45f));
                for (float z : {3.05f, 3.65f, 4.25f}) AddBody(4)->SetPosition(KIVVector(0, y, z));
                // The towers are alike except for the projectile's shape: 4 for the one at y = 0,
                // 21 for the one at y = 3. Both start at x = 1.58, to the side of the tower's
                // axis, and already move down at 25.
                IKIVRigidBody* projectile = AddBody(t == 0 ? 4 : 21);
                projectile->SetVelocity(KIVVector(0, 0, -25));
                projectile->SetPosition(KIVVector(1.58f, y, 80));
            }
            break;

        case STACK: {
            const int shape[6] = {4, 6, 11, 21, 19, 24};
            const float spacing[6] = {0.65f, 0.35f, 0.45f, 0.48f, 0.5f, 0.8f};
            // Columns stand at x = -3 to 2, ten bodies high, with a spacing chosen per shape. For
            // c = 1 the heights run from 1 to 1 + 9 * 0.35 = 4.15. Columns 3 and 5 are also turned
            // 90 degrees about x.
            for (int c = 0; c < 6; ++c)
                for (int j = 0; j < 10; ++j) {
                    IKIVRigidBody* b = AddBody(shape[c]);
                    b->SetPositionMesh(KIVVector(float(c - 3), 0, 1 + float(j) * spacing[c]));
                    if (c == 3 || c == 5) b->SetOrientationMesh(ZYX(0, 0, 90));
                }
            IKIVRigidBody* projectile = AddBody(4);
            // From x = 60 at speed 40 it needs about 1.5 seconds to reach the columns; the upward
            // 2 makes up for part of the fall on the way.
            projectile->SetPosition(KIVVector(60, 0, 10.5f));
            projectile->SetVelocity(KIVVector(-40, 0, 2));
            break;
        }

        case STACK_AGAIN:
            // A flat pyramid of 55 boxes: row k holds 10 - k of them and is shifted by half the
            // 0.5 spacing. Row 0 spans x = -2 to 2.5, and the single box of row 9 sits at -2 +
            // 2.25 = 0.25, above the middle of that span.
            for (int k = 0; k < 10; ++k)
                for (int j = 0; j < 10 - k; ++j)
                    AddBody(4)->SetPosition(
                        KIVVector(0.5f * float(j) - 2 + 0.25f * float(k), 0, 0.51f * float(k) + 0.75f));
            // Five bodies start 30 apart in height, from 25 to 145, so they arrive one after
            // another. Each is also 0.25 further along x than the one below it.
            for (int i = 0; i < 5; ++i)
                AddBody(2)->SetPosition(KIVVector(-0.02f + 0.25f * float(i), 0, 25 + 30 * float(i)));
            break;

        case BOUNCING_DOMINO: {
            // This is the ground. The change needs no undoing, since the ground is created afresh
            // for each scene that has one.
            bodies[0]->SetElasticity(1.0f);
            // A rising spiral: each domino 0.5 further along the arc (the
            // angle step uses the radius before it grows), turned to face
            // along it; 6.28 stands for a full turn as the layout was drawn.
            float r = 2, a = 0;
            for (int i = 0; i < 120; ++i) {
                IKIVRigidBody* b = AddBody(7);
                b->SetElasticity(0.25f);
                Vector p = PR(Vector(1, 0, 0), a);
                // The vector still lies in the plane z = 0, so giving it length r sets the
                // distance from the z axis. The height has to be filled in afterwards, or it would
                // be scaled too and would shorten the horizontal part.
                p.Normalize(r);
                p.z = 0.8f * float(i) + 1;
                b->SetPosition(p);
                b->SetOrientation(RotZ((a + 90) / 360 * 6.28f));
                // At r = 2 the step is 0.5 / 12.56 * 360, about 14.3 degrees; at the next radius,
                // 2.025, it is about 14.2. The angle shrinks as the spiral widens, which keeps the
                // arc between neighbours near 0.5.
                a += 0.5f / (6.28f * r) * 360;
                r += 0.025f;
            }
            IKIVRigidBody* ball = AddBody(28);
            // The ball's straight course passes about 4.8 from the z axis, just inside the last
            // domino's radius of 2 + 119 * 0.025 = 4.975.
            ball->SetPosition(KIVVector(25, 25, 2));
            ball->SetVelocity(KIVVector(-3.8f, -5, 0));
            break;
        }

        case FALLING_TO_STAIRS:
            // Two flights face each other across the origin, at x = 3.6 and x = -3.6. The second
            // is turned by a further 3.14 radians, about half a turn.
            for (int k = 0; k < 2; ++k) {
                IKIVRigidBody* stairs = AddBody(12);
                stairs->SetBeStatic(true);
                stairs->SetPositionMesh(PR(Vector(3.6f, 0, 0.6f), 180 * float(k)));
                stairs->SetOrientationMesh(RotZ(3.14f * float(k) + 1.57f));
            }
            // A widening helix above the stairs: 5 degrees per body makes 72 bodies to a turn,
            // while the radius grows from 1 to 4.98 and the height from 1.68 to 121.08. As with
            // the dominoes, z is set after the length.
            for (int k = 0; k < 200; ++k) {
                IKIVRigidBody* b = AddBody(11);
                Vector p = PR(Vector(1, 0, 0), 5 * float(k));
                p.Normalize(1 + 0.02f * float(k));
                p.z = 0.6f * float(k) + 1.68f;
                b->SetPosition(p);
                b->SetAngularVelocity(KIVVector(5, 0, 0));
            }
            break;

        case COMPLEX_SHAPES:
            for (int k = 0; k < kShapeButtons; ++k) {
                IKIVRigidBody* b = AddBody(shapeMeshIndex[k]);
                b->SetPosition(KIVVector(float(k - 5), 0, 8));
                b->SetAngularVelocity(KIVVector(20, 0, 0));
            }
            // 36 bodies at 10 degree steps close a full ring of radius 8. Turning about z leaves
            // the height of 5 unchanged.
            for (int k = 0; k < 36; ++k) {
                IKIVRigidBody* b = AddBody(4);
                b->SetPosition(PR(Vector(8, 0, 5), 10 * float(k)));
                b->SetAngularVelocity(KIVVector(10, 0, 0));
            }
            for (int k = 0; k < 10; ++k) {
                IKIVRigidBody* b = AddBody(13);
                b->SetBeStatic(true);
                // The random values are drawn into named variables because C++ does not fix the
                // order in which function arguments are evaluated; this way x, y and z take their
                // draws in a set order. The terrain spans -50 to 50, so the range of 45 keeps the
                // centres 5 inside its edge.
                const float x = rndr(-45, 45);
                const float y = rndr(-45, 45);
                const float z = rndr(-0.2f, 0);
                b->SetPositionMesh(KIVVector(x, y, z));
                b->SetOrientation(ZYX(rnd(360), 0, 0));
            }
            break;

        case JOINT_SCENE:
            CreateJointScene();
            break;

        case SHAPE_OPERATION: {
            // Three breakable bodies drawn from their shapes' own surfaces.
            const int source[3] = {24, 4, 23};
            for (int i = 0; i < 3; ++i) {
                IKIVRigidBody* b =
                    meshes[source[i]] != nullptr ? AddFragmentBody(*meshes[source[i]]) : nullptr;
                // No body comes back when the mesh is missing, has no triangles or cannot be made
                // into a shape. The scene is then built without that piece.
                if (b == nullptr) continue;
                if (i < 2)
                    b->SetPosition(KIVVector(float(i), 0, 2 * float(i) + 8));
                else
                    b->SetPositionMesh(KIVVector(7, 0, 6));
                b->SetAngularVelocity(KIVVector(i < 2 ? 20.0f : 10.0f, 0, 0));
                b->SetBreakForce(100);
                b->SetElasticity(0.2f);
            }
            IKIVRigidBody* pusher = AddBody(4);
            pusher->SetPositionMesh(KIVVector(3, 0.5f, 5.5f));
            pusher->SetVelocity(KIVVector(10, 0, 0));
            for (int k = 0; k < 2; ++k) {
                IKIVRigidBody* stairs = AddBody(12);
                stairs->SetBeStatic(true);
                stairs->SetPositionMesh(KIVVector(6.5f * float(k), 0.3f, 0.5f));
                stairs->SetOrientation(ZYX(180, 0, 0));
                stairs->SetElasticity(1.0f);
            }
            IKIVRigidBody* platform = AddBody(14);
            platform->SetBeStatic(true);
            platform->SetPositionMesh(KIVVector(0, 0, 0.6f));
            break;
        }

        case CRUCIAL_SITUATION: {
            IKIVRigidBody* platform = AddBody(14);
            platform->SetBeStatic(true);
            platform->SetPositionMesh(KIVVector(0, 0, 0.6f));
            for (int k = 0; k < 30; ++k) AddBody(28)->SetPosition(KIVVector(2.5f, 0, 1 + 0.89f * float(k)));
            // A twisted column: each body lies 0.45 higher and is turned 22.5 degrees further
            // about z, so the pattern repeats after 16 bodies. The last is at 9.55, and the body
            // added after the loop rests above it at 10.1.
            for (int k = 0; k < 20; ++k) {
                IKIVRigidBody* b = AddBody(6);
                b->SetPosition(KIVVector(-2.5f, 0, 1 + 0.45f * float(k)));
                b->SetOrientation(ZYX(22.5f * float(k), 0, 0));
                if (k <= 4) b->SetGroupId(1);
            }
            AddBody(28)->SetPosition(KIVVector(-2.5f, 0, 10.1f));
            for (float z : {1.0f, 1.42f, 1.84f, 2.26f}) AddBody(5)->SetPosition(KIVVector(0, 0, z));
            AddBody(2)->SetPosition(KIVVector(0, 0, 4.5f));
            AddBody(28)->SetPosition(KIVVector(0.3f, 0, 24.5f));
            IKIVRigidBody* ball = AddBody(28);
            // Aimed along y at the twisted column, which shares its x of -2.5: from 60 away at
            // speed 30 it arrives after about 2 seconds.
            ball->SetPosition(KIVVector(-2.5f, 60, 11.5f));
            ball->SetVelocity(KIVVector(0, -30, 4.5f));
            break;
        }

        case ACCURATE_FORCE: {
            // Dynamic bodies weigh 100 kg; UserFloat 1 shows their contact
            // forces, 2 also their sum.
            struct Placement {
                int shape;
                float userFloat;
                bool fixed;  // static, no mass set
                KIVVector velocity, position;
                float z, y, x;  // ZYX orientation, degrees
            };
            const KIVVector still(0, 0, 0);
            const Placement table[] = {
                {28, 1, false, still, KIVVector(-2.5f, 0, 1), 180, 180, -45},
                {4, 2, false, still, KIVVector(-1, 0, 1), 0, 0, 0},
                {4, 1, false, still, KIVVector(0.5f, 0, 1), 0, 0, 0},
                {28, 1, false, still, KIVVector(0.5f, 0, 2), 45, 0, 0},
                {9, 2, false, still, KIVVector(3, 0, 0.7f), 0, 0, 0},
                {28, 1, false, KIVVector(1, 0, 0), KIVVector(2, 0, 1.5f), 45, 0, 0},
                {4, 2, false, still, KIVVector(0.5f, 3, 2.1f), 0, 0, 0},
                {9, 0, true, still, KIVVector(0.7f, 3, 1), 0, 20, 0},
                {9, 2, false, still, KIVVector(-1, 3.5f, 2), -30, 0, 0},
                {9, 0, true, still, KIVVector(0.5f, 5, 2), 0, 0, -65},
                {9, 0, true, still, KIVVector(0.5f, 5.5f, 2), 0, 0, 65},
                {28, 2, false, still, KIVVector(0.2f, 5.25f, 2.5f), 45, 0, 0},
                {28, 2, false, still, KIVVector(1, 5.25f, 2.5f), 0, 0, 0},
                {28, 1, false, still, KIVVector(1, 5.25f, 1.5f), 0, 0, 0},
            };
            // A sliding pair: after the loop it holds the last two rows of the table, which are
            // then jointed. Rows added at the end would change which bodies hang together.
            IKIVRigidBody* last[2] = {};
            for (const Placement& p : table) {
                IKIVRigidBody* b = AddBody(p.shape);
                if (p.fixed)
                    b->SetBeStatic(true);
                else
                    b->SetMass(100);
                b->UserFloat = p.userFloat;
                // Only x is tested, so a row's velocity takes effect only if its x part is not
                // zero. The one moving row moves along x.
                if (p.velocity.x != 0) b->SetVelocity(p.velocity);
                b->SetPosition(p.position);
                if (p.z != 0 || p.y != 0 || p.x != 0) b->SetOrientation(ZYX(p.z, p.y, p.x));
                last[0] = last[1];
                last[1] = b;
            }
            // The last two hang together: the upper one first.
            KIVJointDesc desc;
            // The anchors are in each body's own frame and coincide at the start: 2.5 - 0.5 for
            // the upper body and 1.5 + 0.5 for the lower both give a height of 2.
            desc.UseWorldAnchor = false;
            desc.BodyAnchor[0] = KIVVector(0, 0, -0.5f);
            desc.BodyAnchor[1] = KIVVector(0, 0, 0.5f);
            Join(world, desc, last[0], last[1]);
            break;
        }

        case FLUID_WATER: {
            AddBody(25)->SetPositionMesh(KIVVector(0.1f, -0.1f, 0.8f));
            AddBody(17)->SetPositionMesh(KIVVector(0.02f, 0, 6));
            IKIVRigidBody* box = AddBody(4);
            box->SetPositionMesh(KIVVector(-28.2f, 0, 10.3f));
            box->SetVelocity(KIVVector(21.2f, 0, 0));
            pFluid = world.AddFluid();
            pFluid->SetMaterial(KIVFLUID_WATER);
            // The member scene still names the previous scene here, so a difference means the user
            // has just come from another one and the mode returns to its default.
            if (scene != FLUID_WATER) fluidMode = 0;  // a rebuild keeps the user's mode
            pFluid->SetMeshGeneration(fluidMode != 1);
            // 20 layers of 10 x 10 at 0.08, positions accumulated in single
            // precision as the lattice was laid out.
            constexpr int kParticles = 2000;
            int made = 0;
            // The particle count ends this loop, not a height: 100 particles per layer give 20
            // layers, from z = 2 to about 3.52. The inner tests stop a layer early if the count is
            // changed to something that is not a multiple of 100.
            for (float z = 2; made < kParticles; z += 0.08f) {
                float x = 0.05f;
                for (int i = 0; i < 10 && made < kParticles; ++i, x += 0.08f) {
                    float y = -0.05f;
                    for (int j = 0; j < 10 && made < kParticles; ++j, y -= 0.08f, ++made)
                        pFluid->AddParticle(KIVVector(x, y, z), KIVVector(0, 0, 0));
                }
            }
            break;
        }

        case FLUID_SMOKE: {
            IKIVRigidBody* disc = AddBody(27);
            disc->SetPositionMesh(KIVVector(0, 1, 1.5f));
            disc->SetOrientationMesh(ZYX(180, 20, 90));
            pFluid = world.AddFluid();
            pFluid->SetMaterial(KIVFLUID_SMOKE);
            if (scene != FLUID_SMOKE) fluidMode = 0;
            // 20 layers going -y, each the lattice points of spacing 0.1
            // inside a disc of radius 0.5 (single-precision accumulation).
            float y = 0;
            for (int layer = 0; layer < 20; ++layer, y -= 0.1f) {
                float x = -0.5f;
                for (int m = 0; m <= 10; ++m, x += 0.1f) {
                    // Inside this loop s is a coordinate and hides the scene parameter of the same
                    // name. The assignment at the end of the method is outside the block and sees
                    // the parameter again.
                    float s = -0.5f;
                    // The comparison is strict, so a lattice point at distance 0.5 is left out.
                    // Points near the rim are decided by the rounding of the repeated additions;
                    // computing x and s as products instead could change the number of particles.
                    // Adding 1 to s centres the disc at height 1.
                    for (int n = 0; n <= 10; ++n, s += 0.1f)
                        if (std::sqrt(x * x + s * s) < 0.5f)
                            pFluid->AddParticle(KIVVector(x, y, s + 1), KIVVector(0, 2, 0));
                }
            }
            break;
        }

        case OBJECTS_1K:
            // These replace the shared settings made before the switch: a longer step, at most one
            // step per update and a lower precision for the thousand bodies.
            world.SetStepTime(0.0125f);
            world.SetMaxStepPerUpdate(1);
            world.SetSolverCacheFactor(0.75f);
            world.SetSolverPrecision(3);
            // Two columns of 500 at x = -2 and x = 2, from height 2 up to 251.5. Each body is
            // turned 95 degrees from the one below, so neighbours are 5 degrees off a right angle.
            for (float x : {-2.0f, 2.0f})
                for (int j = 0; j < 500; ++j) {
                    IKIVRigidBody* b = AddBody(23);
                    b->SetPositionMesh(KIVVector(x, 0, 0.5f * float(j) + 2));
                    b->SetOrientationMesh(ZYX(95 * float(j), 0, 0));
                }
            for (int w = 0; w < 2; ++w) {
                IKIVRigidBody* wall = AddBody(12);
                wall->SetBeStatic(true);
                wall->SetPositionMesh(KIVVector(80 * float(w) - 40, 2 - 2 * float(w), 1));
                wall->SetOrientationMesh(ZYX(0, 0, 26));
                // The walls are remembered in the class so that they can be reached after the
                // build. They stand at x = -40 and x = 40, and wallCounter starts from zero along
                // with them.
                walls[w] = wall;
            }
            wallCounter = 0;
            break;

        case FLUID_PARTICLES_10K: {
            IKIVRigidBody* trough = AddBody(26);
            trough->SetBeStatic(true);
            trough->SetPositionMesh(KIVVector(0.1f, 0, 2));
            trough->SetOrientation(ZYX(180, 0, 0));
            AddBody(25)->SetPosition(KIVVector(0.1f, -1.8f, 0.8f));
            pFluid = world.AddFluid();
            pFluid->SetMaterial(KIVFLUID_WATER);
            // The default here is 1, unlike the other fluid scenes, so mesh generation is off for
            // the 10000 particles until the user picks another mode. A rebuild of the same scene
            // keeps the choice.
            if (scene != FLUID_PARTICLES_10K) fluidMode = 1;
            pFluid->SetMeshGeneration(fluidMode != 1);
            constexpr int kParticles = 10000;
            int made = 0;
            // The same lattice idea as in FLUID_WATER, now 100 layers from z = 3 to about 10.92,
            // with y increasing instead of decreasing.
            for (float z = 3; made < kParticles; z += 0.08f) {
                float x = -0.15f;
                for (int i = 0; i < 10 && made < kParticles; ++i, x += 0.08f) {
                    float y = -0.45f;
                    for (int j = 0; j < 10 && made < kParticles; ++j, y += 0.08f, ++made)
                        pFluid->AddParticle(KIVVector(x, y, z), KIVVector(0, 0, 0));
                }
            }
            break;
        }

        case RUN_BENCHMARK:
            // The world keeps only the ground; the frame driver and the
            // slide animation move on to the entries' scenes.
            if (animPhase != -1) break;
            // Reached only when no animation is running, so a second press during a slide leaves
            // the benchmark's state alone. The phase number also picks the timer in animTime,
            // which has to restart at zero with its phase.
            if (markIndex != -1) {
                // Running or finished: back out through the return animation.
                markIndex = -1;
                animPhase = 3;
                animTime[3] = 0;
            } else {
                // The list of entries is filled before phase 1 begins. markIndex stays at -1 for
                // now, and a score of -1 replaces the result of an earlier run.
                InitMarkScene();
                animPhase = 1;
                animTime[1] = 0;
                score = -1;
            }
            break;

        default:
            break;  // the ground and the settings only
    }
    // Must stay last: the fluid cases above need the old value to tell a rebuild from a change of
    // scene.
    scene = s;
}

// Builds twelve independent exhibits side by side. It relies on CreateScene having put the ground
// in bodies[0], to which the wheels of the last exhibit are fixed. Since desc is shared, moving or
// removing an exhibit can change the break force, maximum distance or anchor mode that a later one
// starts with.
void KIVDemo::CreateJointScene() {
    // One description, filled field by field: a field not named keeps its
    // last value.
    KIVJointDesc desc;

    // 1. The platform and the wedge.
    IKIVRigidBody* wedge = AddBody(13);
    wedge->SetBeStatic(true);
    wedge->SetPositionMesh(KIVVector(0, 0, 0.6f));
    wedge->SetOrientationMesh(ZYX(-90, 0, 0));
    IKIVRigidBody* platform = AddBody(14);
    platform->SetBeStatic(true);
    platform->SetPositionMesh(KIVVector(0, 0, 0.6f));

    // 2. The vehicle.
    SetupCarJoint();

    // 3. A free chain of five, the first spinning.
    desc.UseWorldAnchor = false;
    IKIVRigidBody* previous = nullptr;
    for (int i = 0; i < 5; ++i) {
        IKIVRigidBody* link = AddBody(19);
        link->SetPosition(KIVVector(3, 0, 5 + 0.44f * float(i)));
        if (i == 0) link->SetAngularVelocity(KIVVector(10, 0, 0));
        // The first link has nothing to hang on, so five links get four joints. The anchors meet
        // halfway: for the first two links, 5 + 0.22 and 5.44 - 0.22 are both 5.22.
        if (previous != nullptr) {
            desc.BodyAnchor[0] = KIVVector(0, 0, 0.22f);
            desc.BodyAnchor[1] = KIVVector(0, 0, -0.22f);
            desc.MaxDistance = 0;
            desc.WorldAnchor = KIVVector(3, 0, 5.22f + 0.44f * float(i - 1));  // filled, not used
            Join(world, desc, previous, link);
        }
        previous = link;
    }

    // 4. A floating rope: links pushed up by their own field, on short ropes.
    previous = AddBody(4);
    previous->SetBeStatic(true);
    previous->SetPosition(KIVVector(8, -8, 6));
    for (int i = 0; i < 8; ++i) {
        IKIVRigidBody* link = AddBody(i <= 6 ? 11 : 4);
        link->SetAngularDamping(0.1f);
        // Each link starts 0.7 above the last, so the anchors at +0.35 and -0.35 touch and the
        // rope begins slack; MaxDistance then lets them drift up to 0.2 apart. The bottom body is
        // static and holds the rope down.
        link->SetPosition(Vector(previous->GetPosition()) + Vector(0, 0, 0.7f));
        link->SetExternForceField(KIVVector(0, 0, 12));
        desc.BodyAnchor[0] = KIVVector(0, 0, 0.35f);
        desc.BodyAnchor[1] = KIVVector(0, 0, -0.35f);
        desc.MaxDistance = 0.2f;
        Join(world, desc, previous, link);
        previous = link;
    }

    // 5. A hanging chain.
    previous = AddBody(4);
    previous->SetBeStatic(true);
    previous->SetGroupId(10);
    previous->SetPosition(KIVVector(6, -8, 6));
    // Takes back the 0.2 left in desc by the floating rope, so the links of this chain are held
    // point to point.
    desc.MaxDistance = 0;
    for (int i = 0; i < 5; ++i) {
        IKIVRigidBody* link = AddBody(4);
        link->SetAngularDamping(0.1f);
        link->SetPosition(Vector(previous->GetPosition()) - Vector(0, 0, 0.7f));
        desc.BodyAnchor[0] = KIVVector(0, 0, 0.35f);
        desc.BodyAnchor[1] = KIVVector(0, 0, -0.35f);
        // The new link is passed first here, because its upper anchor joins the lower one of the
        // body above: 5.3 + 0.35 and 6 - 0.35 are both 5.65.
        Join(world, desc, link, previous);
        previous = link;
    }

    // 6, 7. Hanging planks, two joints each; then a breakable chain of the
    // same joints.
    const KIVVector anchorA[2] = {KIVVector(-0.35f, 0.5f, 0), KIVVector(-0.35f, -0.5f, 0)};
    const KIVVector anchorB[2] = {KIVVector(0.35f, 0.5f, 0), KIVVector(0.35f, -0.5f, 0)};
    // Both chains join the -0.35 end of one plank to the +0.35 end of the next, 0.7 away. The
    // hanging planks are turned so that their x axis is vertical, while the breakable chain runs
    // flat along -x. Two anchors one unit apart in y hold each pair along a line, so a plank can
    // swing about y but not twist.
    for (int chain = 0; chain < 2; ++chain) {
        const bool planks = chain == 0;
        previous = AddBody(planks ? 6 : 19);
        previous->SetBeStatic(true);
        previous->SetPosition(planks ? KIVVector(-8, 5, 6) : KIVVector(-8, 8, 6));
        if (planks) previous->SetOrientation(ZYX(0, -90, 0));
        // Set on both passes because desc is shared. The 21000 would also stay for later joints if
        // the next exhibit did not start from a fresh description.
        desc.BreakForce = planks ? -1.0f : 21000.0f;
        for (int i = 0; i < 7; ++i) {
            IKIVRigidBody* plank = AddBody(6);
            plank->SetPosition(Vector(previous->GetPosition()) -
                               (planks ? Vector(0, 0, 0.7f) : Vector(0.7f, 0, 0)));
            if (planks) plank->SetOrientation(ZYX(0, -90, 0));
            for (int k = 0; k < 2; ++k) {
                desc.BodyAnchor[0] = anchorA[k];
                desc.BodyAnchor[1] = anchorB[k];
                Join(world, desc, previous, plank);
            }
            // The lowest plank gets a sideways push, which sets the hanging chain swinging.
            if (planks && i == 6) plank->SetVelocity(KIVVector(15, 0, 0));
            previous = plank;
        }
    }

    // 8. A pair held by two joints.
    desc = KIVJointDesc();
    // The fresh description has dropped the anchor mode together with the break force, so body
    // anchors have to be asked for again.
    desc.UseWorldAnchor = false;
    IKIVRigidBody* first = AddBody(21);
    first->SetPosition(KIVVector(-6, 0, 6));
    IKIVRigidBody* second = AddBody(21);
    second->SetPosition(KIVVector(-6, 3, 6));
    // Each joint ties the centre of one body to a point 1.5 from the centre of the other, towards
    // it. The centres start 3 apart, so the anchors begin 1.5 apart, and both pairs meet once the
    // centres are 1.5 apart.
    desc.BodyAnchor[0] = KIVVector(0, 0, 0);
    desc.BodyAnchor[1] = KIVVector(0, -1.5f, 0);
    Join(world, desc, first, second);
    desc.BodyAnchor[0] = KIVVector(0, 1.5f, 0);
    desc.BodyAnchor[1] = KIVVector(0, 0, 0);
    Join(world, desc, first, second);

    // 9. A triple joined at one world point.
    desc = KIVJointDesc();
    IKIVRigidBody* triple[3];
    const KIVVector triplePlace[3] = {KIVVector(12, 2, 2), KIVVector(12, 3, 2), KIVVector(12.5f, 2.5f, 2)};
    for (int i = 0; i < 3; ++i) {
        triple[i] = AddBody(19);
        triple[i]->SetPosition(triplePlace[i]);
    }
    // The point lies 0.5 from each of the three centres. The first body takes part in both joints,
    // so the other two are connected through it.
    desc.WorldAnchor = KIVVector(12, 2.5f, 2);
    Join(world, desc, triple[0], triple[1]);
    Join(world, desc, triple[0], triple[2]);

    // 10. A universal joint: two planks on a small sphere, which respond to
    // the joints but do not collide with each other.
    IKIVRigidBody* p = AddBody(6);
    p->SetPosition(KIVVector(0, 10, 2));
    IKIVRigidBody* sphere = AddBody(30);
    sphere->SetPosition(KIVVector(0.375f, 10, 2));
    sphere->SetDensity(800);
    IKIVRigidBody* q = AddBody(6);
    q->SetPosition(KIVVector(0.75f, 10, 2));
    for (IKIVRigidBody* b : {p, sphere, q}) b->SetGroupId(1);
    world.AddGroupPhysicsFlag(1, 1, KIVGROUP_RESPONSE);
    const KIVVector pins[2][2] = {{KIVVector(0, -0.2f, 0), KIVVector(0, 0.2f, 0)},
                                  {KIVVector(0, 0, -0.2f), KIVVector(0, 0, 0.2f)}};
    // One plank is pinned to the sphere at two points on the sphere's y axis, the other at two
    // points on its z axis. Each pair of pins leaves one axis of turning, and the two axes are at
    // right angles. The sphere's position must be set before this, as the pins are converted from
    // its frame to world points.
    for (int k = 0; k < 2; ++k)
        for (int e = 0; e < 2; ++e) {
            desc.WorldAnchor = sphere->GetState()->PointBodyToWorld(pins[k][e]);
            Join(world, desc, k == 0 ? p : q, sphere);
        }

    // 11. The point-on-segment joint's bodies: a bouncy bar and a box.
    IKIVRigidBody* bar = AddBody(8);
    bar->SetBeStatic(true);
    bar->SetElasticity(1.0f);
    bar->SetPositionMesh(KIVVector(0, -10, 5));
    bar->SetOrientationMesh(ZYX(0, 90, 0));
    IKIVRigidBody* box = AddBody(4);
    box->SetPositionMesh(KIVVector(0, -10, 4));
    box->SetVelocity(KIVVector(0, 0, 0));
    box->SetAngularDamping(0.1f);
    CreatePointOnSegmentJoint(box, bar);

    // 12. Coupled wheels, each free to turn about its vertical axle on the
    // ground; they never collide with each other.
    desc.UseWorldAnchor = true;
    IKIVRigidBody* wheelL = AddBody(18);
    wheelL->SetPosition(KIVVector(0, 0, 3));
    IKIVRigidBody* wheelM = AddBody(17);
    wheelM->SetPosition(KIVVector(0.75f, 0, 3));
    // Two anchors on the vertical line through the wheel's centre, at heights 3.2 and 2.8, tie it
    // to the ground body. One would let the wheel tilt about the point; two leave only the turn
    // about z.
    for (IKIVRigidBody* wheel : {wheelL, wheelM})
        for (float dz : {0.2f, -0.2f}) {
            desc.WorldAnchor = Vector(wheel->GetPosition()) + Vector(0, 0, dz);
            Join(world, desc, wheel, bodies[0]);
        }
    wheelL->AddCollisionException(wheelM);
    CreateGearJoint(wheelL, wheelM);
}

// Returns null, adding nothing to the world or to bodies, if the mesh has no triangles or the
// shape cannot be initialised from it.
IKIVRigidBody* KIVDemo::AddFragmentBody(const MeshData& mesh) {
    // The render mesh as a KIVMesh (positions at byte 0, texture coordinates
    // at byte 24 of each 32-byte vertex); the body is drawn from its shape's
    // own copy of it.
    if (mesh.triangleCount <= 0) return nullptr;
    const unsigned char* v = reinterpret_cast<const unsigned char*>(mesh.vertices.data());
    KIVMesh surface;
    surface.Initialize(v, int(sizeof(MeshVertex)), v + offsetof(MeshVertex, U), int(sizeof(MeshVertex)),
                       mesh.indices.data(), mesh.triangleCount);
    IKIVShape* shape = world.CreateShape();
    IKIVRigidBody* body = nullptr;
    if (shape->Initialize(surface)) {
        body = world.AddRigidBody(shape);
        // Terrain bodies keep a MeshData pointer in UserData, whereas here it holds the fragment
        // marker. Code that reads UserData has to tell the two apart before using it as a mesh.
        body->UserData = FragmentMarker();
        body->UserInt = 1;
        bodies.push(body);
    }
    // Reached on success and on failure, so the shape made above is given up either way. It has to
    // come after AddRigidBody, which still needs the shape.
    world.ReleaseShape(shape);
    return body;
}

void KIVDemo::InitMarkScene() {
    // Emptied first, so that starting the benchmark again does not append the entries a second
    // time.
    markScenes.count = 0;
    const MarkSceneDesc entries[2] = {{OBJECTS_1K, 1000, 0, 0, 1.0f}, {FLUID_PARTICLES_10K, 800, 0, 0, 1.0f}};
    for (const MarkSceneDesc& e : entries) markScenes.push(e);
}

// Adds a cone to the heights, with centre and radius in grid cells. The gain falls linearly from
// height at the centre to zero at radius: for height 1 and radius 4, a point 1 away rises by 0.75.
// Overlapping hills add up. A nonzero centre.z counts as extra distance and lowers the peak.
void KIVDemo::SetHeight(KIVArray<KIVArray<float>>& grid, Vector& centre, float height, float radius) {
    // Written as a negation so that a NaN radius is refused along with zero and negative ones; the
    // radius is divided by further down.
    if (!(radius > 0)) return;
    const int i0 = int(centre.x - radius), i1 = int(centre.x + radius);
    const int j0 = int(centre.y - radius), j1 = int(centre.y + radius);
    // The bounds are clamped to the grid because a hill near the border may reach past it. The
    // square can also include cells outside the circle; their gain is cut to zero below, so they
    // keep their height.
    for (int i = std::max(0, i0); i <= i1 && i < grid.count; ++i) {
        KIVArray<float>& row = grid[i];
        for (int j = std::max(0, j0); j <= j1 && j < row.count; ++j) {
            const float dx = centre.x - float(i), dy = centre.y - float(j);
            const float d = std::sqrt(dx * dx + dy * dy + centre.z * centre.z);
            row[j] += height * std::max(0.0f, radius - d) / radius;
        }
    }
}

// Builds the height grid, derives normals, then cuts the grid into static bodies that share one
// render mesh. Does nothing if a size is not positive or the tile is longer than a side. Rows and
// columns should be multiples of tile, since cells beyond the last whole tile get neither body nor
// mesh.
void KIVDemo::CreateTerrain(int rows, int columns, int tile) {
    if (rows <= 0 || columns <= 0 || tile <= 0 || rows / tile == 0 || columns / tile == 0) return;
    // Heights: rougher within kTerrainRim cells of the border, then cone
    // hills.
    KIVArray<KIVArray<float>> H;
    // One more point than cells in each direction, since both borders need heights.
    H.SetCount(rows + 1);
    for (int i = 0; i <= rows; ++i) {
        H[i].SetCount(columns + 1);
        const bool rimRow = i <= kTerrainRim || i >= rows - kTerrainRim;
        for (int j = 0; j <= columns; ++j) {
            const bool rim = rimRow || j <= kTerrainRim || j >= columns - kTerrainRim;
            H[i][j] = rnd(rim ? kRimRoughness : kInnerRoughness);
        }
    }
    // Centres stay 5 cells inside the border, but a radius can come close to 8, so SetHeight's
    // clamping is needed. The radius is two to four times the height, which keeps a single hill's
    // slope between 1/4 and 1/2.
    for (int k = 0; k < kTerrainHills; ++k) {
        const float cy = rndr(5, float(columns - 5));
        const float cx = rndr(5, float(rows - 5));
        const float h = rndr(0.5f, 2);
        const float r = rndr(2 * h, 4 * h);
        Vector centre(cx, cy, 0);
        SetHeight(H, centre, h, r);
    }
    // Normals from central differences; the border points straight up.
    std::vector<KIVVector3> N(size_t(rows + 1) * size_t(columns + 1), KIVVector3(0, 0, 1));
    auto normalAt = [&](int i, int j) -> KIVVector3& {
        return N[size_t(i) * size_t(columns + 1) + size_t(j)];
    };
    // The neighbours are two cells apart, so the slope is half their difference; the vector is
    // scaled by 4 to avoid the fractions. A difference of 1 along i gives (-2, 0, 4), or about
    // (-0.45, 0, 0.89) at unit length. The loops skip the border, where a neighbour would be
    // missing.
    for (int i = 1; i < rows; ++i)
        for (int j = 1; j < columns; ++j) {
            KIVVector3 n(-2 * (H[i + 1][j] - H[i - 1][j]), -2 * (H[i][j + 1] - H[i][j - 1]), 4);
            normalAt(i, j) = n.Normalize();
        }

    // Tiles of tile x tile cells, each a static body; all four sit at the
    // same place, and only the first carries the render mesh, which covers
    // them all.
    const int tileRows = rows / tile, tileColumns = columns / tile, n = tile + 1;
    const int tiles = tileRows * tileColumns;
    // Allocated once and refilled on later calls, so the pointer stays the same from one terrain
    // to the next.
    if (terrainMesh == nullptr) terrainMesh = new MeshData();
    MeshData& mesh = *terrainMesh;
    // Tiles have their own copies of the points along shared edges. For 100 x 100 cells in tiles
    // of 50 that makes 4 * 51 * 51 = 10404 vertices and 20000 triangles.
    mesh.vertices.assign(size_t(tiles) * size_t(n) * size_t(n), MeshVertex());
    mesh.indices.assign(size_t(tiles) * 6 * size_t(tile) * size_t(tile), 0);
    mesh.vertexCount = tiles * n * n;
    mesh.triangleCount = tiles * 2 * tile * tile;

    // Working buffers for one tile, overwritten by the next. The indices count from the tile's own
    // first vertex.
    std::vector<MeshVertex> vertices(size_t(n) * size_t(n));
    std::vector<int> indices(6 * size_t(tile) * size_t(tile));
    for (int a = 0; a < tileRows; ++a)
        for (int b = 0; b < tileColumns; ++b) {
            const int t = a * tileColumns + b;
            for (int i = 0; i <= tile; ++i)
                for (int j = 0; j <= tile; ++j) {
                    // Tile-local to grid coordinates. The last row of one tile and the first of
                    // the next both map to the same grid row (50 with tiles of 50), so heights and
                    // normals agree along the seam.
                    const int gi = a * tile + i, gj = b * tile + j;
                    MeshVertex& v = vertices[size_t(i * n + j)];
                    v.Position = KIVVector3(float(gi), float(gj), H[gi][gj]);
                    v.Normal = normalAt(gi, gj);
                    v.U = float(i) * kTerrainUVPerCell;
                    v.V = float(j) * kTerrainUVPerCell;
                }
            size_t k = 0;
            for (int r = 0; r < tile; ++r)
                for (int c = 0; c < tile; ++c) {
                    const int v00 = r * n + c, v10 = (r + 1) * n + c, v01 = r * n + c + 1,
                              v11 = (r + 1) * n + c + 1;
                    // Two triangles per cell, both counter-clockwise seen from above, so they face
                    // up. With n = 51 the first cell gives 0, 51, 1 and 1, 51, 52.
                    for (int index : {v00, v10, v01, v01, v10, v11}) indices[k++] = index;
                }
            IKIVShape* shape = world.CreateShape();
            shape->InitializeForStatic(reinterpret_cast<const unsigned char*>(vertices.data()),
                                       int(sizeof(MeshVertex)), indices.data(), 2 * tile * tile);
            IKIVRigidBody* body = world.AddRigidBody(shape);
            world.ReleaseShape(shape);
            body->SetBeStatic(true);
            // The vertices already hold grid coordinates, so the same shift suits every tile: 0 to
            // 100 becomes -50 to 50, centred on the origin.
            body->SetPosition(KIVVector(-float(rows / 2), -float(columns / 2), 0));
            body->UserData = t == 0 ? terrainMesh : nullptr;
            bodies.push(body);

            std::copy(vertices.begin(), vertices.end(), mesh.vertices.begin() + ptrdiff_t(t) * n * n);
            // The merged mesh stores the tiles one after another, so indices move up by the
            // vertices of the tiles before: tile 1 starts at 51 * 51 = 2601.
            for (size_t q = 0; q < indices.size(); ++q)
                mesh.indices[size_t(t) * indices.size() + q] = indices[q] + t * n * n;
        }
    // Left until after the loops, when the index list holds the triangles of all tiles.
    mesh.BuildShortIndices();
}
