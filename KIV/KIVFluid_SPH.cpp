// The SPH stages of a fluid step: active cells, conflict-free cell-pair
// batches, and the five stages on the world's worker pool.
//
// Kernels, with r the distance of two particles and h the smoothing radius:
//   density   W = poly6 (h^2 - r^2)^3               poly6 = 315 / (64 pi h^9)
//   pressure  grad W = spiky (h - r)^2 d / r         spiky = -45 / (pi h^6)
//   viscosity lap W = visc (h - r)                   visc  = 45 / (pi h^6)
// The stages keep the products apart: the kernel sum of (h^2 - r^2)^3 is
// scaled by poly6 and the mass in the pressure stage; the force stage folds
// one (h - r) into the shared factor T below.
//
// Order of sums: a particle gains its density and force contributions pair
// by pair in batch order and, within a pair, in particle order. A batch
// never holds two pairs of one cell, so which thread takes which range
// changes no sum: the result is the same bits on any number of threads.
#include <cmath>

#include "KIVFluid.h"
#include "KIVWorld.h"
#include "KIVdefine.h"

namespace {

// The density is held within [0.25, 1.5] rho0: below, a lone particle would
// see a huge negative pressure; above, a squeezed one an explosive push.
constexpr float kMinDensityShare = 0.25f;
constexpr float kMaxDensityShare = 1.5f;
// p = 8 rho0 ((rho / (0.5 rho0))^gamma - 1): zero at half the rest density,
// so resting water at its rest density pushes outward and a lone particle
// (density near 0.2 rho0) pulls its neighbours in.
constexpr float kStiffness = 8.0f;
constexpr float kZeroPressureShare = 0.5f;
// The force stage works with rho0 / (1000 rho): 1 / rho for water.
constexpr float kDensityFactorScale = 1000.0f;
// Pairs closer than this squared distance (m^2) exert nothing: coincident
// particles have no direction to push along.
constexpr float kMinPairDistance2 = 1e-8f;
// Below 0.2 h the distance is taken as 0.2 h, which bounds the 1 / r of the
// pressure gradient for nearly coincident particles.
constexpr float kCoreShare = 0.2f;
// Relative speeds above 8 h per second (1 m/s for water) get 2.5 times the
// viscosity: fast shear is damped harder so splashes stay together.
constexpr float kFastShearShare = 8.0f;
constexpr float kFastShearViscosity = 2.5f;
// Batches tracked by the per-cell masks of the batch build.
constexpr int kMaskedBatches = 64;

}  // namespace

// --- batches ---

int KIVFluidBatch::AddPair(KIVFluidCell* a, KIVFluidCell* b) {
    if (Used[a->Index] || Used[b->Index]) return 0;
    KIVFluidCellPair pair;
    pair.First = a;
    pair.Second = b;
    Pairs.push(pair);
    Used[a->Index] = true;
    Used[b->Index] = true;
    return 1;
}

// A range ends where the work summed since its start reaches W / n; the pair
// at the cut starts the next range (its work was counted for the previous
// one). Work is summed in 64 bits: one cell of 50,000 coincident particles
// alone makes 2.5e9. No cut is made once n - 1 cuts exist, so the last
// range always runs to the end (with one thread: one range, no cut).
void KIVFluidBatch::Prepare(int threads) {
    const int n = threads < 1 ? 1 : threads;
    int64_t total = 0;
    for (int i = 0; i < Pairs.count; ++i) total += PairWork(i);
    Bounds.count = 0;
    Bounds.push(0);
    const int64_t target = total / n;
    int64_t running = 0;
    for (int i = 0; i < Pairs.count && Bounds.count < n; ++i) {
        running += PairWork(i);
        if (running >= target && Bounds[Bounds.count - 1] < i) {
            Bounds.push(i);
            running = 0;
        }
    }
    while (Bounds.count < n + 1) Bounds.push(Pairs.count);
}

int KIVFluid::FluidThreads() const {
    if (World == nullptr) return 1;
    int n = World->NumThreadsFluid;
    if (n > World->FluidJobs.count) n = World->FluidJobs.count;
    if (n > World->PoolSize) n = World->PoolSize;
    return n < 1 ? 1 : n;
}

void KIVFluid::ParallelizeCell() {
    BuildBatches();
    RunStages();
}

