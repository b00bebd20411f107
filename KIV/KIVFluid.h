// The particle fluid: particles of one material on a hash of cubic cells of
// edge h, connected cell groups (static ones keep their surface while every
// particle in them sleeps), conflict-free cell-pair batches and the SPH
// stages on the world's worker pool.
//
// Where the operations live:
//   KIVFluid.cpp       the object, materials, particles, the public interface
//   KIVFluid_Step.cpp  Update and the fluid step: filing, neighbours,
//                      components, groups, particle sleep, static groups
//   KIVFluid_SPH.cpp   active cells, pair batches, the five SPH stages and
//                      their hand-out to the pool
//   KIVSurface.cpp     GenerateMesh and the marching-cubes builder
//   KIVFluid_Coupling.cpp  the cell's coupling sphere and resting test, and
//                      the body's FluidTest and SolveParticle; the world's
//                      ProcessFluid (KIVWorld_Fluid.cpp) drives them
//
// One fluid step (Integrate), all on the updating thread unless noted:
//   1-4 un-file the awake particles, pool the empty cells, file every
//       unfiled particle by its predicted position, list the live cells;
//   5   half and full neighbour lists (the 3 x 3 x 3 block, dz, dy, dx),
//       on the fluid threads by ranges of the live cells;
//   6   connected components (depth first, explicit stack);
//   7   Grouping: one group per component, reusing a static group whose
//       particles all still sleep;
//   8   GenerateMesh when mesh generation is on (a large group in slabs
//       of its grid on the fluid threads);
//   9   ParallelizeCell: active cells and batches, then the stages
//       InitializeCell, ComputeDensity, ComputePressure, ComputeForce,
//       ComputePosition, each ending on every fluid thread before the next.
// Once per world step, after the coupling with bodies, the world calls
// EvaluateSleep and then FindStaticGroup.
#pragma once

#include <cstdint>

#include "Array.h"
#include "IKIVFluid.h"
#include "KIVMesh.h"
#include "KIVSurface.h"
#include "SpatialHash.h"
#include "Vector.h"

class KIVWorld;
class KIVFluid;
struct KIVFluidCell;
struct KIVFluidGroup;
enum TASKTYPE : int;

class KIVParticle : public IKIVParticle {
public:
    // A sleep counter of this value means asleep.
    static constexpr int kAsleep = 15;

    Vector Position;      // reported: one fluid step behind NextPosition
    Vector NextPosition;  // predicted: cells, kernels, coupling and surface use it
    Vector Velocity;      // w carried along without meaning
    Vector Force;         // SPH force of the current step, used as an acceleration
    // Within a step: the kernel sum, then the density, and from the
    // pressure stage on the factor rho0 / (1000 rho) the force stage uses.
    float Density = 0;
    float Pressure = 0;
    int SleepCounter = 0;  // 0..15
    int Id = 0;            // particle count of the fluid when this one was added
    KIVFluid* Owner = nullptr;
    KIVFluidGroup* StaticGroup = nullptr;  // the static group holding this particle's cell
    // The cell that lists this particle, null while it is not filed. Kept by
    // the fluid step: filing sets it, un-filing clears it.
    KIVFluidCell* Cell = nullptr;

    void SetPosition(const KIVVector& position) override;
    KIVVector GetPosition(void* out) override;
    void SetVelocity(const KIVVector& velocity) override;
    KIVVector GetVelocity(void* out) override;
};

// One cubic cell of the fluid's hash. A cell is pooled (in the hash's free
// list) or live (in a bucket, holding at least one particle after filing).
struct KIVFluidCell {
    int ix = 0, iy = 0, iz = 0;
    // During the neighbour build the position in the live list; from the
    // batch build on, for cells of non-static groups, the position in the
    // active list.
    int Index = 0;
    AABB Box;      // [i h, (i + 1) h] per axis
    Sphere Bound;  // around the cell and its particles; written by the coupling
    Array<KIVParticle*> Particles;
    Array<KIVFluidCell*> HalfNeighbors;  // itself, then the block's cells of larger Index
    Array<KIVFluidCell*> FullNeighbors;  // itself, then every other cell of the block
    bool Visited = false;                // mark of the component walk
    // Written by the coupling on the calling thread before each of its
    // phases (TestResting); the pair testers only read it.
    bool Resting = false;

