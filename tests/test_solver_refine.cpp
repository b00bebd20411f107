// The accurate refinement: the sparse system against a dense one built
// independently, the bounded conjugate gradient, the products on the
// solver threads, and the alternative solvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "NKIVSolver.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::Rot;

using Dense = std::vector<std::vector<double>>;

// A small island by hand: dynamic bodies (turned, uneven inertia) and one
// static body, rows between random pairs at random points.
struct Island {
    KIVWorld w;
    KIVShape box;
    std::vector<KIVRigidBody*> bodies;
    std::vector<KIVContact*> contacts;
    Array<KIVConstraint*> rows;

    // Needs at least two bodies as soon as rowCount is above 0, since each row joins two different
    // ones. Bodies and contacts come from the world and are never deleted here.
    explicit Island(int seed, int rowCount, int bodyCount = 5) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1, 1);
        w.SetGravity(0, 0, 0);
        EXPECT_TRUE(BuildBox(box, 0.5f, 0.3f, 0.2f));
        for (int i = 0; i < bodyCount; ++i) {
            KIVRigidBody* b = w.AddRigidBody(box);
            b->SetOrientation(Rot(Vector(u(rng), u(rng), 1), 90 * u(rng)));
            b->SetPosition(KIVVector(u(rng), u(rng), u(rng)));
            // u lies in [-1, 1), so masses run from 10 up to 190 and the division by Mass in
            // DenseMatrix never meets zero.
            b->SetMass(10 + 90 * (u(rng) + 1));
            b->SetVelocity(KIVVector(u(rng), u(rng), u(rng)));
            b->SetAngularVelocity(KIVVector(u(rng), u(rng), u(rng)));
            bodies.push_back(b);
        }
        // DenseMatrix leaves this body out through Immovable(), so rows that touch it get a
        // contribution from their other body only.
        bodies[0]->SetBeStatic(true);
        for (int k = 0; k < rowCount; ++k) {
            KIVRigidBody* a = bodies[rng() % bodyCount];
            KIVRigidBody* b = bodies[rng() % bodyCount];
            // A row between a body and itself is avoided by taking the next body, wrapping at the
            // end: with five bodies, drawing index 4 twice gives the pair 4 and 0.
            if (a == b) b = bodies[(std::find(bodies.begin(), bodies.end(), a) - bodies.begin() + 1) % bodyCount];
            KIVContact* c = w.ApplyContact();
            c->Type = KIVCONTACT_CUSTOM;
            w.CustomContacts.push(c);
            c->SetRigidBody(a, b);
            c->SetEnabled(true);
            KIVConstraint* r = static_cast<KIVConstraint*>(c->AddConstraint());
            KIVConstraintData d;
            const Vector p(u(rng), u(rng), u(rng));
            // Both arms lead to the same world point p, each measured from its own body's
            // position.
            d.LeverArmA = p - a->State.Position;
            d.LeverArmB = p - b->State.Position;
            // The z part stays between 0.5 and 2.5, so the direction can never be the zero vector.
            // DenseMatrix reads the normal back from the row instead of from this data.
            d.Normal = KIVVector(u(rng), u(rng), u(rng) + 1.5f);
            d.TargetNormalVelocity = u(rng);
            d.LowerBound = -1e30f;
            EXPECT_TRUE(r->SetData(d));
            // Set before the push, while rows.count is still the position the row is about to
            // take; row number and matrix index must agree for the comparisons with the dense
            // matrix.
            r->NodeIndex = rows.count;
            rows.push(r);
            a->Contacts.push(c);
            b->Contacts.push(c);
            contacts.push_back(c);
        }
    }

    // J M^-1 J^T from the bodies' masses and inverse inertias, directly.
    Dense DenseMatrix() const {
        const int n = rows.count;
        Dense A(n, std::vector<double>(n, 0));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const KIVConstraint& ri = *rows[i];
                const KIVConstraint& rj = *rows[j];
                double s = 0;
                // Row j pushes its bodies; row i reads its bodies' velocities.
                auto term = [&](KIVRigidBody* bi, const Vector& armI, double signI, KIVRigidBody* bj,
                                const Vector& armJ, double signJ) {
                    // Only a body that both rows share can carry an effect from one to the other,
                    // and an immovable one takes up no velocity.
                    if (bi != bj || bi->Immovable()) return 0.0;
                    // A unit impulse along row j's normal changes the linear velocity by normal /
                    // mass and, through the cross product with its arm, the angular velocity by
                    // the inverse inertia times that torque. Row i then sees dv + dw x armI along
                    // its own normal.
                    const Vector dv = rj.Normal * (float(signJ) / bi->Mass);
                    const Vector dw = TransformVector(armJ ^ (rj.Normal * float(signJ)), bi->WorldInverseInertia);
                    return signI * double(ri.Normal * (dv + (dw ^ armI)));
                };
                // A body may be A in one row and B in the other, so four pairings are summed, with
                // + for A and - for B. On a diagonal the two signs of B cancel: with a unit
                // normal, zero arms and masses 10 and 20 the entry is 0.1 + 0.05 = 0.15.
                s += term(ri.BodyA, ri.LeverArmA, 1, rj.BodyA, rj.LeverArmA, 1);
                s += term(ri.BodyA, ri.LeverArmA, 1, rj.BodyB, rj.LeverArmB, -1);
                s += term(ri.BodyB, ri.LeverArmB, -1, rj.BodyA, rj.LeverArmA, 1);
                s += term(ri.BodyB, ri.LeverArmB, -1, rj.BodyB, rj.LeverArmB, -1);
                A[i][j] = s;
            }
        return A;
    }
};

