// Constraint rows: definition, mass terms, the sequential-impulse row step
// against an independent double-precision solution, bounds and friction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "KIVRigidBody.h"
#include "KIVWorldSolver.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::Rot;

// --- a small double-precision rigid-body kit for the reference ---
using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;

// Widens the three floats to double without rounding and drops w, so the reference math starts
// from the exact values the engine holds.
V3 D(const Vector& v) { return {v.x, v.y, v.z}; }
V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Mul(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Len(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Apply(const M3& m, V3 v) {  // m v (column vector)
    return {Dot(m[0], v), Dot(m[1], v), Dot(m[2], v)};
}
// Cofactor inverse. The cross products of the rows are the columns of the adjugate, which is why
// row i gathers component i of c0, c1 and c2. For diag(2, 4, 5) det is 40 and c0 is (20, 0, 0),
// giving 0.5 in the corner. The matrix must not be singular, because every entry is divided by
// det.
M3 Inverse(const M3& m) {
    const double det = Dot(m[0], Cross(m[1], m[2]));
    const V3 c0 = Cross(m[1], m[2]), c1 = Cross(m[2], m[0]), c2 = Cross(m[0], m[1]);
    M3 r;
    for (int i = 0; i < 3; ++i) r[i] = {c0[i] / det, c1[i] / det, c2[i] / det};
    return r;
}

// The reference's own copy of a body's motion. RefStep changes v and w here and leaves the engine
// body alone, so both solutions can start from the same state and be compared afterwards.
struct RefBody {
    double invMass;
    M3 invInertia;  // world
    V3 v, w;
    bool immovable;
};

// The world inertia of a body whose rows of R are its axes: I_w = R^T I R.
RefBody Reference(const KIVRigidBody& b, const Matrix& R, const M3& bodyInertia) {
    RefBody r;
    r.immovable = b.Immovable();
    // An immovable body gets zero inverse mass here and zero inverse inertia below, so Push can be
    // called on it without a special case and changes nothing.
    r.invMass = r.immovable ? 0 : 1.0 / b.Mass;
    M3 Iw{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Entry (i, j) of R^T I R as a plain double sum. It is built from the inertia the test
            // supplied, not from the body's own world inertia, so a mistake in the engine's tensor
            // cannot cancel out of the comparison.
            double s = 0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) s += R(k, i) * bodyInertia[k][l] * R(l, j);
            Iw[i][j] = s;
        }
    r.invInertia = r.immovable ? M3{} : Inverse(Iw);
    // The velocities are a snapshot of the new state, so Reference has to be called before the row
    // iterates.
    r.v = D(b.NewState.Velocity);
    r.w = D(b.NewState.AngularVelocity);
    return r;
}

// Applies impulse j at lever arm r from the mass centre. Callers pass the negated impulse for the
// second body, which keeps the pair's momentum unchanged.
void Push(RefBody& b, V3 j, V3 r) {
    b.v = Add(b.v, Mul(j, b.invMass));
    b.w = Add(b.w, Apply(b.invInertia, Cross(r, j)));
}

// The velocity gained at the contact point along d per unit of impulse along d. The second term is
// the share that comes from spinning the body and vanishes when r is parallel to d. The direction
// must have unit length for the result to be an inverse mass.
double InverseMassAlong(const RefBody& b, V3 r, V3 d) {
    // A tiny positive number instead of 0 keeps the sum for two immovable bodies above zero, so
    // RefStep can still divide by it.
    if (b.immovable) return 1e-30;
    const V3 k = Cross(r, d);
    return b.invMass + Dot(k, Apply(b.invInertia, k));
}

// Velocity of A's contact point minus that of B's. Since A receives +n and B receives -n, a
// positive normal impulse raises this value along n.
V3 RelVel(const RefBody& a, const RefBody& b, V3 ra, V3 rb) {
    return Sub(Add(a.v, Cross(a.w, ra)), Add(b.v, Cross(b.w, rb)));
}

// Target and bounds as the engine row takes them, but n must already be of unit length here. N and
// F are the totals accumulated over steps, not the last increment, and both start at zero.
struct RefRow {
    V3 n, ra, rb;
    double target, mu, lo, hi;
    double N = 0;
    V3 F{0, 0, 0};
};

// One sequential-impulse step, written from the physics: the normal
// impulse that reaches the target within the bounds, then Coulomb friction.
void RefStep(RefRow& r, RefBody& a, RefBody& b) {
    const double K = InverseMassAlong(a, r.ra, r.n) + InverseMassAlong(b, r.rb, r.n);
    // Proposes a new total rather than an increment. With N 0, target 1, relative normal velocity
    // -1 and K 0.002 it asks for 2 / 0.002 = 1000.
    double w = r.N + (r.target - Dot(RelVel(a, b, r.ra, r.rb), r.n)) / K;
    // The bounds apply to the total, so a later step may take back impulse given earlier as long
    // as the sum stays in range.
    w = std::max(w, r.lo);
    w = std::min(w, r.hi);
    // The bodies already carry the old total, so only the difference is pushed.
    const double dN = w - r.N;
    r.N = w;
    Push(a, Mul(r.n, dN), r.ra);
    Push(b, Mul(r.n, -dN), r.rb);
    if (r.mu <= 0) return;
    // The relative velocity is read again because the normal push has just changed it. Friction
    // worked out from the earlier value would act on a slide that no longer exists.
    const V3 v = RelVel(a, b, r.ra, r.rb);
    const V3 vt = Sub(v, Mul(r.n, Dot(v, r.n)));
    const double s = Len(vt);
    // Slides this slow get no friction, which also keeps the division by s below away from zero.
    if (s <= 0.0005) return;
    const V3 t = Mul(vt, 1 / s);
    const double Kt = InverseMassAlong(a, r.ra, t) + InverseMassAlong(b, r.rb, t);
    // s / Kt is the impulse that would stop the slide completely. It is subtracted because
    // friction acts against the slide of A relative to B.
    V3 f = Sub(r.F, Mul(t, s / Kt));
    // The absolute value is needed because one set of bounds lets N go negative, and the cone's
    // radius must not.
    const double lim = r.mu * std::fabs(r.N);
    // Shrinks the whole vector and so keeps its direction. With mu 0.5, N 4 and a wish of length 5
    // the limit is 2 and f is scaled by 0.4. A mu of 5e29 or more counts as unlimited, which is
    // how the 1e30 cases avoid the cap.
    if (Len(f) > lim && r.mu < 5e29) f = Mul(f, lim / Len(f));
    const V3 df = Sub(f, r.F);
    Push(a, df, r.ra);
    Push(b, Mul(df, -1), r.rb);
    r.F = f;
}

// A standalone box body of the given mass and diagonal inertia, turned by
// R, with new-state velocities.
struct Rigged {
    // Declared before body, so it is constructed first and destroyed last.
    KIVShape shape;
    KIVRigidBody body;
    // Zeroed here because the constructor writes only the diagonal. It is the body-frame tensor
    // that Reference turns into world space.
    M3 inertia{};
    // Kept so that Reference can rebuild the world inertia from the same turn the body was given.
    Matrix R;
    Rigged(float mass, Vector diag, const Matrix& turn, Vector v, Vector w) : R(turn) {
        // A constructor cannot use the ASSERT macros, so a failed build is recorded and
        // construction carries on.
        EXPECT_TRUE(BuildBox(shape, 0.5f, 0.3f, 0.2f));
        body.Init(nullptr, shape, 0);
        body.SetMass(mass);
        // Starts as the identity, so writing the three diagonal entries is enough to make it a
        // diagonal tensor.
        KIVMatrix I;
        I(0, 0) = diag.x, I(1, 1) = diag.y, I(2, 2) = diag.z;
        body.SetInertia(I);
        inertia[0][0] = diag.x, inertia[1][1] = diag.y, inertia[2][2] = diag.z;
        body.SetOrientation(turn);
        body.SetVelocity(v);
        body.SetAngularVelocity(w);
    }
};

// Argument order is arms, normal, target, friction, lower bound, upper bound. The normal need not
// have unit length, and several tests pass longer ones on purpose.
KIVConstraintData Data(Vector ra, Vector rb, Vector n, float target, float mu, float lo, float hi) {
    KIVConstraintData d;
    d.LeverArmA = ra;
    d.LeverArmB = rb;
    d.Normal = n;
    d.TargetNormalVelocity = target;
    d.Friction = mu;
    d.LowerBound = lo;
    d.UpperBound = hi;
    return d;
}

float RelErr(double got, double want) { return float(std::fabs(got - want) / std::max(1.0, std::fabs(want))); }

}  // namespace

