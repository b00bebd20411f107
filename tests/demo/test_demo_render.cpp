// What the body drawing hands the drawer, through the recorder: textures by
// body, cut faces, who casts shadows, the shadow volumes' caps, chunked
// triangle lists, joint lines, and the order of a frame's passes.
#include <KIV/KIVRigidBody.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

using demo_test::Shell;
using Recorded = DemoDrawRecorder::Mesh;

// Draws of one paused frame in the lit-without-shadows mode: one pass, one
// draw a body, nothing moves.
const std::vector<Recorded>& OnePassFrame(Shell& shell) {
    // Both settings stay on the demo after the call. Pausing matters because callers compare each
    // body's transform after the frame with the matrix that was drawn. The result refers to the
    // recorder's own list, so a caller that needs it beyond the next clearing must copy it.
    shell.demo.shadowMode = 1;
    shell.demo.paused = true;
    shell.Frame();
    return shell.draw.meshes;
}

// Each row holds the expected number of draws per texture, counted over the whole frame. A row's
// four numbers add up to the scene's body count: 1 + 33 + 0 + 26 = 60 and 1 + 0 + 11 + 3 = 15.
TEST(BodyDrawing, TexturesFollowTheGroundSpheresAndDisplayedBodies) {
    Shell shell;
    KIVDemo& d = shell.demo;
    const unsigned home = d.textures[kTextureHome].name, corner = d.textures[kTextureCorner].name,
                   wheel = d.textures[kTextureWheel].name, force = d.textures[kTextureForce].name;
    // The draws are told apart by texture name alone, so a name of 0 would make the counts below
    // meaningless.
    ASSERT_TRUE(home != 0 && corner != 0 && wheel != 0 && force != 0);
    struct Row {
        SCENE scene;
        int corner, wheel, force, home;
    };
    // "Crucial Situation": 33 balls. "Accurate Force": 11 displayed bodies
    // (balls among them), 3 static planks; its arrow heads are no bodies.
    for (const Row& r : {Row{CRUCIAL_SITUATION, 1, 33, 0, 26}, Row{ACCURATE_FORCE, 1, 0, 11, 3}}) {
        d.CreateScene(r.scene);
        // With the arrow heads filtered out, draw i belongs to body i, and the loop below relies
        // on that pairing.
        std::vector<Recorded> draws;
        for (const Recorded& m : OnePassFrame(shell))
            if (m.mesh != d.arrowMesh) draws.push_back(m);
        // This has to stop the test on a mismatch, because the draw index is used to index the
        // bodies.
        ASSERT_EQ(int(draws.size()), d.bodies.count) << r.scene;
        std::map<unsigned, int> by;
        for (size_t i = 0; i < draws.size(); ++i) {
            const Recorded& m = draws[i];
            ++by[m.textureName];
            EXPECT_EQ(m.mesh, KIVDemo::RenderMeshOf(d.bodies[int(i)]));
            const Matrix model(d.bodies[int(i)]->GetTransformMesh(nullptr));
            // The comparison is bitwise, without tolerance: the body's mesh transform must reach
            // the drawer unchanged.
            EXPECT_EQ(std::memcmp(model.m, m.model.m, sizeof model.m), 0) << i;
            // The ground's texture repeats 50 times a side; the others flip.
            const float scale = i == 0 ? 50.0f : -1.0f;
            // Elements 0, 5 and 10 are the diagonal of the 4 x 4 texture matrix, that is the
            // scales in x, y and z.
            EXPECT_EQ(m.texture.m[0], scale) << i;
            EXPECT_EQ(m.texture.m[5], scale) << i;
            EXPECT_EQ(m.texture.m[10], 1) << i;
        }
        EXPECT_EQ(draws[0].textureName, corner);
        // Looking up a texture that was not drawn yields 0 from the map, which is what rows
        // expecting 0 need.
        EXPECT_EQ(by[corner], r.corner) << r.scene;
        EXPECT_EQ(by[wheel], r.wheel) << r.scene;
        EXPECT_EQ(by[force], r.force) << r.scene;
        EXPECT_EQ(by[home], r.home) << r.scene;
    }
}

