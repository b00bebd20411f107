// Polyhedron building from triangles: welding, polygons, hidden edges, cones,
// bounds, and the thickness of each polygon.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "KIVShape.h"

// Shared by every build; nothing locks them, so shapes are built on one
// thread at a time.
SpatialHash<KIVShapeDataCell> Tree;
Array<Array<Vector>> PointAllNormal;

namespace {

// Further scratch of the builder, kept between builds like Tree. The cell
// lists stay the reference for what is near what; these lists only give the
// same answers without scanning a whole cell:
// - every corner welded to a vertex lies in that vertex's cell, and an edge
//   is registered once per vertex pair in the cells of both its ends, so the
//   edge the cells would yield is the one among the edges at its first end;
// - the polygons the cells list with a given edge are exactly the polygons
//   that use it;
// - the first vertex of a cell that a point welds to never changes as later
//   vertices are appended, so an input point shared by many triangles is
//   welded once.
struct BuildScratch {
    Array<IndexEdge> hidden;   // pairs of a triangle between it and a coplanar neighbour
    Array<int> weldOfInput;    // welded vertex of each input point, -1 before its first use
    Array<int> edgesAtVertex;  // first edge end (2 x edge + end) at each welded vertex
    Array<int> nextEdgeEnd;    // per edge end, the next end at the same vertex
    struct Use {
        int polygon, slot, next;
    };
    Array<int> firstUse;  // per edge, its first polygon use
    Array<Use> uses;
    Array<int> castStamps;  // per polygon, the last thickness ray that tested it
};
BuildScratch& Scratch() {
    static BuildScratch scratch;
    return scratch;
}

bool Finite3(const float* xyz) {
    return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
}

void ReadPoint(const unsigned char* data, int stride, int i, float* xyz) {
    std::memcpy(xyz, data + std::ptrdiff_t(i) * stride, 3 * sizeof(float));
}

// Checks triangle data before anything of the shape changes: the vertex
// count comes from the largest index, so a negative index or a non-finite
// coordinate in vertices 0 ... n is refused here. Returns n, or -1.
template <class Index>
int CheckTriangles(const unsigned char* vertices, int stride, const Index* indices, int triangleCount) {
    if (vertices == nullptr || indices == nullptr || triangleCount <= 0 || triangleCount > INT_MAX / 3)
        return -1;
    int largest = 0;
    for (int i = 0; i < 3 * triangleCount; ++i) {
        const long long v = (long long)(indices[i]);
        if (v < 0 || v >= INT_MAX) return -1;
        largest = std::max(largest, int(v));
    }
    for (int i = 0; i <= largest; ++i) {
        float xyz[3];
        ReadPoint(vertices, stride, i, xyz);
        if (!Finite3(xyz)) return -1;
    }
    return largest;
}

template <class Index>
bool LoadTriangles(KIVShape& shape, const unsigned char* vertices, int stride, const Index* indices,
                   int triangleCount, bool isStatic) {
    if (shape.Locked) return false;
    const int largest = CheckTriangles(vertices, stride, indices, triangleCount);
    if (largest < 0) return false;

    shape.Reset();
    shape.InputIndices.SetCount(3 * triangleCount);
    for (int i = 0; i < 3 * triangleCount; ++i) shape.InputIndices[i] = int(indices[i]);
    shape.InputVertices.SetCount(largest + 1);
    for (int i = 0; i <= largest; ++i) {
        float xyz[3];
        ReadPoint(vertices, stride, i, xyz);
        shape.InputVertices[i] = Vector(xyz[0], xyz[1], xyz[2], 0);
    }
    if (isStatic) shape.StaticMesh = true;
    return shape.Initialize(isStatic, false);
}

// Next polygon slot; a slot left from an earlier build keeps its storage.
KIVPolygon& AppendPolygon(Array<KIVPolygon>& list) {
    KIVPolygon& p = kiv_array::TakeSlot(list);
    p.Edges.count = 0;
    p.EdgeNormals.count = 0;
    p.Edges.resize(3);
    p.EdgeNormals.resize(3);
    return p;
}

float Clamp1(float c) { return std::max(-1.0f, std::min(1.0f, c)); }

}  // namespace

bool KIVShape::Initialize(const unsigned char* vertices, int stride, const int* indices, int triangleCount) {
    return LoadTriangles(*this, vertices, stride, indices, triangleCount, false);
}

bool KIVShape::Initialize(const unsigned char* vertices, int stride, const unsigned short* indices,
                          int triangleCount) {
    return LoadTriangles(*this, vertices, stride, indices, triangleCount, false);
}

bool KIVShape::InitializeForStatic(const unsigned char* vertices, int stride, const int* indices,
                                   int triangleCount) {
    return LoadTriangles(*this, vertices, stride, indices, triangleCount, true);
}