// ---------------------------------------------------------------------------
// The row step against the reference

TEST(ConstraintRow, OneStepMatchesAnIndependentTwoBodySolution) {
    // The fixed seed makes a trial number printed on failure name the same case on the next run.
    // Another compiler may produce other cases, because the order in which several u(rng)
    // arguments are evaluated is unspecified.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1), um(0, 1);
    // No friction, an ordinary cone, and friction without a cap.
    const float mus[] = {0, 0.5f, 1e30f};
    // The first pair allows only pushes of practically any size. The second allows pulls and stops
    // pushes at 2, so N can be negative there.
    const float bounds[][2] = {{0, 1e30f}, {-1e30f, 2}};
    int cases = 0, clamped = 0, coned = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const float ma = 1 + 999 * um(rng), mb = 1 + 999 * um(rng);
        // The inertia grows with the mass, which keeps spin and translation comparable over the
        // whole mass range. The 2 added to one axis component keeps the rotation axis away from
        // zero length.
        Rigged a(ma, Vector(ma * (0.2f + um(rng)), ma * (0.3f + um(rng)), ma * (0.1f + um(rng))),
                 Rot(Vector(u(rng), u(rng), u(rng) + 2), 180 * u(rng)), Vector(u(rng), u(rng), u(rng)) * 3,
                 Vector(u(rng), u(rng), u(rng)));
        Rigged b(mb, Vector(mb * (0.2f + um(rng)), mb * (0.1f + um(rng)), mb * (0.4f + um(rng))),
                 Rot(Vector(u(rng) + 2, u(rng), u(rng)), 180 * u(rng)), Vector(u(rng), u(rng), u(rng)) * 3,
                 Vector(u(rng), u(rng), u(rng)));
        // Lever arms to one shared point.
        const Vector p(u(rng), u(rng), u(rng));
        const Vector ra = p - a.body.State.Position, rb = p - b.body.State.Position;
        Vector n(u(rng), u(rng), u(rng));
        n.Normalize();
        const float mu = mus[trial % 3];
        // Dividing by 3 first makes the bounds change only after all three frictions have had a
        // turn, so six trials cover all six pairs. Trial 4, for example, takes mu 0.5 with the
        // upper bound 2.
        const float* bound = bounds[(trial / 3) % 2];
        const float target = u(rng) * 2;

        KIVConstraint row;
        row.BodyA = &a.body;
        row.BodyB = &b.body;
        // The row is given a normal of length 2 while the reference gets the unit one, so the
        // results agree only if SetData normalises it.
        ASSERT_TRUE(row.SetData(Data(ra, rb, n * 2, target, mu, bound[0], bound[1])));

        RefBody A = Reference(a.body, a.R, a.inertia), B = Reference(b.body, b.R, b.inertia);
        RefRow ref{D(n), D(ra), D(rb), target, mu, bound[0], bound[1]};
        // Dividing by the inverse mass recovers the mass. That works because neither body here is
        // immovable.
        const V3 p0 = Add(Mul(A.v, 1 / A.invMass), Mul(B.v, 1 / B.invMass));
        row.Iterate(0);
        RefStep(ref, A, B);
        ++cases;
        // Exact comparison is sound because clamping assigns the bound itself. The count proves
        // later that the random cases did reach the bounds.
        if (ref.N == ref.lo || ref.N == ref.hi) ++clamped;
        if (mu == 0.5f && Len(ref.F) > 0 && std::fabs(Len(ref.F) - mu * std::fabs(ref.N)) < 1e-9) ++coned;

        EXPECT_LT(RelErr(row.N, ref.N), 1e-4f) << trial;
        for (int k = 0; k < 3; ++k) {
            const float tol = 1e-4f;
            // Indexing from the address of x relies on x, y and z lying next to each other in the
            // vector.
            EXPECT_LT(RelErr((&row.FrictionImpulse.x)[k], ref.F[k]), tol) << trial;
            EXPECT_LT(RelErr((&a.body.NewState.Velocity.x)[k], A.v[k]), tol) << trial;
            EXPECT_LT(RelErr((&b.body.NewState.Velocity.x)[k], B.v[k]), tol) << trial;
            EXPECT_LT(RelErr((&a.body.NewState.AngularVelocity.x)[k], A.w[k]), tol) << trial;
            EXPECT_LT(RelErr((&b.body.NewState.AngularVelocity.x)[k], B.w[k]), tol) << trial;
        }
        // Equal and opposite impulses keep the pair's linear momentum.
        const V3 p1 = Add(Mul(D(a.body.NewState.Velocity), ma), Mul(D(b.body.NewState.Velocity), mb));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p1[k], p0[k], 1e-3 * std::max(1.0, Len(p0)));

        // Only these cases must end exactly at the target. A clamped N stops short of it, and a
        // friction push after the normal one can disturb the normal velocity through the bodies'
        // rotation.
        if (mu == 0 && ref.N != ref.lo && ref.N != ref.hi) {
            const Vector vr = row.RelativeVelocity();
            EXPECT_NEAR(vr * n, target, 1e-5f * std::max(1.0f, std::fabs(target)) + 1e-5f) << trial;
        }
    }
    // The table really reached the clamps and the cone.
    EXPECT_GT(clamped, 10);
    EXPECT_GT(coned, 5);
    EXPECT_EQ(cases, 300);
}

