// Hash of integer grid cells with recycled cells. The cell type T names its
// own fields; it provides
//   IntVector GetCell() const                         // its coordinates
//   void SetCell(const IntVector& c, const AABB& box)   // set coordinates and box
#pragma once

#include <cmath>
#include <cstdint>

#include "Array.h"
#include "Vector.h"

template <class T>
class SpatialHash {
public:
    struct Bucket {
        Array<T*> Items;
    };

    // Cell indices are clamped to this range so that a NaN or a huge
    // coordinate can neither overflow the int conversion nor make a box walk
    // over an unbounded number of cells.
    static constexpr int32_t kMaxCell = 1 << 30;

    Array<T*> FreeCells;
    Array<Bucket> Buckets;
    Array<int> UsedBuckets;
    Array<T*> Cells;
    float CellSize = 1.0f;

    SpatialHash() {
        Buckets.Init(32768);
        Buckets.count = 32768;
    }
    SpatialHash(const SpatialHash&) = delete;
    SpatialHash& operator=(const SpatialHash&) = delete;
    ~SpatialHash() {
        for (int i = 0; i < FreeCells.count; ++i) delete FreeCells.items[i];
        for (int u = 0; u < UsedBuckets.count; ++u) {
            Bucket& b = Buckets.items[UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) delete b.Items.items[i];
        }
    }

    // Only while the hash is empty: cells are not moved between buckets.
    void SetBucketCount(int n) {
        Buckets.resize(n);
        Buckets.count = n;
    }

    int CellOf(float v) const {
        float q = v / CellSize;
        if (!(q == q)) return 0;  // NaN
        if (q >= 0) return q >= float(kMaxCell) ? kMaxCell : int32_t(q);
        q -= 1;
        return q <= -float(kMaxCell) ? -kMaxCell : int32_t(q);
    }

    int BucketOf(int x, int y, int z) const {
        uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(z) * 83492791u);
        return int(h % uint32_t(Buckets.count));
    }

    T* Find(int x, int y, int z) const {
        const Bucket& b = Buckets.items[BucketOf(x, y, z)];
        for (int i = 0; i < b.Items.count; ++i)
            if (SameCell(*b.Items.items[i], x, y, z)) return b.Items.items[i];
        return nullptr;
    }

    T* FindOrAdd(int x, int y, int z) {
        int bi = BucketOf(x, y, z);
        Bucket& b = Buckets.items[bi];
        for (int i = 0; i < b.Items.count; ++i)
            if (SameCell(*b.Items.items[i], x, y, z)) return b.Items.items[i];
        T* c = FreeCells.count > 0 ? FreeCells.items[--FreeCells.count] : new T();
        AABB box;
        // x + 1 in float: an int sum could overflow at the extreme cells.
        box.min = Vector(CellSize * float(x), CellSize * float(y), CellSize * float(z), 0);
        box.max = Vector(CellSize * (float(x) + 1), CellSize * (float(y) + 1), CellSize * (float(z) + 1), 0);
        IntVector coord;
        coord.x = x;
        coord.y = y;
        coord.z = z;
        c->SetCell(coord, box);
        if (b.Items.count == 0) UsedBuckets.push(bi);
        b.Items.push(c);
        return c;
    }

    void Remove(T* cell) {
        IntVector c = cell->GetCell();
        int bi = BucketOf(c.x, c.y, c.z);
        Bucket& b = Buckets.items[bi];
        for (int i = 0; i < b.Items.count; ++i) {
            if (b.Items.items[i] != cell) continue;
            FreeCells.push(cell);
            b.Items.Remove(i);
            if (b.Items.count == 0) kiv_array::RemoveValue(UsedBuckets, bi);
            return;
        }
    }

    static bool SameCell(const T& cell, int x, int y, int z) {
        IntVector c = cell.GetCell();
        return c.x == x && c.y == y && c.z == z;
    }

    void Clear() {
        for (int u = 0; u < UsedBuckets.count; ++u) {
            Bucket& b = Buckets.items[UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) FreeCells.push(b.Items.items[i]);
            b.Items.count = 0;
        }
        UsedBuckets.count = 0;
        Cells.count = 0;
    }
};
