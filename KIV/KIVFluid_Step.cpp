// The fluid step's bookkeeping: time, cells, neighbour lists, connected
// components, groups, particle sleep and static groups.
#include <cstdlib>

#include "KIVFluid.h"
#include "KIVWorld.h"

namespace {

// ApplyGroup takes a pooled group at once when its previous cell count is
// this close to the request; otherwise the nearest one in the pool.
constexpr int kGroupSizeSlack = 5;
constexpr int kNoGroupDistance = 9999999;

void EmptyMesh(KIVMesh& mesh) {
    mesh.Triangles.count = 0;
    mesh.Tags.count = 0;
    mesh.Ranges.count = 0;
}

bool Asleep(const KIVParticle* p) { return p->SleepCounter == KIVParticle::kAsleep; }

}  // namespace

// --- time ---

// At most one fluid step of time enters per call, so with a world step
// shorter than the fluid step the fluid steps on some world steps only. A
// negative dt leaves a debt, bounded by one fluid step so that the fluid
// cannot stop for long; NaN adds nothing.
int KIVFluid::Update(float dt) {
    if (dt != dt) return 0;
    Accumulator += dt < FluidStep ? dt : FluidStep;
    if (Accumulator < -FluidStep) Accumulator = -FluidStep;
    int steps = 0;
    while (Accumulator >= FluidStep && FluidStep > 0) {
        Integrate();
        Accumulator -= FluidStep;
        ++steps;
    }
    return steps;
}

void KIVFluid::Integrate() {
    // Two fluid steps in one world step (a shorter fluid step after a change
    // of material), or a fluid stepped on its own, find the last step's
    // groups still listed.
    if (StepGroups.count != 0) ReleaseStepGroups();
    FileParticles();
    BuildNeighbors();
    BuildComponents();
    Grouping();
    // The surface shows the predicted positions of the last step, before
    // this step's stages move them.
    if (MeshGeneration) GenerateMesh();
    ParallelizeCell();
}

// What FindStaticGroup would do to groups whose particles are awake: the
// fresh groups go back to the pool and no particle of theirs keeps a link
// to a static group that Grouping has since pooled. Reused static groups
// stay where they are (on the static list).
void KIVFluid::ReleaseStepGroups() {
    for (int g = 0; g < StepGroups.count; ++g) {
        KIVFluidGroup* group = StepGroups[g];
        if (group->Static == 1) continue;
        for (int c = 0; c < group->Cells.count; ++c) {
            KIVFluidCell* cell = group->Cells[c];
            for (int i = 0; i < cell->Particles.count; ++i) cell->Particles[i]->StaticGroup = nullptr;
        }
        GroupPool.push(group);
    }
    StepGroups.count = 0;
}

// --- cells ---

void KIVFluid::FileParticles() {
    // 1. Awake particles leave their cells; sleeping ones keep them.
    for (int c = 0; c < Space.Cells.count; ++c) {
        Array<KIVParticle*>& list = Space.Cells[c]->Particles;
        for (int i = 0; i < list.count;) {
            if (Asleep(list[i])) {
                ++i;
                continue;
            }
            list[i]->Cell = nullptr;
            list.Remove(i);
        }
    }

    // 2. Empty cells go to the pool, empty buckets off the bucket list; the
    // others lose their neighbour lists, rebuilt below.
    for (int u = 0; u < Space.UsedBuckets.count;) {
        Array<KIVFluidCell*>& bucket = Space.Buckets[Space.UsedBuckets[u]].Items;
        for (int i = 0; i < bucket.count;) {
            KIVFluidCell* cell = bucket[i];
            if (cell->Particles.count != 0) {
                cell->HalfNeighbors.count = 0;
                cell->FullNeighbors.count = 0;
                ++i;
                continue;
            }
            Space.FreeCells.push(cell);
            bucket.Remove(i);
        }
        if (bucket.count == 0)
            Space.UsedBuckets.Remove(u);
        else
            ++u;
    }

    // 3. Every particle not in a cell (the awake ones) is filed by its
    // predicted position. CellOf clamps to +-2^30 and maps NaN to 0, so a
    // particle thrown far away or gone non-finite still gets a cell.
    // Neighbours in the list often share a cell: the last cell found is
    // tried before the hash.
    KIVFluidCell* last = nullptr;
    for (int i = 0; i < Particles.count; ++i) {
        KIVParticle* p = Particles[i];
        if (p->Cell != nullptr) continue;
        const Vector& q = p->NextPosition;
        const int x = Space.CellOf(q.x), y = Space.CellOf(q.y), z = Space.CellOf(q.z);
        KIVFluidCell* cell = (last != nullptr && last->ix == x && last->iy == y && last->iz == z)
                                 ? last
                                 : Space.FindOrAdd(x, y, z);
        cell->Particles.push(p);
        p->Cell = cell;
        last = cell;
    }

    // 4. The live list, bucket by bucket.
    Space.Cells.count = 0;
    for (int u = 0; u < Space.UsedBuckets.count; ++u) {
        Array<KIVFluidCell*>& bucket = Space.Buckets[Space.UsedBuckets[u]].Items;
        for (int i = 0; i < bucket.count; ++i) {
            bucket[i]->Index = Space.Cells.count;
            Space.Cells.push(bucket[i]);
        }
    }
}

