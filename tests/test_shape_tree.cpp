// Shape bounding tree: structure after building, the polygons each child
// lists against the sphere tests, leaf groups, world data under a pose,
// copies, and degenerate input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "KIVShape.h"
#include "mesh_fixtures.h"
#include "test_support.h"

namespace {

using test_support::FillShape;
using test_support::Tri;

// A bumpy height field over [-half, half]^2 with n x n cells, two triangles each.
void HeightField(KIVShape& s, int n, float half) {
    // The grid has (n + 1) x (n + 1) points, so n = 48 gives 2401 vertices and 4608 triangles. The
    // heights make it curved, so neighbouring triangles do not share one plane.
    std::vector<Vector> v;
    std::vector<Tri> t;
    const float step = 2 * half / n;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            float x = -half + i * step, y = -half + j * step;
            v.push_back(Vector(x, y, 0.4f * std::sin(x) * std::cos(0.7f * y)));
        }
    // Must follow the push order above, where i is the outer loop: with n = 48, grid point (1, 0)
    // is vertex 49.
    auto at = [n](int i, int j) { return i * (n + 1) + j; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and run
            // counter-clockwise seen from +z, so all normals of the field lean upward.
            t.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            t.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    FillShape(s, v, t);
}

// The comparison is strict, so a repeated index fails as well as a wrong order. Lists of zero or
// one entry pass.
bool Ascending(const Array<int>& a) {
    for (int i = 1; i < a.count; ++i)
        if (!(a[i - 1] < a[i])) return false;
    return true;
}

// An empty sub passes, and a repeated entry in sub goes unnoticed here; CheckNode catches repeats
// through Ascending.
bool SubsetOf(const Array<int>& sub, const Array<int>& super) {
    std::set<int> s(super.items, super.items + super.count);
    for (int i = 0; i < sub.count; ++i)
        if (!s.count(sub[i])) return false;
    return true;
}

// What one traversal by CheckNode gathers. The lists are sets because a polygon or edge that
// straddles cells may be listed by several leaves, and only the distinct ones can be compared with
// the shape's own counts.
struct Walk {
    int maxDepth = 0;
    int leaves = 0;
    std::set<int> leafPolygons, leafEdges, leafVertices;
};

// Checks a node against its parent's rules and then recurses, adding leaves to w. Callers pass
// depth 1 for the root, which is how TreeDepth counts too. A Walk must be fresh for each tree,
// since nothing here resets it.
void CheckNode(const KIVShape& s, const ShapeSpaceTree& node, int depth, Walk& w) {
    w.maxDepth = std::max(w.maxDepth, depth);
    EXPECT_TRUE(Ascending(node.PolygonIndices));
    EXPECT_TRUE(Ascending(node.EdgeIndices));
    EXPECT_TRUE(Ascending(node.VertexIndices));
    EXPECT_TRUE(Ascending(node.RayPolygonIndices));
    // A polygon kept for contact must also be found by rays, so the ray list may be longer than
    // the polygon list but may not miss any of its entries.
    EXPECT_TRUE(SubsetOf(node.PolygonIndices, node.RayPolygonIndices));
    if (node.Children.count == 0) {
        ++w.leaves;
        w.leafPolygons.insert(node.PolygonIndices.items,
                              node.PolygonIndices.items + node.PolygonIndices.count);
        w.leafEdges.insert(node.EdgeIndices.items, node.EdgeIndices.items + node.EdgeIndices.count);
        w.leafVertices.insert(node.VertexIndices.items, node.VertexIndices.items + node.VertexIndices.count);
        // Leaves are small unless a limit stopped the split, or the surface
        // only grazes the node's sphere so that every cell came out empty.
        const int cap = s.LargeLeaves ? 24 : 12;
        // One short list is enough: a leaf with 30 polygons and 10 edges passes under a cap of 12.
        // Otherwise the small radius, the depth of 26 or the lack of vertices has to account for
        // the leaf.
        EXPECT_TRUE(node.PolygonIndices.count <= cap || node.EdgeIndices.count <= cap ||
                    node.InnerSphere.radius < 0.1f || depth == 26 || node.VertexIndices.count == 0);
        return;
    }
    // Halving three axes gives at most 2 x 2 x 2 cells. There may be fewer, because short axes are
    // not cut and empty cells are not kept.
    EXPECT_LE(node.Children.count, 8);
    // Every axis longer than half the longest is halved; the others are kept.
    const Vector e = node.LocalBox.max - node.LocalBox.min;
    // For a box of 12 x 12 x 0.8 only x and y are halved, since 0.8 is not above 6. Once it is
    // down to 1.5 x 1.5 x 0.8, z is above 0.75 and is halved too, giving 0.75 x 0.75 x 0.4.
    const float longest = std::max({e.x, e.y, e.z});
    const float ex[3] = {e.x, e.y, e.z};
    for (int i = 0; i < node.Children.count; ++i) {
        const ShapeSpaceTree& ch = node.Children[i];
        EXPECT_GT(ch.PolygonIndices.count + ch.EdgeIndices.count + ch.VertexIndices.count, 0);
        EXPECT_TRUE(SubsetOf(ch.PolygonIndices, node.PolygonIndices));
        EXPECT_TRUE(SubsetOf(ch.EdgeIndices, node.EdgeIndices));
        EXPECT_TRUE(SubsetOf(ch.VertexIndices, node.VertexIndices));
        // The ray list is drawn from the parent's polygon list, not from the parent's longer ray
        // list, so a polygon that only the parent's ray list holds does not reach the children.
        EXPECT_TRUE(SubsetOf(ch.RayPolygonIndices, node.PolygonIndices));
        // Ray edges and ray vertices are held by the root alone; StructureHoldsItsInvariants
        // checks the counts there.
        EXPECT_EQ(ch.RayEdgeIndices.count, 0);
        EXPECT_EQ(ch.RayVertexIndices.count, 0);
        const Vector ce = ch.LocalBox.max - ch.LocalBox.min;
        const float cx[3] = {ce.x, ce.y, ce.z};
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(cx[a], ex[a] > 0.5f * longest ? 0.5f * ex[a] : ex[a], 1e-5f * longest);
        CheckNode(s, ch, depth + 1, w);
    }
}

// Rotation about a unit axis by Rodrigues' formula, independent of Matrix.
Vector Turn(const Vector& v, const Vector& k, float angle) {
    // Here ^ is the cross product and * between two vectors the dot product. The axis k must have
    // length 1, or the result is scaled as well as turned. Turning the x axis by a quarter turn
    // about z gives k ^ v, the y axis.
    return v * std::cos(angle) + (k ^ v) * std::sin(angle) + k * ((k * v) * (1 - std::cos(angle)));
}

// A rigid motion in two forms: State() is what the shape receives, Apply() the expected position
// of a single point. Both go through Turn, so the expected values do not depend on the matrix
// product under test.
struct Pose {
    Vector axis;
    float angle;
    Vector position;

