// Shape object: construction, copy, accessors, mass centre, reset, point
// clouds and their hull, mass properties, polygon merging and edge cleaning.
#include "KIVShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Map from an undirected vertex pair to a position in some list, for lists
// that are searched "in either orientation" over and over (hull horizon,
// cleaned edges). Each such list holds a pair at most once, so a map gives
// exactly the answer of the linear search. Open addressing with tombstones;
// Begin() empties it in O(1) by bumping a stamp.
class PairSlots {
public:
    // A directed map tells (a, b) from (b, a); the hull's face adjacency
    // needs that, the edge lists do not.
    explicit PairSlots(bool directed = false) : directed_(directed) {}

    // Prepares for up to maxInserts insertions until the next Begin.
    void Begin(int maxInserts) {
        int need = 16;
        while (need < 2 * maxInserts + 2) need <<= 1;
        if (need > keys_.count) {
            keys_.Init(need);
            values_.Init(need);
            stamps_.Init(need);
            keys_.count = values_.count = stamps_.count = need;
            for (int i = 0; i < need; ++i) stamps_.items[i] = 0;
            stamp_ = 0;
        }
        mask_ = uint32_t(keys_.count - 1);
        if (++stamp_ == 0) {
            for (int i = 0; i < stamps_.count; ++i) stamps_.items[i] = 0;
            stamp_ = 1;
        }
    }

    int Find(int a, int b) const {
        uint64_t key = Key(a, b);
        for (uint32_t i = Hash(key);; i = (i + 1) & mask_) {
            if (stamps_.items[i] != stamp_) return -1;
            if (keys_.items[i] == key && values_.items[i] >= 0) return values_.items[i];
        }
    }

    // Inserts the pair or updates its position.
    void Set(int a, int b, int position) {
        uint64_t key = Key(a, b);
        int hole = -1;
        for (uint32_t i = Hash(key);; i = (i + 1) & mask_) {
            if (stamps_.items[i] != stamp_) {
                if (hole < 0) hole = int(i);
                break;
            }
            if (keys_.items[i] == key && values_.items[i] >= 0) {
                values_.items[i] = position;
                return;
            }
            if (values_.items[i] < 0 && hole < 0) hole = int(i);
        }
        stamps_.items[hole] = stamp_;
        keys_.items[hole] = key;
        values_.items[hole] = position;
    }

    void Erase(int a, int b) {
        uint64_t key = Key(a, b);
        for (uint32_t i = Hash(key);; i = (i + 1) & mask_) {
            if (stamps_.items[i] != stamp_) return;
            if (keys_.items[i] == key && values_.items[i] >= 0) {
                values_.items[i] = -1;  // tombstone: later probes walk past it
                return;
            }
        }
    }

private:
    uint64_t Key(int a, int b) const {
        if (directed_) return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
        uint32_t lo = uint32_t(std::min(a, b)), hi = uint32_t(std::max(a, b));
        return (uint64_t(lo) << 32) | hi;
    }
    uint32_t Hash(uint64_t key) const { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }

    Array<uint64_t> keys_;
    Array<int> values_;
    Array<uint32_t> stamps_;
    uint32_t stamp_ = 0;
    uint32_t mask_ = 0;
    bool directed_ = false;
};

// Removes entry position of a pair list kept in step with its map; the last
// entry moves into the hole, as everywhere in the engine.
void RemovePairAt(Array<IndexEdge>& list, PairSlots& slots, int position) {
    const IndexEdge gone = list.items[position];
    slots.Erase(gone.A, gone.B);
    const int last = list.count - 1;
    if (position != last) {
        list.items[position] = list.items[last];
        slots.Set(list.items[position].A, list.items[position].B, position);
    }
    --list.count;
}

// Plane of a hull face in double precision, kept beside each ConvexFace.
struct HullPlane {
    double x = 0, y = 0, z = 0, d = 0;
    double Above(const Vector& p) const { return x * p.x + y * p.y + z * p.z - d; }
};

// Scratch of the hull and of the point-cloud initialiser, kept between calls
// so that repeated builds do not allocate. Shape building runs on one thread
// at a time, like the builder's Tree and PointAllNormal.
struct HullScratch {
    Array<ConvexFace> faces;
    Array<HullPlane> planes;     // in step with faces
    Array<double> above;         // per face: height of the current point over it
    Array<unsigned char> state;  // per face: 0 stays, 1 candidate, 2 removed
    Array<int> stack;
    PairSlots candidateEdges{true};
    Array<int> vertexStamp, vertexNext;  // per point, for the horizon check
    Array<IndexTriangle> kept;
    Array<IndexEdge> horizon;
    PairSlots horizonSlots;
    Array<Vector> cloud;
    Array<int> cloudIndices;
};
HullScratch& Hull() {
    static HullScratch scratch;
    return scratch;
}

// Scratch of edge cleaning.
PairSlots& CleanSlots() {
    static PairSlots slots;
    return slots;
}

// Hull face (a, b, c) with the plane through a; the normal is outward when
// the corners run counter-clockwise seen from outside.
ConvexFace MakeFace(const Array<Vector>& P, int a, int b, int c) {
    ConvexFace f;
    Vector n = (P[b] - P[a]) ^ (P[c] - P[a]);
    n.Normalize();
    f.normal = Vector(n.x, n.y, n.z, 0);
    f.d = f.normal * P[a];
    f.a = a;
    f.b = b;
    f.c = c;
    return f;
}

