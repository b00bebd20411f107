// The fluid object: materials and their derived constants, particles and the
// bulk readers, mesh switching, the world's fluid list and the lifetime of
// everything a fluid holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KIV.h"
#include "KIVFluid.h"
#include "KIVWorld.h"
#include "KIVdefine.h"
#include "fluid_fixtures.h"
#include "test_support.h"

namespace {

using fluid_fixtures::Contains;
using fluid_fixtures::Lattice;
using fluid_fixtures::LoneFluid;
using fluid_fixtures::SleepAll;
using test_support::ExpectVec;

// The cast is unchecked: it holds only because the pointer really is a KIVFluid, as the ones
// AddFluid hands out are taken to be throughout these tests.
KIVFluid& Own(IKIVFluid* f) { return *static_cast<KIVFluid*>(f); }

// The tolerance scales with the expected value, since the kernel coefficients range from about 1e6
// to 1e11 and no single absolute tolerance would fit them. For -3.7549e6 at 1e-4 it is about 375.
// The fabs keeps it positive for the negative spiky coefficient; an expected 0 would demand an
// exact match.
void ExpectRelative(float value, float expected, float rel, const char* what) {
    EXPECT_NEAR(value, expected, std::fabs(expected) * rel) << what;
}

// A triangle in a mesh, so emptying is visible.
void PutTriangle(KIVMesh& mesh) {
    // One entry goes into each of the three arrays that Empty looks at, so a clearing that forgets
    // one of them still fails the test.
    mesh.Triangles.push(MeshTriangle());
    mesh.Tags.push(0);
    mesh.Ranges.push(TriangleRange());
}

bool Empty(const KIVMesh& mesh) {
    return mesh.Triangles.count == 0 && mesh.Tags.count == 0 && mesh.Ranges.count == 0;
}

// A fluid whose particles sleep in one static group, reached the way the
// world's steps reach it: a fluid step, sleep, FindStaticGroup.
KIVFluidGroup* MakeStatic(KIVFluid& f) {
    // The step must come first: it files the particles and forms the step's groups, from which
    // FindStaticGroup then makes static ones. Null comes back unless exactly one static group
    // results, so callers need particles close enough to form a single group, and they assert on
    // the pointer before using it.
    f.Integrate();
    SleepAll(f);
    f.FindStaticGroup();
    return f.StaticGroups.count == 1 ? f.StaticGroups[0] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Materials

TEST(FluidMaterial, EveryMaterialSetsItsParametersAndDerivedConstants) {
    struct Case {
        const char* name;
        int before, material;
        float h, rho0, mass, gamma, mu, damping;
        bool worldGravity;
        float step;
    };
    // Each case starts from a material other than the one expected afterwards, or from the one
    // whose values must persist, so a SetMaterial that does nothing fails the first three rows and
    // one that falls back to water fails the last two.
    const Case cases[] = {
        {"water", KIVFLUID_SMOKE, KIVFLUID_WATER, 0.125f, 1000, 0.25f, 0.1f, 0.3f, 0, true, 0.02f},
        {"fine water", KIVFLUID_WATER, KIVFLUID_WATER_FINE, 0.0625f, 1000, 0.125f, 0.08f, 0.5f, 0, true,
         0.01f},
        {"smoke", KIVFLUID_WATER, KIVFLUID_SMOKE, 0.125f, 1, 0.00025f, 1.0f, 1.5f, 0.01f, false, 0.02f},
        // Any other value keeps the parameters before it.
        {"7 after fine water", KIVFLUID_WATER_FINE, 7, 0.0625f, 1000, 0.125f, 0.08f, 0.5f, 0, true, 0.01f},
        {"7 after smoke", KIVFLUID_SMOKE, 7, 0.125f, 1, 0.00025f, 1.0f, 1.5f, 0.01f, false, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVWorld w;
        // The sideways 0.5 shows that the whole gravity vector is copied, not only its z
        // component.
        w.SetGravity(KIVVector(0.5f, 0, -9.8f, 0));
        KIVFluid& f = Own(w.AddFluid());
        f.SetMaterial(KIVFLUIDMATERIAL(c.before));
        // Set between the two calls, so only the second can disturb it. The 0.013 is more than one
        // fine-water step of 0.01, yet it must come back unchanged: changing the material neither
        // runs a step nor trims the time that is waiting.
        f.Accumulator = 0.013f;
        f.SetMaterial(KIVFLUIDMATERIAL(c.material));

        EXPECT_EQ(f.Material, c.material);
        EXPECT_FLOAT_EQ(f.H, c.h);
        EXPECT_FLOAT_EQ(f.H2, c.h * c.h);
        EXPECT_FLOAT_EQ(f.RestDensity, c.rho0);
        EXPECT_FLOAT_EQ(f.ParticleMass, c.mass);
        EXPECT_FLOAT_EQ(f.Gamma, c.gamma);
        EXPECT_FLOAT_EQ(f.Viscosity, c.mu);
        EXPECT_FLOAT_EQ(f.Damping, c.damping);
        EXPECT_FLOAT_EQ(f.FluidStep, c.step);
        ExpectVec(f.Gravity, c.worldGravity ? Vector(0.5f, 0, -9.8f) : Vector0, 0);
        EXPECT_FLOAT_EQ(f.Space.CellSize, c.h);
        EXPECT_EQ(f.Space.Buckets.count, 32768);
        // The surface radius follows the smoothing length, 0.1875 for h = 0.125 and 0.09375 for h
        // = 0.0625, while the spacing, the margin and the bucket count are the same for every
        // material.
        EXPECT_FLOAT_EQ(f.Surface.Radius, 1.5f * c.h);
        EXPECT_FLOAT_EQ(f.Surface.Spacing, 0.08f);
        EXPECT_EQ(f.Surface.Margin, 2);
        EXPECT_FLOAT_EQ(f.Accumulator, 0.013f);  // the time not yet stepped survives

        // Kernel coefficients: 315 / (64 pi h^9), -+45 / (pi h^6).
        const bool coarse = c.h == 0.125f;
        // For h = 0.125, h^9 is 2^-27, so 315 / (64 pi) = 1.5667 times 2^27 gives 2.1028e8.
        // Halving h multiplies poly6 by 2^9 = 512 and the other two by 2^6 = 64, which gives the
        // fine-water values. The expected numbers are rounded to five digits, hence the relative
        // tolerance.
        ExpectRelative(f.Poly6, coarse ? 2.1028e8f : 1.0766e11f, 1e-4f, "poly6");
        ExpectRelative(f.Spiky, coarse ? -3.7549e6f : -2.4032e8f, 1e-4f, "spiky");
        ExpectRelative(f.ViscosityCoefficient, coarse ? 3.7549e6f : 2.4032e8f, 1e-4f, "viscosity");
    }
}

TEST(FluidMaterial, GravityIsCopiedAtTheCall) {
    KIVWorld w;
    IKIVFluid* f = w.AddFluid();
    ExpectVec(Own(f).Gravity, Vector(0, 0, -9.8f), 0);
    w.SetGravity(KIVVector(0, 0, -1, 0));
    ExpectVec(Own(f).Gravity, Vector(0, 0, -9.8f), 0);  // kept until the next SetMaterial
    f->SetMaterial(KIVFLUID_WATER);
    ExpectVec(Own(f).Gravity, Vector(0, 0, -1), 0);
    f->SetMaterial(KIVFLUID_SMOKE);
    ExpectVec(Own(f).Gravity, Vector0, 0);  // smoke floats in any world
}

// Construction alone already gives water's parameters, but the grid still has its own default cell
// size of 1. Only Init, which also works without a world, brings the cell size to H.
TEST(FluidMaterial, EveryFieldIsDefinedFromConstruction) {
    KIVFluid fresh;
    EXPECT_FLOAT_EQ(fresh.H, 0.125f);
    EXPECT_FLOAT_EQ(fresh.RestDensity, 1000);
    EXPECT_FLOAT_EQ(fresh.FluidStep, 0.02f);
    EXPECT_EQ(fresh.Accumulator, 0);
    EXPECT_EQ(fresh.Material, KIVFLUID_WATER);
    ExpectVec(fresh.Gravity, Vector0, 0);
    EXPECT_FLOAT_EQ(fresh.Space.CellSize, 1.0f);
    EXPECT_TRUE(std::isfinite(fresh.Poly6) && std::isfinite(fresh.Spiky) &&
                std::isfinite(fresh.Surface.Coefficient));
    EXPECT_EQ(fresh.World, nullptr);

    KIVFluid lone;
    lone.Init(nullptr);  // no world: no gravity
    ExpectVec(lone.Gravity, Vector0, 0);
    EXPECT_FLOAT_EQ(lone.Space.CellSize, 0.125f);
    EXPECT_FALSE(lone.GetMeshGeneration());
}

TEST(FluidMaterial, ChangingMaterialRefilesEveryParticleAtTheNextStep) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 4, 4, 4, 0.06f);
    ASSERT_NE(MakeStatic(f), nullptr);
    f.Integrate();  // the static group is reused, its particles stay filed
    f.FindStaticGroup();
    ASSERT_EQ(f.StaticGroups.count, 1);

    // The cell edge drops from 0.125 to 0.0625, so cell indices computed before the call no longer
    // match the grid. Every particle therefore has to wake and leave its static group, or the next
    // step would reuse cells of the old size.
    f.SetMaterial(KIVFLUID_WATER_FINE);
    for (int i = 0; i < f.Particles.count; ++i) {
        EXPECT_EQ(lf[i].SleepCounter, 0);
        EXPECT_EQ(lf[i].StaticGroup, nullptr);
    }
    f.Integrate();
    EXPECT_EQ(f.StaticGroups.count, 0);
    for (int i = 0; i < f.Particles.count; ++i) {
        const KIVParticle& p = lf[i];
        ASSERT_NE(p.Cell, nullptr);
        // Filed by the position it had when this step filed it.
        EXPECT_EQ(p.Cell->ix, f.Space.CellOf(p.Position.x));
        EXPECT_EQ(p.Cell->iy, f.Space.CellOf(p.Position.y));
        EXPECT_EQ(p.Cell->iz, f.Space.CellOf(p.Position.z));
        // The box edge proves that the cell itself was made for the new size; matching indices
        // alone would not show a recycled cell that kept its old bounds.
        EXPECT_FLOAT_EQ(p.Cell->Box.max.x - p.Cell->Box.min.x, 0.0625f);
    }
}

// ---------------------------------------------------------------------------
// Particles

TEST(FluidParticles, NewParticlesStartAwakeAtTheirPosition) {
    struct Case {
        const char* name;
        bool withVelocity;
    };
    for (const Case& c : {Case{"position only", false}, Case{"position and velocity", true}}) {
        SCOPED_TRACE(c.name);
        LoneFluid lf;
        // Three particles go in first so that the tested one must get id 3; an id left at zero
        // would otherwise look right.
        for (int i = 0; i < 3; ++i) lf.fluid.AddParticle(KIVVector(float(i), 0, 0, 0));
        const KIVVector at(1, 2, 3, 0.5f), v(4, 5, 6, 7);
        IKIVParticle* ip = c.withVelocity ? lf.fluid.AddParticle(at, v) : lf.fluid.AddParticle(at);
        KIVParticle& p = lf[3];
        EXPECT_EQ(static_cast<IKIVParticle*>(&p), ip);
        EXPECT_EQ(std::memcmp(&p.Position, &at, sizeof at), 0);  // all four components
        EXPECT_EQ(std::memcmp(&p.NextPosition, &at, sizeof at), 0);
        const KIVVector expectV = c.withVelocity ? v : KIVVector(0, 0, 0, 0);
        // A byte comparison also covers the fourth component, 7 in the case with a velocity, which
        // a comparison of x, y and z would miss.
        EXPECT_EQ(std::memcmp(&p.Velocity, &expectV, sizeof expectV), 0);
        EXPECT_EQ(p.SleepCounter, 0);
        EXPECT_EQ(p.Id, 3);
        EXPECT_EQ(p.Owner, &lf.fluid);
        EXPECT_EQ(p.StaticGroup, nullptr);
        EXPECT_EQ(p.Cell, nullptr);  // filed at the next fluid step
        EXPECT_EQ(lf.fluid.GetNumParticles(), 4);
    }
}

TEST(FluidParticles, DeletionMovesTheLastParticleIntoTheGap) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 10, 1, 1, 0.05f);
    f.Integrate();  // filed in cells
    // Both pointers are taken before the deletion because it reorders the list: slot 3 gets the
    // particle from slot 9 and the count falls to 9.
    KIVParticle* last = f.Particles[9];
    KIVParticle* third = f.Particles[3];
    f.DeleteParticle(third);
    EXPECT_EQ(f.GetNumParticles(), 9);
    EXPECT_EQ(f.Particles[3], last);
    // Cells hold pointers to particles too, so deletion has to take the particle out of its cell
    // at once and not leave that to the next step's filing.
    for (int c = 0; c < f.Space.Cells.count; ++c)
        for (int i = 0; i < f.Space.Cells[c]->Particles.count; ++i)
            EXPECT_NE(f.Space.Cells[c]->Particles[i], third);  // compared only, never read
    // The new id follows the count at the time of adding, 9 here, while the moved particle keeps
    // its own 9. Ids can therefore repeat after a deletion and must not be used as unique keys or
    // as list indices.
    f.AddParticle(KIVVector(0, 0, 0, 0));
    EXPECT_EQ(lf[9].Id, 9);  // the same id as the moved particle
    EXPECT_EQ(last->Id, 9);

    // Particles this fluid does not hold: another fluid's, or none at all.
    LoneFluid other;
    other.fluid.AddParticle(KIVVector(0, 0, 0, 0));
    // This particle lives on the stack and belongs to no fluid, so DeleteParticle must turn it
    // away without freeing it.
    KIVParticle stranger;
    f.DeleteParticle(other.fluid.Particles[0]);
    f.DeleteParticle(&stranger);
    EXPECT_EQ(f.GetNumParticles(), 10);
    EXPECT_EQ(other.fluid.GetNumParticles(), 1);
    EXPECT_EQ(other[0].Owner, &other.fluid);
}

