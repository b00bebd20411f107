// Conflict-free node batches and the parallel sweeps of an island's rows;
// the solver threads' jobs; the advanced contact hand-out nothing calls.
#include <mutex>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "KIVdefine.h"

// ---------------------------------------------------------------------------
// Batches

void KIVNodeBatch::Reset(int bodyCount, int groupLimit) {
    // Only the flags this batch set are cleared: a world-sized sweep per
    // island would cost more than the island's sweeps.
    for (int g = 0; g < Groups.count; ++g) {
        const KIVNodeGroup& group = Groups[g];
        if (Isolated) break;
        if (group.BodyA->BodyIndex >= 0 && group.BodyA->BodyIndex < Used.count) Used[group.BodyA->BodyIndex] = false;
        if (group.BodyB->BodyIndex >= 0 && group.BodyB->BodyIndex < Used.count) Used[group.BodyB->BodyIndex] = false;
    }
    if (Used.count < bodyCount) {
        const int old = Used.count;
        Used.SetCount(bodyCount);
        for (int i = old; i < bodyCount; ++i) Used[i] = false;
    }
    Groups.count = 0;
    Ranges.count = 0;
    GroupLimit = groupLimit;
    Isolated = false;
}

int KIVNodeBatch::AddNode(KIVRigidBody* A, KIVRigidBody* B, const Array<KIVConstraint*>& rows, int& placed) {
    const int left = rows.count - placed;
    auto take = [&](KIVNodeGroup& g, int room) {
        const int n = left < room ? left : room;
        for (int i = 0; i < n; ++i) g.Rows.push(rows[placed + i]);
        placed += n;
        return n;
    };
    if (Isolated) {
        // A batch of a contact with a foreign body takes that contact alone.
        if (Groups.count > 0) return 0;
        KIVNodeGroup& g = kiv_array::TakeSlot(Groups);
        g.BodyA = A;
        g.BodyB = B;
        g.Rows.count = 0;
        return take(g, GroupLimit);
    }
    const bool a = Used[A->BodyIndex] && !A->BeStatic;
    const bool b = Used[B->BodyIndex] && !B->BeStatic;
    if (a && b) {
        for (int g = 0; g < Groups.count; ++g)
            if (Groups[g].BodyA == A && Groups[g].BodyB == B) return take(Groups[g], GroupLimit - Groups[g].Rows.count);
        return 0;
    }
    if (a || b) return 0;
    KIVNodeGroup& g = kiv_array::TakeSlot(Groups);
    g.BodyA = A;
    g.BodyB = B;
    g.Rows.count = 0;
    Used[A->BodyIndex] = true;
    Used[B->BodyIndex] = true;
    return take(g, GroupLimit);
}

// Cuts by rows, not groups: thread t starts at the group that brought the
// running row count of thread t - 1 to the share W / threads.
void KIVNodeBatch::Prepare(int threads) {
    Ranges.count = 0;
    Ranges.push(0);
    const int n = Groups.count;
    if (n > 0) {
        int total = 0;
        for (int g = 0; g < n; ++g) total += Groups[g].Rows.count;
        const int target = total / threads;
        int running = 0;
        for (int g = 0; g < n && Ranges.count < threads; ++g) {
            running += Groups[g].Rows.count;
            if (running >= target && g > Ranges[Ranges.count - 1]) {
                Ranges.push(g);
                running = 0;
            }
        }
    }
    while (Ranges.count < threads + 1) Ranges.push(n);
}

namespace {

// The rows of a contact that the island's solve took (SolveRows), in the
// contact's order: disabled rows and rows between two immovable bodies
// stay out of the batches as they stay out of the serial sweeps.
void PackedRows(const KIVContact& c, const Array<KIVConstraint*>& solveRows, Array<KIVConstraint*>& out) {
    out.count = 0;
    for (int i = 0; i < c.Rows.count; ++i) {
        KIVConstraint* r = c.Rows[i];
        if (r->NodeIndex >= 0 && r->NodeIndex < solveRows.count && solveRows[r->NodeIndex] == r) out.push(r);
    }
}

}  // namespace