bool KIVShape::Initialize(const KIVMesh& mesh) {
    const int triangles = mesh.Triangles.count;
    if (Locked || triangles <= 0 || mesh.Triangles.items == nullptr || triangles > INT_MAX / 3) return false;
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const KIVVector3& p = mesh.Triangles.items[t].Vertex[k].Position;
            const float xyz[3] = {p.x, p.y, p.z};
            if (!Finite3(xyz)) return false;
        }

    // The reset below empties our own render mesh; when that is the argument,
    // read from a copy taken first. The copy is local: assigning from a
    // long-lived one would give the mesh storage sized by the largest mesh
    // ever re-read.
    KIVMesh ownCopy;
    const KIVMesh* source = &mesh;
    if (&mesh == &Mesh) {
        ownCopy = mesh;
        source = &ownCopy;
    }

    Reset();
    InputVertices.SetCount(3 * triangles);
    InputIndices.SetCount(3 * triangles);
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const KIVVector3& p = source->Triangles.items[t].Vertex[k].Position;
            InputVertices[3 * t + k] = Vector(p.x, p.y, p.z, 0);
            InputIndices[3 * t + k] = 3 * t + k;
        }
    Initialize(false, true);
    Mesh = *source;
    return true;
}

bool KIVShape::Initialize(bool isStatic, bool cleanEdges) {
    Type = SHAPETYPE_POLYHEDRON;
    const int triangleCount = InputIndices.count / 3;

    if (!isStatic) {
        ComputeMassProperties(reinterpret_cast<const unsigned char*>(InputVertices.items),
                              int(sizeof(Vector)), InputIndices.items, triangleCount);
    } else {
        MassCenter = Vector(0, 0, 0, 0);
        Volume = 0;
    }
    for (int i = 0; i < InputVertices.count; ++i) InputVertices[i] -= MassCenter;

    Tree.Clear();
    Tree.CellSize = 2.0f;
    Tree.SetBucketCount(32768);

    PointAllNormal.resize(std::max(InputVertices.count, 2));
    PointAllNormal.count = 0;
    Vertices.count = 0;
    VertexNormals.count = 0;
    Edges.count = 0;
    EdgeNormals.count = 0;
    EdgeDirections.count = 0;
    Polygons.count = 0;
    MergedPolygons.count = 0;
    Polygons.resize(triangleCount);

    BuildScratch& b = Scratch();
    b.weldOfInput.SetCount(InputVertices.count);
    for (int i = 0; i < InputVertices.count; ++i) b.weldOfInput[i] = -1;
    b.edgesAtVertex.count = 0;
    b.nextEdgeEnd.count = 0;
    b.firstUse.count = 0;
    b.uses.count = 0;
    for (int t = 0; t < triangleCount; ++t) {
        const Vector* corner[3] = {&InputVertices[InputIndices[3 * t]],
                                   &InputVertices[InputIndices[3 * t + 1]],
                                   &InputVertices[InputIndices[3 * t + 2]]};
        const Vector cross = (*corner[1] - *corner[0]) ^ (*corner[2] - *corner[0]);
        if (cross.Length() < 0.0003f) continue;  // too thin to give a plane
        Vector n = cross;
        n.Normalize();
        n.w = 0;

        // Weld each corner to a vertex registered in its cell.
        KIVShapeDataCell* cell[3];
        int w[3];
        for (int k = 0; k < 3; ++k) {
            const Vector& p = *corner[k];
            cell[k] = Tree.FindOrAdd(Tree.CellOf(p.x), Tree.CellOf(p.y), Tree.CellOf(p.z));
            int& cached = b.weldOfInput[InputIndices[3 * t + k]];
            int j = cached >= 0 ? cached : FindPoint(p, cell[k]);
            if (j >= 0) {
                Array<Vector>& normals = PointAllNormal[j];
                int m = 0;
                while (m < normals.count && (normals[m] - n).Length2() >= 1e-5f) ++m;
                if (m < normals.count)
                    normals[m] = n;
                else
                    normals.push(n);
            } else {
                j = Vertices.count;
                Vertices.push(Vector(p.x, p.y, p.z, 0));
                Array<Vector>& normals = kiv_array::TakeSlot(PointAllNormal);
                normals.count = 0;
                normals.push(n);
                cell[k]->VertexIndices.push(j);
                b.edgesAtVertex.push(-1);
            }
            cached = j;
            w[k] = j;
        }

        // Edges: a new one, a hidden one between coplanar faces, or a second
        // face that gives the edge its cone.
        b.hidden.count = 0;
        int edgeOf[3] = {-1, -1, -1};
        for (int e = 0; e < 3; ++e) {
            const int a = w[e], bb = w[(e + 1) % 3];
            // Two corners welded into one vertex: no edge with a direction.
            if (a == bb) continue;
            KIVShapeDataCell* c0 = cell[e];
            KIVShapeDataCell* c1 = cell[(e + 1) % 3] != c0 ? cell[(e + 1) % 3] : nullptr;
            int x = -1;
            for (int end = b.edgesAtVertex[a]; end >= 0; end = b.nextEdgeEnd[end])
                if (SameEdge(Edges[end >> 1], a, bb)) {
                    x = end >> 1;
                    break;
                }
            edgeOf[e] = x;
            if (x >= 0) {
                Vector& stored = EdgeNormals[x];
                if ((Vector(stored.x, stored.y, stored.z) - n).Length2() < 0.001f) {
                    stored.w = -2;
                    IndexEdge pair;
                    pair.A = a;
                    pair.B = bb;
                    b.hidden.push(pair);
                } else {
                    Vector E = Vector(stored.x, stored.y, stored.z) + n;
                    E.Normalize();
                    const Vector d = Vertices[bb] - Vertices[a];
                    const bool concave = E * (n ^ d) > 0;
                    const float cone = concave ? 0.785f : std::acos(Clamp1(E * n)) + 0.0872222f;
                    stored = Vector(E.x, E.y, E.z, std::cos(cone));
                }
            } else {
                IndexEdge edge;
                edge.A = a;
                edge.B = bb;
                x = Edges.count;
                Edges.push(edge);
                EdgeNormals.push(Vector(n.x, n.y, n.z, 1));
                c0->EdgeIndices.push(x);
                if (c1 != nullptr) c1->EdgeIndices.push(x);
                b.nextEdgeEnd.push(b.edgesAtVertex[a]);
                b.edgesAtVertex[a] = 2 * x;
                b.nextEdgeEnd.push(b.edgesAtVertex[bb]);
                b.edgesAtVertex[bb] = 2 * x + 1;
                b.firstUse.push(-1);
                edgeOf[e] = x;
            }
        }

        KIVPolygon& poly = AppendPolygon(Polygons);
        poly.Normal = n;
        poly.Distance = n * *corner[0];
        for (int e = 0; e < 3; ++e) {
            IndexEdge edge;
            edge.A = w[e];
            edge.B = w[(e + 1) % 3];
            poly.Edges.push(edge);
            Vector en = (Vertices[edge.B] - Vertices[edge.A]) ^ n;
            en.Normalize();
            en.w = 1;
            poly.EdgeNormals.push(en);
        }
        poly.Thickness = 0.1f;
        const int q = Polygons.count - 1;

        KIVShapeDataCell* cells[3] = {cell[0], cell[1] != cell[0] ? cell[1] : nullptr,
                                      cell[2] != cell[0] && cell[2] != cell[1] ? cell[2] : nullptr};
        for (KIVShapeDataCell* c : cells)
            if (c != nullptr) c->PolygonIndices.push(q);

        for (int e = 0; e < 3; ++e) {
            if (edgeOf[e] < 0) continue;
            BuildScratch::Use use;
            use.polygon = q;
            use.slot = e;
            use.next = b.firstUse[edgeOf[e]];
            b.firstUse[edgeOf[e]] = b.uses.count;
            b.uses.push(use);
        }

        // Both faces on a coplanar edge mark it hidden: every polygon so far
        // that has the edge, the new one included.
        for (int h = 0; h < b.hidden.count; ++h) {
            int x = -1;
            for (int e = 0; e < 3 && x < 0; ++e)
                if (edgeOf[e] >= 0 && SameEdge(Edges[edgeOf[e]], b.hidden[h].A, b.hidden[h].B)) x = edgeOf[e];
            for (int u = x >= 0 ? b.firstUse[x] : -1; u >= 0; u = b.uses[u].next)
                Polygons[b.uses[u].polygon].EdgeNormals[b.uses[u].slot].w = -1;
        }
    }

    // Vertex cones: the axis is the centre of the box around the face
    // normals, the angle reaches the farthest of them plus 30 degrees.
    VertexNormals.resize(Vertices.count);
    for (int j = 0; j < Vertices.count; ++j) {
        const Array<Vector>& normals = PointAllNormal[j];
        Vector lo = normals[0], hi = normals[0];
        for (int i = 1; i < normals.count; ++i) {
            lo = Vector(std::min(lo.x, normals[i].x), std::min(lo.y, normals[i].y),
                        std::min(lo.z, normals[i].z));
            hi = Vector(std::max(hi.x, normals[i].x), std::max(hi.y, normals[i].y),
                        std::max(hi.z, normals[i].z));
        }
        Vector c = (lo + hi) * 0.5f;
        c.Normalize();
        float m = 1;
        for (int i = 0; i < normals.count; ++i) m = std::min(m, c * normals[i]);
        const float s = std::cos(std::acos(Clamp1(m)) + 0.5233333f);
        c.w = s > -0.15f ? -s : 0.15f;
        VertexNormals.push(c);
    }

    // Edges between coplanar faces go; the polygons keep them as hidden.
    for (int i = 0; i < EdgeNormals.count;) {
        if (EdgeNormals[i].w < -1.5f) {
            EdgeNormals.Remove(i);
            Edges.Remove(i);
        } else {
            ++i;
        }
    }

    AppendEdgeDirections();

    if (cleanEdges) CleanEdge();

    // Bounds; the root sphere grows by a tenth when the box corners reach
    // farther than the vertices do.
    Vector lo, hi;
    if (Vertices.count > 0) {
        lo = hi = Vector(Vertices[0].x, Vertices[0].y, Vertices[0].z, 0);
        for (int i = 1; i < Vertices.count; ++i) {
            const Vector& v = Vertices[i];
            lo = Vector(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
            hi = Vector(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
        }
    }
    const Vector centre = (lo + hi) * 0.5f;
    float radius = 0;
    for (int i = 0; i < Vertices.count; ++i) radius = std::max(radius, (Vertices[i] - centre).Length());
    if (0.5f * (hi - lo).Length() > radius) radius *= 1.1f;
    Root.InnerSphere.centre = centre;
    Root.InnerSphere.radius = radius;
    Root.OuterSphere = Root.InnerSphere;
    Root.LocalBox.min = lo;
    Root.LocalBox.max = hi;

    BuildSpaceTree(-1.0f);
    if (!isStatic) CastingPolygon();
    return true;
}

int KIVShape::FindPoint(const Vector& point, const KIVShapeDataCell* cell) const {
    if (cell == nullptr) return -1;
    for (int i = 0; i < cell->VertexIndices.count; ++i) {
        const int j = cell->VertexIndices[i];
        if ((Vertices[j] - point).Length2() < 2.5e-7f) return j;
    }
    return -1;
}

int KIVShape::FindEdge(const IndexEdge& edge, const Array<KIVShapeDataCell*>& cells) const {
    for (int c = 0; c < cells.count; ++c) {
        const KIVShapeDataCell* cell = cells[c];
        if (cell == nullptr) continue;
        for (int i = 0; i < cell->EdgeIndices.count; ++i) {
            const int x = cell->EdgeIndices[i];
            if (x >= 0 && x < Edges.count && SameEdge(Edges[x], edge.A, edge.B)) return x;
        }
    }
    return -1;
}

void KIVShape::SetHiddenEdge(const Array<IndexEdge>& pairs, const Array<KIVShapeDataCell*>& cells) {
    for (int h = 0; h < pairs.count; ++h)
        for (int c = 0; c < cells.count; ++c) {
            const KIVShapeDataCell* cell = cells[c];
            if (cell == nullptr) continue;
            for (int i = 0; i < cell->PolygonIndices.count; ++i) {
                const int q = cell->PolygonIndices[i];
                if (q < 0 || q >= Polygons.count) continue;
                KIVPolygon& poly = Polygons[q];
                for (int k = 0; k < poly.Edges.count && k < poly.EdgeNormals.count; ++k)
                    if (SameEdge(poly.Edges[k], pairs[h].A, pairs[h].B)) poly.EdgeNormals[k].w = -1;
            }
        }
}

void KIVShape::CastingPolygon() {
    // Ray p marks the polygons it has tested with p + 1.
    Array<int>& stamps = Scratch().castStamps;
    stamps.SetCount(Polygons.count);
    for (int p = 0; p < Polygons.count; ++p) stamps.items[p] = 0;
    for (int p = 0; p < Polygons.count; ++p) {
        KIVPolygon& poly = Polygons[p];
        poly.Thickness = 0.1f;
        if (poly.Edges.count == 0) continue;
        Vector c;
        for (int k = 0; k < poly.Edges.count; ++k) c += Vertices[poly.Edges[k].A];
        c = c / float(poly.Edges.count);

        // Into the body from just inside the face; back faces count, so the
        // ray stops at the inside of the opposite wall.
        const Vector start = c - poly.Normal * 0.005f;
        const Vector inward = -poly.Normal;
        KIVCastRayInfo info;
        info.Distance = 1e30f;
        if (!SpaceTreeCastRay(Root, start, inward, info, true, stamps, p + 1)) continue;
        const float depth = 0.5f * (Vector(info.Point) - start).Length();
        poly.Thickness = std::max(0.01f, std::min(0.1f, depth));
    }
}
