// The world's fluids: adding, removing and the coupling with bodies.
#include "KIVFluid.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"

IKIVFluid* KIVWorld::AddFluid() {
    KIVFluid* fluid = new KIVFluid();
    fluid->Init(this);
    Fluids.push(fluid);
    return fluid;
}

// Only a fluid found in the list is destroyed: any other pointer is
// compared, never followed.
bool KIVWorld::DeleteFluid(IKIVFluid* fluid) {
    if (fluid == nullptr) {
        for (int i = 0; i < Fluids.count; ++i) delete Fluids[i];
        Fluids.count = 0;
        return true;
    }
    for (int i = 0; i < Fluids.count; ++i) {
        if (static_cast<IKIVFluid*>(Fluids[i]) != fluid) continue;
        KIVFluid* own = Fluids[i];
        Fluids.Remove(i);
        delete own;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Coupling with bodies
//
// One call, for one fluid, on the cells and particle lists of its last
// fluid step:
//   1. the fluid phase's timer starts;
//   2-3. pairs: every live cell against the leaves of the objects resident
//      in the world cells its particles can reach, split by static and
//      moving bodies, on the fluid threads by ranges of cells (pairs come
//      cell by cell, so a cell's pairs are contiguous);
//   4-5. moving-body pairs are tested on the fluid threads (they only read)
//      and resolved on the calling thread in pair order;
//   6-7. static pairs are tested and resolved by the fluid threads, each
//      cell's pairs by one thread (static bodies take no impulse, so only
//      the cell's own particles are written).
// The pair search writes each cell's sphere and resting flag from the one
// thread whose range holds the cell; before the static phase the calling
// thread takes the flags again, and that phase's refreshed spheres stay
// local to their tester: no worker writes anything another worker reads.

namespace {

// Pairs per chunk of the moving-body phase: records go to the tester's own
// list, so the chunk size only sets the mutex traffic.
constexpr int kDynamicChunkPairs = 25;
// At most this many pairs per chunk of the static phase, unless one cell
// alone has more (its pairs then form a chunk of their own).
constexpr int kStaticChunkPairs = 50;

// Objects resident around the fluid cell being paired. One ProcessFluid at a
// time per thread uses it; kept so that steps do not allocate.
thread_local Array<KIVSpaceObject*> CellObject;

// A pair is tested unless its cell rests and its body is static or asleep.
bool Tested(const FluidRigidPair& pair) { return !pair.Cell->Resting || !pair.Body->Inactive(); }

void Append(Array<KIVSpaceObject*>& list, const Array<KIVSpaceObject*>& residents, bool unique) {
    for (int r = 0; r < residents.count; ++r) {
        KIVSpaceObject* o = residents[r];
        bool known = false;
        for (int i = 0; unique && !known && i < list.count; ++i) known = list[i] == o;
        if (!known) list.push(o);
    }
}

}  // namespace

void KIVWorld::ProcessFluid(KIVFluid* fluid) {
    PhaseMarkMs = Clock();
    if (fluid == nullptr) return;
    DynamicFluidPairs.count = 0;
    StaticFluidPairs.count = 0;
    FluidContacts.store(0, std::memory_order_relaxed);
    const int n = fluid->FluidThreads();
    if (FluidCollisions.count < n) FluidCollisions.SetCount(n);
    const float sleep2 = fluid->SleepSpeed2();

    // The pair search by ranges of the live cells, record t into its own
    // lists; appended in record order, the lists are in cell order for any
    // thread count.
    const int64_t m = fluid->Space.Cells.count;
    if (n == 1) {
        PairFluidCells(fluid, 0, int(m), DynamicFluidPairs, StaticFluidPairs);
    } else {
        if (DynamicPairsFound.count < n) DynamicPairsFound.SetCount(n);
        if (StaticPairsFound.count < n) StaticPairsFound.SetCount(n);
        for (int t = 0; t < n; ++t) {
            FluidTaskDesc& job = FluidJobs[t];
            job.Fluid = fluid;
            job.Batch = nullptr;
            job.First = int(t * m / n);
            job.Count = int((t + 1) * m / n - t * m / n);
        }
        Dispatch(n, TASK_FLUID_RIGID_PAIRS, FluidJobs.items);
        for (int t = 0; t < n; ++t) {
            for (int i = 0; i < DynamicPairsFound[t].count; ++i) DynamicFluidPairs.push(DynamicPairsFound[t][i]);
            for (int i = 0; i < StaticPairsFound[t].count; ++i) StaticFluidPairs.push(StaticPairsFound[t][i]);
        }
    }

    // Moving bodies: tested anywhere, applied here in pair order, so the
    // impulses sum in the same order whichever worker took which chunk.
    WorkCursor = 0;
    for (int t = 0; t < n; ++t) FluidCollisions[t].count = 0;
    DynamicFluidChunks.SetCount((DynamicFluidPairs.count + kDynamicChunkPairs - 1) / kDynamicChunkPairs);
    if (n == 1)
        TestDynamicFluidPairs(0);
    else
        Dispatch(n, TASK_FLUID_RIGID_DYNAMIC, nullptr);
    int resolved = 0;
    for (int k = 0; k < DynamicFluidChunks.count; ++k) {
        const FluidPairChunk& chunk = DynamicFluidChunks[k];
        Array<FluidRigidCollisionInfo>& records = FluidCollisions[chunk.List];
        for (int i = chunk.First; i < chunk.First + chunk.Count; ++i)
            records[i].Body->SolveParticle(records[i]);
        resolved += chunk.Count;
    }
    FluidContacts.fetch_add(resolved, std::memory_order_relaxed);

    // Static bodies: the corrections above may have woken or moved
    // particles, so the resting flags are taken again first.
    WorkCursor = 0;
    for (int t = 0; t < n; ++t) FluidCollisions[t].count = 0;
    for (int i = 0; i < StaticFluidPairs.count; ++i)
        if (i == 0 || StaticFluidPairs[i].Cell != StaticFluidPairs[i - 1].Cell)
            StaticFluidPairs[i].Cell->Resting = StaticFluidPairs[i].Cell->TestResting(sleep2);
    if (n == 1) {
        SolveStaticFluidPairs(0, false);
        Array<FluidRigidCollisionInfo>& records = FluidCollisions[0];
        for (int i = 0; i < records.count; ++i) records[i].Body->SolveParticle(records[i]);
        FluidContacts.fetch_add(records.count, std::memory_order_relaxed);
        records.count = 0;
    } else {
        Dispatch(n, TASK_FLUID_RIGID_STATIC, nullptr);
    }
}

// The objects around a cell are those resident in the world cells its
// tested balls can reach: the cell's sphere, which bounds the particle
// centres, grown by the particle radius. (The cell's box alone would miss a
// face just across a world-cell line from it.) Neighbouring fluid cells
// (edge h, far below the grid's 10 m) nearly always reach the same world
// cells, so the objects are gathered again only when that range changes. An
// object resident in several of the range's cells is taken once.
void KIVWorld::PairFluidCells(KIVFluid* fluid, int first, int count, Array<FluidRigidPair>& moving,
                              Array<FluidRigidPair>& still) {
    Array<KIVSpaceObject*>& objects = CellObject;
    objects.count = 0;
    moving.count = 0;
    still.count = 0;
    const float sleep2 = fluid->SleepSpeed2();
    bool gathered = false;
    int range[6] = {0, 0, 0, 0, 0, 0};
    const float grow = KIVFluid::kParticleRadius;
    const Array<KIVFluidCell*>& cells = fluid->Space.Cells;
    for (int c = first; c < first + count; ++c) {
        KIVFluidCell* cell = cells[c];
        cell->Bound = cell->ParticleBound();
        const Sphere& bound = cell->Bound;
        const Vector& centre = bound.centre;
        const float reach = bound.radius + grow;
        int now[6] = {Space.CellOf(centre.x - reach), Space.CellOf(centre.x + reach),
                      Space.CellOf(centre.y - reach), Space.CellOf(centre.y + reach),
                      Space.CellOf(centre.z - reach), Space.CellOf(centre.z + reach)};
        // Within one world cell of the box's own range: a particle placed
        // far away by the application stretches its old cell's sphere until
        // the next fluid step files it anew, and must not make this walk
        // over millions of world cells.
        const float boxAt[6] = {cell->Box.min.x, cell->Box.max.x, cell->Box.min.y,
                                cell->Box.max.y, cell->Box.min.z, cell->Box.max.z};
        for (int k = 0; k < 6; ++k) {
            const int own = Space.CellOf(boxAt[k]);
            if (k % 2 == 0 && now[k] < own - 1) now[k] = own - 1;
            if (k % 2 == 1 && now[k] > own + 1) now[k] = own + 1;
        }
        bool same = gathered;
        for (int k = 0; same && k < 6; ++k) same = now[k] == range[k];
        if (!same) {
            for (int k = 0; k < 6; ++k) range[k] = now[k];
            gathered = true;
            objects.count = 0;
            const bool several = now[0] != now[1] || now[2] != now[3] || now[4] != now[5];
            for (int i = now[0]; i <= now[1]; ++i)
                for (int j = now[2]; j <= now[3]; ++j)
                    for (int k = now[4]; k <= now[5]; ++k)
                        if (const KIVWorldCell* wc = Space.Find(i, j, k))
                            Append(objects, wc->Residents, several);
        }

        const int pairsBefore = moving.count + still.count;
        for (int b = 0; b < objects.count; ++b) {
            KIVSpaceObject* object = objects[b];
            KIVRigidBody* body = object->Owner;
            Array<FluidRigidPair>& list = body->GetBeStatic() ? still : moving;
            for (int l = 0; l < object->Leaves.count; ++l) {
                ShapeSpaceTree* leaf = object->Leaves[l];
                const Sphere& s = leaf->WorldSphere;
                const float overlap = s.radius + reach;
                const Vector d = s.centre - centre;
                if (!(overlap * overlap > d.x * d.x + d.y * d.y + d.z * d.z)) continue;
                FluidRigidPair pair;
                pair.Fluid = fluid;
                pair.Cell = cell;
                pair.Body = body;
                pair.Node = leaf;
                pair.Made = 1;
                list.push(pair);
            }
        }
        if (moving.count + still.count != pairsBefore)
            cell->Resting = cell->TestResting(sleep2);
    }

}

void KIVWorld::ApplyDynamicFluidPair(int& first, int& count) {
    std::lock_guard<std::mutex> lock(WorldMutex);
    first = WorkCursor;
    const int left = DynamicFluidPairs.count - first;
    count = left <= 0 ? 0 : (left < kDynamicChunkPairs ? left : kDynamicChunkPairs);
    WorkCursor += count;
}

// A chunk takes whole cells while they fit in kStaticChunkPairs; its first
// cell is taken whole whatever its size.
void KIVWorld::ApplyStaticFluidPair(int& first, int& count) {
    std::lock_guard<std::mutex> lock(WorldMutex);
    first = WorkCursor;
    count = 0;
    const int n = StaticFluidPairs.count;
    if (first >= n) return;
    int end = first;
    while (end < n) {
        const KIVFluidCell* cell = StaticFluidPairs[end].Cell;
        int runEnd = end + 1;
        while (runEnd < n && StaticFluidPairs[runEnd].Cell == cell) ++runEnd;
        if (end != first && runEnd - first > kStaticChunkPairs) break;
        end = runEnd;
        if (end - first >= kStaticChunkPairs) break;
    }
    WorkCursor = end;
    count = end - first;
}

void KIVWorld::TestDynamicFluidPairs(int t) {
    Array<FluidRigidCollisionInfo>& out = FluidCollisions[t];
    int first = 0, count = 0;
    for (ApplyDynamicFluidPair(first, count); count > 0; ApplyDynamicFluidPair(first, count)) {
        FluidPairChunk& chunk = DynamicFluidChunks[first / kDynamicChunkPairs];
        chunk.List = t;
        chunk.First = out.count;
        for (int i = first; i < first + count; ++i) {
            const FluidRigidPair& pair = DynamicFluidPairs[i];
            if (Tested(pair)) pair.Body->FluidTest(pair, out);
        }
        chunk.Count = out.count - chunk.First;
    }
}

// The pairs of one cell follow each other, and no particle moves while a
// chunk is tested: one refreshed sphere serves all of a cell's pairs.
void KIVWorld::SolveStaticFluidPairs(int t, bool eachChunk) {
    Array<FluidRigidCollisionInfo>& out = FluidCollisions[t];
    int first = 0, count = 0;
    for (ApplyStaticFluidPair(first, count); count > 0; ApplyStaticFluidPair(first, count)) {
        const KIVFluidCell* cell = nullptr;
        Sphere bound;
        for (int i = first; i < first + count; ++i) {
            const FluidRigidPair& pair = StaticFluidPairs[i];
            if (!Tested(pair)) continue;
            if (pair.Cell != cell) {
                cell = pair.Cell;
                bound = cell->ParticleBound();
            }
            pair.Body->FluidTest(pair, bound, out);
        }
        if (!eachChunk) continue;
        for (int i = 0; i < out.count; ++i) out[i].Body->SolveParticle(out[i]);
        FluidContacts.fetch_add(out.count, std::memory_order_relaxed);
        out.count = 0;
    }
}