// A closed cube of 12 flat triangles around the origin, with tags.
KIVMesh TaggedCube(int cutTriangles) {
    const float c[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                           {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                           {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
    const int tri[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<int> indices;
    for (const auto& t : tri) indices.insert(indices.end(), {t[0], t[1], t[2]});
    KIVMesh m;
    m.Initialize(reinterpret_cast<const unsigned char*>(c), 12, nullptr, 0, indices.data(), 12);
    // Drops whatever ranges the mesh has after Initialize, so that only the ones pushed below
    // describe it.
    m.Ranges.count = 0;
    // The cut triangles are the last ones. With cutTriangles = 2, triangles 0 to 9 get tag 0 and
    // 10 to 11 get tag 1, and the ranges are (first 0, count 10) and (first 10, count 2). Tags and
    // ranges must agree.
    const int uncut = 12 - cutTriangles;
    for (int t = 0; t < 12; ++t) m.Tags[t] = t < uncut ? 0 : 1;
    TriangleRange r0;
    r0.Tag = 0, r0.First = 0, r0.Count = uncut;
    m.Ranges.push(r0);
    // An uncut cube gets a single range of 12 instead of a second, empty one.
    if (cutTriangles > 0) {
        TriangleRange r1;
        r1.Tag = 1, r1.First = uncut, r1.Count = cutTriangles;
        m.Ranges.push(r1);
    }
    return m;
}

// Builds a body that is drawn from its own surface. It has to be pushed to the demo's list as well
// as added to the world, since the drawing follows the demo's list. The check inside is an EXPECT
// because ASSERT macros only work in functions returning void.
IKIVRigidBody* AddFragment(KIVDemo& d, const KIVMesh& surface, int generation) {
    IKIVShape* shape = d.world.CreateShape();
    EXPECT_TRUE(shape->Initialize(surface));
    IKIVRigidBody* body = d.world.AddRigidBody(shape);
    // Gives up the creator's hold once the body has been made from the shape; the tests still
    // reach the shape through the body.
    d.world.ReleaseShape(shape);
    // With this marker in place of mesh data the body has no render mesh, which is what sends the
    // drawing to the shape's own triangles.
    body->UserData = KIVDemo::FragmentMarker();
    body->UserInt = generation;
    body->SetPosition(KIVVector(0, 0, 3));
    d.bodies.push(body);
    return body;
}

TEST(BodyDrawing, FragmentsShowTheirCutFacesWithTheSectionTexture) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // This scene holds only the ground, so the ground is draw 0 and the fragments follow in the
    // order they are added.
    d.CreateScene(SCENE(15));
    IKIVRigidBody* cut = AddFragment(d, TaggedCube(2), 2);
    IKIVRigidBody* whole = AddFragment(d, TaggedCube(0), 1);
    const std::vector<Recorded>& draws = OnePassFrame(shell);
    ASSERT_EQ(draws.size(), 4u);  // ground, two parts of the cut one, the whole one
    const KIVMesh* cutSurface = cut->GetShape()->GetMesh();
    EXPECT_EQ(draws[1].surface, cutSurface);
    // First and count are in triangles, not indices: 10 uncut ones from 0, then 2 cut ones from
    // 10.
    EXPECT_EQ(draws[1].first, 0);
    EXPECT_EQ(draws[1].count, 10);
    EXPECT_EQ(draws[1].textureName, d.textures[kTextureHome].name);
    EXPECT_EQ(draws[2].surface, cutSurface);
    EXPECT_EQ(draws[2].first, 10);
    EXPECT_EQ(draws[2].count, 2);
    EXPECT_EQ(draws[2].textureName, d.textures[kTextureSection].name);
    EXPECT_EQ(draws[3].surface, whole->GetShape()->GetMesh());
    EXPECT_EQ(draws[3].count, 12);
}

// One cube is reused for all rows. Each row sets both UserInt and UserData, so nothing carries
// over from the row before.
TEST(BodyDrawing, OnlyDrawnBodiesOtherThanTheGroundCastShadows) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SCENE(15));
    IKIVRigidBody* cube = d.AddBody(4);
    cube->SetPosition(KIVVector(0, 0, 2));
    shell.Frame();
    struct Row {
        const char* name;
        int userInt;
        bool mesh;
        bool drawn;
    };
    for (const Row& r : {Row{"the ground alone", 0, true, false}, Row{"a cube", 0, true, true},
                         Row{"UserInt below 0", -1, true, false}, Row{"no render mesh", 0, false, false}}) {
        cube->UserInt = r.userInt;
        cube->UserData = r.mesh ? static_cast<void*>(d.meshes[4]) : nullptr;
        const int bodies = d.bodies.count;
        // Only the count is lowered. The cube's entry stays in the array and comes back when the
        // count is restored after the drawing.
        if (std::string(r.name) == "the ground alone") d.bodies.count = 1;
        shell.draw.ClearFrame();
        // Emptied first, so that a count above zero can only come from the RenderNew call below.
        d.shadowTrianglesA.count = d.shadowTrianglesB.count = 0;
        d.RenderNew(true);
        d.bodies.count = bodies;
        // The ground is drawn in each row; the second draw is the cube's.
        EXPECT_EQ(shell.draw.meshes.size(), r.drawn ? 2u : 1u) << r.name;
        EXPECT_EQ(d.shadowTrianglesB.count > 0, r.drawn) << r.name;
        EXPECT_EQ(d.shadowTrianglesA.count > 0, r.drawn) << r.name;
    }
}

// RenderNew fills the two lists, B with the caps and A with the sides, and RenderStencil then
// draws them.
TEST(BodyDrawing, ShadowCapsMoveAwayFromTheEyeAndNoCapsDrawNothing) {
    Shell shell;
    KIVDemo& d = shell.demo;
    shell.Frame();
    d.shadowTrianglesA.count = d.shadowTrianglesB.count = 0;
    d.RenderNew(true);
    ASSERT_GT(d.shadowTrianglesB.count, 0);
    ASSERT_EQ(d.shadowTrianglesB.count % 3, 0);
    // A copy is needed because RenderStencil moves the caps in place.
    const std::vector<Vector> caps(d.shadowTrianglesB.items,
                                   d.shadowTrianglesB.items + d.shadowTrianglesB.count);
    const Vector eye = d.camera.ViewEye();
    shell.draw.ClearFrame();
    d.RenderStencil();
    for (size_t i = 0; i < caps.size(); ++i) {
        const Vector moved = d.shadowTrianglesB[int(i)] - eye, was = caps[i] - eye;
        // A cap corner 10 units from the eye must end up 10.05 away. The tolerance there is
        // 0.0011, far below the 0.05 it moves.
        EXPECT_NEAR(moved.Length(), 1.005f * was.Length(), 1e-4f * (1 + was.Length())) << i;
        // The cross product vanishes when both vectors are parallel, so the corner moved along its
        // line of sight. It grows with the product of the lengths, hence the squared length in the
        // tolerance.
        EXPECT_NEAR((moved ^ was).Length(), 0, 1e-3f * was.Length2()) << i;
    }
    // Both lists in both passes, caps first.
    ASSERT_EQ(shell.draw.triangles.size(), 4u);
    const DrawState pass[4] = {DrawState::ShadowVolumesFront, DrawState::ShadowVolumesFront,
                               DrawState::ShadowVolumesBack, DrawState::ShadowVolumesBack};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(shell.draw.triangles[k].state, pass[k]);
        // Comparing pointers shows that the demo's lists are handed over directly, not as copies.
        EXPECT_EQ(shell.draw.triangles[k].positions,
                  k % 2 == 0 ? d.shadowTrianglesB.items : d.shadowTrianglesA.items);
        EXPECT_EQ(shell.draw.triangles[k].count,
                  k % 2 == 0 ? d.shadowTrianglesB.count : d.shadowTrianglesA.count);
        // The stride is one Vector of four floats.
        EXPECT_EQ(shell.draw.triangles[k].stride, 16);
    }
    // Side triangles without caps: nothing is drawn and no state changes.
    ASSERT_GT(d.shadowTrianglesA.count, 0);
    // Removes the caps but keeps the sides, so an empty result can only be due to the missing
    // caps.
    d.shadowTrianglesB.count = 0;
    shell.draw.ClearFrame();
    d.RenderStencil();
    EXPECT_TRUE(shell.draw.triangles.empty());
    EXPECT_TRUE(shell.draw.states.empty());
}

