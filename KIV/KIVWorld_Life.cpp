// The lifecycle of shapes and bodies in the world.
#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"

IKIVShape* KIVWorld::CreateShape() {
    KIVShape* shape = new KIVShape();
    OwnShapes.Set(PointerKey(shape), shape);
    return shape;
}

// Only shapes this world made are deleted: a body's own shape copy or a
// shape the application made elsewhere is not the world's to free.
void KIVWorld::ReleaseShape(IKIVShape* shape) {
    if (shape == nullptr) return;
    KIVShape* own = OwnShapes.Get(PointerKey(shape));
    if (own == MissingValue<KIVShape*>()) return;
    OwnShapes.Remove(PointerKey(shape));
    const bool wasDefault = shape == DefaultShape;
    delete own;
    if (wasDefault) {
        KIVShape* fresh = new KIVShape();
        OwnShapes.Set(PointerKey(fresh), fresh);
        DefaultShape = fresh;
    }
}
