// Re-triangulation of an area: point welding, line merging, and the
// ear-cutting walk that turns closed loops of border lines into triangles.
#include <cmath>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"

using namespace kiv_carve;

namespace {

Vector Unit(const Vector& v) {
    Vector u = v;
    return u.Normalize();
}

// Distance from p to the segment a -> b.
float SegmentDistance2(const Vector& p, const Vector& a, const Vector& b) {
    const Vector d = b - a;
    const float len2 = d.Length2();
    float t = len2 > 0 ? ((p - a) * d) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return (p - (a + d * t)).Length2();
}

// An ear with corners p0, p1, x (p0 -> p1 the current line):
// m = (p1 - p0) x (x - p1), degenerate when |m|^2 < kDegenerateEar2.
struct Ear {
    KIVNeonatalTriangle tri;
    bool degenerate = false;
};

Ear MakeEar(const KIVArea& area, const Vector& p0, const Vector& p1, const Vector& x, bool cut0, bool cut1) {
    Ear e;
    Vector m = (p1 - p0) ^ (x - p1);
    e.degenerate = m.Length2() < kDegenerateEar2;
    if (m * area.normal < 0) report(0, __FILE__, __LINE__);
    if (e.degenerate) return e;
    m.Normalize();
    KIVNeonatalTriangle& t = e.tri;
    t.vertices[0].position = p0;
    t.vertices[1].position = p1;
    t.vertices[2].position = x;
    for (int k = 0; k < 3; ++k) t.vertices[k].normal = m;
    t.normal = m;
    t.edgeNormals[0] = Unit((p1 - p0) ^ m);
    t.edgeNormals[1] = Unit((x - p1) ^ m);
    t.edgeNormals[2] = Unit((p0 - x) ^ m);
    t.onCut[0] = cut0;
    t.onCut[1] = cut1;
    t.onCut[2] = false;
    t.tag = area.tag;
    return e;
}

BorderLine OpenLine(const Vector& a, const Vector& b) {
    BorderLine l;
    l.a = a;
    l.b = b;
    return l;
}

}  // namespace

void KIVArea::CleanPoint() {
    // A split triangle has at most 14 ends; room for them on the stack.
    constexpr int kLocal = 16;
    Vector local[kLocal];
    std::vector<Vector> more;
    Vector* distinct = local;
    if (2 * lines.count > kLocal) {
        more.resize(size_t(2 * lines.count));
        distinct = more.data();
    }
    int count = 0;
    for (int i = 0; i < lines.count; ++i) {
        Vector* ends[2] = {&lines[i].a, &lines[i].b};
        for (Vector* p : ends) {
            int j = 0;
            while (j < count && !Coincide(distinct[j], *p)) ++j;
            if (j < count) {
                *p = distinct[j];
            } else {
                distinct[count++] = *p;
            }
        }
    }
}

void KIVArea::CleanLine() {
    CleanPoint();
    // The points each line has absorbed, so that a merge can check all of
    // them against the merged line; they move with their lines.
    std::vector<std::vector<Vector>> removed(size_t(lines.count));
    bool merged = true;
    while (merged) {
        merged = false;
        for (int i = 0; i < lines.count; ++i) {
            for (int j = 0; j < lines.count;) {
                if (j == i || !Coincide(lines[j].a, lines[i].b)) {
                    ++j;
                    continue;
                }
                const BorderLine& li = lines[i];
                const BorderLine& lj = lines[j];
                bool straight = Unit(li.b - li.a) * Unit(lj.b - lj.a) > kMergeCos;
                const float dev2 = kMergeDeviation * kMergeDeviation;
                if (straight) straight = SegmentDistance2(li.b, li.a, lj.b) < dev2;
                for (size_t r = 0; straight && r < removed[size_t(i)].size(); ++r)
                    straight = SegmentDistance2(removed[size_t(i)][r], li.a, lj.b) < dev2;
                for (size_t r = 0; straight && r < removed[size_t(j)].size(); ++r)
                    straight = SegmentDistance2(removed[size_t(j)][r], li.a, lj.b) < dev2;
                if (!straight) {
                    ++j;
                    continue;
                }
                removed[size_t(i)].push_back(li.b);
                removed[size_t(i)].insert(removed[size_t(i)].end(), removed[size_t(j)].begin(),
                                          removed[size_t(j)].end());
                lines[i].b = lines[j].b;
                // Line j goes; the last line (line i itself, perhaps) takes its slot.
                const int last = lines.count - 1;
                removed[size_t(j)] = removed[size_t(last)];
                removed.pop_back();
                lines.Remove(j);
                if (i == last) i = j;
                merged = true;
            }
        }
    }
}

int KIVArea::BestNext(const BorderLine& line, float tolerance, float* cosine) const {
    const Vector dir = Unit(line.b - line.a);
    float best = 1e30f;
    int taken = -1;
    for (int k = 0; k < lines.count; ++k) {
        const BorderLine& l = lines[k];
        if (l.used || !Coincide(l.a, line.b)) continue;
        const Vector dk = Unit(l.b - l.a);
        // A left turn about the normal; straight and right turns never.
        if (normal * (dir ^ dk) > tolerance && dk * dir < best) {
            best = dk * dir;
            taken = k;
        }
    }
    if (cosine != nullptr) *cosine = best;
    return taken;
}

int KIVArea::FindOpen(const Vector& from, const Vector& to) const {
    for (int k = 0; k < lines.count; ++k)
        if (!lines[k].used && Coincide(lines[k].a, from) && Coincide(lines[k].b, to)) return k;
    return -1;
}

int KIVArea::Exist(const BorderLine& line) const { return FindOpen(line.b, line.a); }