// The 3 x 3 x 3 block around each cell, dz outermost and dx innermost. A
// pair of neighbours is listed once in the half lists, by the cell of the
// smaller live index.
//
// The lookups are memory bound (the buckets are scattered over 32768
// records), so each cell first computes the 26 buckets and asks for them
// all at once; the searches then find them in the cache.
void KIVFluid::BuildNeighbors() { LinearMT(TASK_FLUID_NEIGHBORS); }

void KIVFluid::BuildNeighbors(int first, int count) {
    constexpr int kBlock = 27, kSelf = 13;  // kSelf: (0, 0, 0) in block order
    int buckets[kBlock];
    for (int c = first; c < first + count; ++c) {
        KIVFluidCell* cell = Space.Cells[c];
        // Cells are clamped to +-2^30, so the sums stay far from overflow.
        for (int k = 0; k < kBlock; ++k) {
            if (k == kSelf) continue;
            buckets[k] = Space.BucketOf(cell->ix + k % 3 - 1, cell->iy + k / 3 % 3 - 1, cell->iz + k / 9 - 1);
            __builtin_prefetch(&Space.Buckets.items[buckets[k]]);
        }
        cell->HalfNeighbors.push(cell);
        cell->FullNeighbors.push(cell);
        for (int k = 0; k < kBlock; ++k) {
            if (k == kSelf) continue;
            const int x = cell->ix + k % 3 - 1, y = cell->iy + k / 3 % 3 - 1, z = cell->iz + k / 9 - 1;
            const Array<KIVFluidCell*>& bucket = Space.Buckets.items[buckets[k]].Items;
            KIVFluidCell* n = nullptr;
            for (int i = 0; i < bucket.count && n == nullptr; ++i)
                if (bucket.items[i]->ix == x && bucket.items[i]->iy == y && bucket.items[i]->iz == z)
                    n = bucket.items[i];
            if (n == nullptr) continue;
            if (cell->Index < n->Index) cell->HalfNeighbors.push(n);
            cell->FullNeighbors.push(n);
        }
    }
}

void KIVFluidCell::GetNeighbor(Array<KIVFluidCell*>& component) {
    Array<WalkFrame> stack;
    GetNeighbor(component, stack);
}

// The recursive walk "for each unvisited n of m's full list: mark, append,
// walk from n" with the recursion kept on an explicit stack of (cell, next
// entry): the cells enter in the same depth-first pre-order.
void KIVFluidCell::GetNeighbor(Array<KIVFluidCell*>& component, Array<WalkFrame>& stack) {
    stack.count = 0;
    WalkFrame start;
    start.Cell = this;
    stack.push(start);
    while (stack.count > 0) {
        WalkFrame& top = stack[stack.count - 1];
        if (top.Next == top.Cell->FullNeighbors.count) {
            --stack.count;
            continue;
        }
        KIVFluidCell* n = top.Cell->FullNeighbors[top.Next++];
        if (n->Visited) continue;
        n->Visited = true;
        component.push(n);
        WalkFrame frame;
        frame.Cell = n;
        stack.push(frame);  // may move the stack: top is not used after this
    }
}

void KIVFluid::BuildComponents() {
    Space.Components.count = 0;
    for (int c = 0; c < Space.Cells.count; ++c) Space.Cells[c]->Visited = false;
    for (int c = 0; c < Space.Cells.count; ++c) {
        KIVFluidCell* cell = Space.Cells[c];
        // The slot keeps the storage an earlier step's component left there.
        Array<KIVFluidCell*>& component = kiv_array::TakeSlot(Space.Components);
        component.count = 0;
        for (int k = 0; k < cell->FullNeighbors.count; ++k) {
            KIVFluidCell* m = cell->FullNeighbors[k];
            if (m->Visited) continue;
            m->Visited = true;
            component.push(m);
            if (m != cell) m->GetNeighbor(component, WalkStack);
        }
        if (component.count == 0) --Space.Components.count;
    }
}

