// The engine's public interface: include this one header. A world comes
// from CreateKIVWorld and goes with ReleaseKIVWorld; everything else is
// reached through it.
#pragma once

#include "IKIVContact.h"
#include "IKIVFluid.h"
#include "IKIVPhysicsState.h"
#include "IKIVRigidBody.h"
#include "IKIVShape.h"
#include "IKIVWorld.h"
#include "KIVArray.h"
#include "KIVMesh.h"
#include "KIVVector_Matrix.h"

// A new world with the default settings (one thread per phase).
IKIVWorld* CreateKIVWorld();
// Destroys a world made by CreateKIVWorld and everything it owns; null is
// ignored.
void ReleaseKIVWorld(IKIVWorld* world);