// The float plane of MakeFace loses about 1e-7 of the corner coordinates
// over the length of a short edge; a point far away in the face's plane then
// reads as up to 1e-5 off it. Regular grids put many points in exactly such
// planes, so the hull decides sides on planes computed in double.
HullPlane PlaneOf(const Array<Vector>& P, int a, int b, int c) {
    const double ax = P[a].x, ay = P[a].y, az = P[a].z;
    const double ux = P[b].x - ax, uy = P[b].y - ay, uz = P[b].z - az;
    const double vx = P[c].x - ax, vy = P[c].y - ay, vz = P[c].z - az;
    HullPlane h;
    h.x = uy * vz - uz * vy;
    h.y = uz * vx - ux * vz;
    h.z = ux * vy - uy * vx;
    const double len = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    if (len > 0) {
        h.x /= len;
        h.y /= len;
        h.z /= len;
    }
    h.d = h.x * ax + h.y * ay + h.z * az;
    return h;
}

bool Finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

Vector UnitOrZero(const Vector& v) {
    Vector u = v;
    u.Normalize();
    return u;
}

}  // namespace

KIVShape::KIVShape() {}

KIVShape& KIVShape::operator=(const KIVShape& other) {
    if (this == &other) return *this;
    Polygons = other.Polygons;
    MergedPolygons = other.MergedPolygons;
    InputVertices = other.InputVertices;
    InputIndices = other.InputIndices;
    Vertices = other.Vertices;
    WeldedIndices = other.WeldedIndices;
    VertexNormals = other.VertexNormals;
    WorldVertexNormals = other.WorldVertexNormals;
    Edges = other.Edges;
    EdgeNormals = other.EdgeNormals;
    WorldEdgeNormals = other.WorldEdgeNormals;
    EdgeDirections = other.EdgeDirections;
    WorldEdgeDirections = other.WorldEdgeDirections;
    CommittedWorldVertices = other.CommittedWorldVertices;
    WorldVertices = other.WorldVertices;
    Mesh = other.Mesh;
    Root = other.Root;
    TreeDepth = other.TreeDepth;
    SpaceObjects = other.SpaceObjects;
    UnitInertia = other.UnitInertia;
    OriginUnitInertia = other.OriginUnitInertia;
    MassCenter = other.MassCenter;
    Volume = other.Volume;
    LargeLeaves = other.LargeLeaves;
    Type = other.Type;
    SphereData = other.SphereData;
    CapsuleData = other.CapsuleData;
    Locked = other.Locked;
    StaticMesh = other.StaticMesh;

    // The copied objects still name nodes of the source's tree, which may be
    // released or rebuilt long before the copy: point them at the nodes in the
    // same places of the copy's own tree. Owner and candidates stay as they are.
    RetargetSpaceObjects(SpaceObjects, other.Root, Root);
    return *this;
}

KIVShape::~KIVShape() {}

bool KIVShape::Initialize(const unsigned char* points, int stride, int count) {
    if (count <= 3 || Locked || points == nullptr) return false;

    // Everything that can fail runs on scratch lists first, so that a refused
    // cloud (non-finite, or spanning no volume) leaves the shape as it was.
    HullScratch& s = Hull();
    s.cloud.count = 0;
    s.cloud.resize(count);
    for (int i = 0; i < count; ++i) {
        float xyz[3];
        std::memcpy(xyz, points + std::ptrdiff_t(i) * stride, sizeof xyz);
        if (!Finite3(xyz[0], xyz[1], xyz[2])) return false;
        s.cloud.items[i] = Vector(xyz[0], xyz[1], xyz[2], 0);
    }
    s.cloud.count = count;
    CleanPoint(s.cloud);
    if (!ComputeConvexHull(s.cloud, s.cloudIndices)) return false;

    Reset();
    // Element by element: assignment would hand the shape (and every body
    // copy of it) the scratch's storage, sized by the largest cloud so far.
    InputVertices.SetCount(s.cloud.count);
    for (int i = 0; i < s.cloud.count; ++i) InputVertices.items[i] = s.cloud.items[i];
    InputIndices.SetCount(s.cloudIndices.count);
    for (int i = 0; i < s.cloudIndices.count; ++i) InputIndices.items[i] = s.cloudIndices.items[i];
    // The render mesh is the hull in the model frame, before building moves
    // the input onto the mass centre.
    Mesh.Initialize(reinterpret_cast<const unsigned char*>(InputVertices.items), int(sizeof(Vector)), nullptr,
                    0, InputIndices.items, InputIndices.count / 3);
    return Initialize(false, false);
}

bool KIVShape::Initialize(const Array<Vector>& points) {
    return Initialize(reinterpret_cast<const unsigned char*>(points.items), int(sizeof(Vector)),
                      points.count);
}

float KIVShape::GetVolume() { return Volume; }

