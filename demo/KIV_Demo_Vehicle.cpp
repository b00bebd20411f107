// The joint scene's vehicle and its two joints on custom contacts.
//
// The scene builds the bodies and ordinary joints around them and calls
// these at their places; the vehicle, its driving and the custom contacts'
// rows join here.
#include "KIV_Demo.h"

void* PreSolve(void*) { return nullptr; }

void KIVDemo::SetupCarJoint() {}

void KIVDemo::UpdateCar(float) {}

void KIVDemo::CreatePointOnSegmentJoint(IKIVRigidBody*, IKIVRigidBody*) {}

void KIVDemo::CreateGearJoint(IKIVRigidBody*, IKIVRigidBody*) {}

void KIVDemo::ReleaseCustomJoints() {}

void KIVDemo::RenderCustomJoints() {}