    PhysicsState State() const {
        PhysicsState st;
        // The rows are the images of the three axes, so p.x * row 0 + p.y * row 1 + p.z * row 2 is
        // the turned point. Columns in their place would describe the opposite rotation and
        // disagree with Apply.
        st.Orientation.SetRow(0, Turn(xAxis, axis, angle));
        st.Orientation.SetRow(1, Turn(yAxis, axis, angle));
        st.Orientation.SetRow(2, Turn(zAxis, axis, angle));
        st.Position = position;
        return st;
    }
    Vector Apply(const Vector& p) const { return Turn(p, axis, angle) + position; }
};

// The tolerance is absolute and applies to each component on its own; a tolerance of 0 asks for
// equal values.
void ExpectNear(const Vector& a, const Vector& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The framework makes a new fixture object for every test, so tests may rebuild, move or overwrite
// the shape without affecting one another.
class FineMesh : public ::testing::Test {
protected:
    void SetUp() override {
        HeightField(shape, 48, 6.0f);  // 4608 triangles
        shape.BuildSpaceTree(-1);
    }
    KIVShape shape;
};

TEST_F(FineMesh, StructureHoldsItsInvariants) {
    // Without this a root left as a single leaf would skip all the checks on children.
    ASSERT_GT(shape.Root.Children.count, 0);
    Walk w;
    CheckNode(shape, shape.Root, 1, w);
    EXPECT_LE(w.maxDepth, 26);
    // TreeDepth counts levels of nodes, not splits: a root alone has depth 1.
    EXPECT_EQ(shape.TreeDepth, w.maxDepth);
    EXPECT_GT(w.leaves, 32);
    // Nothing is lost on the way down.
    EXPECT_EQ((int)w.leafPolygons.size(), shape.Polygons.count);
    // The sets hold each index once, so equal sizes mean that every edge reached at least one
    // leaf, however many leaves share it.
    EXPECT_EQ((int)w.leafEdges.size(), shape.Edges.count);
    EXPECT_EQ((int)w.leafVertices.size(), shape.Vertices.count);
    EXPECT_EQ(shape.Root.RayEdgeIndices.count, shape.Edges.count);
    EXPECT_EQ(shape.Root.RayVertexIndices.count, shape.Root.VertexIndices.count);
}

// Building over an existing tree has to start afresh. Leaves or depth left from the first build
// would show up as a different leaf count or a larger TreeDepth.
TEST_F(FineMesh, RebuildGivesTheSameTree) {
    Walk a;
    CheckNode(shape, shape.Root, 1, a);
    shape.BuildSpaceTree(-1);
    Walk b;
    CheckNode(shape, shape.Root, 1, b);
    EXPECT_EQ(a.leaves, b.leaves);
    EXPECT_EQ(a.maxDepth, shape.TreeDepth);
}

TEST_F(FineMesh, GroupsCoverEveryLeafOnce) {
    shape.SetupList();
    ASSERT_GT(shape.SpaceObjects.count, 1);
    // The set holds distinct leaves while total counts every listing. Both must equal the tree's
    // leaf count: a leaf in two groups would raise total, and a leaf in none would lower both.
    std::set<const ShapeSpaceTree*> leaves;
    int total = 0;
    for (int g = 0; g < shape.SpaceObjects.count; ++g) {
        const KIVSpaceObject& o = shape.SpaceObjects[g];
        EXPECT_EQ(o.Owner, nullptr);
        EXPECT_EQ(o.Candidates.count, 0);
        EXPECT_GE(o.Leaves.count, 1);
        EXPECT_LE(o.Leaves.count, 32);
        for (int i = 0; i < o.Leaves.count; ++i) {
            EXPECT_EQ(o.Leaves[i]->Children.count, 0);
            leaves.insert(o.Leaves[i]);
            ++total;
        }
    }
    int n = 0;
    shape.Root.GetNumLeaves(n);
    EXPECT_EQ(total, n);
    EXPECT_EQ((int)leaves.size(), n);
}

TEST_F(FineMesh, WorldDataFollowsThePose) {
    shape.SetupList();
    ASSERT_GT(shape.SpaceObjects.count, 1);
    // The axis has length 1, since 1 + 4 + 4 = 9 and the vector is divided by 3. Turn depends on
    // that.
    const Pose pose{Vector(1, 2, 2) * (1.0f / 3), 0.9f, Vector(3, -7, 11)};
    const PhysicsState st = pose.State();
    shape.WorldVertices.SetCount(shape.Vertices.count);
    // World vertices are filled by the caller before the updates. They come from Apply, so the
    // containment test below compares the boxes with independently computed positions.
    for (int i = 0; i < shape.Vertices.count; ++i) shape.WorldVertices[i] = pose.Apply(shape.Vertices[i]);
    shape.UpdateSpaceTree(st, false);
    shape.UpdateAABB(st);

    // The broad phase reads the root's radius as the body's size.
    ExpectNear(shape.Root.WorldSphere.centre, pose.Apply(shape.Root.InnerSphere.centre), 1e-4f);
    // A rotation and a shift leave lengths alone, so the radius is compared for equality while the
    // centre gets a tolerance.
    EXPECT_EQ(shape.Root.WorldSphere.radius, shape.Root.InnerSphere.radius);
    EXPECT_GT(shape.Root.WorldSphere.radius, 0);

    for (int g = 0; g < shape.SpaceObjects.count; ++g) {
        const KIVSpaceObject& o = shape.SpaceObjects[g];
        const ShapeSpaceTree& group = *o.Node;
        ExpectNear(group.WorldSphere.centre, pose.Apply(group.InnerSphere.centre), 1e-4f);
        EXPECT_EQ(group.WorldSphere.radius, group.InnerSphere.radius);
        for (int i = 0; i < o.Leaves.count; ++i) {
            const ShapeSpaceTree& leaf = *o.Leaves[i];
            ExpectNear(leaf.WorldSphere.centre, pose.Apply(leaf.InnerSphere.centre), 1e-4f);
            EXPECT_EQ(leaf.WorldSphere.radius, leaf.InnerSphere.radius);
            // Every vertex a leaf holds lies in its group's world box.
            for (int k = 0; k < leaf.VertexIndices.count; ++k) {
                const Vector& p = shape.WorldVertices[leaf.VertexIndices[k]];
                // No tolerance here: a vertex outside its group's box, even by rounding, would be
                // lost to any test that relies on the box.
                EXPECT_TRUE(p.x >= group.WorldBox.min.x && p.x <= group.WorldBox.max.x);
                EXPECT_TRUE(p.y >= group.WorldBox.min.y && p.y <= group.WorldBox.max.y);
                EXPECT_TRUE(p.z >= group.WorldBox.min.z && p.z <= group.WorldBox.max.z);
            }
        }
        // Several groups: the box is the cube around the group's sphere.
        const float r = group.WorldSphere.radius;
        // A centre of (1, 2, 3) with radius 2 gives a box from (-1, 0, 1) to (3, 4, 5). The cube
        // is loose, but it holds the sphere whatever the rotation.
        ExpectNear(group.WorldBox.min, group.WorldSphere.centre - Vector(r, r, r), 1e-4f);
        ExpectNear(group.WorldBox.max, group.WorldSphere.centre + Vector(r, r, r), 1e-4f);
    }
}

namespace {

// Squared distance, in double, from c to the segment [a, b], and whether
// its nearest point is the end b (the edge reaches toward c only with its
// far end).
double SegmentDistance2(const Vector& a, const Vector& b, const Vector& c, bool& atFarEnd) {
    // Projects c on the line through a and b, clamps the parameter t to the segment and measures
    // from there. For a = (0, 0, 0), b = (2, 0, 0), c = (5, 4, 0), t is 10 / 4 = 2.5, clamped to
    // 1, and the result is 9 + 16 = 25.
    const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double ac[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    // An edge of zero length has no direction to divide by; t = 0 then measures the distance to a.
    double t = len2 > 0 ? (ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2]) / len2 : 0;
    // Has to be read before t is clamped, after which no value above 1 is left to see.
    atFarEnd = t > 1;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
        const double e = ac[i] - t * ab[i];
        d2 += e * e;
    }
    return d2;
}

// Sums over a whole tree, so one edge counts once for every child it is compared with. listed
// counts the edges that reach a child by geometry, not those found in its list; farEnd is the part
// of them that does so with end B.
struct EdgeCount {
    int listed = 0, farEnd = 0, mismatched = 0;
};

// Every child lists exactly the edges of its parent that come within its
// outer sphere, checked edge by edge; edges within rounding of the sphere
// are left out of the comparison.
void CheckEdgeLists(const KIVShape& s, const ShapeSpaceTree& node, EdgeCount& n) {
    for (int i = 0; i < node.Children.count; ++i) {
        const ShapeSpaceTree& child = node.Children[i];
        const std::set<int> listed(child.EdgeIndices.items,
                                   child.EdgeIndices.items + child.EdgeIndices.count);
        // Held in double so that the reference is more precise than the float data it judges.
        const double R = child.OuterSphere.radius;
        for (int k = 0; k < node.EdgeIndices.count; ++k) {
            const int e = node.EdgeIndices[k];
            const Vector& a = s.Vertices[s.Edges[e].A];
            const Vector& b = s.Vertices[s.Edges[e].B];
            bool farEnd = false;
            const double d = std::sqrt(SegmentDistance2(a, b, child.OuterSphere.centre, farEnd));
            // The margin grows with the sphere: a radius of 3 leaves out edges within 0.00004 of
            // the surface, where rounding could decide either way.
            if (std::fabs(d - R) < 1e-5 * (1 + R)) continue;
            const bool reaches = d < R;
            if (reaches) {
                ++n.listed;
                if (farEnd) ++n.farEnd;
            }
            // Catches both errors: an edge that reaches the sphere but is not listed, and one that
            // is listed but stays outside.
            if (reaches != (listed.count(e) > 0)) ++n.mismatched;
        }
        // The child is the parent of the next level. Its own list has just been compared, so each
        // level rests on a list already checked.
        CheckEdgeLists(s, child, n);
    }
}

}  // namespace

TEST(ShapeTreeEdges, ChildrenListExactlyTheParentEdgesReachingThem) {
    KIVShape field;
    HeightField(field, 48, 6.0f);
    field.BuildSpaceTree(-1);
    const mesh_fixtures::TriMesh g = mesh_fixtures::Globe(40, 80, 3.0f);
    KIVShape globe;
    // The stride is the size of a whole Vector, and the count passed is triangles, a third of the
    // indices.
    ASSERT_TRUE(globe.Initialize(mesh_fixtures::Bytes(g.v), int(sizeof(Vector)), g.idx.data(),
                                 int(g.idx.size() / 3)));
    for (const KIVShape* s : {&field, &globe}) {
        // A tree without children would give zero mismatches without comparing anything.
        ASSERT_GT(s->Root.Children.count, 0);
        EdgeCount n;
        CheckEdgeLists(*s, s->Root, n);
        EXPECT_EQ(n.mismatched, 0);
        // Plenty of edges meet a node's sphere only with their far end.
        EXPECT_GT(n.farEnd, 100);
        // Also demands edges that reach a sphere with an inner point or their first end, so both
        // branches of the distance test are exercised.
        EXPECT_GT(n.listed, n.farEnd);
    }
}

namespace {

// Checks every child's polygon lists against the boolean overlap of each
// parent polygon with the child's spheres, in the parent's order.
void CheckPolygonLists(const KIVShape& s, const ShapeSpaceTree& node, int& children) {
    // Rebuilds each child's two lists from the parent's polygon list with the plain overlap test,
    // then descends.
    for (int c = 0; c < node.Children.count; ++c) {
        const ShapeSpaceTree& child = node.Children[c];
        std::vector<int> inner, ray;
        for (int k = 0; k < node.PolygonIndices.count; ++k) {
            const int p = node.PolygonIndices[k];
            const bool in = s.PolygonIntersectSphere(s.Polygons[p], child.InnerSphere);
            if (in) inner.push_back(p);
            // A polygon that meets the inner sphere goes into the ray list without asking about
            // the outer one. This keeps the polygon list a subset of the ray list even where
            // rounding would make the outer test disagree.
            if (in || s.PolygonIntersectSphere(s.Polygons[p], child.OuterSphere)) ray.push_back(p);
        }
        // Vectors compare entry by entry, so a changed order or a repeated index fails here,
        // unlike in a comparison of sets.
        EXPECT_EQ(inner, std::vector<int>(child.PolygonIndices.items,
                                          child.PolygonIndices.items + child.PolygonIndices.count));
        EXPECT_EQ(ray, std::vector<int>(child.RayPolygonIndices.items,
                                        child.RayPolygonIndices.items + child.RayPolygonIndices.count));
        ++children;
        CheckPolygonLists(s, child, children);
    }
}

}  // namespace

TEST(ShapeTreeBuilt, ChildrenListThePolygonsTheirSpheresMeet) {
    KIVShape field;
    HeightField(field, 48, 6.0f);
    field.BuildSpaceTree(-1);
    const mesh_fixtures::TriMesh g = mesh_fixtures::Globe(21, 25, 1.0f);
    KIVShape globe;
    ASSERT_TRUE(globe.Initialize(mesh_fixtures::RenderMesh(g)));
    for (const KIVShape* s : {&field, &globe}) {
        int children = 0;
        CheckPolygonLists(*s, s->Root, children);
        EXPECT_GT(children, 50);
    }

    // Both answers at once equal the two tests one after the other, for
    // balls all about the polygons, the inner radius larger or not.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f), r(0, 0.4f);
    // Indexed by the answer: 0 meets neither sphere, 1 only the outer, 2 the inner.
    int met[3] = {0, 0, 0};
    for (int p = 0; p < globe.Polygons.count; ++p)
        for (int k = 0; k < 20; ++k) {
            const Vector c(u(rng), u(rng), u(rng));
            // Every fourth ball has an outer radius half the inner one. The inner test comes
            // first, so such a ball still answers 2 when only the inner sphere reaches the
            // polygon.
            const float inner = r(rng), outer = k % 4 == 0 ? inner * 0.5f : inner + r(rng);
            const int expected = globe.PolygonIntersectSphere(globe.Polygons[p], Sphere{c, inner})   ? 2
                                 : globe.PolygonIntersectSphere(globe.Polygons[p], Sphere{c, outer}) ? 1
                                                                                                     : 0;
            ASSERT_EQ(expected, globe.PolygonMeetsSpheres(globe.Polygons[p], c, inner, outer)) << p;
            ++met[expected];
        }
    // Random balls could miss everything and agree trivially; these counts make sure that both
    // kinds of contact came up often.
    EXPECT_GT(met[1], 100);
    EXPECT_GT(met[2], 100);
    KIVPolygon bare;  // no edges: the plane alone decides
    bare.Normal = Vector(0, 0, 1);
    // The plane is z = 0 and the ball's height is its distance: 0.1 is within the inner 0.2, 0.25
    // lies between 0.2 and 0.3, and 0.35 is beyond both. The 5 in x and y has no effect, as there
    // are no edges to bound the face.
    EXPECT_EQ(2, globe.PolygonMeetsSpheres(bare, Vector(5, 5, 0.1f), 0.2f, 0.3f));
    EXPECT_EQ(1, globe.PolygonMeetsSpheres(bare, Vector(5, 5, 0.25f), 0.2f, 0.3f));
    EXPECT_EQ(0, globe.PolygonMeetsSpheres(bare, Vector(5, 5, 0.35f), 0.2f, 0.3f));
}

TEST(ShapeTreeCopy, CopyIsDeep) {
    // On the heap so that it can be destroyed while the copy lives on.
    KIVShape* source = new KIVShape;
    HeightField(*source, 32, 4.0f);
    source->BuildSpaceTree(-1);
    Walk before;
    CheckNode(*source, source->Root, 1, before);
    ASSERT_GT(source->Root.Children.count, 0);

    ShapeSpaceTree copy;
    copy = source->Root;
    // Separate storage is checked at the root and again one level down, since copying only the top
    // array would still share the children's lists.
    EXPECT_NE(copy.Children.items, source->Root.Children.items);
    EXPECT_NE(copy.Children[0].PolygonIndices.items, source->Root.Children[0].PolygonIndices.items);
    // Changing and then destroying the source leaves the copy whole.
    source->Root.Children[0].PolygonIndices.count = 0;
    // Taken before the delete, because the polygon count is needed for the last comparison.
    const Array<KIVPolygon> polygons = source->Polygons;
    delete source;

    KIVShape reader;  // CheckNode reads only LargeLeaves
    Walk after;
    CheckNode(reader, copy, 1, after);
    EXPECT_EQ(after.leaves, before.leaves);
    EXPECT_EQ(after.leafPolygons, before.leafPolygons);
    EXPECT_EQ(after.leafEdges, before.leafEdges);
    EXPECT_EQ(after.maxDepth, before.maxDepth);
    EXPECT_EQ(polygons.count, (int)after.leafPolygons.size());

    // Self-assignment keeps everything.
    ShapeSpaceTree& alias = copy;
    // An assignment that released its own arrays before reading the source would lose the tree at
    // this point.
    copy = alias;
    Walk again;
    CheckNode(reader, copy, 1, again);
    EXPECT_EQ(again.leafPolygons, before.leafPolygons);
}

TEST_F(FineMesh, MoveShiftsLocalDataOnly) {
    // A recognisable value: if Move touched world data, the sphere would no longer stand at (9, 9,
    // 9).
    shape.Root.Children[0].WorldSphere = Sphere{Vector(9, 9, 9), 2};
    // A deep copy serves as the snapshot; a reference would move along with the node and make
    // every comparison below wrong.
    const ShapeSpaceTree before = shape.Root.Children[0];
    const Vector d(0.5f, -1.25f, 2);
    shape.Root.Children[0].Move(d);
    const ShapeSpaceTree& after = shape.Root.Children[0];
    ExpectNear(after.InnerSphere.centre, before.InnerSphere.centre + d, 1e-6f);
    ExpectNear(after.OuterSphere.centre, before.OuterSphere.centre + d, 1e-6f);
    ExpectNear(after.LocalBox.min, before.LocalBox.min + d, 1e-6f);
    ExpectNear(after.LocalBox.max, before.LocalBox.max + d, 1e-6f);
    EXPECT_EQ(after.InnerSphere.radius, before.InnerSphere.radius);
    ExpectNear(after.WorldSphere.centre, Vector(9, 9, 9), 0);
    // The shift has to reach the descendants as well, or the children would no longer lie in their
    // parent's box.
    if (after.Children.count > 0)
        ExpectNear(after.Children[0].LocalBox.min, before.Children[0].LocalBox.min + d, 1e-6f);
}

TEST_F(FineMesh, UpdateSpaceTreeChildMovesEveryCentre) {
    // The target needs the same layout of children as the source, because both trees are walked in
    // step. The copy provides that, and its centres are then overwritten.
    ShapeSpaceTree target = shape.Root;
    const Pose pose{Vector(0, 0.6f, 0.8f), -2.0f, Vector(-1, 0.5f, 4)};
    shape.UpdateSpaceTreeChild(target, shape.Root, pose.State(), false);
    // A stack of node pairs, target first, replaces recursion; pushing children by the same index
    // keeps the two trees aligned.
    std::vector<std::pair<const ShapeSpaceTree*, const ShapeSpaceTree*>> todo{{&target, &shape.Root}};
    int checked = 0;
    while (!todo.empty()) {
        // This copies the pair, so the pointers stay valid after the pop and while more pairs are
        // pushed.
        auto [t, s] = todo.back();
        todo.pop_back();
        // The posed centre is written to the target's InnerSphere, not to WorldSphere as
        // UpdateSpaceTree does. The source must stay in its local frame, or the expected value
        // would be turned twice.
        ExpectNear(t->InnerSphere.centre, pose.Apply(s->InnerSphere.centre), 1e-4f);
        EXPECT_EQ(t->InnerSphere.radius, s->InnerSphere.radius);
        ++checked;
        for (int i = 0; i < s->Children.count; ++i) todo.push_back({&t->Children[i], &s->Children[i]});
    }
    EXPECT_GT(checked, 100);
}

// Hand-made trees: leaf counts decide the groups.
struct GroupCase {
    // One tree of at most three levels: the root, its children and their leaves, with the number
    // of groups expected from it.
    const char* name;
    std::vector<int> leavesPerChild;  // 0 makes the child a leaf itself
    int groups;
};

// Gives node n children that are leaves themselves. With n = 0 the node stays a leaf, which is how
// a 0 in leavesPerChild works.
void AddChildren(ShapeSpaceTree& node, int n) {
    node.Children.SetCount(n);
    for (int i = 0; i < n; ++i) node.Children[i].Children.count = 0;
}

TEST(ShapeTreeGroups, LeafCountsDecideTheGroups) {
    // A node with at most 32 leaves becomes one group; a larger one is divided among its children.
    // In {33, 0} the root has 34 leaves and its first child 33, both too many, so those 33 leaves
    // each stand alone and the other child makes 34. In {32, 0} the first child just fits, giving
    // 2.
    const GroupCase cases[] = {
        {"root alone", {}, 1},
        {"32 leaves: one group", {8, 8, 8, 8}, 1},
        {"33 leaves: the children", {8, 8, 8, 8, 0}, 5},
        {"one big child is split further", {33, 0}, 33 + 1},
        {"32 in one child, one more", {32, 0}, 2},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        KIVShape s;
        AddChildren(s.Root, (int)c.leavesPerChild.size());
        for (size_t i = 0; i < c.leavesPerChild.size(); ++i)
            AddChildren(s.Root.Children[i], c.leavesPerChild[i]);
        s.SetupList();
        ASSERT_EQ(s.SpaceObjects.count, c.groups);
        if (c.groups == 1) {
            EXPECT_EQ(s.SpaceObjects[0].Node, &s.Root);
        }
        // Summed over the groups, the leaves must match the tree, so splitting a large node
        // neither drops nor repeats any.
        int total = 0, expected = 0;
        for (int g = 0; g < s.SpaceObjects.count; ++g) total += s.SpaceObjects[g].Leaves.count;
        s.Root.GetNumLeaves(expected);
        EXPECT_EQ(total, expected);
        // Running it again rebuilds the same list rather than appending.
        s.SetupList();
        EXPECT_EQ(s.SpaceObjects.count, c.groups);
    }
}

TEST(ShapeTreeSmall, FewPolygonsKeepTheRootAlone) {
    KIVShape s;
    HeightField(s, 3, 1.0f);  // 18 triangles
    s.BuildSpaceTree(-1);
    EXPECT_EQ(s.Root.Children.count, 0);
    EXPECT_EQ(s.TreeDepth, 1);
    s.SetupList();
    // The root is at once the group's node and its only leaf.
    ASSERT_EQ(s.SpaceObjects.count, 1);
    EXPECT_EQ(s.SpaceObjects[0].Node, &s.Root);
    ASSERT_EQ(s.SpaceObjects[0].Leaves.count, 1);
    EXPECT_EQ(s.SpaceObjects[0].Leaves[0], &s.Root);

    // One group of a polyhedron: the tight box of its world vertices.
    const Pose pose{zAxis, 0.5f, Vector(1, 2, 3)};
    const PhysicsState st = pose.State();
    s.WorldVertices.SetCount(s.Vertices.count);
    // Start beyond any vertex of the small mesh, so the first vertex replaces both corners.
    Vector lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (int i = 0; i < s.Vertices.count; ++i) {
        Vector p = pose.Apply(s.Vertices[i]);
        s.WorldVertices[i] = p;
        lo = Vector(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi = Vector(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    s.UpdateSpaceTree(st, false);
    s.UpdateAABB(st);
    // Tolerance 0, because the box must be the plain minimum and maximum of the very floats stored
    // in WorldVertices. With several groups the box is the cube around the sphere instead.
    ExpectNear(s.Root.WorldBox.min, lo, 0);
    ExpectNear(s.Root.WorldBox.max, hi, 0);
}

TEST(ShapeTreeSmall, UnusedVertexBelongsToNoNode) {
    KIVShape s;
    HeightField(s, 8, 2.0f);
    // Added after the mesh was filled, so no polygon or edge refers to it. A collision list that
    // held it would produce contacts with a point that is not on the surface.
    s.Vertices.push(Vector(0, 0, 0.2f));  // ends no edge
    s.BuildSpaceTree(-1);
    const int lonely = s.Vertices.count - 1;
    for (int i = 0; i < s.Root.VertexIndices.count; ++i) EXPECT_NE(s.Root.VertexIndices[i], lonely);
    // The 8 x 8 field has 81 used vertices; with the extra one there are 82, and the root must
    // list 81.
    EXPECT_EQ(s.Root.VertexIndices.count, s.Vertices.count - 1);
}

TEST(ShapeTreePrimitives, SphereAndCapsuleBoxes) {
    KIVShape sphere;
    sphere.Type = SHAPETYPE_SPHERE;
    sphere.SphereData = Sphere{Vector(), 0.5f};
    sphere.Root.LocalBox = AABB{Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f)};
    // Slightly larger than the sphere itself, so the box below shows which radius was used: 4 -
    // 0.5 = 3.5, whereas 0.55 would give 3.45.
    sphere.Root.InnerSphere = Sphere{Vector(), 0.55f};
    sphere.SetupList();
    const Pose pose{xAxis, 1.0f, Vector(4, 5, 6)};
    const PhysicsState st = pose.State();
    sphere.UpdateSpaceTree(st, false);
    sphere.UpdateAABB(st);
    ExpectNear(sphere.Root.WorldBox.min, Vector(3.5f, 4.5f, 5.5f), 1e-6f);
    ExpectNear(sphere.Root.WorldBox.max, Vector(4.5f, 5.5f, 6.5f), 1e-6f);
    ExpectNear(sphere.Root.WorldSphere.centre, Vector(4, 5, 6), 1e-6f);

    KIVShape capsule;
    capsule.Type = SHAPETYPE_CAPSULE;
    capsule.CapsuleData = Capsule{Vector(0, 0, 1), Vector(0, 0, -1), 0.25f};
    capsule.Vertices.push(Vector(0.25f, 0, 0));  // a hull vertex before the end points
    capsule.Vertices.push(Vector(0, 0, 1));
    capsule.Vertices.push(Vector(0, 0, -1));
    // Sized but not filled: the updates must write the two end points themselves. They are the
    // last two vertices, so entries 1 and 2 are checked and entry 0 is not.
    capsule.WorldVertices.SetCount(3);
    capsule.SetupList();
    capsule.UpdateSpaceTree(st, false);
    capsule.UpdateAABB(st);
    const Vector a = pose.Apply(Vector(0, 0, 1)), b = pose.Apply(Vector(0, 0, -1));
    ExpectNear(capsule.WorldVertices[1], a, 1e-5f);
    ExpectNear(capsule.WorldVertices[2], b, 1e-5f);
    // The box spans both end points and is widened by the radius on every axis. Without a rotation
    // that would be 0.25 to each side in x and y and 1.25 in z.
    ExpectNear(capsule.Root.WorldBox.min,
               Vector(std::fmin(a.x, b.x) - 0.25f, std::fmin(a.y, b.y) - 0.25f, std::fmin(a.z, b.z) - 0.25f),
               1e-5f);
    ExpectNear(capsule.Root.WorldBox.max,
               Vector(std::fmax(a.x, b.x) + 0.25f, std::fmax(a.y, b.y) + 0.25f, std::fmax(a.z, b.z) + 0.25f),
               1e-5f);

    // A sphere whose mass centre was moved off its middle turns about that
    // centre: its box must follow the turned sphere, not the unturned offset.
    for (bool withMesh : {true, false}) {
        SCOPED_TRACE(withMesh ? "with mesh" : "without mesh");
        KIVShape offCentre;
        ASSERT_TRUE(offCentre.InitializeAsSphere(0.5f, withMesh));
        // Local coordinates are measured from the mass centre, so this puts the sphere's middle at
        // (-1, 0, 0).
        ASSERT_TRUE(offCentre.SetMassCenter(KIVVector(1, 0, 0, 0)));
        offCentre.SetupList();
        const Pose half{zAxis, 3.14159265f, Vector(4, 5, 6)};
        const PhysicsState turned = half.State();
        offCentre.UpdateSpaceTree(turned, false);
        offCentre.UpdateAABB(turned);
        // The half turn takes (-1, 0, 0) to (1, 0, 0), and the position adds (4, 5, 6). Adding the
        // offset without turning it would give (3, 5, 6).
        const Vector centre = half.Apply(offCentre.SphereData.centre);  // (5, 5, 6)
        const float r = offCentre.SphereData.radius;
        ExpectNear(offCentre.Root.WorldSphere.centre, centre, 1e-4f);
        ExpectNear(offCentre.Root.WorldBox.min, centre - Vector(r, r, r), 1e-4f);
        ExpectNear(offCentre.Root.WorldBox.max, centre + Vector(r, r, r), 1e-4f);
    }

    // World lists too short for the end points: nothing is touched.
    KIVShape bad;
    bad.Type = SHAPETYPE_CAPSULE;
    bad.Vertices.push(Vector(0, 0, 1));
    bad.Vertices.push(Vector(0, 0, -1));
    bad.SetupList();
    bad.UpdateSpaceTree(st, false);
    bad.UpdateAABB(st);
    EXPECT_EQ(bad.WorldVertices.count, 0);
}

// A fan of small triangles inside a huge box keeps one cell of every level
// crowded, so only the depth limit stops the split. The box starts at -1/3
// of its (power-of-two) size, so the fan never sits near a cell corner and
// every cell boundary near it is exact in float.
TEST(ShapeTreeLimits, DepthLimitStopsSplitting) {
    std::vector<Vector> v;
    std::vector<Tri> t;
    const Vector hub(0.3f, 0.3f, 0.3f);
    v.push_back(hub);
    const int spokes = 40;
    for (int i = 0; i < spokes; ++i) {
        float a = 6.2831853f * i / spokes;
        // The height varies with three waves around the hub, so the fan's triangles do not all lie
        // in one plane.
        v.push_back(hub + Vector(0.01f * std::cos(a), 0.01f * std::sin(a), 0.002f * std::sin(3 * a)));
    }
    // The modulo closes the ring: the last triangle, i = 39, uses vertices 40 and 1.
    for (int i = 0; i < spokes; ++i) t.push_back({0, 1 + i, 1 + (i + 1) % spokes});
    // The size is 2^22. Depth 26 comes after 25 halvings, which leaves a cell edge of 2^-3 =
    // 0.125, still far wider than the fan's 0.02, so the whole fan can stay in one cell down to
    // the limit.
    const float lo = -1398101.25f, hi = lo + 4194304.0f;
    const int far = (int)v.size();
    // One large triangle whose corners touch both ends of all three axes, which makes the box a
    // cube, so that every axis is halved at every level.
    v.push_back(Vector(lo, lo, lo));
    v.push_back(Vector(hi, hi, lo));
    v.push_back(Vector(lo, hi, hi));
    t.push_back({far, far + 1, far + 2});
    KIVShape s;
    FillShape(s, v, t);
    s.BuildSpaceTree(-1);
    EXPECT_EQ(s.TreeDepth, 26);
    Walk w;
    CheckNode(s, s.Root, 1, w);
    EXPECT_EQ(w.maxDepth, 26);
    // All 40 triangles of the fan and the large one must still be found in some leaf when the
    // limit cuts the split short.
    EXPECT_EQ((int)w.leafPolygons.size(), spokes + 1);
}

TEST(ShapeTreeLimits, DegenerateInputStopsAtOnce) {
    // Many polygons in one point, with a root sphere that claims otherwise.
    std::vector<Vector> v(30, Vector(1, 1, 1));
    std::vector<Tri> t;
    // 28 polygons, more than either leaf cap, so the count alone would call for a split.
    for (int i = 0; i < 28; ++i) t.push_back({i, i + 1, i + 2});
    KIVShape point;
    FillShape(point, v, t);
    // With a radius of 5 the limit on small spheres does not apply, so something other than the
    // radius has to stop the split of a box without extent.
    point.Root.InnerSphere.radius = 5;
    point.BuildSpaceTree(-1);
    EXPECT_EQ(point.Root.Children.count, 0);
    EXPECT_LE(point.TreeDepth, 26);

    // NaN coordinates anywhere.
    KIVShape nan;
    HeightField(nan, 16, 2.0f);
    for (int i = 0; i < nan.Vertices.count; i += 7) nan.Vertices[i].x = std::nanf("");
    // Comparisons with NaN are false, so a limit written the wrong way round would let the split
    // go on; the tree must stay a single leaf.
    nan.Root.LocalBox.max.y = std::nanf("");
    nan.BuildSpaceTree(-1);
    EXPECT_EQ(nan.Root.Children.count, 0);
    nan.SetupList();
    EXPECT_EQ(nan.SpaceObjects.count, 1);

    // NaN only in the vertices: whatever is built stays within the limits.
    KIVShape partly;
    HeightField(partly, 16, 2.0f);
    // Unlike the case above, the box is not overwritten, so the test asks only for a bounded depth
    // and not for a particular tree.
    for (int i = 0; i < partly.Vertices.count; i += 5) partly.Vertices[i].z = std::nanf("");
    partly.BuildSpaceTree(-1);
    EXPECT_LE(partly.TreeDepth, 26);

    // An empty shape is one leaf.
    KIVShape empty;
    empty.BuildSpaceTree(-1);
    EXPECT_EQ(empty.Root.Children.count, 0);
    EXPECT_EQ(empty.Root.PolygonIndices.count, 0);
    // Even without polygons the root forms one group, so code that loops over the groups finds the
    // shape.
    empty.SetupList();
    EXPECT_EQ(empty.SpaceObjects.count, 1);
}

// Through the real initialisers: the builder calls BuildSpaceTree itself.
TEST(ShapeTreeBuilt, InitialisedShapesHoldTheInvariants) {
    // A static height field, as the builder sees one: floats with a stride.
    const int n = 40;
    const float half = 5.0f, step = 2 * half / n;
    std::vector<float> xyz;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            float x = -half + i * step, y = -half + j * step;
            // Three packed floats per vertex, which is the stride of 12 bytes passed below.
            xyz.insert(xyz.end(), {x, y, 0.5f * std::sin(x) * std::cos(0.7f * y)});
        }
    std::vector<int> idx;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // b is the point one row further on, 41 indices after a. The two triangles a, b, b + 1
            // and a, b + 1, a + 1 wind like those of HeightField.
            const int a = i * (n + 1) + j, b = a + n + 1;
            idx.insert(idx.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    KIVShape s;
    ASSERT_TRUE(
        s.InitializeForStatic(reinterpret_cast<const unsigned char*>(xyz.data()), 12, idx.data(), n * n * 2));
    ASSERT_GT(s.Root.Children.count, 0);
    Walk w;
    CheckNode(s, s.Root, 1, w);
    EXPECT_EQ(s.TreeDepth, w.maxDepth);
    EXPECT_EQ((int)w.leafPolygons.size(), s.Polygons.count);
    EXPECT_EQ((int)w.leafEdges.size(), s.Edges.count);

    // The body's part: groups, then world data at a pose.
    s.SetupList();
    ASSERT_GT(s.SpaceObjects.count, 1);
    const Pose pose{Vector(0.6f, 0, 0.8f), 2.5f, Vector(10, 20, 30)};
    s.WorldVertices.SetCount(s.Vertices.count);
    for (int i = 0; i < s.Vertices.count; ++i) s.WorldVertices[i] = pose.Apply(s.Vertices[i]);
    s.UpdateSpaceTree(pose.State(), false);
    s.UpdateAABB(pose.State());
    ExpectNear(s.Root.WorldSphere.centre, pose.Apply(s.Root.InnerSphere.centre), 1e-4f);
    // The field reaches 5 along x and y, so its corners are about 7.07 from the middle; a sphere
    // around it must be larger than half.
    EXPECT_GT(s.Root.WorldSphere.radius, half);
    for (int g = 0; g < s.SpaceObjects.count; ++g) {
        const KIVSpaceObject& o = s.SpaceObjects[g];
        for (int i = 0; i < o.Leaves.count; ++i)
            for (int k = 0; k < o.Leaves[i]->VertexIndices.count; ++k) {
                const Vector& p = s.WorldVertices[o.Leaves[i]->VertexIndices[k]];
                EXPECT_TRUE(p.x >= o.Node->WorldBox.min.x && p.x <= o.Node->WorldBox.max.x);
                EXPECT_TRUE(p.z >= o.Node->WorldBox.min.z && p.z <= o.Node->WorldBox.max.z);
            }
    }

    // A copy of the whole shape carries its own tree.
    KIVShape copy;
    copy = s;
    // Shared children would be freed twice, or change with the original; the walk below then shows
    // that the separate tree is complete.
    EXPECT_NE(copy.Root.Children.items, s.Root.Children.items);
    Walk cw;
    CheckNode(copy, copy.Root, 1, cw);
    EXPECT_EQ(cw.leafPolygons, w.leafPolygons);
    EXPECT_EQ(cw.leaves, w.leaves);
}

TEST(ShapeTreeBuilt, PrimitivesAreOneLeaf) {
    KIVShape sphere, capsule;
    ASSERT_TRUE(sphere.InitializeAsSphere(0.25f));
    // The length includes the caps: 0.5 / 2 - 0.1 = 0.15 from the middle to each end point. The
    // box below rests on that.
    ASSERT_TRUE(capsule.InitializeAsCapsule(0.5f, 0.1f));
    for (KIVShape* s : {&sphere, &capsule}) {
        EXPECT_EQ(s->Root.Children.count, 0);
        // Contacts use the exact primitive data, so the root lists no polygons for either shape,
        // even where a hull exists for rays.
        EXPECT_EQ(s->Root.PolygonIndices.count, 0);
        s->SetupList();
        ASSERT_EQ(s->SpaceObjects.count, 1);
        ASSERT_EQ(s->SpaceObjects[0].Leaves.count, 1);
        EXPECT_EQ(s->SpaceObjects[0].Leaves[0], &s->Root);
    }
    EXPECT_GT(capsule.Root.RayPolygonIndices.count, 0);  // the hull answers its ray casts

    const Pose pose{yAxis, 1.5707963f, Vector(1, 1, 1)};
    // Only the size is set; the end points are filled in by the updates that follow.
    capsule.WorldVertices.SetCount(capsule.Vertices.count);
    capsule.UpdateSpaceTree(pose.State(), false);
    capsule.UpdateAABB(pose.State());
    // Lying along x after a quarter turn about y: end points at x = 1 -+ 0.15.
    ExpectNear(capsule.Root.WorldBox.min, Vector(1 - 0.25f, 0.9f, 0.9f), 1e-4f);
    // Along x the half extent is 0.15 + 0.1 = 0.25, and across it only the radius of 0.1 remains,
    // all around the position (1, 1, 1).
    ExpectNear(capsule.Root.WorldBox.max, Vector(1 + 0.25f, 1.1f, 1.1f), 1e-4f);
}

}  // namespace
