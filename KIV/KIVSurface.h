// The fluid's surface builder: particles splatted into a scalar field on a
// regular grid, polygonized by marching cubes. One per fluid; it serves the
// fluid's groups one after another, so one grid lives from one build to the
// next. Everything here runs on the thread that steps the fluid, except
// Splat and GenerateLayer, which the fluid threads run on distinct slabs of
// one grid while that thread waits.
//
// Cube corners and edges. Corner k of the cube with lower corner (x, y, z) is
// node (x, y, z) + offset k:
//   corner  0       1       2       3       4       5       6       7
//   offset  (0,0,0) (0,1,0) (1,1,0) (1,0,0) (0,0,1) (0,1,1) (1,1,1) (1,0,1)
// Edges 0..11 join corners (0,1) (1,2) (2,3) (3,0) (4,5) (5,6) (6,7) (7,4)
// (0,4) (1,5) (2,6) (3,7); an edge's first corner is the first of its pair.
// A corner is "below" when its value is below the iso level (outside the
// fluid).
#pragma once

#include <cmath>
#include <cstdint>

#include "Array.h"
#include "KIVMesh.h"
#include "Vector.h"

// Marching-cubes tables, indexed by the 8-bit case whose bit k is set when
// corner k is below. edgeTable[i] has bit e set when edge e joins a below
// corner to one that is not. triTable[i] lists edge triples, ended and
// padded by -1; with the triangle normal (Q - P) x (S - P) of a triangle
// (P, Q, S), every triangle faces the below corners, away from the fluid.
// A face whose below corners sit on a diagonal is cut around each of them,
// the same way from both cubes that share it, so the surfaces of
// neighbouring cubes always close.
extern const int (&edgeTable)[256];
extern const int (&triTable)[256][16];
extern const int kCubeCorner[8][3];  // the offsets above
extern const int kCubeEdge[12][2];   // the corner pairs above

// A grid corner handed to the polygonizer: position relative to the origin,
// the negated central difference of the field (not normalised) and the value.
struct CellVertex {
    float Position[3] = {0, 0, 0};
    float Normal[3] = {0, 0, 0};
    float Value = 0;
};

// A point in grid units (position minus origin, over the spacing) and its
// nearest node.
struct SplatPoint {
    float u = 0, v = 0, w = 0;
    int cx = 0, cy = 0, cz = 0;
};

// The cubes Generate(mesh, box, iso) polygonizes for one box: lower
// corners in [x0, x1) x [y0, y1) x [z0, z1), already clamped to the grid.
struct SurfaceBlock {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
};