void KIVFluid::BuildBatches() {
    ActiveCells.count = 0;
    Batches.count = 0;
    for (int g = 0; g < StepGroups.count; ++g) {
        const KIVFluidGroup* group = StepGroups[g];
        if (group->Static == 1) continue;
        for (int c = 0; c < group->Cells.count; ++c) {
            group->Cells[c]->Index = ActiveCells.count;
            ActiveCells.push(group->Cells[c]);
        }
    }

    // First fit: every pair goes to the first batch where neither cell is
    // taken yet. Each cell keeps a mask of the batches that hold it, so the
    // first fit is the lowest bit free in both masks. A cell is in at most
    // 27 pairs (itself and 26 neighbours), so a pair finds a free batch
    // among the first 53 and the masks never run out; past 64 the batches
    // would be searched one by one.
    //
    // A static group is a whole component, so the half list of an active
    // cell holds active cells only; a cell whose index says otherwise is
    // reported and its pair left out rather than flagged out of range.
    const int m = ActiveCells.count;
    BatchMasks.SetCount(m);
    for (int c = 0; c < m; ++c) BatchMasks[c] = 0;
    for (int c = 0; c < m; ++c) {
        KIVFluidCell* cell = ActiveCells[c];
        for (int k = 0; k < cell->HalfNeighbors.count; ++k) {
            KIVFluidCell* other = cell->HalfNeighbors[k];
            if (other->Index < 0 || other->Index >= m || ActiveCells[other->Index] != other) {
                report(other->Index, __FILE__, __LINE__);
                continue;
            }
            const uint64_t busy = BatchMasks[c] | BatchMasks[other->Index];
            int b = busy == ~uint64_t(0) ? kMaskedBatches : __builtin_ctzll(~busy);
            if (b == kMaskedBatches)
                while (b < Batches.count && Batches[b].AddPair(cell, other) == 0) ++b;
            else if (b < Batches.count)
                Batches[b].AddPair(cell, other);
            if (b == Batches.count) {
                // The slot keeps the pair, flag and bound storage of earlier steps.
                KIVFluidBatch& batch = kiv_array::TakeSlot(Batches);
                batch.Pairs.count = 0;
                batch.Used.SetCount(m);
                for (int i = 0; i < m; ++i) batch.Used[i] = false;
                batch.AddPair(cell, other);
            }
            if (b < kMaskedBatches) {
                BatchMasks[c] |= uint64_t(1) << b;
                BatchMasks[other->Index] |= uint64_t(1) << b;
            }
        }
    }

    const int threads = FluidThreads();
    for (int b = 0; b < Batches.count; ++b) Batches[b].Prepare(threads);
}

void KIVFluid::RunStages() {
    LinearMT(TASK_FLUID_INIT_CELL);
    BatchMT(TASK_FLUID_DENSITY);
    LinearMT(TASK_FLUID_PRESSURE);
    BatchMT(TASK_FLUID_FORCE);
    LinearMT(TASK_FLUID_POSITION);
}

// --- hand-out ---

// Thread t takes the cells [t m / n, (t + 1) m / n) of the active list (of
// the live list for the neighbour build).
void KIVFluid::LinearMT(TASKTYPE type) {
    const int n = FluidThreads();
    const int64_t m = type == TASK_FLUID_NEIGHBORS ? Space.Cells.count : ActiveCells.count;
    if (World != nullptr) {
        for (int t = 0; t < n; ++t) {
            FluidTaskDesc& job = World->FluidJobs[t];
            job.Fluid = this;
            job.Batch = nullptr;
            job.First = int(t * m / n);
            job.Count = int((t + 1) * m / n - t * m / n);
        }
        if (n > 1) {
            // Record t reads job t of the array.
            World->Dispatch(n, type, World->FluidJobs.items);
            return;
        }
    }
    // The calling thread alone: no record is woken.
    switch (type) {
        case TASK_FLUID_INIT_CELL:
            InitializeCell(0, int(m));
            break;
        case TASK_FLUID_PRESSURE:
            ComputePressure(0, int(m));
            break;
        case TASK_FLUID_POSITION:
            ComputePosition(0, int(m));
            break;
        case TASK_FLUID_NEIGHBORS:
            BuildNeighbors(0, int(m));
            break;
        default:
            break;
    }
}