// Adds instead of assigning, so a column stored twice would show up as a wrong sum rather than
// hide behind the last value.
Dense FromSparse(const SparseLCP& s) {
    const int n = s.RowCount();
    Dense A(n, std::vector<double>(n, 0));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < s.Rows[i].Entries.count; ++k) A[i][s.Rows[i].Entries[k].Column] += s.Rows[i].Entries[k].Value;
    return A;
}

// Gaussian elimination with row pivoting, on copies, so the caller's system stays intact. A must
// be nonsingular. For [2 1; 1 3] and b = (3, 4), f is 0.5, the second row becomes 0, 2.5 with
// right side 2.5, and back substitution gives x1 = 1, then x0 = (3 - 1) / 2 = 1.
std::vector<double> SolveDense(Dense A, std::vector<double> b) {
    const int n = int(b.size());
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        // The right side has to follow each row swap, or its values would belong to other
        // equations.
        std::swap(A[c], A[p]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; ++r) {
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < n; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // Runs from the last row upwards because each unknown needs those after it.
    for (int c = n - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < n; ++k) s -= A[c][k] * x[k];
        x[c] = s / A[c][c];
    }
    return x;
}

}  // namespace

TEST(Refinement, TheSparseSystemIsTheDenseOneKeptAboveTheFloor) {
    for (int seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        Island island(seed, 12);
        NKIVSolver& s = island.w.Solver;
        s.SetRowCount(island.rows.count);
        s.Init(island.rows);
        const Dense sparse = FromSparse(s), dense = island.DenseMatrix();
        const int n = island.rows.count;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                EXPECT_NEAR(sparse[i][j], sparse[j][i], 1e-6) << i << "," << j;  // mirrored
                // A stored entry must match the dense value within a tolerance that grows with its
                // size; an absent one is accepted only where the dense value is itself negligible.
                if (sparse[i][j] != 0)
                    EXPECT_NEAR(sparse[i][j], dense[i][j], 1e-5 * std::max(1.0, std::fabs(dense[i][j]))) << i << "," << j;
                else
                    EXPECT_LE(std::fabs(dense[i][j]), 1e-5) << i << "," << j;
            }
        // No column twice in a row.
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < s.Rows[i].Entries.count; ++a)
                for (int b = a + 1; b < s.Rows[i].Entries.count; ++b)
                    EXPECT_NE(s.Rows[i].Entries[a].Column, s.Rows[i].Entries[b].Column);
    }
}

TEST(Refinement, RowsSharingOnlyAStaticBodyCoupleNothing) {
    // No random rows, only three bodies: the two rows are built by hand so that the static body is
    // all they have in common.
    Island island(3, 0, 3);
    KIVRigidBody* ground = island.bodies[0];  // static
    for (int k = 0; k < 2; ++k) {
        KIVContact* c = island.w.ApplyContact();
        c->Type = KIVCONTACT_CUSTOM;
        island.w.CustomContacts.push(c);
        c->SetRigidBody(island.bodies[1 + k], ground);
        c->SetEnabled(true);
        KIVConstraint* r = static_cast<KIVConstraint*>(c->AddConstraint());
        KIVConstraintData d;
        d.Normal = KIVVector(0, 0, 1);
        ASSERT_TRUE(r->SetData(d));
        r->NodeIndex = k;
        island.rows.push(r);
        island.bodies[1 + k]->Contacts.push(c);
        ground->Contacts.push(c);
    }
    NKIVSolver& s = island.w.Solver;
    s.SetRowCount(2);
    s.Init(island.rows);
    ASSERT_EQ(s.Rows[0].Entries.count, 1);  // its diagonal only
    EXPECT_EQ(s.Rows[0].Entries[0].Column, 0);
    // The ground adds nothing, so what is left is the dynamic body's own share, which is positive
    // for a finite mass.
    EXPECT_GT(s.Rows[0].main(), 0);
    EXPECT_EQ(s.Rows[1].Entries.count, 1);
}

