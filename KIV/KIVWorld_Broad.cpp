// The broad phase: the grid of 10 m cells, the pairing of objects that share
// a cell, the mid phase over their leaves, the narrow phase and the step's
// collision contacts.
#include <algorithm>
#include <cmath>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "KIVdefine.h"

namespace {

// A body is slow when it moves less than this many of its own radii per
// second; two slow bodies are also compared by their boxes.
constexpr float kSlowRadiiPerSecond = 50;
// Cells with more residents than this are paired by a sweep along x first;
// fewer are cheaper to pair directly.
constexpr int kSweepResidents = 24;

bool FiniteBox(const AABB& b) {
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
           std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

void AddCandidate(KIVSpaceObject* owner, KIVSpaceObject* other) {
    Array<KIVSpaceObject*>& list = owner->Candidates;
    for (int i = 0; i < list.count; ++i)
        if (list[i] == other) return;
    list.push(other);
}

}  // namespace

// ---------------------------------------------------------------------------
// The grid

template <class Visit>
bool KIVWorldSpace::ForCells(const AABB& box, Visit visit) {
    if (!FiniteBox(box)) return false;
    const int x0 = CellOf(box.min.x), x1 = CellOf(box.max.x);
    const int y0 = CellOf(box.min.y), y1 = CellOf(box.max.y);
    const int z0 = CellOf(box.min.z), z1 = CellOf(box.max.z);
    // Extents in 64 bits: clamped cells can lie 2^31 apart.
    const long long nx = (long long)x1 - x0 + 1, ny = (long long)y1 - y0 + 1, nz = (long long)z1 - z0 + 1;
    if (nx < 1 || ny < 1 || nz < 1 || nx > kMaxCellsPerBox || ny > kMaxCellsPerBox || nz > kMaxCellsPerBox ||
        nx * ny * nz > kMaxCellsPerBox)
        return false;
    for (int i = x0; i <= x1; ++i)
        for (int j = y0; j <= y1; ++j)
            for (int k = z0; k <= z1; ++k) visit(FindOrAdd(i, j, k));
    return true;
}

bool KIVWorldSpace::SetObject(const AABB& box, KIVSpaceObject* object, Array<KIVWorldCell*>& touched) {
    return ForCells(box, [&](KIVWorldCell* cell) {
        cell->Residents.push(object);
        if (cell->Listed == 0) {
            touched.push(cell);
            cell->Listed = 1;
        }
    });
}

bool KIVWorldSpace::SetQueryObject(const AABB& box, KIVSpaceObject* object, Array<KIVWorldCell*>& touched) {
    return ForCells(box, [&](KIVWorldCell* cell) {
        cell->QueryObjects.push(object);
        if (cell->Listed == 0) {
            touched.push(cell);
            cell->Listed = 1;
        }
    });
}

// ---------------------------------------------------------------------------
// Lists and registration

void KIVWorld::ReGroup() {
    DynamicBodies.count = StaticBodies.count = 0;
    DynamicObjects.count = StaticObjects.count = 0;
    for (int i = 0; i < Bodies.count; ++i) {
        KIVRigidBody* b = Bodies[i];
        Array<KIVSpaceObject*>& objects = b->BeStatic ? StaticObjects : DynamicObjects;
        (b->BeStatic ? StaticBodies : DynamicBodies).push(b);
        for (int k = 0; k < b->SpaceObjects.count; ++k) objects.push(&b->SpaceObjects[k]);
    }
    FillStaticObject();
    BodySetChanged = false;
}

void KIVWorld::FillStaticObject() {
    Space.Clear();
    ActiveCells.count = 0;
    auto place = [&](KIVSpaceObject* o) {
        if (!Space.SetObject(o->Node->WorldBox, o, ActiveCells) && !WildBoxReported) {
            report(o->Owner->BodyIndex, __FILE__, __LINE__);
            WildBoxReported = true;
        }
    };
    for (int i = 0; i < StaticObjects.count; ++i) place(StaticObjects[i]);
    for (int i = 0; i < DynamicObjects.count; ++i)
        if (DynamicObjects[i]->Owner->GetSleeping()) place(DynamicObjects[i]);
    for (int i = 0; i < ActiveCells.count; ++i) ActiveCells[i]->Listed = 0;
    ActiveCells.count = 0;
}

// ---------------------------------------------------------------------------
// Pairing

bool KIVWorld::PairPasses(const KIVSpaceObject* a, const KIVSpaceObject* b) const {
    KIVRigidBody* A = a->Owner;
    KIVRigidBody* B = b->Owner;
    if (A == B) return false;
    if (A->Inactive() && B->Inactive()) return false;
    const Sphere& sa = a->Node->WorldSphere;
    const Sphere& sb = b->Node->WorldSphere;
    const float reach = sa.radius + sb.radius;
    if (!(reach * reach > (sb.centre - sa.centre).Length2())) return false;
    // Two slow bodies move too little in a step to reach past their boxes.
    const float ra = kSlowRadiiPerSecond * A->Shape.Root.InnerSphere.radius;
    const float rb = kSlowRadiiPerSecond * B->Shape.Root.InnerSphere.radius;
    if (A->NewState.Velocity.Length2() < ra * ra && B->NewState.Velocity.Length2() < rb * rb) {
        const AABB& ba = a->Node->WorldBox;
        const AABB& bb = b->Node->WorldBox;
        if (bb.min.x > ba.max.x || bb.max.x < ba.min.x || bb.min.y > ba.max.y || bb.max.y < ba.min.y ||
            bb.min.z > ba.max.z || bb.max.z < ba.min.z)
            return false;
    }
    // Most bodies have no exception at all: skip the two lookups then.
    if ((A->CollisionExceptions.UsedBuckets.count > 0 && A->BeInCollisionException(B)) ||
        (B->CollisionExceptions.UsedBuckets.count > 0 && B->BeInCollisionException(A)))
        return false;
    // -1, the value of a missing entry, has every bit set.
    if ((GroupFlagsOf(A, B) & KIVGROUP_COLLISION) == 0) return false;
    return true;
}

void KIVWorld::GetOrder(KIVSpaceObject* a, KIVSpaceObject* b, KIVSpaceObject*& owner, KIVSpaceObject*& other) {
    if (a->Owner->BodyIndex < b->Owner->BodyIndex && !b->Owner->BeStatic)
        owner = b;
    else if (a->Owner->BeStatic)
        owner = b;
    else
        owner = a;
    other = owner == a ? b : a;
}

bool KIVWorld::PairFilter(KIVSpaceObject* a, KIVSpaceObject* b, KIVSpaceObject*& owner,
                          KIVSpaceObject*& other) const {
    if (!PairPasses(a, b)) return false;
    GetOrder(a, b, owner, other);
    return true;
}

namespace {

// Residents of one crowded cell, paired through a sweep along x: only
// pairs whose spheres overlap on x can pass the sphere test. The pairs are
// then taken in the order of the plain double loop (by first, then second
// resident), so every owner's candidates come out in the same order.
struct CellSweep {
    struct Span {
        float lo, hi;
        Vector centre;
        float reach;
        int index;
    };
    std::vector<Span> spans;
    std::vector<std::pair<int, int>> pairs;

