// The factory.
#include "KIV.h"

#include "KIVWorld.h"

// Creates and destroys worlds; deletion through the interface needs its virtual destructor.
IKIVWorld* CreateKIVWorld() { return new KIVWorld(); }

void ReleaseKIVWorld(IKIVWorld* world) { delete world; }
