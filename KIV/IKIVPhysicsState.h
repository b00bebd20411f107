// Public interface of one kinematic state of a rigid body.
#pragma once

#include "KIVVector_Matrix.h"

class IKIVPhysicsState {
public:
    virtual void SetPosition(KIVVector p) = 0;
    virtual KIVVector GetPosition() = 0;
    virtual void SetOrientation(KIVMatrix m) = 0;
    virtual KIVMatrix GetOrientation() = 0;
    virtual void SetVelocity(KIVVector v) = 0;
    virtual KIVVector GetVelocity() = 0;
    virtual void SetAngularVelocity(const KIVVector& v) = 0;
    virtual KIVVector GetAngularVelocity() = 0;
    // The model ("mesh") frame: the frame the shape's input was given in.
    virtual void SetPositionMesh(KIVVector p) = 0;
    virtual KIVVector GetPositionMesh() = 0;
    virtual void SetOrientationMesh(KIVMatrix m) = 0;
    virtual KIVMatrix GetOrientationMesh() = 0;
    virtual KIVVector PointBodyToWorld(const KIVVector& p) = 0;
    virtual KIVVector PointWorldToBody(const KIVVector& p) = 0;
    virtual KIVVector VectorBodyToWorld(const KIVVector& v) = 0;
    virtual KIVVector VectorWorldToBody(const KIVVector& v) = 0;
    virtual KIVVector GetVelocityAtWorldPoint(const KIVVector& p) = 0;
    virtual ~IKIVPhysicsState() {}
};
