// Fluids for the fluid suites and the benchmark: lattices, clouds, a fluid
// without a world, and the parts of a fluid step run one by one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "KIVFluid.h"
#include "KIVWorld.h"

namespace fluid_fixtures {

// An nx x ny x nz lattice of particles at the given spacing, its first
// particle at origin, all with the same velocity.
inline void Lattice(IKIVFluid& fluid, int nx, int ny, int nz, float spacing, const Vector& origin = Vector0,
                    const Vector& velocity = Vector0) {
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                fluid.AddParticle(origin + Vector(float(x), float(y), float(z)) * spacing, velocity);
}

// n particles spread uniformly over a cube of the given edge at the origin,
// from a fixed seed.
inline void Cloud(IKIVFluid& fluid, int n, float edge, unsigned seed) {
    std::srand(seed);
    auto u = [] { return float(std::rand()) / float(RAND_MAX); };
    for (int i = 0; i < n; ++i) {
        const float x = u() * edge, y = u() * edge, z = u() * edge;
        fluid.AddParticle(KIVVector(x, y, z, 0));
    }
}

// A fluid of its own: no world, so no gravity and one thread.
struct LoneFluid {
    KIVFluid fluid;
    explicit LoneFluid(KIVFLUIDMATERIAL material = KIVFLUID_WATER) {
        fluid.Init(nullptr);
        fluid.SetMaterial(material);
    }
    KIVParticle& operator[](int i) { return *fluid.Particles[i]; }
};

// The bookkeeping of one fluid step, up to the batches, without the stages.
inline void BuildStep(KIVFluid& f) {
    f.FileParticles();
    f.BuildNeighbors();
    f.BuildComponents();
    f.Grouping();
    f.BuildBatches();
}

// Puts every particle to sleep the way 15 slow world steps would.
inline void SleepAll(KIVFluid& f) {
    for (int i = 0; i < f.Particles.count; ++i) {
        f.Particles[i]->SleepCounter = KIVParticle::kAsleep;
        f.Particles[i]->Velocity = Vector(0, 0, 0, 0);
    }
}

inline bool Contains(const Array<KIVFluidGroup*>& list, const KIVFluidGroup* g) {
    for (int i = 0; i < list.count; ++i)
        if (list[i] == g) return true;
    return false;
}

// Every position and velocity, bit for bit.
inline std::vector<float> MotionBits(const KIVFluid& f) {
    std::vector<float> out;
    for (int i = 0; i < f.Particles.count; ++i) {
        const KIVParticle& p = *f.Particles[i];
        for (const Vector* v : {&p.Position, &p.NextPosition, &p.Velocity})
            out.insert(out.end(), {v->x, v->y, v->z});
    }
    return out;
}

}  // namespace fluid_fixtures
