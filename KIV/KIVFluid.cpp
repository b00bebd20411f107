// The fluid object: lifecycle, materials and their derived constants,
// particles and the public interface.
#include "KIVFluid.h"

#include <cmath>
#include <cstring>

#include "KIVWorld.h"
#include "KIVdefine.h"

namespace {

// pi as the kernels write it.
constexpr float kPi = 3.1416f;

struct MaterialParameters {
    float H;             // smoothing radius (m)
    float RestDensity;   // kg/m^3
    float ParticleMass;  // kg
    float Gamma;         // pressure exponent
    float Viscosity;     // mu
    float Damping;       // share of the velocity removed per fluid step
    bool WorldGravity;   // false: no gravity at all
    float FluidStep;     // s
};

// By KIVFLUIDMATERIAL value. Fine water halves h and the step: eight times
// the particles for the same volume, each half as heavy per unit of h^3.
constexpr MaterialParameters kMaterials[] = {
    {0.125f, 1000.0f, 0.25f, 0.1f, 0.3f, 0.0f, true, 0.02f},     // KIVFLUID_WATER
    {0.0625f, 1000.0f, 0.125f, 0.08f, 0.5f, 0.0f, true, 0.01f},  // KIVFLUID_WATER_FINE
    {0.125f, 1.0f, 0.00025f, 1.0f, 1.5f, 0.01f, false, 0.02f},   // KIVFLUID_SMOKE
};
constexpr int kMaterialCount = int(sizeof kMaterials / sizeof kMaterials[0]);

void EmptyMesh(KIVMesh& mesh) {
    mesh.Triangles.count = 0;
    mesh.Tags.count = 0;
    mesh.Ranges.count = 0;
}

void WriteXYZ(void* out, const Vector& v) {
    const float xyz[3] = {v.x, v.y, v.z};
    std::memcpy(out, xyz, sizeof xyz);
}

}  // namespace

// --- particle ---

// A sleeping particle stays filed in its cell and linked to its static
// group; moved, it would hang invisible at its new place. Waking it and
// dropping the link lets the next fluid step file it where it now is; the
// group's cached surface still shows it at the old place, so it goes too.
void KIVParticle::SetPosition(const KIVVector& position) {
    Position = position;
    NextPosition = position;
    SleepCounter = 0;
    if (StaticGroup != nullptr) EmptyMesh(StaticGroup->Mesh);
    StaticGroup = nullptr;
}

KIVVector KIVParticle::GetPosition(void* out) {
    if (out != nullptr) WriteXYZ(out, Position);
    return Position;
}

void KIVParticle::SetVelocity(const KIVVector& velocity) { Velocity = velocity; }

KIVVector KIVParticle::GetVelocity(void* out) {
    if (out != nullptr) WriteXYZ(out, Velocity);
    return Velocity;
}

// --- fluid lifecycle ---

KIVFluid::KIVFluid() {
    // Water without gravity until Init names a world, so that no field is
    // undefined whatever the caller does first. The hash keeps cell size 1
    // until a material sets h.
    const MaterialParameters& water = kMaterials[KIVFLUID_WATER];
    H = water.H;
    RestDensity = water.RestDensity;
    ParticleMass = water.ParticleMass;
    Gamma = water.Gamma;
    Viscosity = water.Viscosity;
    Damping = water.Damping;
    Gravity = Vector0;
    FluidStep = water.FluidStep;
    Accumulator = 0;
    Material = KIVFLUID_WATER;
    DeriveConstants();
    Space.CellSize = 1.0f;
    Space.SetBucketCount(kBuckets);
}

KIVFluid::~KIVFluid() {
    Clear();
    // The member destructors free the batches, the active list, the meshes,
    // the surface grid, the group lists and (with the hash) every pooled cell.
}

void KIVFluid::Init(KIVWorld* world) {
    Clear();
    World = world;
    SetMaterial(KIVFLUID_WATER);
    MeshGeneration = false;
}

void KIVFluid::Clear() {
    for (int i = 0; i < Particles.count; ++i) delete Particles[i];
    Particles.count = 0;

    // Every cell back to the pool, emptied: no pooled cell keeps a pointer
    // to a deleted particle.
    for (int u = 0; u < Space.UsedBuckets.count; ++u) {
        auto& bucket = Space.Buckets[Space.UsedBuckets[u]];
        for (int i = 0; i < bucket.Items.count; ++i) bucket.Items[i]->Particles.count = 0;
    }
    Space.Clear();
    Space.Components.count = 0;
    ActiveCells.count = 0;
    Batches.count = 0;

    // Step groups exist only between a fluid step and the world step's
    // FindStaticGroup. Left listed they would name groups deleted below, so
    // they are reported and released with the rest; a reused static group
    // is on both lists and must reach the pool once.
    if (StepGroups.count != 0) {
        report(0, __FILE__, __LINE__);
        for (int i = 0; i < StepGroups.count; ++i) {
            kiv_array::RemoveValue(StaticGroups, StepGroups[i]);
            GroupPool.push(StepGroups[i]);
        }
        StepGroups.count = 0;
    }
    for (int i = 0; i < StaticGroups.count; ++i) GroupPool.push(StaticGroups[i]);
    StaticGroups.count = 0;
    for (int i = 0; i < GroupPool.count; ++i) delete GroupPool[i];
    GroupPool.count = 0;
}