// The eight corners of one cube.
struct SurfaceCell {
    CellVertex* Corner[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

class KIVSurface {
public:
    // 201.0624 = 64 x 3.1416, the poly6 normalisation with pi as 3.1416.
    static constexpr float kPoly6Denominator = 201.0624f;
    // The most nodes a grid may have: 2^22 nodes take 32 MiB (field and
    // marks) and hold, at 0.08 m, the points of a 12 m cube or of a pool of
    // 28 x 28 x 1.6 m. A group spread wider (a long, thin spray that stays
    // one component) gets no surface rather than gigabytes of grid.
    static constexpr int64_t kMaxNodes = int64_t(1) << 22;
    // Edge values closer than this put the edge's vertex at its first corner.
    static constexpr float kFlatEdge = 0.00001f;

    float Spacing = 0.08f;       // grid spacing s (m)
    int Margin = 2;              // splat reach in nodes; the grid extends Margin + 2 spacings past the points
    float Radius = 0;            // splat radius R (m)
    float Coefficient = 0;       // 315 / (R^9 x 201.0624): poly6 for R
    int nx = 0, ny = 0, nz = 0;  // 0 until a grid is made, and after a refused Create
    int nxy = 0;                 // nx * ny
    Vector Origin;               // world position of node (0, 0, 0), a multiple of Spacing per axis
    float OutputOffset[3] = {0};  // Origin's x, y, z, added to every emitted vertex
    Array<float> Field;           // node (x, y, z) at z * nxy + y * nx + x
    Array<int> Done;              // per node: the cube with that lower corner is polygonized while 0
    // The build in slabs (Size, Splat, AddBlock, GenerateLayer), which lets
    // several threads build one grid, each slab (rows of one layer) by one
    // thread: the points Size kept, sorted by the layer of their nearest
    // node (layer z's from LayerStart[z] to LayerStart[z + 1]), the boxes'
    // cube blocks, the bands each layer is cut into (slab k is band
    // k % Bands of layer k / Bands), and per slab its triangles.
    Array<SplatPoint> Splats;
    Array<int> LayerStart;
    Array<SurfaceBlock> Blocks;
    int Bands = 1;
    Array<KIVMesh> SlabMeshes;

    // Stores the three and derives the kernel coefficient. A radius of 0
    // gives an infinite coefficient; the fluid always passes 1.5 h > 0.
    void Init(float spacing, int margin, float radius) {
        Spacing = spacing;
        Margin = margin;
        Radius = radius;
        Coefficient = 315.0f / (float(std::pow(radius, 9)) * kPoly6Denominator);
    }

    // Sizes the grid around the points (Margin + 2 spacings beyond their
    // box, origin snapped down to a multiple of Spacing), splats each point
    // with poly6 of radius R over its (2 Margin + 1)^3 nearest nodes, and
    // clears the done marks. False, with an empty grid (Generate then emits
    // nothing), for no points, a non-finite point or coordinate far beyond
    // the grid's reach, a spacing or margin that is not positive, or a grid
    // of more than kMaxNodes nodes.
    bool Create(const Array<Vector>& points);
    // Create in parts, for a grid built in slabs (on several threads, each
    // slab by one of them): Size makes the grid (the same checks and
    // refusals as Create, without filling it) and sorts the points by layer
    // into Splats; Splat clears rows [y0, y1) of layers [z0, z1) of the field
    // and of the marks and adds to them what each point adds there. A node's
    // sum runs in the sorted order whatever the slab, so any cut into slabs
    // gives Create's bits. Splat trusts ranges within the grid.
    bool Size(const Array<Vector>& points);
    void Splat(int z0, int z1, int y0, int y1);
    // Generate over many boxes, slab by slab: AddBlock notes the cubes
    // Generate would take for the box; GenerateLayer then polygonizes, at
    // the iso level, the noted cubes not yet done whose lower corner lies in
    // rows [y0, y1) of layer z, in y then x order, marking each, and appends
    // their triangles to mesh. The slabs' triangles in grid order are the
    // same set as Generate over the boxes gives, each cube once.
    // GenerateLayer writes the marks of its own rows only and reads the
    // field of the rows and layers next to them.
    void AddBlock(const AABB& box);
    void GenerateLayer(int z, int y0, int y1, KIVMesh& mesh, float iso);

    // Polygonizes, at the iso level, every cube not yet done whose lower
    // corner lies within Margin + 1 spacings of box (clamped to the cubes
    // whose corners have central differences), marking each; appends the
    // triangles to mesh.Triangles (tags and ranges untouched).
    void Generate(KIVMesh& mesh, const AABB& box, float iso);
    // Every cube whose lower corner lies in [1, n - 3] on each axis, without
    // done marks. Nothing calls it.
    void Generate(KIVMesh& mesh, float iso);
    // One cube by its lower corner, which must lie in [1, n - 3] per axis.
    void Polygonize(const IntVector& cube, KIVMesh& mesh, float iso);
    // Marching cubes on one filled cube: each triangle's vertices are
    // interpolated along its edges, plus OutputOffset; normals are
    // interpolated, not normalised; u and v stay 0.
    void polygonize(SurfaceCell* cell, float iso, KIVMesh& mesh);
    // Fills one corner record from node (x, y, z), which must lie in
    // [1, n - 2] per axis.
    void SetVertex(CellVertex* vertex, int x, int y, int z);
    // The vertex where the iso level crosses the edge from a to b.
    static void lerp_vertex(KIVVector3* position, KIVVector3* normal, const CellVertex* a,
                            const CellVertex* b, float iso);
    // Nothing; kept for callers of the older interface.
    void CutEdge() {}

    // The field at a node; no bounds check.
    float At(int x, int y, int z) const { return Field.items[z * nxy + y * nx + x]; }

private:
    void Refuse();
    // The cubes Generate takes for a box, clamped to the grid.
    SurfaceBlock BlockOf(const AABB& box) const;
};