TEST(FluidParticles, DeletingAllEmptiesTheListAndEveryCell) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 5, 5, 5, 0.05f);
    ASSERT_NE(MakeStatic(f), nullptr);
    // Null stands for all particles. The cells stay in the grid but must be emptied right away,
    // since the particles they point to are gone; the cells themselves are given back by the next
    // step.
    f.DeleteParticle(nullptr);
    EXPECT_EQ(f.GetNumParticles(), 0);
    for (int c = 0; c < f.Space.Cells.count; ++c) EXPECT_EQ(f.Space.Cells[c]->Particles.count, 0);
    f.Integrate();  // a fluid that slept entirely: every cell goes back to the pool
    EXPECT_EQ(f.Space.Cells.count, 0);
    EXPECT_EQ(f.Space.UsedBuckets.count, 0);
    EXPECT_EQ(f.StaticGroups.count, 0);
}

TEST(FluidParticles, BulkReadersHonourTheStride) {
    struct Case {
        const char* name;
        bool nullBuffer;
        int stride;
        bool writes;
    };
    // Strides are in bytes, and three floats need at least 12. A smaller stride would make
    // neighbouring particles overwrite each other, so it writes nothing, just like a null buffer.
    const Case cases[] = {
        {"packed", false, 12, true},
        {"four-float vectors", false, 16, true},
        {"null buffer", true, 16, false},
        {"stride 0", false, 0, false},
        {"overlapping stride", false, 8, false},
        {"negative stride", false, -16, false},
    };
    LoneFluid lf;
    for (int i = 0; i < 3; ++i)
        lf.fluid.AddParticle(KIVVector(float(i), 10.0f + i, 20.0f + i, 0), KIVVector(-1, -2, -3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool velocity : {false, true}) {
            std::vector<float> buf(16, 99.0f);
            void* out = c.nullBuffer ? nullptr : buf.data();
            if (velocity)
                lf.fluid.GetParticleVelocity(out, c.stride);
            else
                lf.fluid.GetParticlePosition(out, c.stride);
            if (!c.writes) {
                EXPECT_EQ(buf, std::vector<float>(16, 99.0f));
                continue;
            }
            // Bytes to floats: stride 12 gives 3 and stride 16 gives 4. Three particles then end
            // at float 9 or 12, so the check past the last one stays inside the 16 floats of the
            // buffer.
            const int step = c.stride / 4;
            for (int i = 0; i < 3; ++i) {
                const float* e = &buf[size_t(i * step)];
                if (velocity)
                    EXPECT_EQ(std::vector<float>(e, e + 3), (std::vector<float>{-1, -2, -3}));
                else
                    EXPECT_EQ(std::vector<float>(e, e + 3),
                              (std::vector<float>{float(i), 10.0f + i, 20.0f + i}));
                if (step == 4) {
                    EXPECT_EQ(e[3], 99.0f);  // the fourth float is left alone
                }
            }
            EXPECT_EQ(buf[size_t(3 * step)], 99.0f);  // nothing past the last particle
        }
    }
}