void ParallelizeNode(KIVWorld& world, Array<KIVContact*>& contacts, Array<KIVNodeBatch>& batches, int bodyCount,
                     int groupLimit, int threads, const Array<KIVConstraint*>& solveRows) {
    for (int i = 0; i < batches.count; ++i) batches[i].Reset(bodyCount, groupLimit);
    // The storage of every batch made before stays with it (count 0).
    const int kept = batches.count;
    batches.count = 0;
    if (contacts.count == 0) return;
    thread_local Array<KIVConstraint*> rows;
    auto newBatch = [&](bool isolated) -> KIVNodeBatch& {
        KIVNodeBatch& b = kiv_array::TakeSlot(batches);
        if (batches.count > kept) b.Reset(bodyCount, groupLimit);  // fresh storage: size the flags
        b.Isolated = isolated;
        return b;
    };
    for (int c = 0; c < contacts.count; ++c) {
        KIVContact& contact = *contacts[c];
        PackedRows(contact, solveRows, rows);
        int placed = 0;
        // A body outside the world (a custom contact's standalone, foreign
        // or deleted body) has no place among the flags.
        if (!world.HoldsBody(contact.BodyA) || !world.HoldsBody(contact.BodyB)) {
            while (placed < rows.count) newBatch(true).AddNode(contact.BodyA, contact.BodyB, rows, placed);
            continue;
        }
        for (int b = 0; b < batches.count; ++b) {
            if (batches[b].Isolated) continue;
            batches[b].AddNode(contact.BodyA, contact.BodyB, rows, placed);
            if (placed >= rows.count) break;
        }
        if (placed > rows.count) report(placed, __FILE__, __LINE__);
        while (placed < rows.count) newBatch(false).AddNode(contact.BodyA, contact.BodyB, rows, placed);
    }
    for (int b = 0; b < batches.count; ++b) batches[b].Prepare(threads);
}

// ---------------------------------------------------------------------------
// Sweeps

namespace {

void SweepGroups(KIVNodeBatch& batch, int first, int count) {
    for (int g = first; g < first + count; ++g) {
        const Array<KIVConstraint*>& rows = batch.Groups[g].Rows;
        for (int i = 0; i < rows.count; ++i) {
            rows[i]->Iterate(0);
            rows[i]->PostIterate(0);
        }
    }
}

}  // namespace

void KIVWorld::SolveNodeBatches(int passes) {
    const int T = NumThreadsSolver;
    for (int pass = 0; pass < passes; ++pass)
        for (int b = 0; b < NodeBatches.count; ++b) {
            KIVNodeBatch& batch = NodeBatches[b];
            if (batch.Groups.count == 0) continue;
            // Small batches cost less on the calling thread than a hand-out.
            if (batch.Groups.count < 2 * T || T <= 1) {
                SweepGroups(batch, 0, batch.Groups.count);
                continue;
            }
            for (int t = 0; t < T; ++t) {
                SolverTaskDesc& job = SolverJobs[t];
                job.Batch = &batch;
                job.System = nullptr;
                job.First = batch.Ranges[t];
                job.Count = batch.Ranges[t + 1] - batch.Ranges[t];
            }
            CoWorkHandOut(T);
        }
}

void KIVWorld::RunSolverJob(KIVThreadTask* record) {
    SolverTaskDesc& job = *static_cast<SolverTaskDesc*>(record->Payload.load(std::memory_order_relaxed));
    if (record->Type.load(std::memory_order_relaxed) == TASK_SOLVE_ADVANCED && job.Batch != nullptr) {
        AdvancedSweep();
        return;
    }
    if (job.Batch != nullptr) {
        SweepGroups(*job.Batch, job.First, job.Count);
        return;
    }
    job.System->DotRows(*job.X, *job.Y, job.First, job.Count);
}

// ---------------------------------------------------------------------------
// The advanced hand-out: contacts handed out under the world mutex, a
// contact only when neither of its movable bodies is held by another thread.

