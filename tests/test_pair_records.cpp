// Collision pair records: node pairs with their index copies, contact points
// from shape tests, and the merging and summary of Clean.
#include <gtest/gtest.h>

#include <cmath>

#include "KIVRigidBody.h"

namespace {

// HitTime is left at its constructor value of -1, since the tests vary only place, normal and
// depth.
NewCollisionInfo Point(const Vector& p, const Vector& n, float depth) {
    NewCollisionInfo i;
    i.Point = p;
    i.Normal = n;
    i.Depth = depth;
    return i;
}

// The three lists get separate number ranges (base, base + 10, base + 20), so a copied entry shows
// which leaf and which list it came from. The ranges stay apart for n up to 10.
void Fill(ShapeSpaceTree& leaf, int base, int n) {
    for (int i = 0; i < n; ++i) {
        leaf.PolygonIndices.push(base + i);
        leaf.EdgeIndices.push(base + 10 + i);
        leaf.VertexIndices.push(base + 20 + i);
    }
}

}  // namespace

TEST(PairRecords, DefaultsOfANewRecord) {
    CollisionSpacePair pair;
    EXPECT_EQ(pair.Body0, nullptr);
    EXPECT_EQ(pair.Body1, nullptr);
    EXPECT_EQ(pair.Summary.Feature, -1);
    EXPECT_FLOAT_EQ(pair.Summary.HitTime, -1);
    EXPECT_EQ(pair.Summary.Depth, 0);
    NewCollisionInfo info;
    EXPECT_FLOAT_EQ(info.HitTime, -1);
    EXPECT_EQ(info.Depth, 0);
    NewCollisionInfo::Create();  // once per world; harmless to repeat
    NewCollisionInfo::Create();
    // A successful try_lock shows that neither Create call left the mutex held. It also takes the
    // mutex, so the unlock must follow or the next user would block.
    EXPECT_TRUE(MemoryMutex.try_lock());
    MemoryMutex.unlock();
}

TEST(PairRecords, AddSpaceCopiesTheLeafListsAndKeepsCountsAligned) {
    ShapeSpaceTree a, b;
    Fill(a, 0, 3);
    Fill(b, 100, 2);
    CollisionSpacePair pair;
    pair.AddSpace(&a, &b);
    pair.AddSpace(&a, &b);  // the same couple twice is two node pairs
    // A null on either side makes the call add nothing to any of the four lists, so the counts
    // below stay at 2.
    pair.AddSpace(nullptr, &b);
    pair.AddSpace(&a, nullptr);
    ASSERT_EQ(pair.Nodes0.count, 2);
    EXPECT_EQ(pair.Nodes1.count, 2);
    EXPECT_EQ(pair.Data0.count, 2);
    EXPECT_EQ(pair.Data1.count, 2);
    EXPECT_EQ(pair.Nodes0[1], &a);
    EXPECT_EQ(pair.Nodes1[1], &b);
    EXPECT_EQ(pair.Data0[0].PolygonIndices.count, 3);
    // Leaf a has base 0, so its third edge index is 0 + 10 + 2 = 12. Leaf b has base 100, so its
    // second vertex index is 100 + 20 + 1 = 121.
    EXPECT_EQ(pair.Data0[0].EdgeIndices[2], 12);
    EXPECT_EQ(pair.Data1[1].VertexIndices[1], 121);

    // Thinning a copy leaves the tree alone.
    pair.Data0[0].EdgeIndices.Remove(0);
    EXPECT_EQ(a.EdgeIndices.count, 3);
    EXPECT_NE(pair.Data0[0].EdgeIndices.items, a.EdgeIndices.items);
}

TEST(PairRecords, AReusedSlotKeepsItsStorage) {
    ShapeSpaceTree a, b;
    Fill(a, 0, 5);
    Fill(b, 0, 5);
    CollisionSpacePair pair;
    for (int i = 0; i < 6; ++i) pair.AddSpace(&a, &b);
    // Both addresses are taken after the six additions, because growth of the list could still
    // move the slots before that.
    const int* storage = pair.Data0[0].PolygonIndices.items;
    const ShapeData* slots = pair.Data0.items;
    // Only the counts go back to zero; the slots and their inner arrays stay allocated. The four
    // lists are index-aligned, so they must be reset together.
    pair.Nodes0.count = pair.Nodes1.count = pair.Data0.count = pair.Data1.count = 0;
    for (int i = 0; i < 6; ++i) pair.AddSpace(&a, &b);
    EXPECT_EQ(pair.Data0.items, slots);
    EXPECT_EQ(pair.Data0[0].PolygonIndices.items, storage);
    // A count of 5 rather than 10 shows that refilling a slot replaces its old indices instead of
    // appending to them.
    EXPECT_EQ(pair.Data0[5].PolygonIndices.count, 5);
}