TEST(Refinement, ConjugateGradientReachesTheDenseSolution) {
    Island island(5, 8);
    NKIVSolver& s = island.w.Solver;
    const int n = island.rows.count;
    s.SetRowCount(n);
    s.InitB(island.rows);
    s.Init(island.rows);
    s.x.SetCount(n);
    s.Lower.SetCount(n);
    s.Upper.SetCount(n);
    // Bounds this wide never bind, which makes the answer comparable with that of an unbounded
    // linear solve.
    for (int i = 0; i < n; ++i) {
        s.x[i] = 0;
        s.Lower[i] = -1e30f;
        s.Upper[i] = 1e30f;
    }
    s.SolveCG(100);  // at most n iterations
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = s.b[i];
    // The reference uses the solver's own sparse matrix, not DenseMatrix(), so small entries
    // dropped by Init cannot blur a check of the iteration alone.
    const std::vector<double> x = SolveDense(FromSparse(s), b);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x[i], x[i], 1e-4 * std::max(1.0, std::fabs(x[i]))) << i;
}

TEST(Refinement, StopTestsOfTheConjugateGradient) {
    Island island(6, 3);
    NKIVSolver& s = island.w.Solver;
    s.SetRowCount(3);
    s.Init(island.rows);
    s.x.SetCount(3);
    s.b.SetCount(3);
    s.Lower.SetCount(3);
    s.Upper.SetCount(3);
    for (int i = 0; i < 3; ++i) {
        s.x[i] = 0.25f;
        s.b[i] = 0;
        s.Lower[i] = -1e30f;
        s.Upper[i] = 1e30f;
    }
    // b = 0 from x = 0: nothing to do. (From 0.25 the residual is -A x.)
    for (int i = 0; i < 3; ++i) s.x[i] = 0;
    // With a zero residual the usual step length would be 0 / 0, so exact zeros here show that the
    // solver stops before dividing.
    s.SolveCG(8);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.x[i], 0);
    // A first update below x_0's bound: only x_0 changes.
    for (int i = 0; i < 3; ++i) s.b[i] = -1;
    // x is still zero from the previous solve, so the residual is -1 in every row and the first
    // step heads downwards. x_0 passes its bound at once and keeps the value beyond it, unclamped,
    // while x_1 and x_2 are not reached.
    s.Lower[0] = -1e-9f;
    s.SolveCG(8);
    EXPECT_LT(s.x[0], -1e-9f);
    EXPECT_EQ(s.x[1], 0);
    EXPECT_EQ(s.x[2], 0);
}

TEST(Refinement, ProductsSplitOverTheSolverThreadsGiveTheSameBits) {
    for (int n : {7, 8, 40}) {
        SCOPED_TRACE(n);
        Island island(9, n, 8);
        KIVWorld& w = island.w;
        NKIVSolver& s = w.Solver;
        s.SetRowCount(n);
        s.Init(island.rows);
        Array<float> x, serial, threaded;
        x.SetCount(n);
        for (int i = 0; i < n; ++i) x[i] = 0.1f * i - 1;
        // Both results are passed in empty and get their size from DotMT.
        s.DotMT(x, serial);  // no co-working mode open: the calling thread
        w.SetNumThreadsSolver(4);
        for (int t = 0; t < 4; ++t) w.SolverJobs[t].Count = 0;
        // The mode is opened only after the thread count is set and the four job counts are
        // cleared, and the leave must name the same number of threads as the enter.
        w.CoWorkEnter(4, TASK_SOLVE_BATCH);
        s.DotMT(x, threaded);
        w.CoWorkLeave(4);
        // Exact equality is fair because each result is the sum over one row: splitting by rows
        // leaves the order of the float additions within a row unchanged.
        for (int i = 0; i < n; ++i) EXPECT_EQ(serial[i], threaded[i]) << i;
        // 7 rows stay on the caller; from 8 on each thread takes n / 4.
        EXPECT_EQ(w.SolverJobs[0].Count, 0);  // emptied by the leave
    }
}

