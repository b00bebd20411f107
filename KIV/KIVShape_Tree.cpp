// Shape bounding tree: building, leaf groups for the broad phase, and the
// per-step world spheres and boxes.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "KIVShape.h"

namespace {

// Nodes deeper than this (the root counts as 1) are never split, so a tree
// has at most 26 levels; that bounds every recursion over it.
constexpr int kMaxBuildDepth = 25;
// Leaves per broad-phase object.
constexpr int kMaxGroupLeaves = 32;

inline bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// InnerSphere centre moved by the state: row vector times the orientation
// plus the position.
inline Vector ToWorld(const Vector& p, const PhysicsState& state) {
    Vector w = TransformVector(p, state.Orientation) + state.Position;
    w.w = 0;
    return w;
}

inline void MoveSphere(ShapeSpaceTree& node, const PhysicsState& state) {
    node.WorldSphere.centre = ToWorld(node.InnerSphere.centre, state);
    node.WorldSphere.radius = node.InnerSphere.radius;
}

inline void AddXYZ(Vector& v, const Vector& d) {
    v.x += d.x;
    v.y += d.y;
    v.z += d.z;
}

// A child's lists are collected here first and then copied with one
// allocation each, rather than grown entry by entry in every new node.
// Shape building runs on one thread at a time, like its other scratch.
struct ChildScratch {
    Array<int> polygons, rayPolygons, edges, vertices;
};
ChildScratch& Child() {
    static ChildScratch scratch;
    return scratch;
}

void CopyList(Array<int>& to, const Array<int>& from) {
    to.count = 0;
    to.resize(from.count);
    for (int i = 0; i < from.count; ++i) to.items[i] = from.items[i];
    to.count = from.count;
}

}  // namespace

ShapeSpaceTree& ShapeSpaceTree::operator=(const ShapeSpaceTree& other) {
    InnerSphere = other.InnerSphere;
    OuterSphere = other.OuterSphere;
    WorldSphere = other.WorldSphere;
    LocalBox = other.LocalBox;
    WorldBox = other.WorldBox;
    if (this == &other) return *this;
    PolygonIndices = other.PolygonIndices;
    EdgeIndices = other.EdgeIndices;
    VertexIndices = other.VertexIndices;
    RayPolygonIndices = other.RayPolygonIndices;
    RayEdgeIndices = other.RayEdgeIndices;
    RayVertexIndices = other.RayVertexIndices;
    // Element-wise assignment recurses through operator= for every level;
    // dropping the count first keeps a growing block from copying children
    // that are about to be overwritten.
    Children.count = 0;
    Children = other.Children;
    return *this;
}

// Members go in reverse order: the children (last to first, each
// recursively), then the index lists.
ShapeSpaceTree::~ShapeSpaceTree() {}

void ShapeSpaceTree::GetNumLeaves(int& count) const {
    if (Children.count == 0) {
        ++count;
        return;
    }
    for (int i = 0; i < Children.count; ++i) Children[i].GetNumLeaves(count);
}

void ShapeSpaceTree::GetSpace(Array<ShapeSpaceTree*>& out, int maxLeaves) {
    int n = 0;
    GetNumLeaves(n);
    if (n <= maxLeaves) {
        out.push(this);
        return;
    }
    for (int i = 0; i < Children.count; ++i) Children[i].GetSpace(out, maxLeaves);
}

void ShapeSpaceTree::GetLeaves(Array<ShapeSpaceTree*>& out) {
    if (Children.count == 0) {
        out.push(this);
        return;
    }
    for (int i = 0; i < Children.count; ++i) Children[i].GetLeaves(out);
}

void ShapeSpaceTree::Move(Vector offset) {
    AddXYZ(InnerSphere.centre, offset);
    AddXYZ(OuterSphere.centre, offset);
    AddXYZ(LocalBox.min, offset);
    AddXYZ(LocalBox.max, offset);
    for (int i = 0; i < Children.count; ++i) Children[i].Move(offset);
}

namespace {

using NodePair = std::pair<const ShapeSpaceTree*, ShapeSpaceTree*>;

// Pairs every node of a tree with the node at the same place in a copy of it.
void PairNodes(const ShapeSpaceTree& source, ShapeSpaceTree& copy, std::vector<NodePair>& out) {
    out.emplace_back(&source, &copy);
    const int n = std::min(source.Children.count, copy.Children.count);
    for (int i = 0; i < n; ++i) PairNodes(source.Children[i], copy.Children[i], out);
}

}  // namespace