TEST(BodyDrawing, LongListsGoInChunksOfWholeTriangles) {
    // Sized for the longest row, so that the chunk addresses compared below stay inside both
    // arrays.
    std::vector<Vector> list(2 * kLargeArrayChunk + 6);
    std::vector<Vector> normals(list.size());
    struct Row {
        int count;
        std::vector<int> chunks;
    };
    // Counts are in vertices, so 3 more is one triangle and 6 more is two. The rows cover an exact
    // fit, a small remainder, several full chunks and an empty list.
    for (const Row& r :
         {Row{kLargeArrayChunk, {kLargeArrayChunk}}, Row{kLargeArrayChunk + 3, {kLargeArrayChunk, 3}},
          Row{2 * kLargeArrayChunk + 6, {kLargeArrayChunk, kLargeArrayChunk, 6}}, Row{0, {}}}) {
        for (bool withNormals : {false, true}) {
            DemoDrawRecorder draw;
            if (withNormals)
                DrawLargeArray(draw, list.data(), normals.data(), 16, r.count);
            else
                DrawLargeArray(draw, list.data(), 16, r.count);
            ASSERT_EQ(draw.triangles.size(), r.chunks.size()) << r.count;
            for (size_t k = 0; k < r.chunks.size(); ++k) {
                EXPECT_EQ(draw.triangles[k].count, r.chunks[k]);
                // Chunk k starts k * kLargeArrayChunk entries into the list, and the normals must
                // advance by the same amount to stay paired with their positions.
                EXPECT_EQ(draw.triangles[k].positions, &list[k * kLargeArrayChunk]);
                EXPECT_EQ(draw.triangles[k].normals, withNormals ? &normals[k * kLargeArrayChunk] : nullptr);
            }
        }
    }
}

