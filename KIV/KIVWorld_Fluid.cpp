// The world's fluids: adding, removing and the coupling with bodies.
#include "KIVFluid.h"
#include "KIVWorld.h"

IKIVFluid* KIVWorld::AddFluid() {
    KIVFluid* fluid = new KIVFluid();
    fluid->Init(this);
    Fluids.push(fluid);
    return fluid;
}

// Only a fluid found in the list is destroyed: any other pointer is
// compared, never followed.
bool KIVWorld::DeleteFluid(IKIVFluid* fluid) {
    if (fluid == nullptr) {
        for (int i = 0; i < Fluids.count; ++i) delete Fluids[i];
        Fluids.count = 0;
        return true;
    }
    for (int i = 0; i < Fluids.count; ++i) {
        if (static_cast<IKIVFluid*>(Fluids[i]) != fluid) continue;
        KIVFluid* own = Fluids[i];
        Fluids.Remove(i);
        delete own;
        return true;
    }
    return false;
}

// The exchange of impulses between particles and bodies comes with the
// fluid-body coupling; until then particles pass through bodies.
void KIVWorld::ProcessFluid(KIVFluid*) {}