void RetargetSpaceObjects(Array<KIVSpaceObject>& objects, const ShapeSpaceTree& from, ShapeSpaceTree& to) {
    if (objects.count == 0) return;
    std::vector<NodePair> nodes;
    PairNodes(from, to, nodes);
    std::sort(nodes.begin(), nodes.end());
    auto remap = [&nodes](ShapeSpaceTree*& p) {
        if (p == nullptr) return;
        auto it = std::lower_bound(nodes.begin(), nodes.end(), NodePair(p, nullptr));
        if (it != nodes.end() && it->first == p) p = it->second;
    };
    for (int i = 0; i < objects.count; ++i) {
        KIVSpaceObject& o = objects[i];
        remap(o.Node);
        for (int k = 0; k < o.Leaves.count; ++k) remap(o.Leaves[k]);
    }
}

void KIVShape::BuildSpaceTree(float) {
    // A rebuild without an initialiser reset must not stack a second tree
    // onto the first; the old children's storage is reused.
    Root.Children.count = 0;
    TreeDepth = 0;

    const int polygonCount = Polygons.count;
    const int edgeCount = Edges.count;
    const int vertexCount = Vertices.count;

    Root.PolygonIndices.count = 0;
    Root.PolygonIndices.resize(polygonCount);
    for (int i = 0; i < polygonCount; ++i) Root.PolygonIndices.items[i] = i;
    Root.PolygonIndices.count = polygonCount;

    Root.EdgeIndices.count = 0;
    Root.EdgeIndices.resize(edgeCount);
    for (int i = 0; i < edgeCount; ++i) Root.EdgeIndices.items[i] = i;
    Root.EdgeIndices.count = edgeCount;

    // Only vertices that end an edge take part in contacts.
    Array<bool> used;
    used.Init(vertexCount > 2 ? vertexCount : 2);
    for (int i = 0; i < used.capacity; ++i) used[i] = false;
    for (int i = 0; i < edgeCount; ++i) {
        const IndexEdge& e = Edges[i];
        if (e.A >= 0 && e.A < vertexCount) used[e.A] = true;
        if (e.B >= 0 && e.B < vertexCount) used[e.B] = true;
    }
    Root.VertexIndices.count = 0;
    for (int i = 0; i < vertexCount; ++i)
        if (used[i]) Root.VertexIndices.push(i);

    Root.RayPolygonIndices = Root.PolygonIndices;
    Root.RayEdgeIndices = Root.EdgeIndices;
    Root.RayVertexIndices = Root.VertexIndices;

    BuildSpaceTreeChildAABB(Root, 0.05f, 0);
}

