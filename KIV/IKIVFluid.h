// Public interface of a particle fluid and of its particles. Applications get
// a fluid from IKIVWorld::AddFluid and remove it with DeleteFluid; the world
// advances it before every world step. The operations keep their order: it
// is the order of the virtual tables.
//
// Threading: every operation is for the application thread between world
// updates (never inside Update, DirectStep or Step of the owning world, nor
// from a world callback).
#pragma once

#include "KIVMesh.h"
#include "KIVVector_Matrix.h"

// The fluid's material. Any other value keeps the parameters of the material
// before it (and sleeps with the water threshold).
enum KIVFLUIDMATERIAL : int {
    KIVFLUID_WATER = 0,       // h 0.125 m, 1000 kg/m^3, fluid step 0.02 s, the world's gravity
    KIVFLUID_WATER_FINE = 1,  // h 0.0625 m, 1000 kg/m^3, fluid step 0.01 s, the world's gravity
    KIVFLUID_SMOKE = 2,       // h 0.125 m, 1 kg/m^3, fluid step 0.02 s, no gravity, 1% damping
};

// One particle. It belongs to its fluid: only IKIVFluid::DeleteParticle
// (or the fluid's end) destroys it; never delete it yourself.
class IKIVParticle {
public:
    // Moves the particle at once (reported and predicted position). A
    // sleeping particle wakes, so the next fluid step files it where it is.
    virtual void SetPosition(const KIVVector& position) = 0;
    // The reported position (one fluid step behind the prediction); also
    // writes x, y, z as three floats to out when out is not null.
    virtual KIVVector GetPosition(void* out) = 0;
    // All four components are stored; the sleep counter is left alone (the
    // next sleep evaluation sees the new speed).
    virtual void SetVelocity(const KIVVector& velocity) = 0;
    // Also writes x, y, z as three floats to out when out is not null.
    virtual KIVVector GetVelocity(void* out) = 0;
    virtual ~IKIVParticle() {}
};

class IKIVFluid {
public:
    // Takes the material's parameters (the world's gravity as it is at this
    // call for water) and wakes every particle. The time not yet stepped is
    // kept.
    virtual void SetMaterial(KIVFLUIDMATERIAL material) = 0;
    // A particle at rest at the position, awake; it enters the fluid's cells
    // at the next fluid step. Its id is the particle count before the call.
    virtual IKIVParticle* AddParticle(const KIVVector& position) = 0;
    virtual IKIVParticle* AddParticle(const KIVVector& position, const KIVVector& velocity) = 0;
    // Destroys one particle of this fluid (the last particle takes its
    // index), or every particle for null. A particle this fluid does not
    // hold is ignored.
    virtual void DeleteParticle(IKIVParticle* particle) = 0;
    virtual int GetNumParticles() = 0;
    // Writes x, y, z of every particle, in index order, as three floats at
    // byte offset index * stride of buffer (GetNumParticles() * stride bytes).
    // A null buffer or a stride below 12 writes nothing.
    virtual void GetParticlePosition(void* buffer, int stride) = 0;
    virtual void GetParticleVelocity(void* buffer, int stride) = 0;
    // On: every fluid step builds the surface mesh (water that sleeps keeps
    // the surface it had). Off: the meshes are emptied at once.
    virtual void SetMeshGeneration(bool on) = 0;
    virtual bool GetMeshGeneration() = 0;
    // The surface of the last fluid step, around the particles' predicted
    // positions as that step began: triangles only (no tags or ranges),
    // wound to face out of the water, with per-vertex normals pointing out
    // of it, not normalised; u and v are 0. A connected group spread so wide
    // that its surface grid would pass 2^22 nodes (at 0.08 m) has no surface
    // in that step. Owned by the fluid; valid until the next fluid step.
    virtual KIVMesh* GetMesh() = 0;
    virtual ~IKIVFluid() {}
};