// Co-working over the batches: the workers stay awake from the first batch
// to the last, and each batch ends when every thread has finished its range.
void KIVFluid::BatchMT(TASKTYPE type) {
    if (Batches.count == 0) return;
    const int n = FluidThreads();
    for (int b = 0; b < Batches.count; ++b)
        if (Batches[b].Bounds.count != n + 1) Batches[b].Prepare(n);  // the count changed since the build
    if (World == nullptr || n == 1) {
        for (int b = 0; b < Batches.count; ++b) {
            KIVFluidBatch& batch = Batches[b];
            if (type == TASK_FLUID_DENSITY)
                ComputeDensity(batch, 0, batch.Pairs.count);
            else if (type == TASK_FLUID_FORCE)
                ComputeForce(batch, 0, batch.Pairs.count);
        }
        return;
    }
    World->CoWorkEnter(n, type);
    for (int b = 0; b < Batches.count; ++b) {
        KIVFluidBatch& batch = Batches[b];
        if (batch.Pairs.count == 0) continue;
        for (int t = 0; t < n; ++t) {
            FluidTaskDesc& job = World->FluidJobs[t];
            job.Fluid = this;
            job.Batch = &batch;
            job.First = batch.Bounds[t];
            job.Count = batch.Bounds[t + 1] - batch.Bounds[t];
        }
        World->CoWorkHandOut(n);
    }
    World->CoWorkLeave(n);
}

// --- stage bodies ---

void KIVFluid::InitializeCell(int first, int count) {
    for (int c = first; c < first + count; ++c) InitializeOne(*ActiveCells[c]);
}

void KIVFluid::ComputeDensity(KIVFluidBatch& batch, int first, int count) {
    for (int i = first; i < first + count; ++i) DensityPair(*batch.Pairs[i].First, *batch.Pairs[i].Second);
}

void KIVFluid::ComputePressure(int first, int count) {
    for (int c = first; c < first + count; ++c) PressureOne(*ActiveCells[c]);
}

void KIVFluid::ComputeForce(KIVFluidBatch& batch, int first, int count) {
    for (int i = first; i < first + count; ++i) ForcePair(*batch.Pairs[i].First, *batch.Pairs[i].Second);
}

void KIVFluid::ComputePosition(int first, int count) {
    for (int c = first; c < first + count; ++c) PositionOne(*ActiveCells[c]);
}

void KIVFluid::ComputeForce(KIVFluidGroup* group) {
    if (group == nullptr) return;
    const Array<KIVFluidCell*>& cells = group->Cells;
    for (int c = 0; c < cells.count; ++c) InitializeOne(*cells[c]);
    for (int c = 0; c < cells.count; ++c)
        for (int k = 0; k < cells[c]->HalfNeighbors.count; ++k)
            DensityPair(*cells[c], *cells[c]->HalfNeighbors[k]);
    for (int c = 0; c < cells.count; ++c) PressureOne(*cells[c]);
    for (int c = 0; c < cells.count; ++c)
        for (int k = 0; k < cells[c]->HalfNeighbors.count; ++k)
            ForcePair(*cells[c], *cells[c]->HalfNeighbors[k]);
}

// --- kernels ---

// Every particle starts with its own kernel term, (h^2 - 0)^3.
void KIVFluid::InitializeOne(KIVFluidCell& cell) {
    const float self = H2 * H2 * H2;
    for (int i = 0; i < cell.Particles.count; ++i) {
        KIVParticle* p = cell.Particles[i];
        p->Density = self;
        p->Force = Vector(0, 0, 0, 0);
    }
}

// Each particle pair within h once: for a cell with itself j runs past i.
// Both particles gain (h^2 - r^2)^3.
void KIVFluid::DensityPair(KIVFluidCell& a, KIVFluidCell& b) {
    const float h2 = H2;
    KIVParticle* const* pa = a.Particles.items;
    KIVParticle* const* pb = b.Particles.items;
    const int na = a.Particles.count, nb = b.Particles.count;
    const bool same = &a == &b;
    for (int i = 0; i < na; ++i) {
        KIVParticle* pi = pa[i];
        const Vector xi = pi->NextPosition;
        float sum = 0;
        for (int j = same ? i + 1 : 0; j < nb; ++j) {
            KIVParticle* pj = pb[j];
            const float dx = xi.x - pj->NextPosition.x;
            const float dy = xi.y - pj->NextPosition.y;
            const float dz = xi.z - pj->NextPosition.z;
            const float r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 < h2)) continue;
            const float q = h2 - r2;
            const float w = q * q * q;
            sum += w;
            pj->Density += w;
        }
        pi->Density += sum;
    }
}