bool KIVShape::SetMassCenter(const KIVVector& center) {
    // A non-finite centre would poison every vertex.
    if (Locked || !Finite3(center.x, center.y, center.z)) return false;
    const Vector delta = MassCenter - Vector(center);

    for (int i = 0; i < Vertices.count; ++i) Vertices[i] += delta;

    for (int p = 0; p < Polygons.count; ++p) {
        KIVPolygon& poly = Polygons[p];
        if (poly.Edges.count < 3) {
            poly.Distance += poly.Normal * delta;
            continue;
        }
        const Vector& a = Vertices[poly.Edges[0].A];
        const Vector& b = Vertices[poly.Edges[1].A];
        const Vector& c = Vertices[poly.Edges[2].A];
        Vector n = (b - a) ^ (c - a);
        // Corners that welded together give no plane; a shift does not turn
        // the face, so its old normal is still right.
        if (n.Length2() > 0) poly.Normal = UnitOrZero(n);
        poly.Normal.w = 0;
        poly.Distance = a * poly.Normal;
    }

    Root.Move(delta);
    // The exact sphere or capsule must stay where its hull vertices went.
    MovePrimitive(delta);

    MassCenter = Vector(center);
    return true;
}

KIVVector KIVShape::GetMassCenter() { return KIVVector(MassCenter); }

KIVMesh* KIVShape::GetMesh() { return &Mesh; }

bool KIVShape::CloneTo(IKIVShape** out) {
    if (out == nullptr) return false;
    KIVShape* copy = new KIVShape();
    *copy = *this;
    *out = copy;
    return true;
}

void KIVShape::Reset() {
    Polygons.count = 0;
    MergedPolygons.count = 0;
    InputVertices.count = 0;
    InputIndices.count = 0;
    Vertices.count = 0;
    WeldedIndices.count = 0;
    VertexNormals.count = 0;
    WorldVertexNormals.count = 0;
    Edges.count = 0;
    EdgeNormals.count = 0;
    WorldEdgeNormals.count = 0;
    EdgeDirections.count = 0;
    WorldEdgeDirections.count = 0;
    Root.PolygonIndices.count = 0;
    Root.EdgeIndices.count = 0;
    Root.VertexIndices.count = 0;
    Root.Children.count = 0;
    SpaceObjects.count = 0;
    Mesh.Triangles.count = 0;
    Mesh.Tags.count = 0;
    Mesh.Ranges.count = 0;
    TreeDepth = 0;
    StaticMesh = false;
}

