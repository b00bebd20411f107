// Public world interface: the one object through which an application
// simulates. The operations keep their order: it is the order of the
// interface's virtual table.
//
// Threading: every operation is called from one application thread, one
// call at a time, and never while Update, DirectStep or Step of the same
// world runs (the callbacks run inside those calls, on the same thread, and
// may read the world but not add or remove objects). Only one world
// operation may run in the process at a time: shape building and a few
// solver stages use process-wide scratch data.
#pragma once

#include "IKIVRigidBody.h"
#include "IKIVShape.h"
#include "KIVArray.h"
#include "KIVMesh.h"
#include "KIVVector_Matrix.h"

class IKIVContact;
class IKIVFluid;
class IKIVJoint;
struct KIVJointDesc;

// Called with the pointer given at registration; the result is ignored.
typedef void* (*KIVWorldCallback)(void* data);

// Flags of an unordered pair of body groups. A pair without an entry (or
// whose entry is -1) behaves as KIVGROUP_COLLISION | KIVGROUP_RESPONSE.
enum KIVGROUPPHYSICSFLAG : int {
    KIVGROUP_COLLISION = 1,  // the broad phase pairs the two groups
    KIVGROUP_RESPONSE = 2,   // their contacts and joints take part in the solve
};

class IKIVWorld {
public:
    // An empty shape owned by the world; bodies built on a null shape use it.
    IKIVShape* DefaultShape = nullptr;
    // Pieces of the last Carve, in the carved body's model frame.
    KIVArray<KIVMesh> CarveList;
    // Filled by GetBreakList: the bodies overloaded in the last step.
    KIVArray<IKIVRigidBody*> BreakList;

    // --- settings (take effect at the next step; none touches the time
    // not yet stepped) ---
    // Acceleration of every dynamic body, all four components stored.
    virtual void SetGravity(const KIVVector& gravity) = 0;
    virtual KIVVector GetGravity() = 0;
    // Seconds per fixed step; any value is stored, but while it is not a
    // finite positive number no step runs.
    virtual void SetStepTime(float seconds) = 0;
    virtual float GetStepTime() = 0;
    // At most this many step times are added by one Update; 0 or less: no
    // step runs.
    virtual void SetMaxStepPerUpdate(int steps) = 0;
    virtual int GetMaxStepPerUpdate() = 0;

    // Advances by dt seconds of frame time in whole fixed steps, carrying
    // the remainder; returns the number of steps run.
    virtual int Update(float dt) = 0;
    // Runs exactly one step; the carried remainder is left alone.
    virtual void DirectStep() = 0;

    // Share of last step's impulses that warm-starts a row; clamped to
    // [0, 1], NaN is ignored.
    virtual void SetSolverCacheFactor(float factor) = 0;
    virtual float GetSolverCacheFactor() = 0;
    // Solver stages per island (8 passes each after the first).
    virtual void SetSolverPrecision(int stages) = 0;
    virtual int GetSolverPrecision() = 0;
    // Called once per step inside the solve phase; null switches it off.
    virtual void SetCallBackPreSolve(KIVWorldCallback callback, void* data) = 0;
    // Called at the end of every step; null switches it off.
    virtual void SetCallBackStepFinished(KIVWorldCallback callback, void* data) = 0;

    // Threads of every phase (n <= 0 counts as 1; clamped to a maximum).
    // Worker threads are created on demand and live as long as the world.
    virtual void SetNumThreads(int threads) = 0;
    // The collision-detection thread count.
    virtual int GetNumThreads() = 0;

    // --- shapes and bodies ---
    // An empty shape for the caller, released with ReleaseShape; a shape
    // still unreleased when the world goes is destroyed with it.
    virtual IKIVShape* CreateShape() = 0;
    // Releases a shape made by CreateShape (or DefaultShape, which is then
    // replaced); any other pointer is ignored.
    virtual void ReleaseShape(IKIVShape* shape) = 0;
    // A body built on its own copy of the shape (DefaultShape for null).
    virtual IKIVRigidBody* AddRigidBody(IKIVShape* shape) = 0;
    // Removes one body (kept for reuse), or every body for null. False,
    // nothing changed, for a body this world does not hold.
    virtual bool DeleteRigidBody(IKIVRigidBody* body) = 0;

    // --- fluids, joints and custom contacts ---
    virtual IKIVFluid* AddFluid() = 0;
    // Null removes every fluid; false for a fluid this world does not hold.
    virtual bool DeleteFluid(IKIVFluid* fluid) = 0;
    // Null when a body is missing or not in this world.
    virtual IKIVJoint* AddJoint(KIVJointDesc& desc) = 0;
    virtual bool DeleteJoint(IKIVJoint* joint) = 0;
    // A disabled contact without bodies; the application adds its rows.
    virtual IKIVContact* AddCustomContact() = 0;
    virtual bool DeleteCustomContact(IKIVContact* contact) = 0;

    // Removes every body, fluid, joint and custom contact.
    virtual void Clear() = 0;
    // Frees what the world keeps for reuse (removed bodies, pooled contacts
    // and rows) and replaces DefaultShape.
    virtual void ClearGarbage() = 0;
    // A standalone body that never takes part in a step.
    virtual IKIVRigidBody* CreateRigidBody(IKIVShape* shape) = 0;
    // Destroys a standalone body; false for null or a world's body.
    virtual bool ReleaseRigidBody(IKIVRigidBody* body) = 0;

    // Contacts of the given bodies (with each other and with the bodies in
    // the broad phase), between steps, without advancing the world.
    virtual void DetectCollisions(KIVArray<IKIVRigidBody*>& bodies) = 0;

    // --- group physics flags ---
    virtual KIVGROUPPHYSICSFLAG AddGroupPhysicsFlag(int groupA, int groupB, KIVGROUPPHYSICSFLAG flag) = 0;
    virtual KIVGROUPPHYSICSFLAG GetGroupPhysicsFlag(int groupA, int groupB) = 0;
    virtual void DeleteGroupPhysicsFlag(int groupA, int groupB) = 0;
    virtual int GetNumGroupPhysicsFlags() = 0;
    virtual void ClearGroupPhysicsFlag() = 0;

    // --- queries ---
    // Copies the bodies overloaded in the last step into BreakList.
    virtual int GetBreakList() = 0;
    // Cuts the body's surface mesh by a world plane into CarveList.
    virtual void Carve(IKIVRigidBody* body, KIVPlane& plane) = 0;
    // Cuts by each plane in turn; every piece is cut again by later planes.
    virtual void Carve(IKIVRigidBody* body, KIVArray<KIVPlane>& planes) = 0;
    // Nearest hit over every body; false when nothing is hit.
    virtual bool CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) = 0;

    virtual ~IKIVWorld() = default;
};
