// Joints, custom contacts and fluid particles through the world: solve time
// of pendulums and a chain, pool round trips, and particle bookkeeping.
#include <chrono>
#include <cstdio>
#include <vector>

#include "IKIVFluid.h"
#include "KIV.h"
#include "KIVWorld.h"
#include "world_fixtures.h"
#include "world_scenes.h"

namespace {

using Clock = std::chrono::steady_clock;
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using world_fixtures::JointDescOf;

// Both modes create 100 jointed bodies, so the two printed lines compare the same number of
// joints. In chain mode each body hangs on the one before it through last, which couples all the
// rows. Otherwise each body has a static partner of its own and the joints form separate pairs.
void Joints(bool chain, int threads) {
    KIVWorld w;
    w.SetNumThreadsSolver(threads);
    IKIVShape* box = w.CreateShape();
    world_scenes::InitBox(box, 0.1f, 0.1f, 0.1f);
    IKIVRigidBody* pivot = w.AddRigidBody(box);
    pivot->SetPosition(KIVVector(0, 0, 50));
    pivot->SetBeStatic(true);
    IKIVRigidBody* last = pivot;
    for (int i = 0; i < 100; ++i) {
        IKIVRigidBody* b = w.AddRigidBody(box);
        b->SetSleepFactor(0);
        KIVJointDesc d;
        if (chain) {
            // Links 0.3 apart hanging from the pivot, the whole chain tilted.
            b->SetPosition(KIVVector(0.1f * (i + 1), 0, 50 - 0.3f * (i + 1)));
            // The joint point lies midway between the two links. For i = 0 the link is at (0.1, 0,
            // 49.7), the pivot at (0, 0, 50) and the joint at (0.05, 0, 49.85).
            d = JointDescOf(b, last, KIVVector(0.1f * i + 0.05f, 0, 50 - 0.3f * i - 0.15f));
            last = b;
        } else {
            // Starts 0.3 to the side of its joint point and 1 below it, so that gravity has a
            // swing to drive.
            b->SetPosition(KIVVector(2.0f * i + 0.3f, 0, 49));
            IKIVRigidBody* own = w.AddRigidBody(box);
            own->SetPosition(KIVVector(2.0f * i, 0, 50));
            own->SetBeStatic(true);
            d = JointDescOf(b, own, KIVVector(2.0f * i, 0, 50));
        }
        w.AddJoint(d);
    }
    // The units differ: solver adds up milliseconds as the world reports them, step adds up
    // microseconds from Us. That is why only step is divided by a further 1000 when printed.
    double solver = 0, step = 0;
    const int steps = 1000;
    for (int s = 0; s < steps; ++s) {
        const auto t0 = Clock::now();
        w.DirectStep();
        step += Us(Clock::now() - t0);
        solver += w.SolverMs;
    }
    std::printf("%-10s threads %d: SolverMs %.3f per step, step %.3f ms\n", chain ? "chain" : "pendulums", threads,
                solver / steps, step / steps / 1000);
}

}  // namespace

int main() {
    for (int threads : {1, 4}) {
        Joints(false, threads);
        Joints(true, threads);
    }

    KIVWorld w;
    IKIVShape* box = w.CreateShape();
    world_scenes::InitBox(box, 0.1f, 0.1f, 0.1f);
    IKIVRigidBody* a = w.AddRigidBody(box);
    IKIVRigidBody* b = w.AddRigidBody(box);
    const int cycles = 10000;
    auto t0 = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        KIVJointDesc d = JointDescOf(a, b, KIVVector(0, 0, 0));
        // Deleting at once keeps at most one joint alive, so the pool counts printed below show
        // what 10,000 cycles leave behind.
        w.DeleteJoint(w.AddJoint(d));
    }
    // The clock is read while the arguments are evaluated, before printf runs, so the printing is
    // not in the figure.
    std::printf("AddJoint + DeleteJoint: %.3f us per cycle; pools %d contacts, %d rows\n",
                Us(Clock::now() - t0) / cycles, w.FreeContacts.count, w.FreeConstraints.count);
    t0 = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        IKIVContact* c = w.AddCustomContact();
        c->AddConstraint();
        c->AddConstraint();
        w.DeleteCustomContact(c);
    }
    std::printf("AddCustomContact + 2 rows + DeleteCustomContact: %.3f us per cycle; pools %d contacts, %d rows\n",
                Us(Clock::now() - t0) / cycles, w.FreeContacts.count, w.FreeConstraints.count);

    IKIVFluid* f = w.AddFluid();
    const int n = 10000;
    std::vector<IKIVParticle*> particles;
    t0 = Clock::now();
    // Fills a block of 20 x 20 x 25 points 0.05 apart: i = 437 gives (0.85, 0.05, 0.05). The
    // vector is not reserved, so its growth is timed too.
    for (int i = 0; i < n; ++i) particles.push_back(f->AddParticle(KIVVector(0.05f * (i % 20), 0.05f * (i / 20 % 20), 0.05f * (i / 400))));
    std::printf("AddParticle: %.3f us per call\n", Us(Clock::now() - t0) / n);
    // Four floats per particle match the stride of 16 bytes passed below; a larger stride needs a
    // larger buffer.
    std::vector<float> buffer(4 * n);
    t0 = Clock::now();
    for (int i = 0; i < 100; ++i) f->GetParticlePosition(buffer.data(), 16);
    std::printf("GetParticlePosition (stride 16, %d particles): %.3f us per call\n", n, Us(Clock::now() - t0) / 100);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) f->DeleteParticle(particles[i]);  // each found where the removals left it
    std::printf("DeleteParticle in insertion order: %.3f us per call\n", Us(Clock::now() - t0) / n);
    // These pointers were all deleted above and must not be used again.
    particles.clear();
    for (int i = 0; i < n; ++i) particles.push_back(f->AddParticle(KIVVector(0.05f * (i % 20), 0, 0)));
    t0 = Clock::now();
    // Newest first, the opposite order to the loop above, to show how far the cost depends on
    // where a particle is stored.
    for (int i = n - 1; i >= 0; --i) f->DeleteParticle(particles[i]);
    std::printf("DeleteParticle in reverse order: %.3f us per call\n", Us(Clock::now() - t0) / n);
    return 0;
}
