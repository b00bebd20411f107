// Node batches and the parallel sweeps: the packing rules over random
// contact graphs, the Part's cases, the independence of the solver thread
// count, the refinement's effect on the residual, and the advanced
// hand-out.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "test_support.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::SameMotion;
using world_fixtures::Scene;

// A random contact graph: bodies (some static, some of negative mass, some
// outside the world), contacts of 0 to 40 rows between them, some rows
// disabled, the island's SolveRows chosen as the solve chooses them.
struct Graph {
    KIVWorld w, other;
    KIVShape box;
    std::vector<KIVRigidBody*> bodies;
    // These bodies are initialised with a null world and index -1, so contacts in the graph can
    // end at a body that has no place in w.Bodies.
    std::vector<std::unique_ptr<KIVRigidBody>> loose;
    Array<KIVContact*> contacts;
    // A row's NodeIndex is its place in this array. Rows left out of the solve keep -1.
    Array<KIVConstraint*> solveRows;

    // Everything is drawn from one generator in a fixed order, so the traced seed of a failing run
    // is enough to rebuild the same graph.
    explicit Graph(int seed) {
        std::mt19937 rng(seed);
        EXPECT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
        // Gives 2 to 200 bodies. Static and negative mass are drawn independently below, so one
        // body can be both.
        const int n = 2 + int(rng() % 199);
        for (int i = 0; i < n; ++i) {
            KIVRigidBody* b = w.AddRigidBody(box);
            if (rng() % 8 == 0) b->SetBeStatic(true);
            if (rng() % 16 == 0) b->SetMass(-1);
            bodies.push_back(b);
        }
        for (int i = 0; i < 3; ++i) {
            loose.push_back(std::make_unique<KIVRigidBody>());
            loose.back()->Init(nullptr, box, -1);
        }
        const int m = int(rng() % 120);
        for (int k = 0; k < m; ++k) {
            KIVContact* c = w.ApplyContact();
            // Both ends are drawn with replacement, so a contact may have the same body at A and
            // B. About one contact in twenty ends at a loose body instead.
            c->BodyA = bodies[rng() % n];
            c->BodyB = rng() % 20 == 0 ? loose[rng() % 3].get() : bodies[rng() % n];
            // 0 to 40 rows: a row-less contact is possible, and so is one that needs three groups
            // under the cap of 16 used by the packing test.
            const int rows = int(rng() % 41);
            for (int r = 0; r < rows; ++r) {
                KIVConstraint* row = w.ApplyNode();
                row->BodyA = c->BodyA;
                row->BodyB = c->BodyB;
                row->Enabled = rng() % 10 != 0;
                row->NodeIndex = -1;
                c->Rows.push(row);
                // Residual further down filters rows by the same two conditions: a disabled row or
                // one between immovable ends is not solved, and the packing must leave it out.
                if (row->Enabled && !row->Immovable()) {
                    row->NodeIndex = solveRows.count;
                    solveRows.push(row);
                }
            }
            contacts.push(c);
            w.CollisionContacts.push(c);  // the world's again, released with it
        }
    }
};

}  // namespace

