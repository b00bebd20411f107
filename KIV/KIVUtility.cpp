// Geometric helpers shared by the shape tests and the narrow phase.
#include "KIVShape.h"

namespace {

// Parameter of the point of segment [p, p + d] closest to x, clamped to [0, 1].
// The tiny term keeps a zero-length segment at parameter 0 without a branch.
inline float ClampedParameter(const Vector& p, const Vector& d, const Vector& x) {
    float t = ((x - p) * d) / (d.Length2() + 1e-30f);
    if (t > 1) return 1;
    if (t < 0) return 0;
    return t;
}

}  // namespace

void ClosestPoints(const LineSegment& a, const LineSegment& b, Vector& pointOnA, Vector& pointOnB,
                   float* paramA, float* paramB) {
    const Vector& a0 = a.a;
    const Vector& b0 = b.a;
    const Vector da = a.b - a0;
    const Vector db = b.b - b0;
    float ta = 0, tb = 0;

    if (da.Length2() < 1e-8f) {
        tb = ClampedParameter(b0, db, a0);
    } else if (db.Length2() < 1e-8f) {
        ta = ClampedParameter(a0, da, b0);
    } else {
        bool solved = false;
        const Vector c = da ^ db;
        if (c.Length2() != 0) {
            // m is the normal of the plane through a that holds the common
            // perpendicular; b's line meets that plane at its closest point to a's line.
            Vector m = da ^ c;
            m.Normalize();
            float den = m * db;
            if (den != 0) {
                Vector q = b0 + db * ((m * (a0 - b0)) / den);
                float t = ((q - a0) * da) / da.Length2();
                float s = ((q - b0) * db) / db.Length2();
                // Written so that a NaN from a near-singular case fails the test.
                if (t >= 0 && t <= 1 && s >= 0 && s <= 1) {
                    ta = t;
                    tb = s;
                    solved = true;
                }
            }
        }
        if (!solved) {
            // The minimum lies on the border of the parameter square: one
            // end point against the other segment. Ties keep the earlier pair.
            ta = 0;
            tb = ClampedParameter(b0, db, a0);
            float best = ((a0 + da * ta) - (b0 + db * tb)).Length2();
            auto consider = [&](float pa, float pb) {
                float dist = ((a0 + da * pa) - (b0 + db * pb)).Length2();
                if (dist < best) {
                    best = dist;
                    ta = pa;
                    tb = pb;
                }
            };
            consider(1, ClampedParameter(b0, db, a.b));
            consider(ClampedParameter(a0, da, b0), 0);
            consider(ClampedParameter(a0, da, b.b), 1);
        }
    }

    pointOnA = a0 + da * ta;
    pointOnB = b0 + db * tb;
    if (paramA != nullptr) *paramA = ta;
    if (paramB != nullptr) *paramB = tb;
}

// ---------------------------------------------------------------------------
// Collision pair records

#include "KIVUtility.h"

std::mutex MemoryMutex;

// A std::mutex is ready from static initialisation on; nothing is left to do
// per world.
void NewCollisionInfo::Create() {}

namespace {

// Appends a slot to a list of index copies; a slot reused from an earlier
// step keeps its storage, and copying into it only grows it.
void AppendLeafData(Array<ShapeData>& list, const ShapeSpaceTree& leaf) {
    ShapeData& d = kiv_array::TakeSlot(list);
    d.PolygonIndices = leaf.PolygonIndices;
    d.EdgeIndices = leaf.EdgeIndices;
    d.VertexIndices = leaf.VertexIndices;
}

}  // namespace

void CollisionSpacePair::AddSpace(ShapeSpaceTree* a, ShapeSpaceTree* b) {
    if (a == nullptr || b == nullptr) return;
    Nodes0.push(a);
    AppendLeafData(Data0, *a);
    Nodes1.push(b);
    AppendLeafData(Data1, *b);
}

void CollisionSpacePair::AddInfo(const NewCollisionInfo& info) { Infos.push(info); }

void CollisionSpacePair::AddInfo(const CollisionInfo& result) {
    NewCollisionInfo n;
    n.Normal = result.Normal;
    n.HitTime = 0;
    n.Depth = result.Depth;
    n.Feature = 0;
    for (int i = 0; i < result.Points.count; ++i) {
        n.Point = result.Points.items[i];
        Infos.push(n);
    }
}

void CollisionSpacePair::Clean() {
    Summary.Point = Vector0;
    Summary.Depth = -1.0f;
    for (int i = 0; i < Infos.count; ++i) {
        NewCollisionInfo& p = Infos.items[i];
        // The summary takes each surviving point as it stood before it
        // absorbed later neighbours.
        Summary.Point += p.Point;
        if (p.Depth > Summary.Depth) {
            Summary.Depth = p.Depth;
            Summary.Normal = p.Normal;
        }
        for (int j = i + 1; j < Infos.count;) {
            NewCollisionInfo& q = Infos.items[j];
            if ((p.Point - q.Point).Length2() < 0.0009f && (p.Normal - q.Normal).Length2() < 0.0064f) {
                float w = p.Point.w;
                p.Point = (p.Point + q.Point) * 0.5f;
                p.Point.w = w;
                if (q.Depth > p.Depth) p.Depth = q.Depth;
                Infos.Remove(j);  // the last point moves into j: look at j again
            } else {
                ++j;
            }
        }
    }
    if (Infos.count > 0) Summary.Point /= float(Infos.count);
    for (int i = 0; i < Infos.count; ++i) {
        NewCollisionInfo& p = Infos.items[i];
        if (p.Normal * Summary.Normal > 0.98f) p.Normal = Summary.Normal;
    }
}