TEST(Refinement, AlternativeSolversLightly) {
    // A 2 x 2 system by hand: [2 1; 1 3] x = b.
    SparseLCP s;
    s.SetRowCount(2);
    auto set = [&](int i, int j, float v) {
        AIJ e;
        e.Value = v;
        e.Column = j;
        s.Rows[i].Entries.push(e);
        s.Rows[i].Index = i;
    };
    set(0, 0, 2), set(0, 1, 1), set(1, 0, 1), set(1, 1, 3);
    s.b.SetCount(2);
    s.b[0] = 1, s.b[1] = -1;  // unconstrained x1 < 0: the projection clamps it
    s.x.SetCount(2);
    s.x[0] = s.x[1] = 0;
    // x0 = 1 / 2 = 0.5, then x1 = (-1 - 0.5) / 3 = -0.5 is clamped to 0, and the next sweep
    // changes nothing. Without the clamp the solution would be (0.8, -0.6).
    s.SolvePGS();
    EXPECT_NEAR(s.x[0], 0.5f, 1e-5f);
    EXPECT_EQ(s.x[1], 0);
    // Jacobi on a diagonally dominant system with a positive solution.
    s.b[0] = 3, s.b[1] = 4;  // x = (1, 1)
    s.x[0] = s.x[1] = 0;
    // In plain Jacobi the error shrinks by a factor of 6 every two sweeps here (1/2 times 1/3), so
    // 40 sweeps are ample.
    for (int k = 0; k < 40; ++k) s.SolveJacobi();
    EXPECT_NEAR(s.x[0], 1, 1e-3f);
    EXPECT_NEAR(s.x[1], 1, 1e-3f);
    // The active-set solver agrees with PGS.
    s.SavedB = s.b;
    ARow result;
    s.SolveCGActiveSet(result, 0);
    ASSERT_EQ(result.Entries.count, 2);
    EXPECT_NEAR(result.Entries[0].Value, 1, 1e-4f);
    EXPECT_NEAR(result.Entries[1].Value, 1, 1e-4f);
    ARow rhs, hist;
    AIJ e;
    e.Value = 3, e.Column = 0;
    // The right side goes in as a sparse row whose columns are equation numbers; e is reused for
    // the next entry, so push has to copy it.
    rhs.Entries.push(e);
    e.Value = 4, e.Column = 1;
    rhs.Entries.push(e);
    s.SolvePGSHistory(rhs, hist);
    EXPECT_NEAR(hist.Entries[0].Value, 1, 1e-4f);
    // A row without a diagonal keeps its x in every solver.
    SparseLCP z;
    z.SetRowCount(1);
    z.b.SetCount(1);
    z.b[0] = 1;
    z.x.SetCount(1);
    z.x[0] = 0.5f;
    // The only row has no entries at all, so there is nothing to divide by, and x must stay at 0.5
    // although b is 1.
    z.SolvePGS();
    z.SolveJacobi();
    EXPECT_EQ(z.x[0], 0.5f);
    // The genetic search lowers the residual (seeded).
    std::srand(1);
    s.b[0] = 3, s.b[1] = 4;
    s.Lower.SetCount(2);
    s.Upper.SetCount(2);
    s.TestGA();
    // From x = 0 the residual is |b| = 5.
    const float r0 = 2 * s.x[0] + s.x[1] - 3, r1 = s.x[0] + 3 * s.x[1] - 4;
    // The limit is a tenth of the starting residual, loose because a random search need not land
    // exactly on (1, 1).
    EXPECT_LT(std::sqrt(r0 * r0 + r1 * r1), 0.5f);
    // Determinants against dense ones, and the vector helpers.
    Array<ARow> m3;
    m3.SetCount(3);
    const float v3[3][3] = {{2, -1, 0}, {1, 3, 2}, {0, 1, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (v3[i][j] != 0) {
                AIJ a;
                a.Value = v3[i][j];
                a.Column = j;
                m3[i].Entries.push(a);
            }
    // Expansion along the first row: 2 * 10 + 1 * 4 + 0 = 24. The zeros of v3 are not stored, so
    // Det also has to cope with absent entries.
    const double d3 = 2 * (3 * 4 - 2 * 1) - (-1) * (1 * 4 - 2 * 0) + 0;
    EXPECT_NEAR(SparseLCP::Det(m3), d3, 1e-4);
    Array<float> a, b, out;
    a.SetCount(2), b.SetCount(2);
    a[0] = 1, a[1] = 2, b[0] = 3, b[1] = 5;
    // First argument minus second: 5 - 2 = 3.
    SparseLCP::Subtract(b, a, out);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(SparseLCP::vDot(a, b), 13);
    // The factor weights the first vector: 0.25 * 1 + 0.75 * 3 = 2.5; the other way round would
    // give 1.5.
    SparseLCP::Blend(a, b, 0.25f, out);
    EXPECT_FLOAT_EQ(out[0], 2.5f);
    // The differences are 2 and 3, so 4 + 9 = 13 under the root, equal to the dot product above
    // only by coincidence.
    EXPECT_FLOAT_EQ(SparseLCP::Distance(a, b), std::sqrt(13.0f));
    // Comes last because it spoils the system: the row keeps its place but loses its entries, and
    // main() of an empty row is 0.
    s.Delete(0);
    EXPECT_EQ(s.Rows[0].Entries.count, 0);
    EXPECT_EQ(s.Rows[0].main(), 0);
}