TEST(NodeBatches, RandomGraphsArePackedWithoutConflict) {
    const int threadCounts[] = {2, 3, 4, 8};
    for (int seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        Graph g(seed);
        // Seed 1 runs with 3 threads, seed 4 with 2. The 60 seeds give each thread count 15
        // graphs.
        const int threads = threadCounts[seed % 4];
        Array<KIVNodeBatch> batches;
        ParallelizeNode(g.w, g.contacts, batches, g.w.Bodies.count, 16, threads, g.solveRows);
        // Counts how often a row turns up over the batches, so a row packed twice shows as 2 and
        // not merely as present.
        std::map<const KIVConstraint*, int> packed;
        for (int b = 0; b < batches.count; ++b) {
            const KIVNodeBatch& batch = batches[b];
            // No dynamic body stands in two groups of one batch.
            std::map<const KIVRigidBody*, int> groupsOf;
            for (int gi = 0; gi < batch.Groups.count; ++gi) {
                const KIVNodeGroup& group = batch.Groups[gi];
                EXPECT_LE(group.Rows.count, 16);
                // A set, because BodyA and BodyB can be the same body; counting both ends would
                // then report a conflict inside a single group.
                std::set<const KIVRigidBody*> ends{group.BodyA, group.BodyB};
                // Static bodies are left out of the count, so groups of one batch may share them.
                // Loose bodies are counted like the rest.
                for (const KIVRigidBody* body : ends)
                    if (!body->BeStatic) ++groupsOf[body];
                for (int r = 0; r < group.Rows.count; ++r) ++packed[group.Rows[r]];
            }
            for (const auto& entry : groupsOf) EXPECT_EQ(entry.second, 1);
            // The ranges partition the groups; thread 0's is never empty.
            ASSERT_EQ(batch.Ranges.count, threads + 1);
            EXPECT_EQ(batch.Ranges[0], 0);
            EXPECT_EQ(batch.Ranges[threads], batch.Groups.count);
            // Equal neighbours are allowed: with fewer groups than threads some threads get an
            // empty range.
            for (int t = 0; t < threads; ++t) EXPECT_LE(batch.Ranges[t], batch.Ranges[t + 1]);
            if (batch.Groups.count > 0) {
                EXPECT_GT(batch.Ranges[1], 0);
            }
        }
        // Every solved row exactly once; nothing else.
        for (int i = 0; i < g.solveRows.count; ++i) EXPECT_EQ(packed[g.solveRows[i]], 1) << i;
        EXPECT_EQ(int(packed.size()), g.solveRows.count);
        // A contact's rows keep their order through the batches.
        for (int c = 0; c < g.contacts.count; ++c) {
            // Order is measured by the row's index k in its contact. Walking batches, groups and
            // rows in sequence, k must rise strictly. Gaps are fine, because unsolved rows are
            // skipped.
            int last = -1;
            for (int b = 0; b < batches.count; ++b)
                for (int gi = 0; gi < batches[b].Groups.count; ++gi)
                    for (int r = 0; r < batches[b].Groups[gi].Rows.count; ++r) {
                        const KIVConstraint* row = batches[b].Groups[gi].Rows[r];
                        for (int k = 0; k < g.contacts[c]->Rows.count; ++k)
                            if (g.contacts[c]->Rows[k] == row) {
                                EXPECT_GT(k, last);
                                last = k;
                            }
                    }
        }
    }
}