TEST(PairRecords, AddInfoFromAShapeTest) {
    // A shape test yields one normal and one depth for all its points, and AddInfo copies both
    // into a separate record for each point.
    CollisionInfo result;
    result.Points.push(Vector(1, 0, 0));
    result.Points.push(Vector(2, 0, 0));
    result.Points.push(Vector(3, 0, 0));
    result.Normal = Vector(0, 0, 1);
    result.Depth = 0.25f;
    CollisionSpacePair pair;
    pair.AddInfo(result);
    ASSERT_EQ(pair.Infos.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(pair.Infos[i].Point.x, float(i + 1));
        EXPECT_FLOAT_EQ(pair.Infos[i].Normal.z, 1);
        EXPECT_FLOAT_EQ(pair.Infos[i].Depth, 0.25f);
        EXPECT_EQ(pair.Infos[i].HitTime, 0);
        EXPECT_EQ(pair.Infos[i].Feature, 0);
    }
    CollisionInfo none;
    pair.AddInfo(none);
    EXPECT_EQ(pair.Infos.count, 3);
}

TEST(PairRecords, CleanMergeThresholds) {
    // Both conditions must hold for a merge. The cases place the point limit between 0.02 and
    // 0.031 and the normal limit between 0.05 and 0.081, each tested with the other value well
    // inside.
    struct Case {
        const char* name;
        float apart;       // distance of the points
        float normalTilt;  // distance of the unit normals
        bool merged;
    } cases[] = {
        {"close points, close normals", 0.02f, 0.05f, true},
        {"points 0.031 apart", 0.031f, 0.05f, false},
        {"normals 0.081 apart", 0.02f, 0.081f, false},
        {"coincident", 0, 0, true},
    };
    for (const Case& c : cases) {
        // Two unit normals whose difference has length normalTilt.
        float half = std::asin(c.normalTilt / 2);
        // Unit vectors at an angle t are 2 * sin(t / 2) apart, so the angle for a wanted distance
        // is twice asin(normalTilt / 2).
        Vector n0(0, 0, 1), n1(std::sin(2 * half), 0, std::cos(2 * half));
        CollisionSpacePair pair;
        pair.AddInfo(Point(Vector(0, 0, 0), n0, 0.1f));
        // The second point is the deeper one, so the merged record must take its depth from the
        // absorbed point: 0.3, not 0.1. Its place becomes the midpoint, 0.01 for points 0.02
        // apart.
        pair.AddInfo(Point(Vector(c.apart, 0, 0), n1, 0.3f));
        pair.Clean();
        ASSERT_EQ(pair.Infos.count, c.merged ? 1 : 2) << c.name;
        if (c.merged) {
            EXPECT_NEAR(pair.Infos[0].Point.x, c.apart / 2, 1e-7f) << c.name;
            EXPECT_FLOAT_EQ(pair.Infos[0].Depth, 0.3f) << c.name;
            EXPECT_FLOAT_EQ(pair.Infos[0].Normal.z, 1) << c.name;  // keeps its own normal
        }
    }
}

TEST(PairRecords, ThreeCoincidentPointsCollapseToOne) {
    CollisionSpacePair pair;
    // The largest depth stands in the middle, so keeping either the first or the last depth would
    // fail the check for 0.2.
    for (float d : {0.1f, 0.2f, 0.05f}) pair.AddInfo(Point(Vector(1, 2, 3), zAxis, d));
    pair.Clean();
    ASSERT_EQ(pair.Infos.count, 1);
    EXPECT_FLOAT_EQ(pair.Infos[0].Depth, 0.2f);
    EXPECT_FLOAT_EQ(pair.Summary.Point.y, 2);
}