TEST(ConstraintRow, AngularMomentumAboutTheContactPointIsKeptPerBody) {
    // An impulse through the point changes neither body's angular momentum
    // about that point.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int trial = 0; trial < 50; ++trial) {
        Rigged a(10, Vector(2, 3, 4), Rot(Vector(1, 2, 3), 40.0f * trial), Vector(u(rng), u(rng), u(rng)),
                 Vector(u(rng), u(rng), u(rng)));
        Rigged b(30, Vector(5, 3, 9), Rot(Vector(3, 1, 2), 17.0f * trial), Vector(u(rng), u(rng), u(rng)),
                 Vector(u(rng), u(rng), u(rng)));
        // Moves B away so that the two lever arms differ although both lead to the same point p.
        b.body.SetPosition(KIVVector(1, 0.5f, -0.2f));
        const Vector p(0.4f, 0.3f, -0.1f);
        KIVConstraint row;
        row.BodyA = &a.body;
        row.BodyB = &b.body;
        ASSERT_TRUE(row.SetData(Data(p - a.body.State.Position, p - b.body.State.Position,
                                     Vector(u(rng), u(rng), 1), 1, 0.5f, 0, 1e30f)));
        auto L = [&](KIVRigidBody& x) {
            // I_w w + m (x - p) x v, with I_w from the body's world inertia.
            const Vector Iw = TransformVector(x.NewState.AngularVelocity, Matrix(x.GetWorldInertia()));
            // Spin plus orbital part about p. The inner parentheses are needed because ^ binds
            // more loosely than * and + in C++.
            return Iw + ((x.State.Position - p) ^ x.NewState.Velocity) * x.Mass;
        };
        // Both values must be taken before Iterate, since L reads the velocities the row is about
        // to change.
        const Vector la = L(a.body), lb = L(b.body);
        row.Iterate(0);
        const Vector da = L(a.body) - la, db = L(b.body) - lb;
        EXPECT_LT(da.Length(), 1e-3f * std::max(1.0f, la.Length())) << trial;
        EXPECT_LT(db.Length(), 1e-3f * std::max(1.0f, lb.Length())) << trial;
    }
}