bool KIVShape::ComputeConvexHull(const Array<Vector>& P, Array<int>& indices) {
    if (P.count <= 0) return false;

    // Seeds: two points, a third off their line, a fourth off their plane.
    int seed[4] = {-1, -1, -1, -1};
    int seeds = 0;
    for (int k = 0; k < P.count && seeds < 4; ++k) {
        if (seeds < 2) {
            seed[seeds++] = k;
        } else if (seeds == 2) {
            if (((P[seed[1]] - P[seed[0]]) ^ (P[k] - P[seed[0]])).Length2() > 1e-6f) seed[seeds++] = k;
        } else {
            const Vector n = (P[seed[1]] - P[seed[0]]) ^ (P[seed[2]] - P[seed[0]]);
            if (std::fabs((P[k] - P[seed[0]]) * n) > 1e-6f) seed[seeds++] = k;
        }
    }
    if (seeds < 4) return false;

    HullScratch& s = Hull();
    Array<ConvexFace>& faces = s.faces;
    Array<HullPlane>& planes = s.planes;
    faces.count = 0;
    planes.count = 0;
    auto addFace = [&](int a, int b, int c) {
        faces.push(MakeFace(P, a, b, c));
        planes.push(PlaneOf(P, a, b, c));
    };

    // Seed tetrahedron with outward faces.
    int s0 = seed[0], s1 = seed[1], s2 = seed[2];
    const int s3 = seed[3];
    {
        Vector n = (P[s1] - P[s0]) ^ (P[s2] - P[s0]);
        n.Normalize();
        if (n * P[s3] - n * P[s0] > 0) std::swap(s1, s2);
        addFace(s0, s1, s2);
        const int corner[3] = {s0, s1, s2};
        for (int e = 0; e < 3; ++e) {
            const int a = corner[e], b = corner[(e + 1) % 3];
            addFace(s3, b, a);
        }
    }
    // Strictly inside every later hull: new faces must have it behind them.
    const Vector inner = (P[s0] + P[s1] + P[s2] + P[s3]) * 0.25f;

    // Heights within this band of a plane are rounding, not geometry: the
    // corners of a regular grid's ring or lattice face lie in one plane only
    // up to the float coordinates.
    float extent = 0;
    for (int k = 0; k < P.count; ++k)
        extent =
            std::fmax(extent, std::fmax(std::fabs(P[k].x), std::fmax(std::fabs(P[k].y), std::fabs(P[k].z))));
    const double coplanar = 1e-6 * double(extent);

    Array<double>& above = s.above;
    Array<unsigned char>& state = s.state;
    Array<int>& stack = s.stack;
    Array<int>& vertexStamp = s.vertexStamp;
    Array<int>& vertexNext = s.vertexNext;
    vertexStamp.SetCount(P.count);
    vertexNext.SetCount(P.count);
    for (int k = 0; k < P.count; ++k) vertexStamp.items[k] = 0;

    Array<IndexTriangle>& kept = s.kept;
    Array<IndexEdge>& horizon = s.horizon;
    for (int m = 0; m < P.count; ++m) {
        if (m == seed[0] || m == seed[1] || m == seed[2] || m == seed[3]) continue;
        const Vector& p = P[m];

        // A point within 1e-4 of every face plane adds nothing.
        bool outside = false;
        for (int i = 0; i < faces.count && !outside; ++i) outside = planes.items[i].Above(p) > 1e-4;
        if (!outside) continue;
        above.SetCount(faces.count);
        int candidates = 0;
        for (int i = 0; i < faces.count; ++i) {
            above.items[i] = planes.items[i].Above(p);
            candidates += above.items[i] > coplanar;
        }

        // Every face the point lies in front of goes, not only those it sees
        // by more than the tolerance: a face kept inside that band would meet
        // the new cone at a reflex edge, and on dense, nearly co-spherical
        // clouds such dents grow into folded, non-convex hulls. But only the
        // faces joined edge to edge to one it truly sees: the removed set must
        // be a single patch, or its border is several loops and the cone over
        // them folds. A face whose plane holds the point stays; its edges
        // then meet the cone flat.
        state.SetCount(faces.count);
        s.candidateEdges.Begin(3 * candidates);
        stack.count = 0;
        for (int i = 0; i < faces.count; ++i) {
            state.items[i] = 0;
            if (!(above.items[i] > coplanar)) continue;
            state.items[i] = 1;
            const ConvexFace& f = faces.items[i];
            s.candidateEdges.Set(f.a, f.b, i);
            s.candidateEdges.Set(f.b, f.c, i);
            s.candidateEdges.Set(f.c, f.a, i);
            if (above.items[i] > 1e-4) {
                state.items[i] = 2;
                stack.push(i);
            }
        }
        while (stack.count > 0) {
            const ConvexFace& f = faces.items[stack.items[--stack.count]];
            const int corner[3] = {f.a, f.b, f.c};
            for (int e = 0; e < 3; ++e) {
                const int j = s.candidateEdges.Find(corner[(e + 1) % 3], corner[e]);
                if (j >= 0 && state.items[j] == 1) {
                    state.items[j] = 2;
                    stack.push(j);
                }
            }
        }

        // The border of the patch must be one simple loop and every face of
        // the cone must turn its back on the inside. Rounding on nearly
        // degenerate input can still break that; adding the point would then
        // tear the surface, so it is left out instead.
        const int stamp = m + 1;
        int border = 0, first = -1;
        bool sound = true;
        for (int i = 0; i < faces.count && sound; ++i) {
            if (state.items[i] != 2) continue;
            const ConvexFace& f = faces.items[i];
            const int corner[3] = {f.a, f.b, f.c};
            for (int e = 0; e < 3 && sound; ++e) {
                const int a = corner[e], b = corner[(e + 1) % 3];
                const int j = s.candidateEdges.Find(b, a);
                if (j >= 0 && state.items[j] == 2) continue;
                if (vertexStamp.items[a] == stamp || !(PlaneOf(P, m, a, b).Above(inner) < 0)) sound = false;
                vertexStamp.items[a] = stamp;
                vertexNext.items[a] = b;
                ++border;
                first = a;
            }
        }
        sound = sound && border >= 3;
        if (sound) {
            int steps = 0;
            int v = first;
            do {
                if (vertexStamp.items[v] != stamp) break;
                v = vertexNext.items[v];
                ++steps;
            } while (v != first && steps <= border);
            sound = v == first && steps == border;
        }
        if (!sound) continue;

        kept.count = 0;
        for (int i = 0; i < faces.count;) {
            if (state.items[i] == 2) {
                faces.Remove(i);
                planes.Remove(i);
                state.Remove(i);
            } else {
                const ConvexFace& f = faces.items[i];
                IndexTriangle t;
                t.a = f.a;
                t.b = f.b;
                t.c = f.c;
                kept.push(t);
                ++i;
            }
        }

        // Horizon: the kept faces' edges whose other face went away. An edge
        // met for the second time cancels its first entry.
        horizon.count = 0;
        s.horizonSlots.Begin(3 * kept.count);
        for (int i = 0; i < kept.count; ++i) {
            const IndexTriangle& t = kept.items[i];
            const int corner[3] = {t.a, t.b, t.c};
            for (int e = 0; e < 3; ++e) {
                const int a = corner[e], b = corner[(e + 1) % 3];
                const int at = s.horizonSlots.Find(a, b);
                if (at >= 0) {
                    RemovePairAt(horizon, s.horizonSlots, at);
                } else {
                    IndexEdge edge;
                    edge.A = a;
                    edge.B = b;
                    s.horizonSlots.Set(a, b, horizon.count);
                    horizon.push(edge);
                }
            }
        }
        for (int i = 0; i < horizon.count; ++i) {
            const IndexEdge& e = horizon.items[i];
            addFace(m, e.B, e.A);
        }
    }

    indices.count = 0;
    indices.resize(3 * faces.count);
    for (int i = 0; i < faces.count; ++i) {
        indices.items[indices.count++] = faces.items[i].a;
        indices.items[indices.count++] = faces.items[i].b;
        indices.items[indices.count++] = faces.items[i].c;
    }
    return true;
}

