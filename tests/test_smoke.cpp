/*
 * Puts the containers, the spatial hash, the mesh and the physics state to brief use, chiefly so
 * that their templates get instantiated.
 */
#include <gtest/gtest.h>

#include "Array.h"
#include "HashMap.h"
#include "KIVMesh.h"
#include "KIVdefine.h"
#include "PhysicsState.h"
#include "SpatialHash.h"

struct Cell {
    IntVector c;
    AABB box;
    IntVector GetCell() const { return c; }
    void SetCell(const IntVector& v, const AABB& b) { c = v; box = b; }
};

TEST(Smoke, Instantiates) {
    Array<Array<int>> a;
    Array<int> inner;
    inner.push(1);
    a.push(inner);
    a.push(a.items[0]);
    EXPECT_EQ(a.count, 2);
    HashMap<PointerKey, void*> m;
    m.Set(&a, &a);
    EXPECT_EQ(m.Get(&a), &a);
    SpatialHash<Cell> h;
    h.CellSize = 10;
    // -10 / 10 is exactly -1, yet -2 is expected: a negative coordinate on a boundary counts to
    // the cell below.
    EXPECT_EQ(h.CellOf(-10), -2);
    h.FindOrAdd(1, 2, 3);
    KIVMesh mesh;
    KIVArray<KIVMesh> meshes;
    meshes.push(mesh);
    PhysicsState s;
    EXPECT_EQ(s.GetPositionMesh().x, 0);
}