TEST(ConstraintRow, ARestingTargetNeverAddsEnergy) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        // u + 1 lies between 0 and 2, so the masses run from 5 to 105.
        Rigged a(5 + 50 * (u(rng) + 1), Vector(1, 2, 3), Rot(Vector(1, 1, 0), 30.0f * trial),
                 Vector(u(rng), u(rng), u(rng)) * 2, Vector(u(rng), u(rng), u(rng)));
        Rigged b(5 + 50 * (u(rng) + 1), Vector(3, 1, 2), Rot(Vector(0, 1, 1), 11.0f * trial),
                 Vector(u(rng), u(rng), u(rng)) * 2, Vector(u(rng), u(rng), u(rng)));
        const Vector p(u(rng), u(rng), u(rng));
        KIVConstraint row;
        row.BodyA = &a.body;
        row.BodyB = &b.body;
        const float mus[] = {0, 0.5f, 1e30f};
        ASSERT_TRUE(row.SetData(Data(p - a.body.State.Position, p - b.body.State.Position,
                                     Vector(u(rng), u(rng), u(rng) + 2), 0, mus[trial % 3], 0, 1e30f)));
        // Every single projection dissipates; only a cone that shrinks with
        // N between passes can hand back some of the friction impulse, so a
        // bounded cone is held to its first step.
        const int passes = mus[trial % 3] == 0.5f ? 1 : 10;
        float before = a.body.GetEnergy() + b.body.GetEnergy();
        for (int pass = 0; pass < passes; ++pass) {
            row.Iterate(pass);
            const float now = a.body.GetEnergy() + b.body.GetEnergy();
            // Each pass is compared with the one before it, not with the start, so a pass that
            // gains energy cannot hide behind an earlier loss. The small absolute term covers
            // pairs whose energy is close to zero.
            EXPECT_LE(now, before * (1 + 1e-5f) + 1e-6f) << trial << " mu " << mus[trial % 3] << " pass " << pass;
            before = now;
        }
    }
}