TEST(FluidParticles, ParticleOperations) {
    LoneFluid lf;
    IKIVParticle* p = lf.fluid.AddParticle(KIVVector(1, 2, 3, 0), KIVVector(4, 5, 6, 0));
    float out[4] = {0, 0, 0, 99};
    KIVVector got = p->GetPosition(out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 99}));
    EXPECT_EQ(got.z, 3);
    got = p->GetVelocity(out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{4, 5, 6, 99}));
    EXPECT_EQ(got.y, 5);
    EXPECT_EQ(p->GetPosition(nullptr).x, 1);

    lf[0].SleepCounter = 7;
    // Unlike SetPosition, this leaves the sleep counter alone, and it stores all four components.
    p->SetVelocity(KIVVector(0, 0, 1, 2));
    EXPECT_EQ(lf[0].SleepCounter, 7);  // the next sleep evaluation sees the speed
    EXPECT_EQ(lf[0].Velocity.w, 2);
}

TEST(FluidParticles, MovingASleepingParticleWakesItAndDropsItsStaticGroup) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 3, 3, 3, 0.05f);
    KIVFluidGroup* g = MakeStatic(f);
    ASSERT_NE(g, nullptr);
    // Mesh generation has not been switched on here, so without this triangle the Empty check
    // below could pass even if nothing had been dropped.
    PutTriangle(g->Mesh);
    ASSERT_EQ(lf[4].StaticGroup, g);

    lf[4].SetPosition(KIVVector(3, 3, 3, 0));
    EXPECT_EQ(lf[4].SleepCounter, 0);
    EXPECT_EQ(lf[4].StaticGroup, nullptr);
    EXPECT_TRUE(Empty(g->Mesh));  // it no longer shows the particle where it was
    // Both positions have to move together; a next position left at the old place would disagree
    // with where the particle now is.
    ExpectVec(lf[4].NextPosition, Vector(3, 3, 3), 0);

    f.Integrate();  // filed where it now is, alone
    ASSERT_NE(lf[4].Cell, nullptr);
    EXPECT_EQ(lf[4].Cell->ix, f.Space.CellOf(3));
    EXPECT_EQ(lf[4].Cell->Particles.count, 1);
    // The 26 particles left behind form one group and the moved one, far beyond their reach, forms
    // another.
    EXPECT_EQ(f.StepGroups.count, 2);
}