    void Run(const Array<KIVSpaceObject*>& residents) {
        spans.clear();
        pairs.clear();
        for (int i = 0; i < residents.count; ++i) {
            const Sphere& s = residents[i]->Node->WorldSphere;
            // A little slack: the sweep only prefilters for the exact test.
            const float r = s.radius * (1 + 1e-5f) + 1e-6f;
            spans.push_back({s.centre.x - r, s.centre.x + r, s.centre, r, i});
        }
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            return a.lo < b.lo || (a.lo == b.lo && a.index < b.index);
        });
        for (size_t p = 0; p < spans.size(); ++p)
            for (size_t q = p + 1; q < spans.size() && spans[q].lo <= spans[p].hi; ++q) {
                // Bodies in a column share x: their spans must meet on y and
                // z as well before the pair is worth ordering.
                const float reach = spans[p].reach + spans[q].reach;
                if (std::fabs(spans[p].centre.y - spans[q].centre.y) > reach ||
                    std::fabs(spans[p].centre.z - spans[q].centre.z) > reach)
                    continue;
                const int x = spans[p].index, y = spans[q].index;
                pairs.push_back(x < y ? std::make_pair(x, y) : std::make_pair(y, x));
            }
        std::sort(pairs.begin(), pairs.end());
    }
};

}  // namespace