namespace {
// Any batch pointer marks a job as a contact hand-out.
KIVNodeBatch gAdvancedMarker;
bool Movable(const KIVRigidBody* b) { return !(b->BeStatic || b->Mass < 0); }
}  // namespace

void KIVWorld::CDAdvancedSolveParallel(int) {
    const int T = NumThreadsSolver;
    AdvancedCursor = 0;
    AdvancedDone = 0;
    AdvancedShare = AdvancedContacts.count / (T + 1);
    for (int i = 0; i < AdvancedContacts.count; ++i) {
        KIVContact* c = AdvancedContacts[i];
        KIVRigidBody* ends[2] = {c->BodyA, c->BodyB};
        for (KIVRigidBody* b : ends) {
            b->BatchBusy = false;
            b->BatchCount = 0;
            b->BatchLimit = 0;
            b->BatchPass = 0;
        }
    }
    for (int i = 0; i < AdvancedContacts.count; ++i) {
        ++AdvancedContacts[i]->BodyA->BatchLimit;
        ++AdvancedContacts[i]->BodyB->BatchLimit;
    }
    if (T <= 1) {
        AdvancedSweep();
        return;
    }
    const bool open = CoWorkingRecords == T;
    if (!open) CoWorkEnter(T, TASK_SOLVE_ADVANCED);
    for (int t = 0; t < T; ++t) {
        SolverJobs[t].Batch = &gAdvancedMarker;
        SolverJobs[t].Count = 1;
        ThreadTasks[t]->Type.store(TASK_SOLVE_ADVANCED, std::memory_order_relaxed);
    }
    CoWorkHandOut(T);
    for (int t = 0; t < T; ++t) {
        SolverJobs[t].Batch = nullptr;
        ThreadTasks[t]->Type.store(open ? CoWorkingType : TASK_SOLVE_ADVANCED, std::memory_order_relaxed);
    }
    if (!open) CoWorkLeave(T);
}

void KIVWorld::ApplyAdvancedSolveTask(Array<KIVContact*>& taken) {
    std::lock_guard<std::mutex> lock(WorldMutex);
    for (int i = 0; i < taken.count; ++i) {
        KIVRigidBody* ends[2] = {taken[i]->BodyA, taken[i]->BodyB};
        for (KIVRigidBody* b : ends) {
            if (!Movable(b)) continue;
            b->BatchBusy = false;
            if (++b->BatchCount >= b->BatchLimit) ++b->BatchPass;
        }
        ++AdvancedDone;
    }
    taken.count = 0;
    // Free contacts from the cursor on, the cursor skipping over the taken.
    for (int i = AdvancedCursor; i < AdvancedContacts.count && taken.count <= AdvancedShare; ++i) {
        KIVContact* c = AdvancedContacts[i];
        const bool freeA = !Movable(c->BodyA) || !c->BodyA->BatchBusy;
        const bool freeB = !Movable(c->BodyB) || !c->BodyB->BatchBusy;
        if (!freeA || !freeB) continue;
        if (Movable(c->BodyA)) c->BodyA->BatchBusy = true;
        if (Movable(c->BodyB)) c->BodyB->BatchBusy = true;
        taken.push(c);
        // Out of the list: the contact at the cursor moves into its place.
        AdvancedContacts[i] = AdvancedContacts[AdvancedCursor];
        AdvancedContacts[AdvancedCursor++] = c;
    }
}

void KIVWorld::AdvancedSweep() {
    Array<KIVContact*> taken;
    for (;;) {
        ApplyAdvancedSolveTask(taken);
        if (taken.count == 0) {
            int done;
            {
                std::lock_guard<std::mutex> lock(WorldMutex);
                done = AdvancedDone;
            }
            if (done >= AdvancedContacts.count) return;
            Wait(8);
            continue;
        }
        for (int i = 0; i < taken.count; ++i)
            for (int k = 0; k < taken[i]->Rows.count; ++k) {
                taken[i]->Rows[k]->Iterate(0);
                taken[i]->Rows[k]->PostIterate(0);
            }
    }
}