void Subexpressions(float w0, float w1, float w2, float& f1, float& f2, float& f3, float& g0, float& g1,
                    float& g2) {
    const float t0 = w0 + w1;
    f1 = t0 + w2;
    const float t1 = w0 * w0;
    const float t2 = t1 + w1 * t0;
    f2 = t2 + w2 * f1;
    f3 = w0 * t1 + w1 * t2 + w2 * f2;
    g0 = f2 + w0 * (f1 + w0);
    g1 = f2 + w1 * (f1 + w1);
    g2 = f2 + w2 * (f1 + w2);
}

void KIVShape::ComputeMassProperties(const unsigned char* vertices, int stride, const int* indices,
                                     int triangleCount) {
    float S1 = 0, Sx = 0, Sy = 0, Sz = 0, Sxx = 0, Syy = 0, Szz = 0, Sxy = 0, Syz = 0, Szx = 0;
    if (vertices != nullptr && indices != nullptr) {
        for (int t = 0; t < triangleCount; ++t) {
            float p[3][3];
            for (int k = 0; k < 3; ++k)
                std::memcpy(p[k], vertices + std::ptrdiff_t(indices[3 * t + k]) * stride, sizeof p[k]);
            const float x0 = p[0][0], y0 = p[0][1], z0 = p[0][2];
            const float x1 = p[1][0], y1 = p[1][1], z1 = p[1][2];
            const float x2 = p[2][0], y2 = p[2][1], z2 = p[2][2];

            // Twice the area times the outward normal for a counter-clockwise triangle.
            const float ax = x1 - x0, ay = y1 - y0, az = z1 - z0;
            const float bx = x2 - x0, by = y2 - y0, bz = z2 - z0;
            const float d0 = ay * bz - az * by, d1 = az * bx - ax * bz, d2 = ax * by - ay * bx;

            float f1x, f2x, f3x, g0x, g1x, g2x;
            float f1y, f2y, f3y, g0y, g1y, g2y;
            float f1z, f2z, f3z, g0z, g1z, g2z;
            Subexpressions(x0, x1, x2, f1x, f2x, f3x, g0x, g1x, g2x);
            Subexpressions(y0, y1, y2, f1y, f2y, f3y, g0y, g1y, g2y);
            Subexpressions(z0, z1, z2, f1z, f2z, f3z, g0z, g1z, g2z);

            S1 += d0 * f1x;
            Sx += d0 * f2x;
            Sy += d1 * f2y;
            Sz += d2 * f2z;
            Sxx += d0 * f3x;
            Syy += d1 * f3y;
            Szz += d2 * f3z;
            Sxy += d0 * (y0 * g0x + y1 * g1x + y2 * g2x);
            Syz += d1 * (z0 * g0y + z1 * g1y + z2 * g2y);
            Szx += d2 * (x0 * g0z + x1 * g1z + x2 * g2z);
        }
    }
    const float V = S1 * (1.0f / 6.0f);
    Sx *= 1.0f / 24.0f;
    Sy *= 1.0f / 24.0f;
    Sz *= 1.0f / 24.0f;
    Sxx *= 1.0f / 60.0f;
    Syy *= 1.0f / 60.0f;
    Szz *= 1.0f / 60.0f;
    Sxy *= 1.0f / 120.0f;
    Syz *= 1.0f / 120.0f;
    Szx *= 1.0f / 120.0f;

    // Inward-wound, flat or empty input: no volume, and the tensors keep
    // whatever they held.
    if (!(V > 0)) {
        Volume = 0;
        MassCenter = Vector(0, 0, 0, 0);
        return;
    }

    const float cx = Sx / V, cy = Sy / V, cz = Sz / V;
    const float iv = 1.0f / V;
    const float xx = Syy + Szz - V * (cy * cy + cz * cz);
    const float yy = Szz + Sxx - V * (cz * cz + cx * cx);
    const float zz = Syy + Sxx - V * (cy * cy + cx * cx);
    const float xy = -(Sxy - V * cx * cy);
    const float yz = -(Syz - V * cy * cz);
    const float zx = -(Szx - V * cz * cx);
    UnitInertia = Matrix();
    UnitInertia.SetRow(0, Vector(xx * iv, xy * iv, zx * iv, 0));
    UnitInertia.SetRow(1, Vector(xy * iv, yy * iv, yz * iv, 0));
    UnitInertia.SetRow(2, Vector(zx * iv, yz * iv, zz * iv, 0));

    Volume = V;
    // Round-off of a centred mesh should read as exactly centred.
    MassCenter = Vector(std::fabs(cx) < 0.00001f ? 0 : cx, std::fabs(cy) < 0.00001f ? 0 : cy,
                        std::fabs(cz) < 0.00001f ? 0 : cz, 0);

    OriginUnitInertia = Matrix();
    OriginUnitInertia.SetRow(0, Vector((Syy + Szz) * iv, -Sxy * iv, -Szx * iv, 0));
    OriginUnitInertia.SetRow(1, Vector(-Sxy * iv, (Szz + Sxx) * iv, -Syz * iv, 0));
    OriginUnitInertia.SetRow(2, Vector(-Szx * iv, -Syz * iv, (Syy + Sxx) * iv, 0));
}

void KIVShape::ComputeShapeProperties() {
    float volume = 0;
    for (int i = 0; i + 2 < WeldedIndices.count; i += 3) {
        const int a = WeldedIndices[i], b = WeldedIndices[i + 1], c = WeldedIndices[i + 2];
        if (a < 0 || b < 0 || c < 0 || a >= Vertices.count || b >= Vertices.count || c >= Vertices.count)
            continue;
        volume += Vertices[a] * (Vertices[b] ^ Vertices[c]) / 6.0f;
    }
    Volume = volume;
    UnitInertia = Matrix();
}