void KIVShape::BuildSpaceTreeChildAABB(ShapeSpaceTree& node, float shrink, int depth) {
    ++depth;
    if (depth > TreeDepth) TreeDepth = depth;
    if (depth > kMaxBuildDepth) return;

    const int cap = LargeLeaves ? 24 : 12;
    if (node.PolygonIndices.count <= cap || node.EdgeIndices.count <= cap) return;
    if (!(node.InnerSphere.radius >= 0.1f)) return;  // also stops on NaN

    const Vector lo = node.LocalBox.min;
    const Vector hi = node.LocalBox.max;
    // Non-finite or empty boxes cannot be subdivided meaningfully.
    if (!Finite(lo) || !Finite(hi)) return;
    const Vector extent = hi - lo;
    float longest = extent.x;
    if (extent.y > longest) longest = extent.y;
    if (extent.z > longest) longest = extent.z;
    if (!(longest > 0)) return;

    const int nx = extent.x > 0.5f * longest ? 2 : 1;
    const int ny = extent.y > 0.5f * longest ? 2 : 1;
    const int nz = extent.z > 0.5f * longest ? 2 : 1;
    const Vector step(extent.x / nx, extent.y / ny, extent.z / nz);

    // Candidates are built straight into the next free slot and kept by
    // bumping the count, so reused trees and dropped cells cost no copies.
    Array<ShapeSpaceTree>& kids = node.Children;
    kids.count = 0;
    kids.resize(nx * ny * nz);
    ChildScratch& scratch = Child();
    scratch.polygons.count = scratch.rayPolygons.count = scratch.edges.count = scratch.vertices.count = 0;
    scratch.polygons.resize(node.PolygonIndices.count);
    scratch.rayPolygons.resize(node.PolygonIndices.count);
    scratch.edges.resize(node.EdgeIndices.count);
    scratch.vertices.resize(node.VertexIndices.count);

    for (int ix = 0; ix < nx; ++ix)
        for (int iy = 0; iy < ny; ++iy)
            for (int iz = 0; iz < nz; ++iz) {
                ShapeSpaceTree& child = kids.items[kids.count];
                child.Empty();

                Vector cmin(lo.x + ix * step.x, lo.y + iy * step.y, lo.z + iz * step.z);
                Vector cmax = cmin + step;
                child.LocalBox.min = cmin;
                child.LocalBox.max = cmax;

                Vector c = (cmin + cmax) * 0.5f;
                float h = 0.5f * (cmax - cmin).Length();
                float inner = h;
                if (h < 0.5f) inner = h - (h / 3 < shrink ? h / 3 : shrink);
                child.InnerSphere.centre = c;
                child.InnerSphere.radius = inner;
                child.OuterSphere.centre = c;
                child.OuterSphere.radius = h + 0.001f;

                // Polygons meeting the inner sphere go on both lists, those
                // meeting only the outer one on the ray list. Each list fits
                // in its scratch: a child takes at most its parent's entries.
                Array<int>& polygons = scratch.polygons;
                Array<int>& rayPolygons = scratch.rayPolygons;
                polygons.count = rayPolygons.count = 0;
                for (int k = 0; k < node.PolygonIndices.count; ++k) {
                    const int p = node.PolygonIndices.items[k];
                    const int meets = PolygonMeetsSpheres(Polygons[p], c, inner, child.OuterSphere.radius);
                    if (meets == 2) polygons.items[polygons.count++] = p;
                    if (meets > 0) rayPolygons.items[rayPolygons.count++] = p;
                }

                Array<int>& edges = scratch.edges;
                edges.count = 0;
                const float r2 = child.OuterSphere.radius * child.OuterSphere.radius;
                for (int k = 0; k < node.EdgeIndices.count; ++k) {
                    const int e = node.EdgeIndices.items[k];
                    const Vector& a = Vertices[Edges[e].A];
                    const Vector& b = Vertices[Edges[e].B];
                    const Vector ab = b - a;
                    float t = (ab * (c - a)) / (ab.Length2() + 1e-30f);
                    Vector q = t > 1 ? b : (t < 0 ? a : a + ab * t);
                    if ((q - c).Length2() <= r2) edges.items[edges.count++] = e;
                }

                Array<int>& vertices = scratch.vertices;
                vertices.count = 0;
                const float eps = 0.0001f;
                for (int k = 0; k < node.VertexIndices.count; ++k) {
                    const int v = node.VertexIndices.items[k];
                    const Vector& p = Vertices[v];
                    if (p.x >= cmin.x - eps && p.x <= cmax.x + eps && p.y >= cmin.y - eps &&
                        p.y <= cmax.y + eps && p.z >= cmin.z - eps && p.z <= cmax.z + eps)
                        vertices.items[vertices.count++] = v;
                }
                CopyList(child.PolygonIndices, polygons);
                CopyList(child.RayPolygonIndices, rayPolygons);
                CopyList(child.EdgeIndices, edges);
                CopyList(child.VertexIndices, vertices);

                if (child.PolygonIndices.count > 0 || child.EdgeIndices.count > 0 ||
                    child.VertexIndices.count > 0)
                    ++kids.count;
            }

    for (int i = 0; i < kids.count; ++i) BuildSpaceTreeChildAABB(kids[i], shrink, depth);
}

void KIVShape::SetupList() {
    int n = 1;
    if (Root.Children.count > 0) {
        n = 0;
        for (int i = 0; i < Root.Children.count; ++i) Root.Children[i].GetNumLeaves(n);
    }

    Array<ShapeSpaceTree*> groups;
    if (Root.Children.count > 0 && n > kMaxGroupLeaves) {
        for (int i = 0; i < Root.Children.count; ++i) Root.Children[i].GetSpace(groups, kMaxGroupLeaves);
    } else {
        groups.push(&Root);
    }

    // Earlier objects' list storage is reused.
    SpaceObjects.count = 0;
    SpaceObjects.resize(groups.count);
    for (int g = 0; g < groups.count; ++g) {
        KIVSpaceObject& object = SpaceObjects.items[g];
        ShapeSpaceTree* node = groups[g];
        object.Node = node;
        object.Owner = nullptr;
        object.Leaves.count = 0;
        object.Candidates.count = 0;
        if (node->Children.count == 0) {
            object.Leaves.push(node);
        } else {
            for (int i = 0; i < node->Children.count; ++i) node->Children[i].GetLeaves(object.Leaves);
        }
    }
    SpaceObjects.count = groups.count;
}