// ---------------------------------------------------------------------------
// The row table

namespace {
// Two equal boxes with b one unit below a. With half extents of 0.5 their faces meet halfway,
// which is where the arms (0, 0, -0.5) and (0, 0, 0.5) used below both lead.
struct Pair {
    KIVShape shape;
    KIVRigidBody a, b;
    Pair() {
        EXPECT_TRUE(BuildBox(shape, 0.5f, 0.5f, 0.5f));
        a.Init(nullptr, shape, 0);
        b.Init(nullptr, shape, 1);
        b.SetPosition(KIVVector(0, 0, -1));
    }
    // Called before SetData in each test, because the row's K, checked right after a definition,
    // depends on both bodies.
    void Bind(KIVConstraint& r) {
        r.BodyA = &a;
        r.BodyB = &b;
    }
};
}  // namespace

TEST(ConstraintRow, DefinitionTable) {
    Pair pair;
    KIVConstraint row;
    pair.Bind(row);
    // This accepted definition is the state that every refused one below has to leave in place.
    // Its normal of length 2 must read back as 1.
    ASSERT_TRUE(row.SetData(Data(Vector(0, 0, -0.5f), Vector(0, 0, 0.5f), Vector(0, 0, 2), 0.3f, 0.4f, 0, 9)));
    KIVConstraintData out;
    row.GetData(out);
    EXPECT_FLOAT_EQ(out.Normal.z, 1);
    EXPECT_FLOAT_EQ(out.TargetNormalVelocity, 0.3f);
    EXPECT_FLOAT_EQ(out.UpperBound, 9);
    EXPECT_FLOAT_EQ(row.TargetVelocity.z, 0.3f);
    // K of two unit cubes of 1000 kg pushed through their centres.
    EXPECT_NEAR(row.K, 2.0f / 1000, 1e-7f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each entry spoils a single field and keeps the others valid, so a refusal can be traced to
    // one check. The normal of 5e-7 is not zero but still counts as too short to give a direction.
    const KIVConstraintData refused[] = {
        Data(Vector0, Vector0, Vector(0, 0, 0), 0, 0, 0, 1),
        Data(Vector0, Vector0, Vector(0, 0, 5e-7f), 0, 0, 0, 1),
        Data(Vector0, Vector0, Vector(nan, 0, 1), 0, 0, 0, 1),
        Data(Vector(inf, 0, 0), Vector0, Vector(0, 0, 1), 0, 0, 0, 1),
        Data(Vector0, Vector(0, nan, 0), Vector(0, 0, 1), 0, 0, 0, 1),
        Data(Vector0, Vector0, Vector(0, 0, 1), nan, 0, 0, 1),
        Data(Vector0, Vector0, Vector(0, 0, 1), inf, 0, 0, 1),
        Data(Vector0, Vector0, Vector(0, 0, 1), 0, nan, 0, 1),
        Data(Vector0, Vector0, Vector(0, 0, 1), 0, 0, nan, 1),
    };
    for (const KIVConstraintData& d : refused) {
        EXPECT_FALSE(row.SetData(d));
        // Reading the row back after each refusal shows that nothing was stored before the bad
        // field was noticed.
        row.GetData(out);
        EXPECT_FLOAT_EQ(out.Normal.z, 1);
        EXPECT_FLOAT_EQ(out.LeverArmA.z, -0.5f);
        EXPECT_FLOAT_EQ(out.TargetNormalVelocity, 0.3f);
    }
    // Infinite bounds and friction are limits, not faults.
    EXPECT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0, inf, -inf, inf)));
}