    // The coupling's sphere around the cell: centred on the box, reaching
    // the farthest next position of its particles or the box's corners,
    // whichever is farther.
    Sphere ParticleBound() const;
    // Every particle asleep and slower than the sleep speed (squared, as
    // KIVFluid::SleepSpeed2 gives it): nothing the cell holds is moving
    // enough to count against its sleep.
    bool TestResting(float sleepSpeed2) const;

    // The hash's view of the cell.
    IntVector GetCell() const {
        IntVector c;
        c.x = ix;
        c.y = iy;
        c.z = iz;
        return c;
    }
    // A (re)used cell: new coordinates and box, every list emptied.
    void SetCell(const IntVector& c, const AABB& box) {
        ix = c.x;
        iy = c.y;
        iz = c.z;
        Box = box;
        Particles.count = 0;
        HalfNeighbors.count = 0;
        FullNeighbors.count = 0;
    }

    // One step of the component walk on the walker's stack.
    struct WalkFrame {
        KIVFluidCell* Cell = nullptr;
        int Next = 0;  // next entry of Cell's full list to look at
    };
    // Appends to component every unvisited cell reachable from this one
    // through the full lists, marking each, in depth-first pre-order. The
    // walk keeps its own stack (one fluid can be a single component of
    // thousands of cells); the first form brings a stack of its own.
    void GetNeighbor(Array<KIVFluidCell*>& component);
    void GetNeighbor(Array<KIVFluidCell*>& component, Array<WalkFrame>& stack);
};

// A connected set of cells. Static = 1: all its particles sleep and it is
// kept, with its mesh, from step to step.
struct KIVFluidGroup {
    Array<KIVFluidCell*> Cells;
    KIVMesh Mesh;  // cached surface
    int Static = 0;
};

// The fluid's cell hash (cell size h, 32768 buckets) and the connected
// components of the current step.
struct KIVFluidSpace : public SpatialHash<KIVFluidCell> {
    Array<Array<KIVFluidCell*>> Components;
};

// Two cells that interact; First == Second for a cell with itself, else
// Second comes from First's half list.
struct KIVFluidCellPair {
    KIVFluidCell* First = nullptr;
    KIVFluidCell* Second = nullptr;
};

// Cell pairs of which no two share a cell, so the threads of one batch never
// write the same particle.
struct KIVFluidBatch {
    Array<KIVFluidCellPair> Pairs;
    Array<bool> Used;   // by active index: a pair of this batch touches the cell
    Array<int> Bounds;  // n + 1 pair indices: thread t takes [Bounds[t], Bounds[t + 1])

    // Takes the pair when neither cell is used yet: 1, else 0 (nothing
    // changes). Both cells must carry an active index below Used.count.
    int AddPair(KIVFluidCell* a, KIVFluidCell* b);
    // Cuts the pairs into n ranges of about equal work, the work of a pair
    // being the product of its cells' particle counts (n < 1 counts as 1).
    void Prepare(int threads);
    // Work of pair i: the product of its cells' particle counts.
    int64_t PairWork(int i) const {
        return int64_t(Pairs[i].First->Particles.count) * int64_t(Pairs[i].Second->Particles.count);
    }
};

class KIVFluid : public IKIVFluid {
public:
    // Sleep thresholds (m/s): a particle slower than this for 15 world steps
    // in a row falls asleep. Smoke drifts slowly and would sleep in mid-air
    // at the water threshold.
    static constexpr float kSleepSpeed = 0.05f;
    static constexpr float kSmokeSleepSpeed = 0.002f;
    // Buckets of the cell hash.
    static constexpr int kBuckets = 32768;
    // Surface grid spacing (m) and splat reach (nodes); the splat radius is
    // kSurfaceRadiusFactor x h.
    static constexpr float kSurfaceSpacing = 0.08f;
    static constexpr int kSurfaceMargin = 2;
    static constexpr float kSurfaceRadiusFactor = 1.5f;
    // Iso level of the drawn surface, in the splat's units (a lone particle
    // peaks near 238, two coincident ones near 475).
    static constexpr float kSurfaceIso = 320.0f;
    // Groups of fewer points are built on the calling thread: their grid
    // takes less time than waking the pool twice.
    static constexpr int kThreadedSurfacePoints = 512;
    // Slabs of a group's grid per fluid thread, for the balance of the
    // surface passes.
    static constexpr int kSlabsPerThread = 4;