void KIVShape::UpdateSpaceTree(const PhysicsState& state, bool) {
    bool rootMoved = false;
    for (int g = 0; g < SpaceObjects.count; ++g) {
        KIVSpaceObject& object = SpaceObjects[g];
        if (object.Node) MoveSphere(*object.Node, state);
        rootMoved |= object.Node == &Root;
        for (int i = 0; i < object.Leaves.count; ++i)
            if (object.Leaves[i] != object.Node) MoveSphere(*object.Leaves[i], state);  // a lone leaf is its group
    }
    // The broad phase takes the root's world radius as the body's size, so
    // the root is kept current even when it is not a group itself.
    if (!rootMoved) MoveSphere(Root, state);

    if (Type == SHAPETYPE_CAPSULE && Vertices.count >= 2 && WorldVertices.count >= Vertices.count) {
        for (int i = Vertices.count - 2; i < Vertices.count; ++i)
            WorldVertices[i] = ToWorld(Vertices[i], state);
    }
}

void KIVShape::UpdateAABB(const PhysicsState& state) {
    if (SpaceObjects.count == 0) return;
    switch (Type) {
        case SHAPETYPE_POLYHEDRON:
            if (SpaceObjects.count == 1) {
                // A single group is boxed tightly by its moved vertices.
                if (WorldVertices.count == 0 || !SpaceObjects[0].Node) return;
                AABB box;
                box.min = WorldVertices[0];
                box.max = WorldVertices[0];
                for (int i = 1; i < WorldVertices.count; ++i) {
                    const Vector& p = WorldVertices[i];
                    if (p.x < box.min.x) box.min.x = p.x;
                    if (p.y < box.min.y) box.min.y = p.y;
                    if (p.z < box.min.z) box.min.z = p.z;
                    if (p.x > box.max.x) box.max.x = p.x;
                    if (p.y > box.max.y) box.max.y = p.y;
                    if (p.z > box.max.z) box.max.z = p.z;
                }
                box.min.w = 0;
                box.max.w = 0;
                SpaceObjects[0].Node->WorldBox = box;
            } else {
                for (int g = 0; g < SpaceObjects.count; ++g) {
                    ShapeSpaceTree* node = SpaceObjects[g].Node;
                    if (!node) continue;
                    const Sphere& s = node->WorldSphere;
                    Vector r(s.radius, s.radius, s.radius);
                    node->WorldBox.min = s.centre - r;
                    node->WorldBox.max = s.centre + r;
                }
            }
            break;
        case SHAPETYPE_CAPSULE: {
            ShapeSpaceTree* node = SpaceObjects[0].Node;
            if (!node || Vertices.count < 2 || WorldVertices.count < Vertices.count) return;
            const Vector& a = WorldVertices[Vertices.count - 2];
            const Vector& b = WorldVertices[Vertices.count - 1];
            const float r = CapsuleData.radius;
            node->WorldBox.min =
                Vector(std::fmin(a.x, b.x) - r, std::fmin(a.y, b.y) - r, std::fmin(a.z, b.z) - r);
            node->WorldBox.max =
                Vector(std::fmax(a.x, b.x) + r, std::fmax(a.y, b.y) + r, std::fmax(a.z, b.z) + r);
            break;
        }
        case SHAPETYPE_SPHERE: {
            ShapeSpaceTree* node = SpaceObjects[0].Node;
            if (!node) return;
            // The box is the sphere's, which no turn changes, but its centre
            // turns with the body once SetMassCenter has moved it off the
            // origin: place the centre, keep the half extents.
            const Vector& lo = Root.LocalBox.min;
            const Vector& hi = Root.LocalBox.max;
            const Vector centre = ToWorld((lo + hi) * 0.5f, state);
            const Vector half = (hi - lo) * 0.5f;
            node->WorldBox.min = centre - half;
            node->WorldBox.max = centre + half;
            break;
        }
    }
}

void KIVShape::UpdateSpaceTreeChild(ShapeSpaceTree& target, const ShapeSpaceTree& source,
                                    const PhysicsState& state, bool flag) {
    target.InnerSphere.centre = ToWorld(source.InnerSphere.centre, state);
    // Only the children both trees have; the trees are meant to match.
    const int n =
        target.Children.count < source.Children.count ? target.Children.count : source.Children.count;
    for (int i = 0; i < n; ++i) UpdateSpaceTreeChild(target.Children[i], source.Children[i], state, flag);
}