void KIVShape::CleanEdge() {
    Edges.count = 0;
    EdgeNormals.count = 0;
    EdgeDirections.count = 0;
    MergedPolygons = Polygons;
    CleanPolygon(MergedPolygons);

    int polygonEdges = 0;
    for (int p = 0; p < MergedPolygons.count; ++p) polygonEdges += MergedPolygons[p].Edges.count;
    PairSlots& slots = CleanSlots();
    slots.Begin(polygonEdges);
    Edges.resize(polygonEdges);
    EdgeNormals.resize(polygonEdges);

    for (int p = 0; p < MergedPolygons.count; ++p) {
        const KIVPolygon& poly = MergedPolygons[p];
        const Vector& n = poly.Normal;
        for (int k = 0; k < poly.Edges.count; ++k) {
            const IndexEdge e = poly.Edges[k];
            // An edge from a vertex to itself carries no direction.
            if (e.A == e.B) continue;
            const int at = slots.Find(e.A, e.B);
            if (at < 0) {
                slots.Set(e.A, e.B, Edges.count);
                Edges.push(e);
                EdgeNormals.push(Vector(n.x, n.y, n.z, 0.98f));
                continue;
            }
            Vector& stored = EdgeNormals[at];
            const Vector old(stored.x, stored.y, stored.z, 0);
            if ((old - n).Length2() < 0.001f) {
                // Between two polygons of one plane: not a feature edge.
                EdgeNormals.Remove(at);
                RemovePairAt(Edges, slots, at);
                continue;
            }
            Vector u = old + n;
            u.Normalize();
            float w;
            if (n * ((Vertices[e.B] - Vertices[e.A]) ^ old) > 0) {
                w = std::cos(0.785f);  // concave
            } else {
                w = std::cos(std::acos(std::max(-1.0f, std::min(1.0f, u * n))) + 0.0872222f);
            }
            stored = Vector(u.x, u.y, u.z, w);
        }
    }

    AppendEdgeDirections();
}

