// The sparse refinement system: its rows from the island's constraint rows,
// the bounded conjugate gradient and the matrix-vector product, and the
// alternative solvers nothing in the step calls.
#include "NKIVSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"

namespace {

// Stop tests of the conjugate gradient: a curvature this small or a step
// this large means the system is degenerate along the search direction.
constexpr double kMinCurvature = 1e-6;
constexpr double kMaxStep = 1e5;

// Row . x, summed in entry order in double.
double RowTimes(const ARow& row, const Array<float>& x) {
    // Float products are summed in double so that long rows with entries of mixed sign lose less
    // to rounding. Each stored column must be a valid index of x.
    double s = 0;
    for (int k = 0; k < row.Entries.count; ++k) s += double(row.Entries[k].Value) * x[row.Entries[k].Column];
    return s;
}

void Fill(Array<float>& v, int n, float value) {
    v.SetCount(n);
    for (int i = 0; i < n; ++i) v[i] = value;
}

// result := the first n values of x as (value, index) entries.
void StoreDense(const Array<float>& x, int n, ARow& result) {
    // Zeros are stored too, so entry i always belongs to index i.
    result.Entries.count = 0;
    for (int i = 0; i < n; ++i) {
        AIJ e;
        e.Value = x[i];
        e.Column = i;
        result.Entries.push(e);
    }
}

// u = (linear response + angular response x r) of row c for body, or 0 when
// c does not act on body.
Vector Response(const KIVConstraint& c, const KIVRigidBody* body, const Vector& r) {
    // The body is matched by pointer because two rows may name a shared body on opposite sides:
    // body A of one row can be body B of the other, and then the B responses apply.
    if (c.BodyA == body) return c.LinearResponseA + (c.AngularResponseA ^ r);
    if (c.BodyB == body) return c.LinearResponseB + (c.AngularResponseB ^ r);
    return Vector0;
}

}  // namespace

// Searches linearly, since entries lie in the order Init found them. The solvers below read a
// result of 0 as "this row cannot be solved for" and leave its x alone, which also avoids a
// division by zero.
float ARow::main() const {
    for (int k = 0; k < Entries.count; ++k)
        if (Entries[k].Column == Index) return Entries[k].Value;
    return 0;
}

// ---------------------------------------------------------------------------
// Storage

void SparseLCP::SetRowCount(int n) {
    // Asks for at least two rows of room, then sets the count to the true number: n = 0 gives room
    // for 2 and a count of 0. Entries from an earlier system are not cleared here; Init does that.
    Rows.resize(n >= 2 ? n : 2);
    Rows.count = n;
}

void SparseLCP::FreeStorage() {
    Rows.Init(0);
    Adjacency.Init(0);
    x.Init(0);
    b.Init(0);
    SavedB.Init(0);
    Lower.Init(0);
    Upper.Init(0);
    r_.Init(0);
    p_.Init(0);
    Ap_.Init(0);
    Ax_.Init(0);
    imain.Init(0);
    history_.Init(0);
}

// ---------------------------------------------------------------------------
// Building the system

void NKIVSolver::InitB(Array<KIVConstraint*>& rows) {
    const int n = RowCount();
    b.SetCount(n);
    WorkRow.Entries.count = 0;
    WorkRow.Index = 0;
    for (int i = 0; i < n && i < rows.count; ++i) {
        const KIVConstraint& c = *rows[i];
        // b is the normal velocity the row still lacks. With a target of 0 and a relative normal
        // velocity of -2, b is 2, and the solve looks for impulses that add 2.
        b[i] = c.TargetNormalVelocity - c.Normal * c.RelativeVelocity();
        AIJ e;
        e.Value = b[i];
        e.Column = i;
        WorkRow.Entries.push(e);
    }
    // SolveCGActiveSet overwrites parts of b and restores them from this copy before it tries
    // again.
    SavedB = b;
}