TEST(BodyDrawing, EachJointIsTwoWhiteLinesFromTheCentresToTheAnchors) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(ACCURATE_FORCE);
    // Clearing and then calling RenderJoints directly leaves only joint lines in the recorder,
    // without those of a whole frame.
    shell.draw.ClearFrame();
    d.RenderJoints();
    // The hanging pair's anchors meet halfway between their centres.
    ASSERT_EQ(shell.draw.lines.size(), 2u);
    // The hanging pair are the last two bodies of the scene, and the lines come in the same order,
    // upper first.
    IKIVRigidBody* upper = d.bodies[d.bodies.count - 2];
    IKIVRigidBody* lower = d.bodies[d.bodies.count - 1];
    const IKIVRigidBody* ends[2] = {upper, lower};
    for (int k = 0; k < 2; ++k) {
        const DemoDrawRecorder::Line& line = shell.draw.lines[size_t(k)];
        EXPECT_EQ((line.from - Vector(const_cast<IKIVRigidBody*>(ends[k])->GetPosition())).Length(), 0);
        EXPECT_NEAR((line.to - Vector(1, 5.25f, 2)).Length(), 0, 1e-5f);
        EXPECT_EQ(line.colour.x, 1);
        EXPECT_EQ(line.colour.y, 1);
        EXPECT_EQ(line.colour.z, 1);
    }
    // The joint scene's: its joints', then the point-on-segment joint's
    // segment and the line from its box's centre to the carried point.
    d.CreateScene(JOINT_SCENE);
    shell.draw.ClearFrame();
    d.RenderJoints();
    const KIVJoint_PointOnLineSegment& pol = d.JointPOL;
    // Two lines for each joint in the world plus the two extra ones. The scene's 66 joints give
    // 134 lines, with the extra two at the end.
    ASSERT_EQ(int(shell.draw.lines.size()), 2 * d.world.Joints.count + 2);
    const DemoDrawRecorder::Line& segment = shell.draw.lines[shell.draw.lines.size() - 2];
    const DemoDrawRecorder::Line& carried = shell.draw.lines.back();
    // The end points are compared exactly because they are passed on as stored, not recomputed.
    EXPECT_EQ((segment.from - Vector(pol.worldSegmentStart)).Length(), 0);
    EXPECT_EQ((segment.to - Vector(pol.worldSegmentEnd)).Length(), 0);
    EXPECT_EQ((carried.from - Vector(pol.bodyA->GetPosition())).Length(), 0);
    EXPECT_EQ((carried.to - Vector(pol.worldPointA)).Length(), 0);
    // The bar's segment: (0, 1, +-1) of its body frame, 2 long.
    EXPECT_NEAR((segment.to - segment.from).Length(), 2, 1e-4f);
    for (const DemoDrawRecorder::Line* l : {&segment, &carried})
        EXPECT_EQ(l->colour.x + l->colour.y + l->colour.z, 3);
}