TEST(PairRecords, SummaryUsesPreMergePositionsAndTheFirstDeepestPoint) {
    // This is a unit vector, as 0.36 + 0.64 = 1. Its x of 0.6 also tells it apart from xAxis, the
    // normal of the equally deep later point.
    const Vector tilted = Vector(0.6f, 0, 0.8f);
    CollisionSpacePair pair;
    pair.AddInfo(Point(Vector(0, 0, 0), zAxis, 0.1f));
    pair.AddInfo(Point(Vector(1, 0, 0), tilted, 0.5f));     // first of the deepest
    pair.AddInfo(Point(Vector(0.02f, 0, 0), zAxis, 0.9f));  // merged into point 0
    pair.AddInfo(Point(Vector(2, 0, 0), xAxis, 0.5f));      // equally deep, later
    pair.Clean();
    ASSERT_EQ(pair.Infos.count, 3);
    // Point 0 entered the summary at (0, 0, 0) before it absorbed its
    // neighbour; the merged point contributes neither place nor depth.
    EXPECT_NEAR(pair.Summary.Point.x, (0 + 1 + 2) / 3.0f, 1e-6f);
    EXPECT_FLOAT_EQ(pair.Summary.Depth, 0.5f);
    EXPECT_FLOAT_EQ(pair.Summary.Normal.x, 0.6f);
    EXPECT_FLOAT_EQ(pair.Infos[0].Depth, 0.9f);  // the depth reaches the merged point
    // Points at 0 and 0.02 merge to their midpoint, 0.01, while the summary above still counted
    // the first one at 0.
    EXPECT_NEAR(pair.Infos[0].Point.x, 0.01f, 1e-7f);
    EXPECT_EQ(pair.Summary.Feature, -1);  // untouched
}

TEST(PairRecords, NormalsSnapOnlyAboveTheLimit) {
    CollisionSpacePair pair;
    pair.AddInfo(Point(Vector(0, 0, 0), zAxis, 1));
    // The x component is chosen to keep the normal at unit length. A z of 0.98 is about 11.5
    // degrees off zAxis and stays as given; 0.99 is about 8.1 degrees off and becomes exactly
    // zAxis. The points lie 1 apart, so no merge interferes.
    pair.AddInfo(Point(Vector(1, 0, 0), Vector(std::sqrt(1 - 0.98f * 0.98f), 0, 0.98f), 0));
    pair.AddInfo(Point(Vector(2, 0, 0), Vector(std::sqrt(1 - 0.99f * 0.99f), 0, 0.99f), 0));
    pair.Clean();
    ASSERT_EQ(pair.Infos.count, 3);
    EXPECT_FLOAT_EQ(pair.Infos[1].Normal.z, 0.98f);
    EXPECT_FLOAT_EQ(pair.Infos[2].Normal.z, 1);
    EXPECT_FLOAT_EQ(pair.Infos[2].Normal.x, 0);
}

TEST(PairRecords, NoPointsGiveDepthMinusOne) {
    CollisionSpacePair pair;
    // The nonzero start value proves that Clean resets the summary point even without contacts,
    // where an average would divide by zero.
    pair.Summary.Point = Vector(5, 5, 5);
    pair.Clean();
    EXPECT_EQ(pair.Infos.count, 0);
    EXPECT_FLOAT_EQ(pair.Summary.Depth, -1);
    EXPECT_EQ(pair.Summary.Point.x, 0);
    EXPECT_EQ(pair.Summary.Point.z, 0);
}

TEST(PairRecords, AGrowingPairListCopiesRecordsDeeply) {
    ShapeSpaceTree a, b;
    Fill(a, 0, 4);
    Fill(b, 0, 4);
    KIVRigidBody holder;
    for (int i = 0; i < 9; ++i) {
        // The local record dies at the end of each pass, so the list has to own its copy, nested
        // index lists included. The checks run after all nine pushes, when every local is gone.
        CollisionSpacePair p;
        p.Body0 = &holder;
        p.AddSpace(&a, &b);
        p.AddInfo(Point(Vector(float(i), 0, 0), zAxis, 0.1f));
        holder.CollisionPairs.push(p);
    }
    for (int i = 0; i < 9; ++i) {
        const CollisionSpacePair& r = holder.CollisionPairs[i];
        EXPECT_EQ(r.Body0, &holder);
        ASSERT_EQ(r.Infos.count, 1);
        EXPECT_FLOAT_EQ(r.Infos[0].Point.x, float(i));
        EXPECT_EQ(r.Data1[0].EdgeIndices.count, 4);
    }
}