namespace {

// First edge of the list equal to (a, b) in either orientation, or -1.
int FindEitherWay(const Array<IndexEdge>& edges, int a, int b) {
    for (int i = 0; i < edges.count; ++i)
        if (SameEdge(edges[i], a, b)) return i;
    return -1;
}

Vector EdgeDir(const Array<Vector>& v, const IndexEdge& e) { return UnitOrZero(v[e.B] - v[e.A]); }

// Joins consecutive collinear edges s = (a, b), t = (b, c) into (a, c),
// keeping the order of the others.
void JoinCollinear(KIVPolygon& poly, const Array<Vector>& v) {
    Array<IndexEdge>& edges = poly.Edges;
    for (int s = 0; s < edges.count; ++s) {
        bool again = true;
        while (again) {
            again = false;
            for (int t = 0; t < edges.count; ++t) {
                if (t == s) continue;
                if (edges[s].B != edges[t].A) continue;
                if (EdgeDir(v, edges[s]) * EdgeDir(v, edges[t]) <= 0.999f) continue;
                edges[s].B = edges[t].B;
                for (int k = t; k + 1 < edges.count; ++k) edges[k] = edges[k + 1];
                --edges.count;
                if (t < s) --s;
                again = true;
                break;
            }
        }
    }
}

// The first position of each of P's edges, either way: what FindEitherWay
// would find in P.Edges.
void IndexEdges(const KIVPolygon& P, PairSlots& slots) {
    slots.Begin(P.Edges.count);
    for (int k = 0; k < P.Edges.count; ++k) {
        const IndexEdge e = P.Edges.items[k];
        if (slots.Find(e.A, e.B) < 0) slots.Set(e.A, e.B, k);
    }
}

// Takes Q into P when the two share a seam that P runs one way and Q the
// other and the merged outline stays convex at both ends of it; false, P
// unchanged, otherwise. edgesOfP indexes P's edges as they are.
bool MergeInto(KIVPolygon& P, const KIVPolygon& Q, const Array<Vector>& v, const PairSlots& edgesOfP) {
    if (Q.Edges.count < 1) return false;

    // The first edge of Q that P runs the other way is the seam (a, b) of P.
    int a = -1, b = -1;
    bool seam = false;
    for (int k = 0; k < Q.Edges.count && !seam; ++k) {
        const IndexEdge q = Q.Edges[k];
        if (q.A == q.B) continue;
        const int m = edgesOfP.Find(q.A, q.B);
        if (m < 0 || P.Edges[m].A == q.A) continue;
        a = P.Edges[m].A;
        b = P.Edges[m].B;
        seam = true;
    }
    if (!seam) return false;

    // The corners the merged outline would have at a and at b.
    int inP = -1, outP = -1, outQ = -1, inQ = -1;
    for (int k = 0; k < P.Edges.count; ++k) {
        if (P.Edges[k].B == a)
            inP = k;
        else if (P.Edges[k].A == b)
            outP = k;
    }
    for (int k = 0; k < Q.Edges.count; ++k) {
        if (Q.Edges[k].A == a)
            outQ = k;
        else if (Q.Edges[k].B == b)
            inQ = k;
    }
    if (inP < 0 || outP < 0 || outQ < 0 || inQ < 0) return false;

    // Convex only: the outline must turn left or run straight at both ends of the seam.
    const Vector& n = P.Normal;
    if (n * (EdgeDir(v, P.Edges[inP]) ^ EdgeDir(v, Q.Edges[outQ])) < -0.00001f) return false;
    if (n * (EdgeDir(v, Q.Edges[inQ]) ^ EdgeDir(v, P.Edges[outP])) < -0.00001f) return false;

    for (int k = 0; k < Q.Edges.count; ++k) {
        const IndexEdge q = Q.Edges[k];
        const int m = FindEitherWay(P.Edges, q.A, q.B);
        if (m >= 0)
            P.Edges.Remove(m);
        else
            P.Edges.push(q);
    }
    JoinCollinear(P, v);
    return true;
}

// Merging compares polygons of one plane only: normals whose squared
// difference is below this...
constexpr float kMergeNormal2 = 0.005f;
// ...and distances closer than this.
constexpr float kMergeDistance = 0.01f;

// Whether Q passes the merge's plane tests against P, written as the merge
// loop writes them (a NaN passes).
bool SamePlane(const KIVPolygon& P, const KIVPolygon& Q) {
    if ((P.Normal - Q.Normal).Length2() >= kMergeNormal2) return false;
    return !(std::fabs(P.Distance - Q.Distance) >= kMergeDistance);
}

// The polygons that pass the merge's plane tests against a given one,
// without comparing every pair. Two finite normals pass only when each
// component differs by less than sqrt(kMergeNormal2) = 0.0707 (a little
// more after rounding), so they lie in the same or in neighbouring cells of
// a grid of kCell; a non-finite normal can pass against any other. Polygons
// are named by their position when the index is built; positions then
// follow the list's removals. A short list is scanned whole instead: there
// the cells cost more than they save.
class NormalCells {
public:
    void Build(const Array<KIVPolygon>& polygons) {
        polygons_ = &polygons;
        const int n = polygons.count;
        scan_ = n <= kScanUpTo;
        if (scan_) return;
        sorted_.clear();
        wild_.clear();
        block_.assign(size_t(n), -1);
        position_.resize(size_t(n));
        idAt_.resize(size_t(n));
        for (int id = 0; id < n; ++id) {
            position_[size_t(id)] = id;
            idAt_[size_t(id)] = id;
            const Vector& u = polygons.items[id].Normal;
            if (Finite3(u.x, u.y, u.z))
                sorted_.emplace_back(Key(Cell(u.x), Cell(u.y), Cell(u.z)), id);
            else
                wild_.push_back(id);
        }
        std::sort(sorted_.begin(), sorted_.end());
        // The nine runs of cells around each occupied cell, found once: the
        // three cells along z of each neighbouring row are consecutive keys,
        // so their entries are one run of the sorted list.
        runs_.clear();
        for (size_t k = 0; k < sorted_.size(); ++k) {
            if (k > 0 && sorted_[k].first == sorted_[k - 1].first) {
                block_[size_t(sorted_[k].second)] = block_[size_t(sorted_[k - 1].second)];
                continue;
            }
            block_[size_t(sorted_[k].second)] = int(runs_.size());
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    const int row = sorted_[k].first + (dx * kCells + dy) * kCells;
                    const auto from = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(row - 1, -1));
                    const auto to = std::lower_bound(from, sorted_.end(), std::make_pair(row + 2, -1));
                    runs_.emplace_back(int(from - sorted_.begin()), int(to - sorted_.begin()));
                }
        }
    }

    // The list is about to move its last entry, at last, into position.
    void Remove(int position, int last) {
        if (scan_) return;
        position_[size_t(idAt_[size_t(position)])] = -1;
        if (position == last) return;
        idAt_[size_t(position)] = idAt_[size_t(last)];
        position_[size_t(idAt_[size_t(position)])] = position;
    }

    // Ascending positions, below count, of every polygon other than the one
    // at i that passes the plane tests against it.
    void Candidates(int i, int count, std::vector<int>& out) const {
        out.clear();
        if (scan_ || block_[size_t(idAt_[size_t(i)])] < 0) {
            for (int j = 0; j < count; ++j)
                if (j != i && SamePlane(polygons_->items[i], polygons_->items[j])) out.push_back(j);
            return;
        }
        Partners(idAt_[size_t(i)], [&](int other) { out.push_back(position_[size_t(other)]); });
        std::sort(out.begin(), out.end());
    }

