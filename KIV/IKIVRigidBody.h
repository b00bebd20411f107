// Public interface of a rigid body. Applications get bodies from the world;
// the three user fields are theirs alone (the engine never reads them). The
// operations keep their order: it is the order of the virtual table.
#pragma once

#include "IKIVPhysicsState.h"
#include "IKIVShape.h"
#include "KIVVector_Matrix.h"

class IKIVContact;

class IKIVRigidBody {
public:
    void* UserData = nullptr;
    int UserInt = 0;
    float UserFloat = 0;

    // Mass properties. SetMass also sets density and inertia from the shape.
    virtual void SetMass(float mass) = 0;
    virtual float GetMass() = 0;
    virtual void SetDensity(float density) = 0;
    virtual float GetDensity() = 0;
    virtual void SetInertia(const KIVMatrix& inertia) = 0;
    virtual KIVMatrix GetInertia() = 0;
    // At the committed orientation.
    virtual KIVMatrix GetWorldInertia() = 0;

    // The committed state (what the getters report) and the state of the step.
    virtual IKIVPhysicsState* GetState() = 0;
    virtual IKIVPhysicsState* GetNewState() = 0;

    // Pose. With dynamic generation the setters drive the body toward the
    // pose by velocities instead of moving it at once.
    virtual void SetPosition(const KIVVector& position) = 0;
    virtual KIVVector GetPosition() = 0;
    virtual void SetOrientation(const KIVMatrix& orientation) = 0;
    virtual KIVMatrix GetOrientation() = 0;
    virtual void SetVelocity(const KIVVector& velocity) = 0;
    virtual KIVVector GetVelocity() = 0;
    virtual void SetAngularVelocity(const KIVVector& angularVelocity) = 0;
    virtual KIVVector GetAngularVelocity() = 0;
    // The model frame: the frame the shape's input vertices were given in.
    virtual void SetPositionMesh(const KIVVector& origin) = 0;
    virtual KIVVector GetPositionMesh() = 0;
    virtual void SetOrientationMesh(const KIVMatrix& orientation) = 0;
    virtual KIVMatrix GetOrientationMesh() = 0;
    virtual void SetTransformMesh(const KIVMatrix& transform) = 0;
    // 16 floats row by row; null is ignored.
    virtual void SetTransformMesh(const void* transform) = 0;
    // Also writes the 16 floats to out when out is not null.
    virtual KIVMatrix GetTransformMesh(void* out) = 0;

    virtual void SetBeStatic(bool beStatic) = 0;
    virtual bool GetBeStatic() = 0;
    // False (nothing changes) when waking a static body.
    virtual bool SetSleeping(bool sleeping) = 0;
    virtual bool GetSleeping() = 0;
    virtual void SetSleepFactor(float factor) = 0;
    virtual float GetSleepFactor() = 0;
    virtual void SetDynamicGeneration(bool on) = 0;
    virtual bool GetDynamicGeneration() = 0;
    // Acceleration added to the world's gravity for this body.
    virtual void SetExternForceField(const KIVVector& acceleration) = 0;
    virtual KIVVector GetExternForceField() = 0;
    virtual void SetDamping(float rate) = 0;
    virtual float GetDamping() = 0;
    virtual void SetAngularDamping(float rate) = 0;
    virtual float GetAngularDamping() = 0;
    virtual void SetFriction(float friction) = 0;
    virtual float GetFriction() = 0;
    virtual void SetElasticity(float elasticity) = 0;
    virtual float GetElasticity() = 0;

    virtual void ApplyWorldImpulse(const KIVVector& impulse, const KIVVector& worldPoint) = 0;
    // Angular impulse given in body axes.
    virtual void ApplyBodyTorque(const KIVVector& angularImpulse) = 0;

    // The contacts of the current step.
    virtual int GetNumContacts() = 0;
    virtual IKIVContact* GetContact(int i) = 0;

    virtual bool CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) = 0;

    // Bodies this body is never paired with.
    virtual void AddCollisionException(IKIVRigidBody* body) = 0;
    virtual bool BeInCollisionException(IKIVRigidBody* body) = 0;
    // Null removes every exception.
    virtual void DeleteCollisionException(IKIVRigidBody* body) = 0;

    virtual void SetGroupId(int group) = 0;
    virtual int GetGroupId() = 0;
    // Negative: never breaks.
    virtual void SetBreakForce(float force) = 0;
    virtual float GetBreakForce() = 0;
    virtual bool WantBreak() = 0;
    virtual IKIVContact* GetBreakContact() = 0;

    // Takes another body's model frame and motion (a piece cut from it).
    virtual void PatternState(IKIVRigidBody* source) = 0;
    virtual IKIVShape* GetShape() = 0;

    virtual ~IKIVRigidBody() {}
};