// Phase marks: before step 1, after step 4 and after step 5, so that the
// detector statistic covers the mid phase, the narrow phase and contact
// creation only.
void KIVWorld::CollisionParallel() {
    PhaseMarkMs = Clock();
    if (BodySetChanged) ReGroup();
    ClearedObjects.count = 0;

    // The awake objects of the previous step leave their cells.
    for (int c = 0; c < ActiveCells.count; ++c) {
        Array<KIVSpaceObject*>& residents = ActiveCells[c]->Residents;
        for (int r = 0; r < residents.count; ++r)
            if (!residents[r]->Owner->Inactive()) residents.Remove(r--);
    }
    // Empty cells go back to the pool.
    for (int u = 0; u < Space.UsedBuckets.count; ++u) {
        const int bi = Space.UsedBuckets[u];
        Array<KIVWorldCell*>& bucket = Space.Buckets[bi].Items;
        for (int i = 0; i < bucket.count; ++i)
            if (bucket[i]->Residents.count == 0) {
                Space.FreeCells.push(bucket[i]);
                bucket.Remove(i--);
            }
        if (bucket.count == 0) Space.UsedBuckets.Remove(u--);
    }
    // The awake objects enter the cells of their new boxes.
    ActiveCells.count = 0;
    for (int i = 0; i < DynamicObjects.count; ++i) {
        KIVSpaceObject* o = DynamicObjects[i];
        o->Candidates.count = 0;
        if (o->Owner->GetSleeping()) continue;
        if (!Space.SetObject(o->Node->WorldBox, o, ActiveCells) && !WildBoxReported) {
            report(o->Owner->BodyIndex, __FILE__, __LINE__);
            WildBoxReported = true;
        }
    }
    PhaseMarkMs = Clock();

    // Pairs of residents of every touched cell.
    static thread_local CellSweep sweep;
    for (int c = 0; c < ActiveCells.count; ++c) {
        KIVWorldCell* cell = ActiveCells[c];
        cell->Listed = 0;
        const Array<KIVSpaceObject*>& residents = cell->Residents;
        KIVSpaceObject *owner, *other;
        if (residents.count <= kSweepResidents) {
            for (int a = 0; a < residents.count; ++a)
                for (int b = a + 1; b < residents.count; ++b)
                    if (PairFilter(residents[a], residents[b], owner, other)) AddCandidate(owner, other);
            continue;
        }
        sweep.Run(residents);
        for (const auto& p : sweep.pairs)
            if (PairFilter(residents[p.first], residents[p.second], owner, other)) AddCandidate(owner, other);
    }
    PhaseMarkMs = Clock();

    for (int i = 0; i < DynamicBodies.count; ++i) DynamicBodies[i]->CollisionPairs.count = 0;
    MidPhase(&DynamicObjects);
    NarrowPhase(&DynamicBodies);
    for (int i = 0; i < DynamicBodies.count; ++i) {
        Array<CollisionSpacePair>& pairs = DynamicBodies[i]->CollisionPairs;
        for (int p = 0; p < pairs.count; ++p)
            if (pairs[p].Infos.count > 0) CollisionContacts.push(CreateCollisionContact(pairs[p]));
    }
}