// rho = poly6 m (kernel sum), clamped. The bracket (rho / (0.5 rho0))^gamma
// - 1 is near 0 for densities near half the rest density; taken in double
// and rounded once, it keeps its digits there.
void KIVFluid::PressureOne(KIVFluidCell& cell) {
    const float rho0 = RestDensity;
    const float lo = kMinDensityShare * rho0, hi = kMaxDensityShare * rho0;
    const float scale = Poly6 * ParticleMass;
    for (int i = 0; i < cell.Particles.count; ++i) {
        KIVParticle* p = cell.Particles[i];
        float rho = scale * p->Density;
        if (rho < lo)
            rho = lo;
        else if (rho > hi)
            rho = hi;
        const float bracket = float(std::pow(double(rho / (kZeroPressureShare * rho0)), double(Gamma)) - 1.0);
        p->Pressure = kStiffness * rho0 * bracket;
        p->Density = (rho0 / kDensityFactorScale) / rho;
    }
}

// For d = x_i - x_j, r = max(|d|, 0.2 h), w = h - r:
//   Fp = d (p_i + p_j) spiky w / (-2 r)     (pushes i from j for p > 0)
//   Fv = (v_j - v_i) mu' visc                (mu' = 2.5 mu when |v_j - v_i| > 8 h)
//   T  = (Fp + Fv) f_i f_j w                 (f: rho0 / (1000 rho) of each)
// i gains T and j loses it, so the pair's forces cancel exactly.
void KIVFluid::ForcePair(KIVFluidCell& a, KIVFluidCell& b) {
    const float h = H, h2 = H2;
    const float core2 = (kCoreShare * h) * (kCoreShare * h);
    const float fast2 = (kFastShearShare * h) * (kFastShearShare * h);
    const float spiky = Spiky, visc = ViscosityCoefficient;
    const float slowMu = Viscosity * visc, fastMu = kFastShearViscosity * Viscosity * visc;
    KIVParticle* const* pa = a.Particles.items;
    KIVParticle* const* pb = b.Particles.items;
    const int na = a.Particles.count, nb = b.Particles.count;
    const bool same = &a == &b;
    for (int i = 0; i < na; ++i) {
        KIVParticle* pi = pa[i];
        const Vector xi = pi->NextPosition, vi = pi->Velocity;
        const float presi = pi->Pressure, fi = pi->Density;
        float sx = 0, sy = 0, sz = 0;
        for (int j = same ? i + 1 : 0; j < nb; ++j) {
            KIVParticle* pj = pb[j];
            const float dx = xi.x - pj->NextPosition.x;
            const float dy = xi.y - pj->NextPosition.y;
            const float dz = xi.z - pj->NextPosition.z;
            const float r2 = dx * dx + dy * dy + dz * dz;
            if (r2 < kMinPairDistance2 || !(r2 < h2)) continue;
            const float r = std::sqrt(r2 > core2 ? r2 : core2);
            const float w = h - r;
            const float sp = ((presi + pj->Pressure) * spiky * w) / (-2.0f * r);
            const float vx = pj->Velocity.x - vi.x, vy = pj->Velocity.y - vi.y, vz = pj->Velocity.z - vi.z;
            const float mu = (vx * vx + vy * vy + vz * vz) > fast2 ? fastMu : slowMu;
            const float k = fi * pj->Density * w;
            const float tx = (dx * sp + vx * mu) * k;
            const float ty = (dy * sp + vy * mu) * k;
            const float tz = (dz * sp + vz * mu) * k;
            sx += tx;
            sy += ty;
            sz += tz;
            pj->Force.x -= tx;
            pj->Force.y -= ty;
            pj->Force.z -= tz;
        }
        pi->Force.x += sx;
        pi->Force.y += sy;
        pi->Force.z += sz;
    }
}

// v += dt (g + F); v -= damping v; the prediction becomes the reported
// position and a new prediction is made from it.
void KIVFluid::PositionOne(KIVFluidCell& cell) {
    const float dt = FluidStep, damping = Damping;
    const Vector g = Gravity;
    for (int i = 0; i < cell.Particles.count; ++i) {
        KIVParticle* p = cell.Particles[i];
        Vector& v = p->Velocity;
        v.x += dt * (g.x + p->Force.x);
        v.y += dt * (g.y + p->Force.y);
        v.z += dt * (g.z + p->Force.z);
        v.x -= damping * v.x;
        v.y -= damping * v.y;
        v.z -= damping * v.z;
        p->Position = p->NextPosition;
        p->NextPosition =
            Vector(p->Position.x + dt * v.x, p->Position.y + dt * v.y, p->Position.z + dt * v.z, 0);
    }
}