TEST(FluidParticles, DeletingFromAStaticGroupDropsItsCachedSurface) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 3, 3, 3, 0.05f);
    KIVFluidGroup* g = MakeStatic(f);
    ASSERT_NE(g, nullptr);
    PutTriangle(g->Mesh);
    // Only the cached surface goes, because it still shows the deleted particle; the static group
    // itself stays on the fluid's list with the remaining 26.
    f.DeleteParticle(f.Particles[13]);
    EXPECT_TRUE(Empty(g->Mesh));
    EXPECT_EQ(f.StaticGroups.count, 1);
}

TEST(FluidParticles, MeshGenerationOffEmptiesEveryMesh) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 3, 3, 3, 0.05f);
    KIVFluidGroup* g = MakeStatic(f);
    ASSERT_NE(g, nullptr);
    f.SetMeshGeneration(true);
    EXPECT_TRUE(f.GetMeshGeneration());
    // The triangles go in after generation is switched on, so it must be the switch-off that
    // removes them. Switching on again must not bring the old surface back.
    PutTriangle(g->Mesh);
    PutTriangle(f.Mesh);
    f.SetMeshGeneration(false);
    EXPECT_FALSE(f.GetMeshGeneration());
    EXPECT_TRUE(Empty(g->Mesh));
    f.SetMeshGeneration(true);
    EXPECT_TRUE(Empty(*f.GetMesh()));
    EXPECT_EQ(f.GetMesh(), &f.Mesh);
}

