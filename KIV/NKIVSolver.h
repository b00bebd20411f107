// The accurate refinement: the sparse system A x = b over one island's
// rows, A = J M^-1 J^T (only rows sharing a movable body couple), b the gap
// between each row's target and its relative normal velocity, x the normal
// impulse corrections within bounds, solved by a few bounded conjugate
// gradient iterations.
//
// One per world (KIVWorld::Solver), used on the calling thread by the solve
// phase; only the products inside SolveCG may run on the solver threads.
#pragma once

#include "Array.h"

class KIVWorld;
class KIVConstraint;

// One matrix entry.
struct AIJ {
    float Value = 0;
    int Column = 0;
};

// One matrix row.
struct ARow {
    Array<AIJ> Entries;  // in the order found; a column at most once
    int Index = 0;       // the row's own index, its diagonal column
    bool Disabled = false;  // contributes 0 to every product

    // The diagonal entry's value, 0 when the row has none.
    float main() const;
};

class SparseLCP {
public:
    // Couplings of this magnitude or less are not stored.
    static constexpr float kCouplingFloor = 1e-5f;

    Array<ARow> Rows;              // indexed by the rows' node index
    Array<Array<int>> Adjacency;   // emptied by Init; read only by the alternative solvers
    Array<float> x, b, SavedB;     // solution, right-hand side, InitB's copy of b
    Array<float> Lower, Upper;     // bounds of x
    KIVWorld* World = nullptr;

    SparseLCP() = default;
    SparseLCP(const SparseLCP&) = delete;
    SparseLCP& operator=(const SparseLCP&) = delete;
    virtual ~SparseLCP() = default;

    // Room for at least n rows (2 at least); the row count becomes n.
    void SetRowCount(int n);
    int RowCount() const { return Rows.count; }
    // Frees every row's entries, the index lists and the vectors.
    void FreeStorage();

    // Bounded conjugate gradient from the current x; stops early when a
    // component leaves its bounds (that component keeps its new value).
    void SolveCG(int maxIterations);
    // y := A x; on the solver threads only from 2 T rows up and only while
    // the solve phase holds the solver's co-working mode open.
    void DotMT(Array<float>& x, Array<float>& y);
    // Rows first to first + count - 1 of y := A x (a solver job's share).
    void DotRows(const Array<float>& x, Array<float>& y, int first, int count) const;

    // --- alternative solvers and helpers; the engine calls none of them ---
    // Projected Gauss-Seidel with x >= 0; a row without a diagonal keeps its x.
    void SolvePGS();
    void SolvePGSHistory(ARow& rhs, ARow& result);
    void SolveJacobi();
    void SolveCGActiveSet(ARow& result, int depth);
    void TestGA();
    void Change(int i, float delta);
    void Change(int i, ARow& rhs, Array<float>& xs);
    static float Det(Array<ARow>& rows);
    static void Subtract(const Array<float>& a, const Array<float>& b, Array<float>& out);
    static float vDot(const Array<float>& a, const Array<float>& b);
    static void Blend(const Array<float>& a, const Array<float>& b, float t, Array<float>& out);
    static float Distance(const Array<float>& a, const Array<float>& b);
    void Delete(int i) { Rows[i].Entries.count = 0; }

    struct Delta {
        int Row = 0;
        float Value = 0;
    };

protected:
    // Work vectors of SolveCG, kept between calls.
    Array<float> r_, p_, Ap_, Ax_;
    Array<float> imain;         // inverse diagonals of SolvePGS
    Array<Delta> history_;      // changes recorded by SolvePGSHistory
    bool ThreadedProducts() const;
};

class NKIVSolver : public SparseLCP {
public:
    ARow WorkRow;  // (b_i, i) pairs from InitB

    // b_i := target_i - n_i . v_rel,i at the rows' current velocities.
    // Precondition: the rows are the island's rows in node-index order and
    // the row count is their number.
    void InitB(Array<KIVConstraint*>& rows);
    // Builds A's rows for the same list from the rows' responses.
    void Init(Array<KIVConstraint*>& rows);
    void SolveGA();
};