// Every contact here joins the same two non-static bodies, so two of their groups can never stand
// in one batch. The number of batches therefore shows directly how the rows were split.
TEST(NodeBatches, CasesOfThePacking) {
    KIVWorld w;
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    KIVRigidBody* a = w.AddRigidBody(box);
    KIVRigidBody* b = w.AddRigidBody(box);
    // Builds a contact between a and b with the given number of rows and hands it to the world's
    // list, which releases it later. The blocks below pass their own lists, so contacts from
    // earlier blocks do not reach the packing.
    auto contactOf = [&](int rows) {
        KIVContact* c = w.ApplyContact();
        c->BodyA = a;
        c->BodyB = b;
        for (int r = 0; r < rows; ++r) {
            KIVConstraint* row = w.ApplyNode();
            row->BodyA = a, row->BodyB = b;
            c->Rows.push(row);
        }
        w.CollisionContacts.push(c);
        return c;
    };
    // Numbers the rows from 0 in contact order and returns them in that order, keeping NodeIndex
    // equal to the place in the array. Each block needs its own numbering.
    auto solveRowsOf = [](Array<KIVContact*>& contacts) {
        Array<KIVConstraint*> rows;
        for (int c = 0; c < contacts.count; ++c)
            for (int r = 0; r < contacts[c]->Rows.count; ++r) {
                contacts[c]->Rows[r]->NodeIndex = rows.count;
                rows.push(contacts[c]->Rows[r]);
            }
        return rows;
    };
    {
        // 40 rows: 16, 16, 8 in three batches.
        Array<KIVContact*> list;
        list.push(contactOf(40));
        Array<KIVConstraint*> rows = solveRowsOf(list);
        Array<KIVNodeBatch> batches;
        ParallelizeNode(w, list, batches, w.Bodies.count, 16, 2, rows);
        ASSERT_EQ(batches.count, 3);
        EXPECT_EQ(batches[0].Groups[0].Rows.count, 16);
        EXPECT_EQ(batches[1].Groups[0].Rows.count, 16);
        EXPECT_EQ(batches[2].Groups[0].Rows.count, 8);
    }
    {
        // A second contact of the same pair fills the group up to 16.
        Array<KIVContact*> list;
        list.push(contactOf(10));
        list.push(contactOf(10));
        Array<KIVConstraint*> rows = solveRowsOf(list);
        Array<KIVNodeBatch> batches;
        // The first contact puts 10 rows in the group, the second adds 6 to reach 16, and its last
        // 4 open a second batch.
        ParallelizeNode(w, list, batches, w.Bodies.count, 16, 2, rows);
        ASSERT_EQ(batches.count, 2);
        EXPECT_EQ(batches[0].Groups.count, 1);
        EXPECT_EQ(batches[0].Groups[0].Rows.count, 16);
        EXPECT_EQ(batches[1].Groups[0].Rows.count, 4);
    }
    {
        // Prepare of 10 one-row groups at 4 threads: 0, 1, 3, 5, 10.
        KIVNodeBatch batch;
        batch.Groups.SetCount(10);
        for (int i = 0; i < 10; ++i) batch.Groups[i].Rows.SetCount(1);
        // The four threads get 1, 2, 2 and 5 groups, so the last range takes what the earlier ones
        // left.
        batch.Prepare(4);
        const int want[] = {0, 1, 3, 5, 10};
        ASSERT_EQ(batch.Ranges.count, 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(batch.Ranges[i], want[i]);
    }
    {
        // A row-less contact is offered to the first batch only, and while
        // no batch exists it changes nothing.
        Array<KIVContact*> list;
        list.push(contactOf(0));
        Array<KIVConstraint*> rows;
        Array<KIVNodeBatch> batches;
        ParallelizeNode(w, list, batches, w.Bodies.count, 16, 2, rows);
        EXPECT_EQ(batches.count, 0);
    }
}

TEST(NodeBatches, SolverThreadCountsOfTwoOrMoreGiveTheSameBits) {
    // Runs a whole scene with the given thread count and returns copies of the final body states,
    // which stay valid after the scene is destroyed on return.
    auto run = [](int threads, bool pile, int steps) {
        auto s = std::make_unique<Scene>(threads, true, pile ? 0.5f : 1.0f);
        s->Floor();
        std::vector<KIVRigidBody*> bodies;
        if (pile) {
            // Five by five cubes in four layers, each column raised a little more than the last.
            // Cube 37 has column 2, row 2 and layer 1, which puts it at (0, 0, 0.94).
            for (int i = 0; i < 100; ++i)
                bodies.push_back(s->Cube(Vector(0.6f * (i % 5) - 1.2f, 0.6f * ((i / 5) % 5) - 1.2f,
                                                0.3f + 0.6f * (i / 25) + 0.02f * (i % 5))));
        } else {
            bodies = s->Stack(10);
        }
        s->Steps(steps);
        std::vector<PhysicsState> states;
        for (KIVRigidBody* b : bodies) states.push_back(b->State);
        return states;
    };
    const bool tsan = test_support::kUnderThreadSanitizer;
    for (bool pile : {true, false}) {
        SCOPED_TRACE(pile ? "pile" : "stack");
        const int steps = tsan ? 40 : 300;
        // The two-thread run is the reference. One thread is not compared here, as the promise
        // covers two threads or more.
        const std::vector<PhysicsState> two = run(2, pile, steps);
        for (int threads : {4, 16}) {
            if (tsan && threads != 4) continue;
            const std::vector<PhysicsState> many = run(threads, pile, steps);
            for (size_t i = 0; i < two.size(); ++i) ASSERT_TRUE(SameMotion(many[i], two[i])) << threads << " " << i;
        }
    }
}

namespace {

// The residual of the step's normal impulses at the solved velocities:
// |target - v.n| inside the bounds, and only the violating side at a bound.
double Residual(KIVWorld& w) {
    double sum = 0;
    for (int i = 0; i < w.StepContacts.count; ++i) {
        const KIVContact* c = w.StepContacts[i];
        if (!c->Enabled) continue;
        for (int k = 0; k < c->Rows.count; ++k) {
            const KIVConstraint& r = *c->Rows[k];
            if (!r.Enabled || r.Immovable()) continue;
            // A positive error means the row still needs more impulse, a negative one that it has
            // too much.
            const double e = r.TargetNormalVelocity - r.RelativeVelocity() * r.Normal;
            double v = std::fabs(e);
            // At the lower bound the impulse cannot shrink, so a negative error is no violation.
            // With bound 0, N 0 and target 0, a relative velocity of 2 along the normal gives e =
            // -2 and counts 0, while -2 gives e = 2 and counts 2.
            if (r.N <= r.LowerBound) v = e > 0 ? e : 0;
            if (r.N >= r.UpperBound) v = e < 0 ? -e : 0;
            sum += v * v;
        }
    }
    return std::sqrt(sum);
}

}  // namespace

TEST(Refinement, ItLowersTheResidualOfAStepFromTheSameSnapshot) {
    for (bool pile : {false, true}) {
        for (int precision : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << (pile ? "pile" : "stack") << " precision " << precision);
            double residual[2];
            // Run 0 is plain and run 1 refined. Each builds its own scene with one solver thread,
            // and the two settings change only after the shared 30 steps, so a difference in the
            // residual comes from the refinement.
            for (int refine = 0; refine < 2; ++refine) {
                Scene s(1, true, pile ? 0.5f : 1.0f);
                s.Floor();
                if (pile)
                    for (int i = 0; i < 100; ++i)
                        s.Cube(Vector(0.6f * (i % 5) - 1.2f, 0.6f * ((i / 5) % 5) - 1.2f, 0.3f + 0.6f * (i / 25)));
                else
                    s.Stack(10);
                s.Steps(30);  // the same snapshot: both runs identical so far
                s.w.SetUseCDS(refine == 1);
                s.w.SetSolverPrecision(precision);
                // Step by hand up to the solve, so the velocities read are
                // the solved ones before the commit.
                s.w.GroupSleep();
                // The order of these calls matters: regrouping follows the sleep pass and comes
                // before integration, and the solve needs the contacts that the collision pass has
                // just found.
                if (s.w.BodySetChanged) s.w.ReGroup();
                s.w.PreIntegrate();
                s.w.CollisionParallel();
                s.w.Solve();
                residual[refine] = Residual(s.w);
                s.w.PostIntegrate();
            }
            std::printf("  residual %s precision %d: plain %.6f refined %.6f\n", pile ? "pile" : "stack", precision,
                        residual[0], residual[1]);
            // Strictly less, so the plain run must leave some residual at each precision, even at
            // 5.
            EXPECT_LT(residual[1], residual[0]);
        }
    }
}