void KIVWorld::MidPhase(Array<KIVSpaceObject*>* objects) {
    if (NumThreadsDetector <= 1) {
        for (int i = 0; i < objects->count; ++i) MidPhaseObject(*objects->items[i]);
        return;
    }
    Dispatch(NumThreadsDetector, TASK_MID_PHASE, objects);
}

void KIVWorld::NarrowPhase(Array<KIVRigidBody*>* bodies) {
    if (NumThreadsDetector <= 1) {
        for (int i = 0; i < bodies->count; ++i) bodies->items[i]->NarrowPhase();
        return;
    }
    Dispatch(NumThreadsDetector, TASK_NARROW_PHASE, bodies);
}

// ---------------------------------------------------------------------------
// The collision query outside the step

void KIVWorld::DetectCollisions(KIVArray<IKIVRigidBody*>& bodies) {
    // The grid as the last step left it may name bodies deleted or recycled
    // since: rebuilt, its residents are the static and sleeping bodies.
    if (BodySetChanged) ReGroup();

    List.count = 0;
    ObjectList.count = 0;
    for (int i = 0; i < bodies.count; ++i) {
        KIVRigidBody* b = static_cast<KIVRigidBody*>(bodies[i]);
        // A stranger would draw this world's contacts into lists no step
        // of this world empties.
        if (b == nullptr || !HoldsBody(b)) continue;
        b->Contacts.count = 0;
        b->CollisionPairs.count = 0;
        b->CalculateShapePosition();
        b->UpdateShape();
        for (int k = 0; k < b->SpaceObjects.count; ++k) ObjectList.push(&b->SpaceObjects[k]);
        List.push(b);
    }

    TempCell.count = 0;
    for (int i = 0; i < ObjectList.count; ++i) {
        KIVSpaceObject* o = ObjectList[i];
        o->Candidates.count = 0;
        if (!Space.SetQueryObject(o->Node->WorldBox, o, TempCell) && !WildBoxReported) {
            report(o->Owner->BodyIndex, __FILE__, __LINE__);
            WildBoxReported = true;
        }
    }
    // The query object owns every candidate it finds, among the other query
    // objects after it and then the residents.
    for (int c = 0; c < TempCell.count; ++c) {
        KIVWorldCell* cell = TempCell[c];
        const Array<KIVSpaceObject*>& Q = cell->QueryObjects;
        const Array<KIVSpaceObject*>& R = cell->Residents;
        for (int k = 0; k < Q.count; ++k) {
            for (int j = k + 1; j < Q.count; ++j)
                if (PairPasses(Q[k], Q[j])) AddCandidate(Q[k], Q[j]);
            for (int j = 0; j < R.count; ++j)
                if (PairPasses(Q[k], R[j])) AddCandidate(Q[k], R[j]);
        }
        cell->Listed = 0;
        cell->QueryObjects.count = 0;
    }

    MidPhase(&ObjectList);
    NarrowPhase(&List);

    for (int i = 0; i < QueryContacts.count; ++i) {
        KIVContact* c = QueryContacts[i];
        // The bodies of the previous query, queried again or not, stop
        // listing it before it is pooled.
        if (c->BodyA != nullptr) kiv_array::RemoveValue(c->BodyA->Contacts, c);
        if (c->BodyB != nullptr) kiv_array::RemoveValue(c->BodyB->Contacts, c);
        ReleaseRows(c);
        DeleteContact(c);
    }
    QueryContacts.count = 0;
    for (int i = 0; i < List.count; ++i) {
        Array<CollisionSpacePair>& pairs = List[i]->CollisionPairs;
        for (int p = 0; p < pairs.count; ++p)
            if (pairs[p].Infos.count > 0) QueryContacts.push(CreateCollisionContact(pairs[p]));
    }
    for (int i = 0; i < QueryContacts.count; ++i) {
        KIVContact* c = QueryContacts[i];
        c->BodyA->Contacts.push(c);
        c->BodyB->Contacts.push(c);
    }
}