// A_ij = n_i . (u_A - u_B): the change of row i's relative normal velocity
// per unit impulse of row j. Each unordered pair is computed once, from the
// row of smaller index, and mirrored.
void NKIVSolver::Init(Array<KIVConstraint*>& rows) {
    const int n = rows.count;
    SetRowCount(n);
    Adjacency.SetCount(n);
    // All rows are emptied before any is filled, because row i also pushes mirrored entries into
    // later rows. Clearing each row at its own turn would wipe out the entries that earlier rows
    // had put there.
    for (int i = 0; i < n; ++i) {
        Rows[i].Entries.count = 0;
        Rows[i].Disabled = false;
        Adjacency[i].count = 0;
    }
    std::vector<const KIVContact*> visited;
    for (int i = 0; i < n; ++i) {
        const KIVConstraint& ci = *rows[i];
        Rows[i].Index = i;
        // A contact between the row's own two bodies can turn up in the lists of both. Remembering
        // the contacts seen for this row keeps it from being counted twice, so a column appears at
        // most once and products do not double its coupling.
        visited.clear();
        KIVRigidBody* sides[2] = {ci.BodyA, ci.BodyB};
        for (KIVRigidBody* side : sides) {
            if (side->BeStatic || side->Mass < 0) continue;  // an immovable body couples nothing
            for (int k = 0; k < side->Contacts.count; ++k) {
                const KIVContact* contact = side->Contacts[k];
                if (!contact->Enabled) continue;
                bool seen = false;
                for (const KIVContact* v : visited) seen = seen || v == contact;
                if (seen) continue;
                visited.push_back(contact);
                for (int m = 0; m < contact->Rows.count; ++m) {
                    const KIVConstraint& cj = *contact->Rows[m];
                    const int j = cj.NodeIndex;
                    // Only rows of this island's list have a node index that
                    // means anything now.
                    if (j < i || j >= n || rows[j] != &cj || !cj.Enabled) continue;
                    // The lever arms are those of row i, since the velocity change is wanted at
                    // its contact point, while the responses are those of row j, whose impulse
                    // causes the change.
                    const Vector uA = Response(cj, ci.BodyA, ci.LeverArmA);
                    const Vector uB = Response(cj, ci.BodyB, ci.LeverArmB);
                    const float a = ci.Normal * (uA - uB);
                    // Written as a negated comparison so that a NaN coupling is dropped together
                    // with the tiny ones.
                    if (!(std::fabs(a) > kCouplingFloor)) continue;
                    AIJ e;
                    e.Value = a;
                    e.Column = j;
                    Rows[i].Entries.push(e);
                    // The diagonal is its own mirror and is pushed once. For the other pairs the
                    // same value goes into both rows, which makes A exactly symmetric, as
                    // conjugate gradient requires.
                    if (j != i) {
                        e.Column = i;
                        Rows[j].Entries.push(e);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Products and the conjugate gradient

void SparseLCP::DotRows(const Array<float>& xs, Array<float>& y, int first, int count) const {
    // Writes only y[first] to y[first + count - 1] and never resizes y, so jobs with separate
    // ranges can share one y. The caller must have sized it beforehand.
    for (int i = first; i < first + count; ++i) {
        y[i] = Rows[i].Disabled ? 0.0f : float(RowTimes(Rows[i], xs));
    }
}

// True only while the co-working mode is the batch solve and its record count equals the number of
// solver threads. DotMT falls back to its own thread otherwise.
bool SparseLCP::ThreadedProducts() const {
    return World != nullptr && World->NumThreadsSolver > 1 && World->CoWorkingRecords == World->NumThreadsSolver &&
           World->CoWorkingType == TASK_SOLVE_BATCH;
}

void SparseLCP::DotMT(Array<float>& xs, Array<float>& y) {
    const int n = RowCount();
    y.SetCount(n);
    const int T = World != nullptr ? World->NumThreadsSolver : 1;
    // The workers only answer while the solve phase holds their co-working
    // mode open; any other caller computes on its own thread.
    if (n < 2 * T || !ThreadedProducts()) {
        DotRows(xs, y, 0, n);
        return;
    }
    // Consecutive jobs share the boundary t * n / T, so the ranges cover every row once with no
    // gap or overlap. For n = 10 and T = 4 they start at 0, 2, 5 and 7 and hold 2, 3, 2 and 3
    // rows.
    for (int t = 0; t < T; ++t) {
        SolverTaskDesc& job = World->SolverJobs[t];
        job.Batch = nullptr;
        job.System = this;
        job.X = &xs;
        job.Y = &y;
        job.First = t * n / T;
        job.Count = (t + 1) * n / T - job.First;
    }
    World->CoWorkHandOut(T);
}

// Refines x in place, so x, Lower and Upper must already hold n values. For the single row A = 2,
// b = 4, x = 0: the residual is 4, rho 16, Ap 8 and the curvature 32, so alpha is 0.5 and x
// becomes 2, the exact answer, after one iteration.
void SparseLCP::SolveCG(int maxIterations) {
    const int n = RowCount();
    Fill(r_, n, 0);
    Fill(p_, n, 0);
    Fill(Ap_, n, 0);
    Fill(Ax_, n, 0);
    DotRows(x, Ax_, 0, n);
    double rho = 0;
    for (int i = 0; i < n; ++i) {
        r_[i] = b[i] - Ax_[i];
        p_[i] = r_[i];
        rho += double(r_[i]) * r_[i];
    }
    // In exact arithmetic conjugate gradient finishes within n steps, so more iterations than rows
    // are not tried.
    const int iterations = n < maxIterations ? n : maxIterations;
    for (int it = 0; it < iterations; ++it) {
        DotMT(p_, Ap_);
        const float c = float(rho);
        // A residual of exactly zero means x already solves the system, and going on would divide
        // by zero in beta. The negated test also stops on NaN, as does the curvature test below.
        if (!(c > 0) || n == 0) return;
        double pi = 0;
        for (int i = 0; i < n; ++i) pi += double(p_[i]) * Ap_[i];
        if (!(pi > kMinCurvature)) return;
        const double alpha = c / pi;
        if (alpha > kMaxStep) return;
        // x is updated in index order, so an early return leaves a mixed state: if component 3 of
        // 0 to 4 leaves its bounds, 0 to 3 have their new values and 4 keeps its old one.
        for (int i = 0; i < n; ++i) {
            x[i] = float(x[i] + alpha * p_[i]);
            // A component past its bound ends the solve where it stands.
            if (x[i] < Lower[i] || x[i] > Upper[i]) return;
            r_[i] = float(r_[i] - alpha * Ap_[i]);
        }
        double rho2 = 0;
        for (int i = 0; i < n; ++i) rho2 += double(r_[i]) * r_[i];
        const double beta = rho2 / c;
        // Adding beta times the old direction keeps the new one conjugate to it, so a later step
        // does not undo the progress of an earlier one.
        for (int i = 0; i < n; ++i) p_[i] = float(r_[i] + beta * p_[i]);
        rho = rho2;
    }
}

// ---------------------------------------------------------------------------
// Alternative solvers

namespace {
constexpr int kPGSSweeps = 16;
constexpr double kPGSStop = 1e-12;
}  // namespace

// Projected Gauss-Seidel, starting from what x holds. Each row is solved for its own x with the
// others fixed and clamped at 0, and later rows in the same sweep already see the result.
void SparseLCP::SolvePGS() {
    const int n = RowCount();
    x.SetCount(n);
    imain.SetCount(n);
    for (int i = 0; i < n; ++i) {
        const float d = Rows[i].main();
        imain[i] = d != 0 ? 1 / d : 0;
    }
    for (int sweep = 0; sweep < kPGSSweeps; ++sweep) {
        double change = 0;
        for (int i = 0; i < n; ++i) {
            // Without a diagonal the row cannot be solved for: x stays.
            if (Rows[i].Disabled || imain[i] == 0) continue;
            const double ax = RowTimes(Rows[i], x);
            // ax includes the row's own term, so the gap is added to the old x. With diagonal 2, b
            // = 4, x = 1 and no other entries, ax is 2 and next is 1 + 2 * 0.5 = 2.
            float next = float(x[i] + (b[i] - ax) * imain[i]);
            if (next < 0) next = 0;
            change += double(next - x[i]) * (next - x[i]);
            x[i] = next;
        }
        if (change < kPGSStop) break;
    }
}

// The same projected sweep as SolvePGS, but with the right-hand side taken from rhs, a start from
// zero and up to 1000 sweeps. Rows that rhs does not mention get 0, entries outside the system are
// ignored, and the last of several for one row wins.
void SparseLCP::SolvePGSHistory(ARow& rhs, ARow& result) {
    const int n = RowCount();
    std::vector<double> rb(n, 0.0);
    for (int k = 0; k < rhs.Entries.count; ++k)
        if (rhs.Entries[k].Column >= 0 && rhs.Entries[k].Column < n) rb[rhs.Entries[k].Column] = rhs.Entries[k].Value;
    Fill(x, n, 0);
    history_.count = 0;
    for (int sweep = 0; sweep < 1000; ++sweep) {
        double change = 0;
        for (int i = 0; i < n; ++i) {
            const float d = Rows[i].main();
            if (Rows[i].Disabled || d == 0) continue;
            const double ax = RowTimes(Rows[i], x);
            float next = float(x[i] + (rb[i] - ax) / d);
            if (next < 0) next = 0;
            const float delta = next - x[i];
            // Steps of 1e-8 or less are still applied to x but not logged, so the history adds up
            // to x only approximately.
            if (std::fabs(delta) > 1e-8f) {
                Delta h;
                h.Row = i;
                h.Value = delta;
                history_.push(h);
            }
            change += double(delta) * delta;
            x[i] = next;
        }
        if (change < 1e-16) break;
    }
    StoreDense(x, n, result);
}

// Unlike SolvePGS, each row works from the x of the previous sweep, so the outcome does not depend
// on row order. The new values wait in next until the sweep is over.
void SparseLCP::SolveJacobi() {
    const int n = RowCount();
    x.SetCount(n);
    std::vector<float> next(n);
    for (int sweep = 0; sweep < kPGSSweeps; ++sweep) {
        double change = 0;
        for (int i = 0; i < n; ++i) {
            const float d = Rows[i].main();
            // Set before the skip test, because the copy after the sweep takes every element of
            // next, including those of skipped rows.
            next[i] = x[i];
            if (Rows[i].Disabled || d == 0) continue;
            const double ax = RowTimes(Rows[i], x);
            float jac = float(x[i] + (b[i] - ax) / d);
            // Only a tenth of the full step is taken, because undamped Jacobi can diverge when
            // rows are strongly coupled. From x = 1 with a full step to 2, the new value is 0.1 *
            // 2 + 0.9 * 1 = 1.1.
            float relaxed = 0.1f * jac + 0.9f * x[i];
            next[i] = relaxed < 0 ? 0 : relaxed;
            change += double(next[i] - x[i]) * (next[i] - x[i]);
        }
        for (int i = 0; i < n; ++i) x[i] = next[i];
        if (change < 1e-16) break;
    }
}

// SolvePGS guesses which rows stay at 0, then conjugate gradient solves the remaining rows without
// bounds. If that fails to converge or turns a component negative, the whole attempt is repeated.
// Called with depth 0, it makes up to six attempts. SavedB must match the current system, as the
// retries copy it into b.
void SparseLCP::SolveCGActiveSet(ARow& result, int depth) {
    const int n = RowCount();
    SolvePGS();
    // Rows the projection held at 0 leave the active set.
    for (int i = 0; i < n; ++i) {
        Rows[i].Disabled = false;
        if (x[i] == 0) {
            b[i] = 0;
            Rows[i].Disabled = true;
        }
    }
    // Unbounded conjugate gradient on the active set.
    Fill(r_, n, 0);
    Fill(p_, n, 0);
    Fill(Ap_, n, 0);
    DotRows(x, Ax_.count >= n ? Ax_ : (Fill(Ax_, n, 0), Ax_), 0, n);
    double rho = 0;
    for (int i = 0; i < n; ++i) {
        // A disabled row starts with residual and direction 0, and its product is 0 as well, so
        // its x stays at 0 through all iterations.
        r_[i] = Rows[i].Disabled ? 0 : b[i] - Ax_[i];
        p_[i] = r_[i];
        rho += double(r_[i]) * r_[i];
    }
    bool negative = false;
    const int iterations = n < 64 ? n : 64;
    for (int it = 0; it < iterations && rho > 0; ++it) {
        DotRows(p_, Ap_, 0, n);
        double pi = 0;
        for (int i = 0; i < n; ++i) pi += double(p_[i]) * Ap_[i];
        if (!(pi > kMinCurvature)) break;
        const double alpha = rho / pi;
        for (int i = 0; i < n; ++i) {
            x[i] = float(x[i] + alpha * p_[i]);
            r_[i] = float(r_[i] - alpha * Ap_[i]);
            // A component may dip slightly below 0 on the way and recover, so only values under
            // -10 end the iteration early. The check after the loop then rejects any negative
            // value that is left.
            if (x[i] < -10) negative = true;
        }
        if (negative) break;
        double rho2 = 0;
        for (int i = 0; i < n; ++i) rho2 += double(r_[i]) * r_[i];
        for (int i = 0; i < n; ++i) p_[i] = float(r_[i] + rho2 / rho * p_[i]);
        rho = rho2;
    }
    for (int i = 0; i < n; ++i) negative = negative || x[i] < 0;
    if (rho > 1e-6 || negative) {
        // The flags must be cleared before another SolvePGS, which skips disabled rows and could
        // then never bring them back into the active set.
        for (int i = 0; i < n; ++i) Rows[i].Disabled = false;
        if (depth <= 4) {
            b = SavedB;
            SolveCGActiveSet(result, depth + 1);
            // The deeper call has already written result, so this level must not go on.
            return;
        }
        // With the attempts used up, the answer comes from plain projected Gauss-Seidel, which
        // cannot produce a negative x.
        b = SavedB;
        SolvePGS();
    }
    for (int i = 0; i < n; ++i) Rows[i].Disabled = false;
    StoreDense(x, n, result);
}

// Takes b from the pairs that InitB left in WorkRow, so InitB has to run first for the same rows.
// Rows without a pair get 0.
void NKIVSolver::SolveGA() {
    const int n = RowCount();
    Fill(x, n, 0);
    Fill(Lower, n, 0);
    Fill(Upper, n, 10);
    Fill(b, n, 0);
    for (int k = 0; k < WorkRow.Entries.count; ++k)
        if (WorkRow.Entries[k].Column >= 0 && WorkRow.Entries[k].Column < n) b[WorkRow.Entries[k].Column] = WorkRow.Entries[k].Value;
    TestGA();
}

// A genetic search for x >= 0 minimising |A x - b|: 200 candidates drawn in
// [0, 10), children the averages of two parents among the best 100.
void SparseLCP::TestGA() {
    const int n = RowCount();
    constexpr int kPopulation = 200, kParents = 100, kGenerations = 20000;
    std::vector<std::vector<float>> pop(kPopulation, std::vector<float>(n));
    std::vector<double> cost(kPopulation);
    Array<float> xs, y;
    Fill(xs, n, 0);
    Fill(y, n, 0);
    auto residual = [&](const std::vector<float>& v) {
        for (int i = 0; i < n; ++i) xs[i] = v[i];
        DotRows(xs, y, 0, n);
        double s = 0;
        for (int i = 0; i < n; ++i) s += double(y[i] - b[i]) * (y[i] - b[i]);
        return s;
    };
    // Draws multiples of 0.001 from 0 to 9.999. Children are averages and nothing mutates them, so
    // no later candidate can leave the range spanned by this first draw.
    for (auto& v : pop)
        for (float& c : v) c = float(std::rand() % 10000) / 1000.0f;
    std::vector<int> order(kPopulation);
    for (int gen = 0; gen < kGenerations; ++gen) {
        for (int k = 0; k < kPopulation; ++k) cost[k] = residual(pop[k]);
        for (int k = 0; k < kPopulation; ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](int a, int c) { return cost[a] < cost[c]; });
        if (cost[order[0]] < 1e-10) break;
        std::vector<std::vector<float>> next;
        next.reserve(kPopulation);
        // The better half survives unchanged, so the lowest cost never rises from one generation
        // to the next.
        for (int k = 0; k < kParents; ++k) next.push_back(pop[order[k]]);
        while (int(next.size()) < kPopulation) {
            const auto& a = pop[order[std::rand() % kParents]];
            const auto& c = pop[order[std::rand() % kParents]];
            std::vector<float> child(n);
            for (int i = 0; i < n; ++i) child[i] = 0.5f * (a[i] + c[i]);
            next.push_back(child);
        }
        pop.swap(next);
    }
    // The last swap replaced the population after its costs were taken, so they are computed again
    // before the best is picked.
    for (int k = 0; k < kPopulation; ++k) cost[k] = residual(pop[k]);
    int best = 0;
    for (int k = 1; k < kPopulation; ++k)
        if (cost[k] < cost[best]) best = k;
    for (int i = 0; i < n; ++i) x[i] = pop[best][i];
}

void SparseLCP::Change(int i, float delta) {
    const int n = RowCount();
    if (i < 0 || i >= n || Adjacency.count < n) return;
    // Spreads the change through the index lists, a bounded number of times.
    std::vector<std::pair<int, float>> work{{i, delta}};
    for (size_t w = 0; w < work.size() && w < size_t(100 * (n + 1)); ++w) {
        // Both values are copied out because push_back below may reallocate work, which would
        // invalidate a reference into it.
        const int row = work[w].first;
        const float d = work[w].second;
        for (int k = 0; k < Adjacency[row].count; ++k) {
            const int j = Adjacency[row][k];
            if (j < 0 || j >= n || Rows[j].Disabled) continue;
            const float ajj = Rows[j].main();
            if (ajj == 0) continue;  // no diagonal: x_j stays
            float aji = 0;
            for (int e = 0; e < Rows[j].Entries.count; ++e)
                if (Rows[j].Entries[e].Column == row) aji = Rows[j].Entries[e].Value;
            // Keeps row j balanced when x of row moves by d: with a_ji = 1, a_jj = 2 and d = 0.4,
            // x_j moves by -0.2. That exceeds 1e-4, so the neighbours of j are queued in turn. No
            // bound is applied to x here.
            const float change = -aji * d / ajj;
            x[j] -= aji * d / ajj;
            if (std::fabs(change) > 1e-4f) work.push_back({j, change});
        }
    }
}

// Relaxes each listed neighbour of i once, without clamping or spreading further. xs is updated in
// place, so later neighbours see the earlier corrections, and each delta is logged, even a zero
// one.
void SparseLCP::Change(int i, ARow& rhs, Array<float>& xs) {
    const int n = RowCount();
    if (i < 0 || i >= n || Adjacency.count < n) return;
    history_.count = 0;
    for (int k = 0; k < Adjacency[i].count; ++k) {
        const int j = Adjacency[i][k];
        if (j < 0 || j >= n) continue;
        const float ajj = Rows[j].main();
        if (ajj == 0) continue;
        float rj = 0;
        for (int e = 0; e < rhs.Entries.count; ++e)
            if (rhs.Entries[e].Column == j) rj = rhs.Entries[e].Value;
        const double ax = RowTimes(Rows[j], xs);
        const float delta = float((rj - ax) / ajj);
        xs[j] += delta;
        Delta h;
        h.Row = j;
        h.Value = delta;
        history_.push(h);
    }
}

namespace {

// Expands along the first row with alternating signs, recursing on the minors. The work grows like
// n factorial, so this suits only very small systems. [[2, 1], [1, 3]] gives 2 * 3 - 1 * 1 = 5,
// and an empty matrix gives 1.
double DenseDet(std::vector<std::vector<double>>& m) {
    const size_t n = m.size();
    if (n == 0) return 1;
    if (n == 1) return m[0][0];
    if (n == 2) return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    double det = 0;
    for (size_t c = 0; c < n; ++c) {
        if (m[0][c] == 0) continue;
        std::vector<std::vector<double>> minor(n - 1, std::vector<double>(n - 1));
        for (size_t r = 1; r < n; ++r)
            for (size_t k = 0, mk = 0; k < n; ++k)
                if (k != c) minor[r - 1][mk++] = m[r][k];
        det += (c % 2 == 0 ? 1 : -1) * m[0][c] * DenseDet(minor);
    }
    return det;
}

}  // namespace

// Spreads the sparse rows into a dense square matrix. A row's place in the list is its row number,
// not its Index, and columns outside the square are dropped.
float SparseLCP::Det(Array<ARow>& rows) {
    const int n = rows.count;
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < rows[i].Entries.count; ++k) {
            const int c = rows[i].Entries[k].Column;
            if (c >= 0 && c < n) m[i][c] = rows[i].Entries[k].Value;
        }
    return float(DenseDet(m));
}

// Like the three helpers after it, works over the shorter of the two lengths and ignores the rest
// of the longer array.
void SparseLCP::Subtract(const Array<float>& a, const Array<float>& b, Array<float>& out) {
    const int n = a.count < b.count ? a.count : b.count;
    out.SetCount(n);
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

float SparseLCP::vDot(const Array<float>& a, const Array<float>& b) {
    const int n = a.count < b.count ? a.count : b.count;
    double s = 0;
    for (int i = 0; i < n; ++i) s += double(a[i]) * b[i];
    return float(s);
}

// t is the weight of a: with t = 0.25, 8 and 4 blend to 5. It is not clamped, so values outside 0
// to 1 extrapolate.
void SparseLCP::Blend(const Array<float>& a, const Array<float>& b, float t, Array<float>& out) {
    const int n = a.count < b.count ? a.count : b.count;
    out.SetCount(n);
    for (int i = 0; i < n; ++i) out[i] = t * a[i] + (1 - t) * b[i];
}

float SparseLCP::Distance(const Array<float>& a, const Array<float>& b) {
    const int n = a.count < b.count ? a.count : b.count;
    double s = 0;
    for (int i = 0; i < n; ++i) s += double(a[i] - b[i]) * (a[i] - b[i]);
    return float(std::sqrt(s));
}