// --- groups ---

void KIVFluid::Grouping() {
    for (int i = 0; i < StaticGroups.count; ++i) StaticGroups[i]->Static = 0;

    for (int k = 0; k < Space.Components.count; ++k) {
        Array<KIVFluidCell*>& component = Space.Components[k];
        KIVFluidCell* first = component[0];
        KIVFluidGroup* g = first->Particles.count > 0 ? first->Particles[0]->StaticGroup : nullptr;
        bool reuse = g != nullptr && g->Cells.count == component.count;
        for (int c = 0; reuse && c < component.count; ++c) {
            const Array<KIVParticle*>& list = component[c]->Particles;
            for (int i = 0; reuse && i < list.count; ++i)
                reuse = Asleep(list[i]) && list[i]->StaticGroup == g;
        }
        if (reuse) {
            // Cells and cached surface stay as they are.
            g->Static = 1;
            StepGroups.push(g);
            continue;
        }
        KIVFluidGroup* fresh = ApplyGroup(component.count);
        for (int c = 0; c < component.count; ++c) fresh->Cells.push(component[c]);
        StepGroups.push(fresh);
    }

    PoolLapsedStaticGroups();
}

// Static groups whose mark was cleared go back to the pool.
void KIVFluid::PoolLapsedStaticGroups() {
    for (int i = 0; i < StaticGroups.count;) {
        if (StaticGroups[i]->Static != 0) {
            ++i;
            continue;
        }
        GroupPool.push(StaticGroups[i]);
        StaticGroups.Remove(i);
    }
}

// The pooled group whose previous size is nearest keeps its cell list and
// mesh storage in use without growing them.
KIVFluidGroup* KIVFluid::ApplyGroup(int cellCount) {
    if (GroupPool.count == 0) return new KIVFluidGroup();
    int best = kNoGroupDistance, choice = -1;
    for (int i = 0; i < GroupPool.count; ++i) {
        const int d = std::abs(GroupPool[i]->Cells.count - cellCount);
        if (d >= best) continue;
        best = d;
        choice = i;
        if (d <= kGroupSizeSlack) break;
    }
    if (choice < 0) choice = 0;  // only when every distance is 9999999 or more
    KIVFluidGroup* g = GroupPool[choice];
    GroupPool.Remove(choice);
    g->Cells.count = 0;
    EmptyMesh(g->Mesh);
    g->Static = 0;
    return g;
}

// --- sleep ---

// 15 slow world steps in a row put a particle to sleep (velocity zeroed);
// one fast step takes a sleeping one back to 14.
void KIVFluid::EvaluateSleep() {
    const float threshold2 = SleepSpeed2();
    for (int i = 0; i < Particles.count; ++i) {
        KIVParticle* p = Particles[i];
        const Vector& v = p->Velocity;
        if (v.x * v.x + v.y * v.y + v.z * v.z < threshold2) {
            if (++p->SleepCounter > KIVParticle::kAsleep - 1) {
                p->SleepCounter = KIVParticle::kAsleep;
                p->Velocity = Vector(0, 0, 0, 0);
            }
        } else {
            p->SleepCounter = p->SleepCounter > 0 ? p->SleepCounter - 1 : 0;
        }
    }
}

void KIVFluid::FindStaticGroup() {
    for (int g = 0; g < StepGroups.count; ++g) {
        KIVFluidGroup* group = StepGroups[g];
        bool allAsleep = true;
        for (int c = 0; allAsleep && c < group->Cells.count; ++c) {
            const Array<KIVParticle*>& list = group->Cells[c]->Particles;
            for (int i = 0; allAsleep && i < list.count; ++i) allAsleep = Asleep(list[i]);
        }
        KIVFluidGroup* link = allAsleep ? group : nullptr;
        if (!allAsleep || group->Static == 0)
            for (int c = 0; c < group->Cells.count; ++c) {
                const Array<KIVParticle*>& list = group->Cells[c]->Particles;
                for (int i = 0; i < list.count; ++i) list[i]->StaticGroup = link;
            }
        if (!allAsleep) {
            // A static group leaves the static list below.
            if (group->Static == 1)
                group->Static = 0;
            else
                GroupPool.push(group);
        } else if (group->Static == 0) {
            group->Static = 1;
            StaticGroups.push(group);
        }
    }

    PoolLapsedStaticGroups();
    StepGroups.count = 0;
}
