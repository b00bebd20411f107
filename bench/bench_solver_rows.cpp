// Constraint rows and the world's pools: the cost of defining a row, of one
// row step (fresh and idle), of a pool round trip, and of adding and
// deleting bodies with recycling.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "body_fixtures.h"
#include "world_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

}  // namespace

int main() {
    KIVWorld w;
    w.SetGravity(0, 0, 0);
    KIVShape box;
    world_fixtures::BuildBox(box, 0.25f, 0.25f, 0.25f);
    const int kBoxes = 5000, kRows = 10000;
    std::vector<KIVRigidBody*> bodies;
    for (int i = 0; i < kBoxes; ++i) {
        KIVRigidBody* b = w.AddRigidBody(box);
        // Rows of 70 at a spacing of 0.6: body 71 stands at (0.6, 0.6, 0).
        b->SetPosition(KIVVector(0.6f * (i % 70), 0.6f * (i / 70), 0));
        b->SetVelocity(KIVVector(0.01f * (i % 7), 0, -0.1f * (i % 3)));
        bodies.push_back(b);
    }

    // Row definition through contact creation: a cube resting on the next.
    KIVShape cube;
    world_fixtures::BuildBox(cube, 0.5f, 0.5f, 0.5f);
    KIVRigidBody* floor = w.AddRigidBody(cube);
    KIVRigidBody* top = w.AddRigidBody(cube);
    floor->SetPosition(KIVVector(100, 100, 0));
    // The cubes' centres are 0.98 apart and their faces 0.5 from the centres, an overlap of 0.02.
    // This must stay an overlap, because the first contact point is read below as the template for
    // all the rows made. At (100, 100) the pair is clear of the grid, which ends near 42.
    top->SetPosition(KIVVector(100, 100, 0.98f));
    // Both bodies need their new state before the mid and narrow phase look for contacts.
    top->_UpdateNewState(0.01f);
    floor->_UpdateNewState(0.01f);
    body_fixtures::MidPhase(*top, *floor);
    top->NarrowPhase();
    NewCollisionInfo point = top->CollisionPairs[0].Infos[0];
    KIVContact* holder = w.ApplyContact();
    holder->BodyA = top;
    holder->BodyB = floor;
    const int kMade = 100000;
    auto t0 = Clock::now();
    for (int i = 0; i < kMade; ++i) {
        KIVConstraint* r = w.CreateCollisionNode(holder, point);
        // The row is deleted in the same cycle, so the number of live rows stays level and the
        // figure covers creation and deletion together.
        w.DeleteNode(r);
    }
    const double createNs = Ns(Clock::now() - t0) / kMade;

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    // Rows between neighbouring bodies (an island's rows touch bodies next
    // to each other) and between random ones (every body access a miss).
    double setDataNs = 0, firstNs[2] = {1e30, 1e30}, idleNs[2] = {1e30, 1e30};
    int idle = 0;
    std::vector<KIVConstraint*> rows;
    for (int pattern = 0; pattern < 2; ++pattern)
        for (int rep = 0; rep < 5; ++rep) {
            // Hands the rows of the previous round back to the world before the vector forgets
            // them. The last round's rows are handed back after the pool test.
            for (KIVConstraint*& r : rows) w.DeleteNode(r);
            rows.clear();
            // The previous round's passes have changed the velocities, so they are set again;
            // otherwise the first pass would start from an already solved state.
            for (KIVRigidBody* b : bodies) b->SetVelocity(KIVVector(0.01f * u(rng), 0, -0.1f));
            auto s0 = Clock::now();
            for (int i = 0; i < kRows; ++i) {
                KIVConstraint* r = w.ApplyNode();
                // Neighbour rows come in twos: rows 0 and 1 join bodies 0 and 1, and rows 9998 and
                // 9999 join body 4999 to body 0 through the modulo.
                r->BodyA = bodies[pattern == 0 ? i / 2 : rng() % kBoxes];
                r->BodyB = bodies[pattern == 0 ? (i / 2 + 1) % kBoxes : rng() % kBoxes];
                KIVConstraintData d;
                d.LeverArmA = KIVVector(u(rng) * 0.25f, u(rng) * 0.25f, -0.25f);
                d.LeverArmB = KIVVector(u(rng) * 0.25f, u(rng) * 0.25f, 0.25f);
                d.Normal = KIVVector(u(rng) * 0.1f, u(rng) * 0.1f, 1);
                d.Friction = 0.5f;
                r->SetData(d);
                rows.push_back(r);
            }
            // Taken from the very first round only. It also covers ApplyNode, the random draws and
            // the vector's growth, not SetData alone.
            if (pattern == 0 && rep == 0) setDataNs = Ns(Clock::now() - s0) / kRows;
            s0 = Clock::now();
            for (KIVConstraint* r : rows) r->Iterate(0);
            // The smallest of five rounds is kept, which drops rounds slowed by other work on the
            // machine. The start value 1e30 lets the first round win.
            firstNs[pattern] = std::min(firstNs[pattern], Ns(Clock::now() - s0) / kRows);
            for (int pass = 1; pass < 40; ++pass)
                for (KIVConstraint* r : rows) r->Iterate(pass);
            s0 = Clock::now();
            for (KIVConstraint* r : rows) r->Iterate(40);
            idleNs[pattern] = std::min(idleNs[pattern], Ns(Clock::now() - s0) / kRows);
            // Reset each round, so the printed count is that of the last random round.
            idle = 0;
            for (KIVConstraint* r : rows) idle += r->IdleCounter > 4 ? 1 : 0;
        }

    t0 = Clock::now();
    for (int i = 0; i < kMade; ++i) {
        KIVContact* c = w.ApplyContact();
        // The row has to be in Rows for ReleaseRows to find it, and the rows are released before
        // their contact is deleted.
        c->Rows.push(w.ApplyNode());
        w.ReleaseRows(c);
        w.DeleteContact(c);
    }
    const double poolNs = Ns(Clock::now() - t0) / kMade;
    for (KIVConstraint*& r : rows) w.DeleteNode(r);
    w.DeleteContact(holder);

    std::printf("row setup   CreateCollisionNode %8.1f ns   SetData %8.1f ns\n", createNs, setDataNs);
    std::printf("row step    neighbours: first pass %8.1f ns, after 40 passes %8.1f ns\n", firstNs[0], idleNs[0]);
    std::printf("            random:     first pass %8.1f ns, after 40 passes %8.1f ns (%d of %d idle)\n",
                firstNs[1], idleNs[1], idle, kRows);
    std::printf("pool        contact + row round trip %8.1f ns\n", poolNs);

    for (int count : {1000, 10000}) {
        KIVWorld v;
        std::vector<IKIVRigidBody*> live;
        for (int i = 0; i < count; ++i) live.push_back(v.AddRigidBody(&box));
        const int kCycles = 2000;
        double add = 0, del = 0;
        for (int k = 0; k < kCycles; ++k) {
            // A random victim spreads the deletions over the whole world, and refilling the same
            // slot keeps the count of bodies constant.
            const size_t at = rng() % live.size();
            auto a = Clock::now();
            v.DeleteRigidBody(live[at]);
            // This one reading ends the deletion and starts the addition, so the two times share
            // no gap.
            auto b = Clock::now();
            live[at] = v.AddRigidBody(&box);
            auto c = Clock::now();
            del += Ns(b - a);
            add += Ns(c - b);
        }
        std::printf("bodies %6d   DeleteRigidBody %8.2f us   AddRigidBody (recycled) %8.2f us\n", count,
                    del / kCycles / 1000, add / kCycles / 1000);
    }
    return 0;
}