// --- material ---

void KIVFluid::DeriveConstants() {
    H2 = H * H;
    Poly6 = 315.0f / (float(std::pow(H, 9)) * KIVSurface::kPoly6Denominator);
    const float h6 = float(std::pow(H, 6));
    Spiky = -45.0f / (h6 * kPi);
    ViscosityCoefficient = 45.0f / (h6 * kPi);
    Surface.Init(kSurfaceSpacing, kSurfaceMargin, kSurfaceRadiusFactor * H);
}

// Particles filed in cells of the old size, and static groups with their
// surfaces, would mix two grids in the next neighbour search: every particle
// wakes and loses its static group, so the next fluid step refiles all.
void KIVFluid::SetMaterial(KIVFLUIDMATERIAL material) {
    Material = material;
    if (material >= 0 && material < kMaterialCount) {
        const MaterialParameters& m = kMaterials[material];
        H = m.H;
        RestDensity = m.RestDensity;
        ParticleMass = m.ParticleMass;
        Gamma = m.Gamma;
        Viscosity = m.Viscosity;
        Damping = m.Damping;
        Gravity = (m.WorldGravity && World != nullptr) ? Vector(World->Gravity) : Vector0;
        FluidStep = m.FluidStep;
    }
    DeriveConstants();
    Space.CellSize = H;
    Space.SetBucketCount(kBuckets);
    for (int i = 0; i < Particles.count; ++i) {
        Particles[i]->SleepCounter = 0;
        Particles[i]->StaticGroup = nullptr;
    }
}

// --- particles ---

IKIVParticle* KIVFluid::AddParticle(const KIVVector& position) {
    return AddParticle(position, KIVVector(0, 0, 0, 0));
}

IKIVParticle* KIVFluid::AddParticle(const KIVVector& position, const KIVVector& velocity) {
    KIVParticle* p = new KIVParticle();
    p->Position = position;
    p->NextPosition = position;
    p->Velocity = velocity;
    p->Id = Particles.count;
    p->Owner = this;
    Particles.push(p);
    return p;
}

void KIVFluid::DeleteParticle(IKIVParticle* particle) {
    if (particle == nullptr) {
        for (int i = 0; i < Particles.count; ++i) delete Particles[i];
        Particles.count = 0;
        for (int i = 0; i < Space.Cells.count; ++i) Space.Cells[i]->Particles.count = 0;
        return;
    }
    // Only a particle found in the list is touched: any other pointer is
    // compared, never followed.
    int index = -1;
    for (int i = 0; i < Particles.count && index < 0; ++i)
        if (static_cast<IKIVParticle*>(Particles[i]) == particle) index = i;
    if (index < 0) return;
    KIVParticle* p = Particles[index];
    Particles.Remove(index);
    if (p->Cell != nullptr) kiv_array::RemoveValue(p->Cell->Particles, p);
    // A static group's cached surface would show the particle for as long
    // as the group sleeps; emptied, it is rebuilt at the next fluid step.
    if (p->StaticGroup != nullptr) EmptyMesh(p->StaticGroup->Mesh);
    delete p;
}

void KIVFluid::WriteBulk(void* buffer, int stride, bool velocity) const {
    // Three floats per particle: a smaller stride would overlap them, a
    // negative one write before the buffer.
    if (buffer == nullptr || stride < int(3 * sizeof(float))) return;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < Particles.count; ++i) {
        const KIVParticle* p = Particles[i];
        WriteXYZ(out + size_t(i) * size_t(stride), velocity ? p->Velocity : p->Position);
    }
}

void KIVFluid::GetParticlePosition(void* buffer, int stride) { WriteBulk(buffer, stride, false); }

void KIVFluid::GetParticleVelocity(void* buffer, int stride) { WriteBulk(buffer, stride, true); }

void KIVFluid::SetMeshGeneration(bool on) {
    MeshGeneration = on;
    if (on) return;
    for (int i = 0; i < StaticGroups.count; ++i) EmptyMesh(StaticGroups[i]->Mesh);
    EmptyMesh(Mesh);
}