TEST(NodeBatches, TheAdvancedHandOutSweepsEachContactOnceOnOneThread) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Scene s(threads, false, 0.5f);
        s.Floor();
        // Six by two cubes in five layers. Cube 20 has column 2, row 1 and layer 1, which puts it
        // at (-0.3, 0.6, 0.9).
        for (int i = 0; i < 60; ++i) s.Cube(Vector(0.6f * (i % 6) - 1.5f, 0.6f * (i / 6 % 2), 0.3f + 0.6f * (i / 12)));
        s.Steps(20);
        // The list is emptied and filled by hand with the current collision contacts, so the sweep
        // below has a known input.
        s.w.AdvancedContacts.count = 0;
        for (int i = 0; i < s.w.CollisionContacts.count; ++i) s.w.AdvancedContacts.push(s.w.CollisionContacts[i]);
        const int n = s.w.AdvancedContacts.count;
        ASSERT_GT(n, 10);
        // Called directly with index 0, so this one thread has to take and finish the whole list
        // by itself, also in the scene built for 4 threads.
        s.w.CDAdvancedSolveParallel(0);
        EXPECT_EQ(s.w.AdvancedDone, n);
        EXPECT_EQ(s.w.AdvancedCursor, n);
        // The list still holds n different contacts after the sweep. Together with a cursor and a
        // done count of n, this means none was handed out twice or dropped.
        std::set<KIVContact*> seen(s.w.AdvancedContacts.items, s.w.AdvancedContacts.items + n);
        EXPECT_EQ(int(seen.size()), n);
        // A body left marked busy would keep its contacts from being handed out in a later sweep.
        for (int i = 0; i < s.w.Bodies.count; ++i) EXPECT_FALSE(s.w.Bodies[i]->BatchBusy);
        s.Steps(5);  // the world steps on normally
    }
}