TEST(FluidParticles, ChangingMaterialWakesEveryParticle) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 3, 1, 1, 0.05f);
    // Declared after lf, this group is destroyed before the fluid. SetMaterial may only clear the
    // particles' pointers to it and must not delete it, and after that no particle refers to it
    // when it goes.
    KIVFluidGroup group;
    for (int i = 0; i < 3; ++i) {
        lf[i].SleepCounter = KIVParticle::kAsleep;
        lf[i].StaticGroup = &group;  // set up by hand: the group is not the fluid's
    }
    // The value 7 names no material and changes no parameter, yet the call still wakes the
    // particles and detaches them from their groups.
    f.SetMaterial(KIVFLUIDMATERIAL(7));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lf[i].SleepCounter, 0);
        EXPECT_EQ(lf[i].StaticGroup, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The world's fluids and lifetimes

TEST(WorldFluids, AddFluidGivesWaterOfThisWorld) {
    KIVWorld w;
    IKIVFluid* f = w.AddFluid();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(w.Fluids.count, 1);
    EXPECT_EQ(static_cast<IKIVFluid*>(w.Fluids[0]), f);
    EXPECT_EQ(Own(f).World, &w);
    EXPECT_EQ(Own(f).Material, KIVFLUID_WATER);
    EXPECT_FALSE(f->GetMeshGeneration());
    EXPECT_EQ(f->GetNumParticles(), 0);
}

TEST(WorldFluids, DeleteFluidRemovesOnlyWhatTheWorldHolds) {
    KIVWorld w, other;
    // Null means every fluid, so an empty world also reports success; the same call further down
    // removes the two fluids that are left.
    EXPECT_TRUE(w.DeleteFluid(nullptr));  // nothing to delete

    IKIVFluid* a = w.AddFluid();
    IKIVFluid* b = w.AddFluid();
    IKIVFluid* c = w.AddFluid();
    IKIVFluid* foreign = other.AddFluid();
    KIVFluid loose;
    EXPECT_FALSE(w.DeleteFluid(foreign));
    // This fluid is on the stack, so a world that deleted it without first finding it in its own
    // list would free memory that was never allocated on the heap.
    EXPECT_FALSE(w.DeleteFluid(&loose));
    EXPECT_EQ(w.Fluids.count, 3);
    EXPECT_EQ(other.Fluids.count, 1);

    EXPECT_TRUE(w.DeleteFluid(a));
    ASSERT_EQ(w.Fluids.count, 2);
    EXPECT_EQ(static_cast<IKIVFluid*>(w.Fluids[0]), c);  // the last took its place
    EXPECT_EQ(static_cast<IKIVFluid*>(w.Fluids[1]), b);
    EXPECT_FALSE(w.DeleteFluid(a));  // already gone: compared, never followed

    EXPECT_TRUE(w.DeleteFluid(nullptr));
    EXPECT_EQ(w.Fluids.count, 0);
}

// Under AddressSanitizer these leak nothing and touch nothing freed.
TEST(WorldFluids, EverythingAFluidHoldsGoesWithIt) {
    {
        // The inner scope makes the world's destructor run inside the test, with two fluids, two
        // fluid threads and meshes switched on.
        KIVWorld w;
        w.SetNumThreadsFluid(2);
        for (int k = 0; k < 2; ++k) {
            IKIVFluid* f = w.AddFluid();
            Lattice(*f, 6, 6, 6, 0.06f);
            f->AddParticle(KIVVector(5, 5, 5, 0));  // a second, lone group
            f->SetMeshGeneration(true);
        }
        // Six updates of 0.01 s are about three fluid steps of 0.02 s, enough to fill cells,
        // groups and meshes before the teardown.
        for (int s = 0; s < 6; ++s) w.Update(0.01f);
        // One fluid goes to sleep with static groups, pooled cells and groups.
        KIVFluid& f = *w.Fluids[0];
        f.Integrate();
        SleepAll(f);
        f.FindStaticGroup();
        // No FindStaticGroup follows this step, so its groups are still pending when the world is
        // destroyed, alongside the static groups from the step before.
        f.Integrate();
        ASSERT_GT(f.StaticGroups.count, 0);
        ASSERT_GT(f.StepGroups.count, 0);  // pending: destroyed in mid-step
    }
    {
        LoneFluid lf;
        Lattice(lf.fluid, 4, 4, 4, 0.06f);
        ASSERT_NE(MakeStatic(lf.fluid), nullptr);
        lf.fluid.Clear();
        EXPECT_EQ(lf.fluid.GetNumParticles(), 0);
        // Counts are never negative, so a sum of zero means that each list is empty.
        EXPECT_EQ(lf.fluid.StaticGroups.count + lf.fluid.GroupPool.count, 0);
        EXPECT_EQ(lf.fluid.Space.Cells.count, 0);
        EXPECT_GT(lf.fluid.Space.FreeCells.count, 0);  // cells stay pooled until the end
    }
}

TEST(WorldFluids, ClearBetweenAStepAndItsStaticGroupsReportsAndReleasesAll) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 4, 4, 4, 0.06f);
    // Placed far from the lattice, this particle gets a group of its own, which is why two static
    // groups are expected below.
    f.AddParticle(KIVVector(4, 4, 4, 0));
    f.Integrate();
    SleepAll(f);
    f.FindStaticGroup();
    ASSERT_EQ(f.StaticGroups.count, 2);
    // Waking the last particle added makes the two groups differ: the lattice still sleeps and its
    // static group is reused by the next step, while the lone particle gets a new one. The step
    // groups then mix a group that is also on the static list with one that is not.
    f.Particles[f.Particles.count - 1]->SleepCounter = 0;  // the lone one wakes
    f.Integrate();
    ASSERT_EQ(f.StepGroups.count, 2);
    ASSERT_TRUE(Contains(f.StaticGroups, f.StepGroups[0]) || Contains(f.StaticGroups, f.StepGroups[1]));

    // ErrorString is shared by the whole program and may already hold text, so the test looks for
    // growth and not for content.
    const size_t before = ErrorString.Length();
    f.Clear();  // the reused static group is on two lists and must be deleted once
    EXPECT_GT(ErrorString.Length(), before);
    EXPECT_EQ(f.StepGroups.count + f.StaticGroups.count + f.GroupPool.count, 0);
    // FindStaticGroup works on the groups of the last step, so any pointer that Clear left on that
    // list would be followed here after its group was deleted. The lattice after it shows that a
    // cleared fluid can be filled and stepped again.
    f.FindStaticGroup();  // finds nothing left over
    Lattice(f, 2, 2, 2, 0.06f);
    f.Integrate();
    EXPECT_EQ(f.StepGroups.count, 1);
}