bool KIVArea::Closed() const {
    for (int i = 0; i < lines.count; ++i) {
        int k = 0;
        while (k < lines.count && (lines[k].used || !Coincide(lines[k].a, lines[i].b))) ++k;
        if (k == lines.count) return false;
    }
    return true;
}

bool KIVArea::GetPair(int& first, int& next) const {
    // The corner closest to a right angle: thin ears last.
    float smallest = 2;
    for (int j = 0; j < lines.count; ++j) {
        if (lines[j].used) continue;
        float c;
        const int k = BestNext(lines[j], kCornerTurn, &c);
        if (k >= 0 && std::fabs(c) < smallest) {
            smallest = std::fabs(c);
            first = j;
            next = k;
        }
    }
    return smallest < 1;
}

bool KIVArea::Weave(Array<KIVNeonatalTriangle>& out, int limit) {
    CleanPoint();
    const int first = out.count;
    int starts = 0;
    int steps = kWeaveStepsPerLine * lines.count + kWeaveStepSlack;
    bool ok = true;
    while (lines.count > 0) {
        int j = -1, k = -1;
        if (!GetPair(j, k)) break;
        ++starts;
        if (limit > 0 && starts > limit) break;
        if (!MakeTriangle(j, k, out, steps)) {
            ok = false;
            break;
        }
    }
    for (int t = first; t < out.count; ++t)
        for (KIVAdvancedVertex& v : out[t].vertices) {
            const Vector& p = v.position;
            const float* m = uvMatrix.m;
            // (X, Y, Z, W) = (p.x, p.y, p.z, 1) . uvMatrix; u = X / W, v = Y / W.
            const float X = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
            const float Y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
            const float W = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
            v.u = X / W;
            v.v = Y / W;
        }
    return ok;
}

bool KIVArea::MakeTriangle(int current, int next, Array<KIVNeonatalTriangle>& out, int& steps) {
    int lc = current, ln = next;
    int degenerateInner = 0;  // ears to an inner point that made no triangle
    bool ok = true;
    for (;;) {
        if (--steps < 0) {
            report(lines.count, __FILE__, __LINE__);
            ok = false;
            break;
        }
        // Copies: appending lines may move them.
        const Vector p0 = lines[lc].a, p1 = lines[lc].b, p2 = lines[ln].b;
        Ear ear = MakeEar(*this, p0, p1, p2, lines[lc].onCut, lines[ln].onCut);
        if (ear.degenerate) {
            lines[lc].used = true;
            lines[ln].used = true;
            const int back = FindOpen(p2, p0);
            if (back >= 0) lines[back].used = true;
            break;
        }

        // The border point inside the ear aimed closest to the current line;
        // of two aimed alike, the nearer when clearly nearer.
        const Vector cdir = Unit(p1 - p0);
        float bestCos = cdir * Unit(p2 - p0);
        float bestDist = (p2 - p0).Length();
        int inner = -1;
        const KIVNeonatalTriangle& t = ear.tri;
        for (int l = 0; l < lines.count; ++l) {
            if (l == lc || l == ln) continue;
            const Vector& q = lines[l].a;
            if (Coincide(q, p2) || Coincide(q, p1) || Coincide(q, p0)) continue;
            if (!(t.edgeNormals[0] * (q - p0) <= -kEarInside && t.edgeNormals[1] * (q - p1) <= kEarInside &&
                  t.edgeNormals[2] * (q - p2) <= kEarInside))
                continue;
            const float c = cdir * Unit(q - p0);
            const float dist = (q - p0).Length();
            if (c > bestCos + kInnerCos || (c > bestCos - kInnerCos && dist < bestDist - kInnerNearer)) {
                bestCos = c;
                bestDist = dist;
                inner = l;
            }
        }

        if (inner < 0) {
            lines[lc].used = true;
            lines[ln].used = true;
            const int back = FindOpen(p2, p0);
            if (back >= 0) {
                lines[back].used = true;
                ear.tri.onCut[2] = lines[back].onCut;
                out.push(ear.tri);
                break;
            }
            out.push(ear.tri);
            if (Coincide(p2, p0)) {
                report((p2 - p0).Length(), __FILE__, __LINE__);
                break;
            }
            lines.push(OpenLine(p0, p2));
            const int closing = lines.count - 1;
            const int k = BestNext(lines[closing], kWalkTurn, nullptr);
            if (k < 0) break;
            lc = closing;
            ln = k;
            continue;
        }

        // Cut the ear to the inner point q instead; this also bridges a hole
        // to the loop around it.
        const Vector q = lines[inner].a;
        Ear toInner = MakeEar(*this, p0, p1, q, lines[lc].onCut, false);
        if (FindOpen(q, p1) >= 0) {
            report(bestCos, __FILE__, __LINE__);
        } else if ((p1 - q).Length2() > kCoincide2) {
            lines.push(OpenLine(q, p1));
        }
        lines[lc].used = true;
        const int back = FindOpen(q, p0);
        if (back >= 0) {
            lines[back].used = true;
            if (!toInner.degenerate) {
                toInner.tri.onCut[2] = lines[back].onCut;
                out.push(toInner.tri);
            }
            degenerateInner += toInner.degenerate;
            break;
        }
        if (!toInner.degenerate) out.push(toInner.tri);
        degenerateInner += toInner.degenerate;
        if (Coincide(q, p0)) {
            report((q - p0).Length(), __FILE__, __LINE__);
            break;
        }
        lines.push(OpenLine(p0, q));
        const int closing = lines.count - 1;
        const int k = BestNext(lines[closing], kWalkTurn, nullptr);
        if (k < 0) break;
        lc = closing;
        ln = k;
    }
    // Reported once the walk has ended, one report per such ear.
    for (; degenerateInner > 0; --degenerateInner) report(0, __FILE__, __LINE__);
    return ok;
}