TEST(ConstraintRow, BoundsFrictionAndIdleTable) {
    Pair pair;
    pair.a.SetVelocity(KIVVector(0, 0, 0));
    {
        // SetFN moves N within the bounds and applies the change.
        KIVConstraint row;
        pair.Bind(row);
        ASSERT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0, 0, 0, 3)));
        // Written straight into the field, so the bodies have not received this impulse. Only
        // changes made by SetFN show up in the velocity.
        row.N = 1;
        const float vz = pair.a.NewState.Velocity.z;
        // 5 is cut to 3, so the change is 3 - 1 = 2, which gives 1000 kg a speed of 0.002.
        row.SetFN(5);
        EXPECT_FLOAT_EQ(row.N, 3);
        EXPECT_NEAR(pair.a.NewState.Velocity.z - vz, 2.0f / 1000, 1e-7f);
        // -5 is raised to 0, a change of -3. Together with the earlier +2 that leaves -1 / 1000.
        row.SetFN(-5);
        EXPECT_FLOAT_EQ(row.N, 0);
        EXPECT_NEAR(pair.a.NewState.Velocity.z - vz, -1.0f / 1000, 1e-7f);
        // Infinity is ignored rather than clamped; clamping would have moved N to 3.
        row.SetFN(std::numeric_limits<float>::infinity());
        row.SetFN(std::numeric_limits<float>::quiet_NaN());
        EXPECT_FLOAT_EQ(row.N, 0);
    }
    {
        // The cone: mu 0.5, N 2 and a tangential correction of length 3.
        KIVConstraint row;
        pair.Bind(row);
        // Equal bounds pin N at 2 whatever the normal velocity is, so the friction limit is
        // exactly 0.5 * 2 = 1.
        ASSERT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0, 0.5f, 2, 2)));
        pair.a.SetVelocity(KIVVector(3 * 2.0f / 1000, 0, 0));  // needs 3 N s to stop
        row.Iterate(0);
        EXPECT_FLOAT_EQ(row.N, 2);
        EXPECT_NEAR(row.FrictionImpulse.Length(), 1, 1e-5f);
        // A slides along +x, so the friction it receives has to point the other way.
        EXPECT_LT(row.FrictionImpulse.x, 0);
    }
    {
        // No friction: F stays zero; slides of 1e-5 m/s or less get none either.
        for (float speed : {1.0f, 0.000009f}) {
            KIVConstraint row;
            pair.Bind(row);
            // The fast slide has no friction coefficient and the slow one has 0.5, so each case
            // has a single reason for ending without friction.
            ASSERT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0, speed > 0.001f ? 0 : 0.5f, 1, 1)));
            pair.a.SetVelocity(KIVVector(speed, 0, 0));
            // The pair is shared by all the blocks and earlier ones have pushed b, so its velocity
            // is cleared as well.
            pair.b.SetVelocity(KIVVector(0, 0, 0));
            row.Iterate(0);
            EXPECT_EQ(row.FrictionImpulse.Length2(), 0) << speed;
        }
    }
    {
        // A frictionless row with N 0.4 along z reports (0, 0, 0.4).
        KIVConstraint row;
        pair.Bind(row);
        ASSERT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0, 0, 0, 1e30f)));
        row.N = 0.4f;
        const KIVVector j = row.GetImpulse();
        EXPECT_FLOAT_EQ(j.z, 0.4f);
        EXPECT_EQ(j.x, 0);
        EXPECT_EQ(j.w, 0);
    }
}

