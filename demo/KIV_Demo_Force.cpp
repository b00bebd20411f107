// The contact-force display of "Accurate Force": called by the frame for
// each displayed body, with the depth test off. The arrows and labels join
// here; labels go to KIVDemo::labels, which the overlay draws.
#include "KIV_Demo.h"

void KIVDemo::ContactQuery(IKIVRigidBody*) {}