private:
    // Lists up to this long are scanned whole.
    static constexpr int kScanUpTo = 48;
    static constexpr float kCell = 0.075f;
    // Cells per axis; indices stay within 1 ... kCells - 2, so that a
    // neighbour's index is never out of the grid. Clamping keeps
    // neighbouring values in neighbouring cells.
    static constexpr int kCells = 64;

    static int Cell(float x) {
        float c = std::floor(x / kCell) + float(kCells / 2);
        c = std::fmin(std::fmax(c, 1.0f), float(kCells - 2));
        return int(c);
    }
    static int Key(int x, int y, int z) { return (x * kCells + y) * kCells + z; }

    // Calls f with every other listed polygon that passes the plane tests
    // against listed polygon id of a finite normal.
    template <class F>
    void Partners(int id, F&& f) const {
        const KIVPolygon& P = polygons_->items[position_[size_t(id)]];
        auto visit = [&](int other) {
            const int j = position_[size_t(other)];
            if (other != id && j >= 0 && SamePlane(P, polygons_->items[j])) f(other);
        };
        const int block = block_[size_t(id)];
        for (int r = 0; r < 9; ++r) {
            const std::pair<int, int>& run = runs_[size_t(block + r)];
            for (int k = run.first; k < run.second; ++k) visit(sorted_[size_t(k)].second);
        }
        for (int other : wild_) visit(other);
    }

    const Array<KIVPolygon>* polygons_ = nullptr;
    std::vector<std::pair<int, int>> sorted_;  // (key, id) of finite normals, by key, then id
    std::vector<std::pair<int, int>> runs_;    // nine runs of sorted_ per occupied cell
    std::vector<int> block_;                   // per id, its cell's first run; -1 for a non-finite normal
    std::vector<int> wild_;                    // ids of non-finite normals
    std::vector<int> position_;                // per id; -1 once removed
    std::vector<int> idAt_;                    // per position
    bool scan_ = false;                        // a short list: no cells
};

// Scratch of polygon merging, kept between calls like the hull's.
struct MergeScratch {
    NormalCells cells;
    std::vector<int> candidates;
    PairSlots edgesOfP;
};
MergeScratch& Merging() {
    static MergeScratch scratch;
    return scratch;
}

}  // namespace

void KIVShape::CleanPolygon(Array<KIVPolygon>& polygons) {
    const Array<Vector>& v = Vertices;
    // Each polygon i is tried against the others of its plane in list
    // order, the first that merges is taken into it, and the scan starts
    // again from the front; passes repeat until one merges nothing. The
    // cells hand over the polygons of i's plane in that order without
    // comparing i with every other.
    NormalCells& cells = Merging().cells;
    std::vector<int>& candidates = Merging().candidates;
    PairSlots& edgesOfP = Merging().edgesOfP;
    cells.Build(polygons);
    bool merged = true;
    while (merged) {
        merged = false;
        for (int i = 0; i < polygons.count; ++i) {
            bool again = true;
            while (again && i < polygons.count) {
                again = false;
                cells.Candidates(i, polygons.count, candidates);
                if (!candidates.empty()) IndexEdges(polygons[i], edgesOfP);
                for (int j : candidates) {
                    if (!MergeInto(polygons[i], polygons[j], v, edgesOfP)) continue;
                    cells.Remove(j, polygons.count - 1);
                    polygons.Remove(j);
                    merged = true;
                    again = true;  // Q restarts at the first polygon; P may have moved past the end
                    break;
                }
            }
        }
    }
    for (int i = 0; i < polygons.count; ++i) JoinCollinear(polygons[i], v);
}

void KIVShape::CleanPoint(Array<Vector>& points) {
    // Equal to comparing each point with every earlier survivor, but the
    // survivors are looked up in a fine grid: a point within 0.0005 lies in
    // one of the 27 cells around it when the cells are 0.001 wide.
    Tree.Clear();
    Tree.CellSize = 0.001f;
    if (points.count > 0) {
        const Vector& p = points[0];
        Tree.FindOrAdd(Tree.CellOf(p.x), Tree.CellOf(p.y), Tree.CellOf(p.z))->VertexIndices.push(0);
    }
    for (int i = 1; i < points.count;) {
        const Vector& p = points[i];
        const int cx = Tree.CellOf(p.x), cy = Tree.CellOf(p.y), cz = Tree.CellOf(p.z);
        bool duplicate = false;
        for (int dx = -1; dx <= 1 && !duplicate; ++dx)
            for (int dy = -1; dy <= 1 && !duplicate; ++dy)
                for (int dz = -1; dz <= 1 && !duplicate; ++dz) {
                    const KIVShapeDataCell* cell = Tree.Find(cx + dx, cy + dy, cz + dz);
                    if (cell == nullptr) continue;
                    for (int k = 0; k < cell->VertexIndices.count; ++k)
                        if ((points[cell->VertexIndices[k]] - p).Length2() < 2.5e-7f) {
                            duplicate = true;
                            break;
                        }
                }
        if (duplicate) {
            points.Remove(i);
        } else {
            Tree.FindOrAdd(cx, cy, cz)->VertexIndices.push(i);
            ++i;
        }
    }
    Tree.Clear();
}

void KIVShape::ComputePolygonNormal() {
    for (int p = 0; p < Polygons.count; ++p) {
        KIVPolygon& poly = Polygons[p];
        for (int k = 0; k < poly.Edges.count; ++k) {
            const IndexEdge e = poly.Edges[k];
            Vector en = UnitOrZero((Vertices[e.B] - Vertices[e.A]) ^ poly.Normal);
            en.w = 0.005f;
            poly.EdgeNormals.push(en);
        }
    }
}

void KIVShape::AppendEdgeDirections() {
    EdgeDirections.resize(Edges.count);
    for (int i = 0; i < Edges.count; ++i) {
        const Vector d = Vertices[Edges[i].B] - Vertices[Edges[i].A];
        const float length = d.Length();
        Vector dir = length > 0 ? d / length : Vector();
        dir.w = length;
        EdgeDirections.push(dir);
    }
}