TEST(ConstraintRow, RowsThatCannotActOnlyCountIdle) {
    KIVShape s;
    ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
    struct Case {
        const char* name;
        bool aStatic, aAsleep, aMassless;
    } cases[] = {
        {"static and sleeping", true, false, false},
        {"static and of mass 0", false, false, true},
    };
    for (const Case& c : cases) {
        KIVRigidBody floor, body;
        floor.Init(nullptr, s, 0);
        body.Init(nullptr, s, 1);
        floor.SetBeStatic(true);
        if (c.aMassless) {
            body.SetMass(0);
            // Moving into the floor with a target of 1 would call for an impulse, so an N of 0
            // shows the row declined to act rather than had nothing to do.
            body.SetVelocity(KIVVector(0, 0, -1));
        } else {
            body.SetSleeping(true);
        }
        KIVConstraint row;
        row.BodyA = &body;
        row.BodyB = &floor;
        ASSERT_TRUE(row.SetData(Data(Vector(0, 0, -0.5f), Vector(0, 0, 0.5f), Vector(0, 0, 1), 1, 0.5f, 0, 1e30f)));
        for (int pass = 0; pass < 8; ++pass) row.Iterate(pass);
        EXPECT_EQ(row.N, 0) << c.name;
        EXPECT_EQ(row.IdleCounter, 5) << c.name;  // from the sixth step on it returns at once
    }
}

TEST(ConstraintRow, AResolvedRowGoesIdleAfterFiveStepsThatChangeNothing) {
    Pair pair;
    KIVConstraint row;
    pair.Bind(row);
    ASSERT_TRUE(row.SetData(Data(Vector(0, 0, -0.5f), Vector(0, 0, 0.5f), Vector(0, 0, 1), 0, 0, 0, 1e30f)));
    pair.a.SetVelocity(KIVVector(0, 0, -1));
    row.Iterate(0);
    // The first step had an approach to stop and changed N, so it does not count as idle.
    EXPECT_EQ(row.IdleCounter, 0);
    for (int pass = 1; pass <= 5; ++pass) row.Iterate(pass);
    EXPECT_EQ(row.IdleCounter, 5);
    // Now even a new approach goes unanswered until the row is reset.
    pair.a.SetVelocity(KIVVector(0, 0, -1));
    // With the counter at 5 the step returns before looking at velocities, which is why the new
    // approach of -1 survives.
    row.Iterate(6);
    EXPECT_FLOAT_EQ(pair.a.NewState.Velocity.z, -1);
}

TEST(ConstraintRow, OlderStepsPushApartAndKeepTheirLimits) {
    // Lightly: each older step separates an approaching pair and keeps its
    // accumulated vector inside its cone.
    for (int kind = 0; kind < 4; ++kind) {
        Pair pair;
        KIVConstraint row;
        pair.Bind(row);
        ASSERT_TRUE(row.SetData(Data(Vector(0, 0, -0.5f), Vector(0, 0, 0.5f), Vector(0, 0, 1), 0, 0.5f, 0, 1e30f)));
        row.Position = Vector(0, 0, -0.5f);
        pair.a.SetVelocity(KIVVector(0.3f, 0, -1));
        pair.a.BackupVelocity();
        pair.b.BackupVelocity();
        for (int pass = 0; pass < 20; ++pass) {
            if (kind == 0) row.Solve1(pass);
            if (kind == 1) row.SolveNT0(pass);
            if (kind == 2) row.SolveNT(pass);
            if (kind == 3) row.SolveNTMid(0.5f);
        }
        // SolveNTMid works on the mid state, so its effect has to be read there and not in the new
        // state.
        const Vector v = kind == 3 ? pair.a.MidState.Velocity : pair.a.NewState.Velocity;
        // Asks only that the approach became slower, not that it stopped.
        EXPECT_GT(v.z, -1) << kind;
        // Solve1 gathers its total in FrictionImpulse, the other three in OlderImpulse.
        const Vector& total = kind == 0 ? row.FrictionImpulse : row.OlderImpulse;
        EXPECT_GE(total * row.Normal, 0) << kind;
    }
    Pair pair;
    KIVConstraint row;
    pair.Bind(row);
    ASSERT_TRUE(row.SetData(Data(Vector0, Vector0, Vector(0, 0, 1), 0.5f, 0, 0, 1e30f)));
    // With both bodies at rest the whole target has to come from the impulse, so N is 0.5 / 0.002
    // = 250.
    EXPECT_NEAR(row.GetN(), 0.5f / row.K, 1e-3f);
    row.CachedImpulse = Vector(1, 2, 3);
    row.ApplyCache();
    // The row has no friction, so of the cached (1, 2, 3) only the part along the normal survives.
    EXPECT_FLOAT_EQ(row.OlderImpulse.z, 3);
    EXPECT_EQ(row.OlderImpulse.x, 0);
}