// The passes of a frame by shadow mode: which states, how many body draws,
// in which colour.
TEST(BodyDrawing, ShadowModesDrawTheirPassesInOrder) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // Taken once, as the scene does not change between the rows.
    const int bodies = d.bodies.count;
    struct Row {
        int mode;
        std::vector<DrawState> states;
        int draws;
        Vector colour;
    };
    // Mode 0 expects twice the draws because the bodies are drawn once unlit and once lit, with
    // the shadow volumes between the two.
    const Row rows[] = {
        {0,
         {DrawState::ShadowUnlit, DrawState::StencilOn, DrawState::ShadowVolumes, DrawState::ShadowVolumesEnd,
          DrawState::ShadowLit, DrawState::StencilOff},
         2 * bodies,
         Vector(1, 1, 1, 1)},
        {1, {DrawState::Lit}, bodies, Vector(1, 1, 1, 1)},
        {2, {DrawState::Wireframe, DrawState::WireframeEnd}, bodies, Vector(1, 0.2f, 0.2f, 0.5f)},
    };
    for (const Row& r : rows) {
        d.shadowMode = r.mode;
        shell.Frame();
        const std::vector<DrawState>& states = shell.draw.states;
        // The 3D view and scene light come first, the overlay after the bodies.
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states[0], DrawState::View3D);
        EXPECT_EQ(states[1], DrawState::Scene);
        // The search position moves just past each state found, so the expected states must appear
        // in this order while others may lie between them. If Lit is found at index 2, the search
        // for Overlay starts at 3.
        size_t at = 2;
        for (DrawState s : r.states) {
            auto found = std::find(states.begin() + long(at), states.end(), s);
            ASSERT_NE(found, states.end()) << "mode " << r.mode;
            at = size_t(found - states.begin()) + 1;
        }
        EXPECT_NE(std::find(states.begin() + long(at), states.end(), DrawState::Overlay), states.end());
        EXPECT_EQ(int(shell.draw.meshes.size()), r.draws) << "mode " << r.mode;
        for (const Recorded& m : shell.draw.meshes) {
            EXPECT_EQ(m.colour.x, r.colour.x);
            EXPECT_EQ(m.colour.y, r.colour.y);
            EXPECT_EQ(m.colour.w, r.colour.w);
        }
    }
}

}  // namespace
