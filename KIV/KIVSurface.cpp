// The surface builder: the marching-cubes tables, the splat into the grid,
// the polygonizer, and the fluid's GenerateMesh, which runs it over the
// groups of a fluid step.
#include "KIVSurface.h"

#include "KIVFluid.h"
#include "KIVWorld.h"

// ---------------------------------------------------------------------------
// Tables
//
// Built at compile time from the cube's geometry. For a case, every face is
// cut by segments between its crossing edges: one segment when its below
// corners are adjacent, and, when two below corners sit on a diagonal, one
// segment around each of them (the fluid's corners join across the face).
// That choice depends on the face's four corners only, so two cubes sharing
// a face cut it alike. Each segment runs with the below side on its left,
// seen from outside the cube; the segments then chain into closed loops
// around the surface pieces, and each loop is fanned from one vertex (the
// lowest vertical edge 8..11 on it, else its lowest edge), its triangles
// listed walking back around the loop. That keeps the simplest rows as the
// published table has them (row 1: 0 3 8; row 3: 1 3 8 9 1 8).

const int kCubeCorner[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                               {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
const int kCubeEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

namespace {

struct MarchingTables {
    int Edge[256] = {};
    int Tri[256][16] = {};
    bool Valid = true;  // every crossing edge on exactly one loop, at most 5 triangles a case
};

struct Int3 {
    int x = 0, y = 0, z = 0;
};

constexpr Int3 Sub(Int3 a, Int3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Int3 Cross(Int3 a, Int3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
constexpr int Dot(Int3 a, Int3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr MarchingTables BuildTables() {
    // The literal copies of kCubeCorner and kCubeEdge: a constant expression
    // may not read the extern arrays.
    constexpr int corner[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                  {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    constexpr int edge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // Faces: corners in cyclic order and the outward normal.
    constexpr int face[6][4] = {{0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4},
                                {1, 2, 6, 5}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    constexpr Int3 outward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

    MarchingTables t;
    auto edgeOf = [&](int a, int b) {
        for (int e = 0; e < 12; ++e)
            if ((edge[e][0] == a && edge[e][1] == b) || (edge[e][0] == b && edge[e][1] == a)) return e;
        return -1;
    };
    // Corners at 4x and edge midpoints at 4x (the sum of two corners at 2x),
    // so every point is integral.
    auto cornerAt = [&](int k) { return Int3{4 * corner[k][0], 4 * corner[k][1], 4 * corner[k][2]}; };
    auto midpoint = [&](int e) {
        const int a = edge[e][0], b = edge[e][1];
        return Int3{2 * (corner[a][0] + corner[b][0]), 2 * (corner[a][1] + corner[b][1]),
                    2 * (corner[a][2] + corner[b][2])};
    };

    for (int c = 0; c < 256; ++c) {
        bool below[8] = {};
        for (int k = 0; k < 8; ++k) below[k] = ((c >> k) & 1) != 0;
        int edges = 0;
        for (int e = 0; e < 12; ++e)
            if (below[edge[e][0]] != below[edge[e][1]]) edges |= 1 << e;
        t.Edge[c] = edges;

        int next[12] = {}, prev[12] = {};
        for (int e = 0; e < 12; ++e) next[e] = prev[e] = -1;
        auto link = [&](int ea, int eb, int belowCorner, Int3 n) {
            // The segment runs ea -> eb when the below side lies on its left
            // seen from outside: (b x n) . d > 0, b from the segment toward
            // the below corner, d along it.
            const Int3 ma = midpoint(ea), mb = midpoint(eb);
            const Int3 d = Sub(mb, ma);
            const Int3 p = cornerAt(belowCorner);
            const Int3 b = {2 * p.x - ma.x - mb.x, 2 * p.y - ma.y - mb.y, 2 * p.z - ma.z - mb.z};
            if (Dot(Cross(b, n), d) < 0) {
                const int s = ea;
                ea = eb;
                eb = s;
            }
            if (next[ea] != -1 || prev[eb] != -1) t.Valid = false;
            next[ea] = eb;
            prev[eb] = ea;
        };
        for (int f = 0; f < 6; ++f) {
            const int* q = face[f];
            int crossing[4] = {}, count = 0, faceEdge[4] = {};
            for (int i = 0; i < 4; ++i) {
                faceEdge[i] = edgeOf(q[i], q[(i + 1) % 4]);
                if (below[q[i]] != below[q[(i + 1) % 4]]) crossing[count++] = i;
            }
            if (count == 2) {
                int p = 0;
                for (int i = 0; i < 4; ++i)
                    if (below[q[i]]) p = q[i];
                link(faceEdge[crossing[0]], faceEdge[crossing[1]], p, outward[f]);
            } else if (count == 4) {
                for (int i = 0; i < 4; ++i)
                    if (below[q[i]]) link(faceEdge[(i + 3) % 4], faceEdge[i], q[i], outward[f]);
            }
        }

        int out = 0;
        for (int i = 0; i < 16; ++i) t.Tri[c][i] = -1;
        bool seen[12] = {};
        for (int e = 0; e < 12; ++e) {
            if ((edges >> e & 1) == 0 || seen[e]) continue;
            if (next[e] < 0 || prev[e] < 0) {
                t.Valid = false;
                continue;
            }
            int loop[12] = {}, length = 0;
            for (int x = e; !seen[x] && length < 12; x = next[x]) {
                seen[x] = true;
                loop[length++] = x;
                if (next[x] < 0) t.Valid = false;
                if (next[x] < 0) break;
            }
            int apex = -1;
            for (int i = 0; i < length; ++i)
                if (loop[i] >= 8 && (apex < 0 || loop[i] < apex)) apex = loop[i];
            if (apex < 0)
                for (int i = 0; i < length; ++i)
                    if (apex < 0 || loop[i] < apex) apex = loop[i];
            // Fan from the apex, walking back: (u_{j+1}, u_j, apex) with u_1
            // the apex's predecessor, which keeps the loop's direction.
            int u = prev[apex];
            for (int j = 0; j + 2 < length; ++j) {
                const int w = prev[u];
                if (out + 3 > 15) {
                    t.Valid = false;
                    break;
                }
                t.Tri[c][out++] = w;
                t.Tri[c][out++] = u;
                t.Tri[c][out++] = apex;
                u = w;
            }
        }
    }
    return t;
}

constexpr MarchingTables kTables = BuildTables();
static_assert(kTables.Valid, "every case closes into loops of at most five triangles");
static_assert(kTables.Tri[1][0] == 0 && kTables.Tri[1][1] == 3 && kTables.Tri[1][2] == 8 &&
                  kTables.Tri[1][3] == -1,
              "corner 0 alone is cut by one triangle facing it");

}  // namespace

const int (&edgeTable)[256] = kTables.Edge;
const int (&triTable)[256][16] = kTables.Tri;

// ---------------------------------------------------------------------------
// Grid

namespace {

// The largest splat reach (nodes) the per-axis scratch below holds; the
// fluid uses 2.
constexpr int kMaxReach = 16;

}  // namespace

void KIVSurface::Refuse() {
    nx = ny = nz = nxy = 0;
    Field.count = 0;
    Done.count = 0;
    Splats.count = 0;
    LayerStart.count = 0;
}

// The axis counts are taken in float, as the grid's extent; a count beyond
// kMaxNodes alone refuses the grid before it becomes an int, and the node
// count is a 64-bit product.
bool KIVSurface::Size(const Array<Vector>& points) {
    Refuse();
    const float s = Spacing;
    const int m = Margin;
    if (points.count == 0 || !(s > 0) || !std::isfinite(s) || m < 0 || m > kMaxReach) return false;
    Vector lo = points[0], hi = points[0];
    for (int i = 1; i < points.count; ++i) {
        const Vector& p = points[i];
        lo = Vector(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vector(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    const float pad = float(m + 2) * s;
    lo -= Vector(pad, pad, pad);
    hi += Vector(pad, pad, pad);
    const float f = 1.0f / s;
    const float loIn[3] = {lo.x, lo.y, lo.z}, hiIn[3] = {hi.x, hi.y, hi.z};
    int counts[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    // Node indices of the splat stay far inside int when the origin does.
    constexpr float kMaxOriginCells = float(1 << 30);
    for (int a = 0; a < 3; ++a) {
        const float extent = (hiIn[a] - loIn[a]) * f - 0.005f;
        if (!std::isfinite(loIn[a]) || !std::isfinite(hiIn[a]) || !(extent < float(kMaxNodes))) return false;
        counts[a] = int(extent) + 3;
        const float k = loIn[a] / s;
        if (!(k > -kMaxOriginCells && k < kMaxOriginCells)) return false;
        int snapped = int(k);
        if (k < 0) --snapped;
        origin[a] = float(snapped) * s;
    }
    const int64_t nodes = int64_t(counts[0]) * int64_t(counts[1]) * int64_t(counts[2]);
    if (nodes > kMaxNodes) return false;

    nx = counts[0];
    ny = counts[1];
    nz = counts[2];
    nxy = nx * ny;
    Origin = Vector(origin[0], origin[1], origin[2], 0);
    for (int a = 0; a < 3; ++a) OutputOffset[a] = origin[a];
    const int n = int(nodes);
    Field.SetCount(n);
    Done.SetCount(n);

    // Each point in grid units with its nearest node, sorted by the node's
    // layer (counting sort, so a layer keeps the points' order). The border
    // of m + 2 spacings keeps every block inside; a point whose block would
    // leave the grid through rounding is left out.
    auto place = [&](const Vector& p, SplatPoint& out) {
        out.u = (p.x - Origin.x) * f;
        out.v = (p.y - Origin.y) * f;
        out.w = (p.z - Origin.z) * f;
        out.cx = int(out.u + 0.5f);
        out.cy = int(out.v + 0.5f);
        out.cz = int(out.w + 0.5f);
        return out.cx - m >= 0 && out.cy - m >= 0 && out.cz - m >= 0 && out.cx + m < nx && out.cy + m < ny &&
               out.cz + m < nz;
    };
    LayerStart.SetCount(nz + 1);
    for (int z = 0; z <= nz; ++z) LayerStart.items[z] = 0;
    SplatPoint q;
    for (int i = 0; i < points.count; ++i)
        if (place(points.items[i], q)) ++LayerStart.items[q.cz + 1];
    for (int z = 0; z < nz; ++z) LayerStart.items[z + 1] += LayerStart.items[z];
    Splats.SetCount(LayerStart.items[nz]);
    int* next = LayerStart.items;  // the next free place of each layer, moved back below
    for (int i = 0; i < points.count; ++i)
        if (place(points.items[i], q)) Splats.items[next[q.cz]++] = q;
    for (int z = nz; z > 0; --z) LayerStart.items[z] = LayerStart.items[z - 1];
    LayerStart.items[0] = 0;
    return true;
}

// field[node] += c (R^2 - |d|^2)^3 for |d| < R, d from the node to the
// point, over the (2m + 1)^3 nodes around the nearest node, here only over
// the block's nodes in rows [y0, y1) of layers [z0, z1); the points come
// layer by layer, so a node's sum runs in the order Size sorted them, for
// any slab. The squares along each axis are shared by the block's rows;
// the sum keeps the order x, y, z.
void KIVSurface::Splat(int z0, int z1, int y0, int y1) {
    for (int z = z0; z < z1; ++z)
        for (int i = z * nxy + y0 * nx; i < z * nxy + y1 * nx; ++i) {
            Field.items[i] = 0;
            Done.items[i] = 0;
        }
    const float s = Spacing;
    const int m = Margin;
    const float R2 = Radius * Radius, c = Coefficient;
    float dx2[2 * kMaxReach + 1], dy2[2 * kMaxReach + 1], dz2[2 * kMaxReach + 1];
    // The block's layers cz - m + z and rows cy - m + y that fall in the
    // ranges, for z in [first, last].
    auto clip = [m](int centre, int lo, int hi, int& first, int& last) {
        first = lo - (centre - m) > 0 ? lo - (centre - m) : 0;
        last = hi - 1 - (centre - m) < 2 * m ? hi - 1 - (centre - m) : 2 * m;
        return first <= last;
    };
    // The points whose block reaches the layers.
    const int from = LayerStart.items[z0 - m > 0 ? z0 - m : 0];
    const int to = LayerStart.items[z1 + m < nz ? z1 + m : nz];
    for (int i = from; i < to; ++i) {
        const SplatPoint& p = Splats.items[i];
        int zFirst = 0, zLast = 0, yFirst = 0, yLast = 0;
        if (!clip(p.cz, z0, z1, zFirst, zLast) || !clip(p.cy, y0, y1, yFirst, yLast)) continue;
        for (int k = 0; k <= 2 * m; ++k) {
            const float ex = (p.u - float(p.cx + k - m)) * s;
            dx2[k] = ex * ex;
        }
        for (int k = yFirst; k <= yLast; ++k) {
            const float ey = (p.v - float(p.cy + k - m)) * s;
            dy2[k] = ey * ey;
        }
        for (int k = zFirst; k <= zLast; ++k) {
            const float ez = (p.w - float(p.cz + k - m)) * s;
            dz2[k] = ez * ez;
        }
        // Rows and columns wholly outside the radius add nothing; the
        // sums below are the ones the full block would take.
        for (int z = zFirst; z <= zLast; ++z) {
            if (!(dz2[z] < R2)) continue;
            for (int y = yFirst; y <= yLast; ++y) {
                if (!(dy2[y] + dz2[z] < R2)) continue;
                float* row = Field.items + (p.cz - m + z) * nxy + (p.cy - m + y) * nx + (p.cx - m);
                for (int x = 0; x <= 2 * m; ++x) {
                    const float q = R2 - (dx2[x] + dy2[y] + dz2[z]);
                    if (q > 0) row[x] += q * q * q * c;
                }
            }
        }
    }
}

bool KIVSurface::Create(const Array<Vector>& points) {
    if (!Size(points)) return false;
    Splat(0, nz, 0, ny);
    return true;
}

// b := trunc(value), then 1 when below 1, else at most n - 2; taken on the
// float so that a box far off the grid cannot overflow an int.
SurfaceBlock KIVSurface::BlockOf(const AABB& box) const {
    const float f = 1.0f / Spacing, m = float(Margin);
    const Vector& o = Origin;
    auto clampAxis = [](float value, int n) {
        if (!(value >= 1)) return 1;
        if (value >= float(n - 2)) return n - 2;
        return int(value);
    };
    SurfaceBlock b;
    b.x0 = clampAxis((box.min.x - 0.005f - o.x) * f - m, nx);
    b.x1 = clampAxis((m + 1) + (box.max.x + 0.005f - o.x) * f, nx);
    b.y0 = clampAxis((box.min.y - 0.005f - o.y) * f - m, ny);
    b.y1 = clampAxis((m + 1) + (box.max.y + 0.005f - o.y) * f, ny);
    b.z0 = clampAxis((box.min.z - 0.005f - o.z) * f - m, nz);
    b.z1 = clampAxis((m + 1) + (box.max.z + 0.005f - o.z) * f, nz);
    return b;
}

void KIVSurface::Generate(KIVMesh& mesh, const AABB& box, float iso) {
    if (nx < 3 || ny < 3 || nz < 3) return;
    const SurfaceBlock b = BlockOf(box);
    IntVector cube;
    for (cube.z = b.z0; cube.z < b.z1; ++cube.z)
        for (cube.y = b.y0; cube.y < b.y1; ++cube.y) {
            int* marks = Done.items + cube.z * nxy + cube.y * nx;
            for (cube.x = b.x0; cube.x < b.x1; ++cube.x)
                if (marks[cube.x]++ == 0) Polygonize(cube, mesh, iso);
        }
}

void KIVSurface::AddBlock(const AABB& box) {
    if (nx < 3 || ny < 3 || nz < 3) return;
    Blocks.push(BlockOf(box));
}

// The blocks' cubes of the rows that are not done are marked wanted first,
// then polygonized in grid order: the cubes and their triangles are the
// same whichever blocks asked for them, in whatever order.
void KIVSurface::GenerateLayer(int z, int y0, int y1, KIVMesh& mesh, float iso) {
    if (nx < 3 || ny < 3 || nz < 3 || z < 1 || z >= nz - 2) return;
    constexpr int kWanted = -1;
    int* layer = Done.items + z * nxy;
    int wantedFrom = y1, wantedTo = y0;  // rows that may hold wanted cubes
    for (int i = 0; i < Blocks.count; ++i) {
        const SurfaceBlock& b = Blocks.items[i];
        if (z < b.z0 || z >= b.z1) continue;
        const int from = b.y0 > y0 ? b.y0 : y0, to = b.y1 < y1 ? b.y1 : y1;
        if (from >= to) continue;
        wantedFrom = from < wantedFrom ? from : wantedFrom;
        wantedTo = to > wantedTo ? to : wantedTo;
        for (int y = from; y < to; ++y) {
            int* marks = layer + y * nx;
            for (int x = b.x0; x < b.x1; ++x)
                if (marks[x] == 0) marks[x] = kWanted;
        }
    }
    IntVector cube;
    cube.z = z;
    for (cube.y = wantedFrom; cube.y < wantedTo; ++cube.y) {
        int* marks = layer + cube.y * nx;
        for (cube.x = 1; cube.x < nx - 2; ++cube.x) {
            if (marks[cube.x] != kWanted) continue;
            marks[cube.x] = 1;
            Polygonize(cube, mesh, iso);
        }
    }
}

void KIVSurface::Generate(KIVMesh& mesh, float iso) {
    IntVector cube;
    for (cube.z = 1; cube.z <= nz - 3; ++cube.z)
        for (cube.y = 1; cube.y <= ny - 3; ++cube.y)
            for (cube.x = 1; cube.x <= nx - 3; ++cube.x) Polygonize(cube, mesh, iso);
}

void KIVSurface::SetVertex(CellVertex* vertex, int x, int y, int z) {
    vertex->Position[0] = float(x) * Spacing;
    vertex->Position[1] = float(y) * Spacing;
    vertex->Position[2] = float(z) * Spacing;
    vertex->Normal[0] = -(At(x + 1, y, z) - At(x - 1, y, z));
    vertex->Normal[1] = -(At(x, y + 1, z) - At(x, y - 1, z));
    vertex->Normal[2] = -(At(x, y, z + 1) - At(x, y, z - 1));
    vertex->Value = At(x, y, z);
}

// Most cubes of a grid lie wholly inside or outside the fluid: their eight
// values decide that before any normal is taken.
void KIVSurface::Polygonize(const IntVector& cube, KIVMesh& mesh, float iso) {
    const float* v = Field.items + cube.z * nxy + cube.y * nx + cube.x;
    const int offset[8] = {0, nx, nx + 1, 1, nxy, nxy + nx, nxy + nx + 1, nxy + 1};  // corners 0..7
    int index = 0;
    for (int k = 0; k < 8; ++k)
        if (iso > v[offset[k]]) index |= 1 << k;
    if (edgeTable[index] == 0) return;
    CellVertex corners[8];
    SurfaceCell cell;
    for (int k = 0; k < 8; ++k) {
        SetVertex(&corners[k], cube.x + kCubeCorner[k][0], cube.y + kCubeCorner[k][1],
                  cube.z + kCubeCorner[k][2]);
        cell.Corner[k] = &corners[k];
    }
    polygonize(&cell, iso, mesh);
}

// t = (iso - value(a)) / (value(b) - value(a)); position and normal move
// from a toward b by t.
void KIVSurface::lerp_vertex(KIVVector3* position, KIVVector3* normal, const CellVertex* a,
                             const CellVertex* b, float iso) {
    if (std::fabs(a->Value - b->Value) < kFlatEdge) {
        *position = KIVVector3(a->Position[0], a->Position[1], a->Position[2]);
        *normal = KIVVector3(a->Normal[0], a->Normal[1], a->Normal[2]);
        return;
    }
    const float t = (iso - a->Value) / (b->Value - a->Value);
    *position = KIVVector3(a->Position[0] + t * (b->Position[0] - a->Position[0]),
                           a->Position[1] + t * (b->Position[1] - a->Position[1]),
                           a->Position[2] + t * (b->Position[2] - a->Position[2]));
    *normal = KIVVector3(a->Normal[0] + t * (b->Normal[0] - a->Normal[0]),
                         a->Normal[1] + t * (b->Normal[1] - a->Normal[1]),
                         a->Normal[2] + t * (b->Normal[2] - a->Normal[2]));
}

void KIVSurface::polygonize(SurfaceCell* cell, float iso, KIVMesh& mesh) {
    int index = 0;
    for (int k = 0; k < 8; ++k)
        if (iso > cell->Corner[k]->Value) index |= 1 << k;
    const int edges = edgeTable[index];
    if (edges == 0) return;
    KIVVector3 position[12], normal[12];
    for (int e = 0; e < 12; ++e)
        if (edges & (1 << e)) {
            lerp_vertex(&position[e], &normal[e], cell->Corner[kCubeEdge[e][0]],
                        cell->Corner[kCubeEdge[e][1]], iso);
            position[e].x += OutputOffset[0];
            position[e].y += OutputOffset[1];
            position[e].z += OutputOffset[2];
        }
    const int* row = triTable[index];
    for (int i = 0; row[i] != -1; i += 3) {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle.Vertex[k].Position = position[row[i + k]];
            triangle.Vertex[k].Normal = normal[row[i + k]];
        }
        mesh.Triangles.push(triangle);
    }
}

// ---------------------------------------------------------------------------
// The fluid's surface

namespace {

void EmptyMesh(KIVMesh& mesh) {
    mesh.Triangles.count = 0;
    mesh.Tags.count = 0;
    mesh.Ranges.count = 0;
}

// Room for n more triangles, growing by at least half: the meshes are
// appended to group after group and slab after slab.
void ReserveTriangles(KIVMesh& mesh, int n) {
    KIVArray<MeshTriangle>& list = mesh.Triangles;
    const int need = list.count + n;
    if (need <= list.capacity) return;
    const int grown = kiv_array::GrownCapacity(list.capacity);
    list.resize(grown > need ? grown : need);
}

void AppendTriangles(KIVMesh& to, const KIVMesh& from) {
    ReserveTriangles(to, from.Triangles.count);
    MeshTriangle* out = to.Triangles.items + to.Triangles.count;
    for (int i = 0; i < from.Triangles.count; ++i) out[i] = from.Triangles.items[i];
    to.Triangles.count += from.Triangles.count;
}

}  // namespace

// A static group keeps the surface it was given while it is static; every
// other group is splatted from its particles' next positions and
// polygonized around its cells. A group whose grid Size refuses shows no
// surface in this step.
//
// A group is built in slabs (rows of one layer): the splat of every slab,
// then the polygonizer of every slab (which reads the field of the slabs
// around its own), the triangles appended in slab order, which is the grid
// order z, y, x of their cubes. On several fluid threads each pass is shared
// out slab by slab; every node's sum and every cube's triangles are the
// same whoever builds them, and in whatever slabs, so the surface is the
// same bits for any thread count.
void KIVFluid::GenerateMesh() {
    EmptyMesh(Mesh);
    SurfaceGroupsBuilt = 0;
    const int threads = FluidThreads();
    for (int g = 0; g < StepGroups.count; ++g) {
        KIVFluidGroup* group = StepGroups[g];
        if (group->Static == 1 && group->Mesh.Triangles.count > 0) {
            AppendTriangles(Mesh, group->Mesh);
            continue;
        }
        int points = 0;
        for (int c = 0; c < group->Cells.count; ++c) points += group->Cells[c]->Particles.count;
        SurfacePoints.SetCount(points);
        for (int c = 0, k = 0; c < group->Cells.count; ++c) {
            const Array<KIVParticle*>& list = group->Cells[c]->Particles;
            for (int i = 0; i < list.count; ++i) SurfacePoints.items[k++] = list.items[i]->NextPosition;
        }
        EmptyMesh(group->Mesh);
        ++SurfaceGroupsBuilt;
        if (!Surface.Size(SurfacePoints)) continue;
        Surface.Blocks.count = 0;
        for (int c = 0; c < group->Cells.count; ++c) Surface.AddBlock(group->Cells[c]->Box);
        KIVSurface& s = Surface;
        if (threads == 1 || points < kThreadedSurfacePoints) {
            s.Splat(0, s.nz, 0, s.ny);
            for (int z = 0; z < s.nz; ++z) s.GenerateLayer(z, 0, s.ny, group->Mesh, kSurfaceIso);
        } else {
            // About kSlabsPerThread slabs per thread: a few dense layers
            // (a flat pool) still spread over every thread.
            const int bands = (kSlabsPerThread * threads + s.nz - 1) / s.nz;
            s.Bands = bands < s.ny ? bands : s.ny;
            const int slabs = s.nz * s.Bands;
            if (s.SlabMeshes.count < slabs) s.SlabMeshes.SetCount(slabs);
            World->Dispatch(threads, TASK_FLUID_SPLAT, this);
            World->Dispatch(threads, TASK_FLUID_POLYGONIZE, this);
            int triangles = 0;
            for (int k = 0; k < slabs; ++k) triangles += s.SlabMeshes[k].Triangles.count;
            ReserveTriangles(group->Mesh, triangles);
            for (int k = 0; k < slabs; ++k) AppendTriangles(group->Mesh, s.SlabMeshes[k]);
        }
        AppendTriangles(Mesh, group->Mesh);
    }
}

// A record's share of a slab pass: slabs from the world's dispenser until
// none are left.
void KIVFluid::SurfaceSlabs(TASKTYPE type) {
    KIVSurface& s = Surface;
    const int slabs = s.nz * s.Bands;
    int first = 0, count = 0;
    for (World->ApplyFluidSlabTask(slabs, first, count); count > 0;
         World->ApplyFluidSlabTask(slabs, first, count))
        for (int k = first; k < first + count; ++k) {
            // Slab k: rows [b ny / bands, (b + 1) ny / bands) of layer z.
            const int z = k / s.Bands, b = k % s.Bands;
            const int y0 = b * s.ny / s.Bands, y1 = (b + 1) * s.ny / s.Bands;
            if (type == TASK_FLUID_SPLAT) {
                s.Splat(z, z + 1, y0, y1);
                continue;
            }
            KIVMesh& slab = s.SlabMeshes[k];
            slab.Triangles.count = 0;
            s.GenerateLayer(z, y0, y1, slab, kSurfaceIso);
        }
}