    // --- coupling with bodies (KIVWorld_Fluid.cpp, KIVFluid_Coupling.cpp) ---
    // Radius (m) of a particle tested as a ball against a body's shape.
    static constexpr float kParticleRadius = 0.1f;

    KIVWorld* World = nullptr;
    Array<KIVParticle*> Particles;  // insertion order; owned
    KIVFluidSpace Space;
    // Groups of the current fluid step, one per component; filled by
    // Grouping, emptied by FindStaticGroup.
    Array<KIVFluidGroup*> StepGroups;
    Array<KIVFluidGroup*> StaticGroups;
    Array<KIVFluidGroup*> GroupPool;

    // --- material block (SetMaterial); defined from construction on with
    // water's values and no gravity ---
    float H = 0;                     // smoothing radius (m), also the cell size
    float H2 = 0;                    // h^2
    float Poly6 = 0;                 // 315 / (h^9 x 201.0624)
    float Spiky = 0;                 // -45 / (h^6 x 3.1416), negative
    float ViscosityCoefficient = 0;  // 45 / (h^6 x 3.1416)
    float Viscosity = 0;             // mu
    float Damping = 0;               // share of the velocity removed per fluid step
    float RestDensity = 0;           // rho0 (kg/m^3)
    float ParticleMass = 0;          // kg
    float Gamma = 0;                 // pressure exponent
    Vector Gravity;                  // acceleration of every particle, copied from the world at SetMaterial
    float FluidStep = 0.02f;         // seconds per fluid step
    float Accumulator = 0;           // time not yet stepped (s)
    int Material = KIVFLUID_WATER;   // the last value given to SetMaterial

    bool MeshGeneration = false;
    KIVSurface Surface;
    KIVMesh Mesh;                      // surface of the last fluid step; triangles only
    Array<Vector> SurfacePoints;       // scratch of GenerateMesh: one group's next positions
    int SurfaceGroupsBuilt = 0;        // groups GenerateMesh splatted in the last fluid step
    Array<KIVFluidCell*> ActiveCells;  // cells of the non-static step groups
    KIVArray<KIVFluidBatch> Batches;   // storage kept from step to step

    // Scratch of the component walk and of the batch build (by active
    // index: bit b set when batch b holds the cell), kept so steps do not
    // allocate.
    Array<KIVFluidCell::WalkFrame> WalkStack;
    Array<uint64_t> BatchMasks;

    // --- KIVFluid.cpp ---
    KIVFluid();
    KIVFluid(const KIVFluid&) = delete;
    KIVFluid& operator=(const KIVFluid&) = delete;
    ~KIVFluid() override;

    // Empties the fluid, remembers the world (null: no gravity, no worker
    // pool), takes water and switches mesh generation off.
    void Init(KIVWorld* world);
    // Deletes every particle and group and returns every cell to the pool.
    void Clear();

    void SetMaterial(KIVFLUIDMATERIAL material) override;
    IKIVParticle* AddParticle(const KIVVector& position) override;
    IKIVParticle* AddParticle(const KIVVector& position, const KIVVector& velocity) override;
    void DeleteParticle(IKIVParticle* particle) override;
    int GetNumParticles() override { return Particles.count; }
    void GetParticlePosition(void* buffer, int stride) override;
    void GetParticleVelocity(void* buffer, int stride) override;
    void SetMeshGeneration(bool on) override;
    bool GetMeshGeneration() override { return MeshGeneration; }
    KIVMesh* GetMesh() override { return &Mesh; }

    // --- KIVFluid_Step.cpp ---
    // Adds min(dt, FluidStep) to the accumulator and runs a fluid step for
    // every whole FluidStep in it; returns the fluid steps run. The world
    // calls it with its step time before every world step.
    int Update(float dt);
    // One fluid step: FileParticles, BuildNeighbors, BuildComponents,
    // Grouping, GenerateMesh (when on), ParallelizeCell.
    void Integrate();
    // Steps 1 to 4: un-files awake particles, pools empty cells, files every
    // unfiled particle by its predicted position, rebuilds the live list.
    void FileParticles();
    // Step 5: both neighbour lists of every live cell, over ranges of the
    // live list on the fluid threads (a cell's lists are written by its
    // range's thread only; the hash is only read).
    void BuildNeighbors();
    // The lists of the live cells [first, first + count); trusted range.
    void BuildNeighbors(int first, int count);
    // Step 6: the connected components of the live cells.
    void BuildComponents();
    // Step 7: one step group per component, reusing static groups.
    void Grouping();
    // A pooled group of about n cells (or a new one), emptied.
    KIVFluidGroup* ApplyGroup(int cellCount);
    // Once per world step: counts slow particles toward sleep.
    void EvaluateSleep();
    // Once per world step, after EvaluateSleep: makes groups whose particles
    // all sleep static, ends the others, empties the step groups.
    void FindStaticGroup();
    // --- KIVSurface.cpp ---
    // Step 8: the surface of the step groups at iso level kSurfaceIso into
    // Mesh (triangles only); a static group's stored surface is reused.
    // A large group is built on the fluid threads, slab by slab of its grid.
    void GenerateMesh();
    // One record's share of a surface pass in slabs (TASK_FLUID_SPLAT or
    // TASK_FLUID_POLYGONIZE) of the group GenerateMesh is building: slabs
    // from the world's dispenser until none are left.
    void SurfaceSlabs(TASKTYPE type);

    // --- KIVFluid_SPH.cpp ---
    // Step 9: BuildBatches, then RunStages.
    void ParallelizeCell();
    // The active cells of the non-static step groups and their pair batches,
    // cut for the world's fluid thread count.
    void BuildBatches();
    // The five stages, in order, on the fluid threads.
    void RunStages();
    // A per-cell stage over ranges of the active cells (of the live cells
    // for TASK_FLUID_NEIGHBORS), one per fluid thread.
    void LinearMT(TASKTYPE type);
    // A pair stage, batch after batch, each cut into per-thread ranges.
    void BatchMT(TASKTYPE type);
    // The stage bodies, on ranges of active cells or of a batch's pairs. The
    // ranges are trusted: the hand-out computes them from the same lists.
    void InitializeCell(int first, int count);
    void ComputeDensity(KIVFluidBatch& batch, int first, int count);
    void ComputePressure(int first, int count);
    void ComputeForce(KIVFluidBatch& batch, int first, int count);
    void ComputePosition(int first, int count);
    // The initialisation, density, pressure and force stages over one
    // group's cells and half lists, on the calling thread; the particles do
    // not move.
    void ComputeForce(KIVFluidGroup* group);
    // The fluid thread count: the world's, 1 without a world.
    int FluidThreads() const;
    // The squared speed below which a particle counts toward sleep. A cell
    // whose particles all sleep below it rests: the coupling does not test
    // it against static or sleeping bodies.
    float SleepSpeed2() const {
        const float v = Material == KIVFLUID_SMOKE ? kSmokeSleepSpeed : kSleepSpeed;
        return v * v;
    }

private:
    // Kernel coefficients, cell size and surface radius from H.
    void DeriveConstants();
    // Returns the step groups a fluid step left before any FindStaticGroup.
    void ReleaseStepGroups();
    // Pools the static groups whose static mark is 0.
    void PoolLapsedStaticGroups();
    // The per-cell and per-pair kernels the stages share.
    void InitializeOne(KIVFluidCell& cell);
    void DensityPair(KIVFluidCell& a, KIVFluidCell& b);
    void PressureOne(KIVFluidCell& cell);
    void ForcePair(KIVFluidCell& a, KIVFluidCell& b);
    void PositionOne(KIVFluidCell& cell);
    void WriteBulk(void* buffer, int stride, bool velocity) const;
};
