// The rigid body: its own locked copy of a shape, mass properties, three
// states, sleeping, damping, broad-phase objects, collision exceptions and
// the pairs and contacts of the current step.
//
// States: State is the committed state of the last finished step (what the
// getters report); NewState is predicted before collision detection and
// corrected by the solver's impulses; MidState is the solver's scratch copy
// of the new velocities.
//
// Where the operations live:
//   KIVRigidBody.cpp    PhysicsState; construction, Init, assignment;
//                       prediction, commit, flushing, world geometry and
//                       sleeping; impulses and mass terms
//   KIVRigidBody_I.cpp  the IKIVRigidBody operations (accessors, mass
//                       settings, pose setters and kinematic driving,
//                       exceptions, ray cast)
//   KIVUtility.cpp      the collision pair records
#pragma once

#include "HashMap.h"
#include "IKIVRigidBody.h"
#include "KIVShape.h"
#include "KIVUtility.h"
#include "KIVWorld.h"
#include "KIVWorldSolver.h"
#include "PhysicsState.h"
#include "Vector.h"

class KIVRigidBody : public IKIVRigidBody {
public:
    KIVWorld* World = nullptr;
    int BodyIndex = -1;  // place in the world's body list; -1 standalone
    int GroupId = 0;
    int GroupStamp = -1;    // seed contact of the island that last took the body
    float Density = 1000;
    Matrix Inertia;  // about the mass centre, body axes
    Matrix InverseInertia;
    Matrix WorldInertia;  // at NewState's orientation, from the last prediction or flush
    Vector MassCenterOffset;  // the mass centre in the model frame
    float Elasticity = 0.1f;
    float Friction = 0.5f;
    PhysicsState State;
    // What every row step reads and writes, kept on few cache lines: the
    // solver touches two bodies per row step, thousands of times a step.
    alignas(64) float Mass = 0;  // 0 or less: immovable
    float InverseMass = 0;       // 0 for an immovable body
    int SleepCounter = 0;        // 0..14 awake, 15 asleep
    bool BeStatic = false;
    Matrix WorldInverseInertia;  // at NewState's orientation
    PhysicsState NewState;
    PhysicsState MidState;
    float SleepFactor = 0.5f;  // speeds below SleepFactor * 0.1 count toward sleep
    bool DynamicGeneration = false;
    bool NeedsFlush = false;  // NewState was set from outside; commit before predicting
    bool WorldOwned = true;
    Vector ExternForceField;
    float Damping = 0;         // per second
    float AngularDamping = 0;  // per second
    KIVShape Shape;
    Array<KIVSpaceObject> SpaceObjects;
    HashMap<PointerKey, IKIVRigidBody*> CollisionExceptions;
    Array<CollisionSpacePair> CollisionPairs;
    Array<KIVContact*> Contacts;  // not owned
    Array<KIVNodeCache> NodeCaches;
    float BreakForce = -1;  // negative: never breaks
    float MaxContactForce = 0;
    KIVContact* BreakContact = nullptr;
    bool BatchBusy = false;
    int BatchCount = 0;
    int BatchLimit = 0;
    int BatchPass = 0;

    static constexpr int kAsleep = 15;

    // --- KIVRigidBody.cpp ---
    KIVRigidBody() = default;
    KIVRigidBody(const KIVRigidBody&) = delete;
    ~KIVRigidBody() override;
    // Every field in declaration order; lists, exceptions and the shape as
    // deep copies. The world resets a recycled body with a fresh one.
    KIVRigidBody& operator=(const KIVRigidBody& other);
    void Init(KIVWorld* world, KIVShape& shape, int index);
    // Rebuilds SpaceObjects from the shape's groups, owned by this body.
    void SetupObject();
    AABB GetAabb();

    // Prediction before collision detection, commit after the solve.
    void _UpdateNewState(float dt);
    void _UpdateState(float dt);
    // Makes NewState the committed state at once.
    void FlushState();
    // The shape's world geometry at NewState.
    void UpdateShape();
    // The shape's committed world vertices at State.
    void CalculateShapePosition();
    void WakeUp();
    void WakeUp(int n);
    void BackupVelocity();
    void RestoreVelocity();
    // Older split integration; kept for world loops that step in passes.
    void UpdateNewVelocity(float dt);
    void UpdateNewPosition(float dt, bool updateShape);
    void UpdateState();
    void RestorePosition();
    bool CanSleep();
    bool EvaluateSleep();

    void ApplyImpulse(const Vector& impulse, const Vector& worldPoint);
    int ApplyImpulseR(const Vector& impulse, const Vector& leverArm, int wakeOffset);
    int ApplyImpulseMid(const Vector& impulse, const Vector& leverArm);
    void ApplyBodyTorque(const Vector& angularImpulse);
    float MassProperty(const Vector& leverArm, const Vector& direction);
    float MassProperty(const Vector& direction, const Matrix& angularMass);
    float MyMassProperty(const Vector& direction, const Vector& worldPoint);
    Vector MyMassProperty(const Vector& a, const Vector& b, const Vector& c);
    float GetEnergy();

    bool CastRayFromWorld(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info);

    // --- KIVRigidBody_I.cpp ---
    void SetMass(float mass) override;
    float GetMass() override { return Mass; }
    void SetDensity(float density) override;
    float GetDensity() override { return Density; }
    void SetInertia(const KIVMatrix& inertia) override;
    KIVMatrix GetInertia() override { return Inertia; }
    KIVMatrix GetWorldInertia() override;
    IKIVPhysicsState* GetState() override { return &State; }
    IKIVPhysicsState* GetNewState() override { return &NewState; }
    void SetPosition(const KIVVector& position) override;
    KIVVector GetPosition() override { return State.Position; }
    void SetOrientation(const KIVMatrix& orientation) override;
    KIVMatrix GetOrientation() override { return State.Orientation; }
    void SetVelocity(const KIVVector& velocity) override;
    KIVVector GetVelocity() override { return State.Velocity; }
    void SetAngularVelocity(const KIVVector& angularVelocity) override;
    KIVVector GetAngularVelocity() override { return State.AngularVelocity; }
    void SetPositionMesh(const KIVVector& origin) override;
    KIVVector GetPositionMesh() override;
    void SetOrientationMesh(const KIVMatrix& orientation) override;
    KIVMatrix GetOrientationMesh() override { return State.Orientation; }
    void SetTransformMesh(const KIVMatrix& transform) override;
    void SetTransformMesh(const void* transform) override;
    KIVMatrix GetTransformMesh(void* out) override;
    void SetBeStatic(bool beStatic) override;
    bool GetBeStatic() override { return BeStatic; }
    bool SetSleeping(bool sleeping) override;
    bool GetSleeping() override { return SleepCounter == kAsleep; }
    void SetSleepFactor(float factor) override { SleepFactor = factor; }
    float GetSleepFactor() override { return SleepFactor; }
    void SetDynamicGeneration(bool on) override { DynamicGeneration = on; }
    bool GetDynamicGeneration() override { return DynamicGeneration; }
    void SetExternForceField(const KIVVector& acceleration) override { ExternForceField = acceleration; }
    KIVVector GetExternForceField() override { return ExternForceField; }
    void SetDamping(float rate) override { Damping = rate; }
    float GetDamping() override { return Damping; }
    void SetAngularDamping(float rate) override { AngularDamping = rate; }
    float GetAngularDamping() override { return AngularDamping; }
    void SetFriction(float friction) override { Friction = friction; }
    float GetFriction() override { return Friction; }
    void SetElasticity(float elasticity) override { Elasticity = elasticity; }
    float GetElasticity() override { return Elasticity; }
    void ApplyWorldImpulse(const KIVVector& impulse, const KIVVector& worldPoint) override;
    void ApplyBodyTorque(const KIVVector& angularImpulse) override;
    int GetNumContacts() override { return Contacts.count; }
    IKIVContact* GetContact(int i) override;
    bool CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) override;
    void AddCollisionException(IKIVRigidBody* body) override;
    bool BeInCollisionException(IKIVRigidBody* body) override;
    void DeleteCollisionException(IKIVRigidBody* body) override;
    void SetGroupId(int group) override { GroupId = group; }
    int GetGroupId() override { return GroupId; }
    void SetBreakForce(float force) override { BreakForce = force; }
    float GetBreakForce() override { return BreakForce; }
    bool WantBreak() override { return BreakForce >= 0 && MaxContactForce > BreakForce; }
    IKIVContact* GetBreakContact() override;
    void PatternState(IKIVRigidBody* source) override;
    IKIVShape* GetShape() override { return &Shape; }

    // Impulses move neither a static body nor one without positive mass.
    bool Immovable() const { return BeStatic || !(Mass > 0); }
    // Static or asleep: rows between two inactive bodies are not solved.
    bool Inactive() const { return BeStatic || SleepCounter == kAsleep; }

private:
    Vector Gravity() const;
    // WorldInertia and WorldInverseInertia at NewState's orientation.
    void UpdateWorldInertia();
    // One step of the sleep counter on NewState's speeds.
    void SleepStep();
    // CommittedWorldVertices from Vertices at State.
    void CommitWorldVertices();
    // Closing of a pose setter: commit at once, or drive by velocities.
    void CommitPose();
    float DriveTime() const;
    void DriveLinear();
    void DriveAngular();
    void DriveMeshTransforms();
    void MarkBodySetChanged();
    // --- KIVRigidBodyParallel.cpp and KIVRigidBody_Query.cpp ---
public:
    // The mid phase's entry: leaf own of this body overlaps leaf others of
    // other. Finds or appends the pair record (slots keep their storage).
    void AddCollisionPair(KIVRigidBody* other, ShapeSpaceTree* own, ShapeSpaceTree* others);
    // Contact data from this body's frame at State into world coordinates.
    void CollisionDataBodyToWorld(NewCollisionInfo& info) const;
    void CollisionDataBodyToWorld(CollisionInfo& result) const;
    void CollisionDataBodyToWorld(Array<NewCollisionInfo>& list) const;
    // Contact points for every pair record this body holds, then Clean.
    void NarrowPhase();
    // The generators of one pair record; stateless, they read both bodies.
    // Every normal points from Body1 toward Body0.
    static void VertexFaceCollision(CollisionSpacePair& pair);
    static void EdgeEdgeCollision(CollisionSpacePair& pair);
    static void PrimitiveCollision(CollisionSpacePair& pair);

    // Shadow volume toward -light: side quads of the silhouette and both
    // caps, appended as triangles. Safe on several threads at once for
    // different bodies (a static or standalone primitive rewrites its own
    // committed vertices first).
    void GetShadow(Array<Vector>& sides, Array<Vector>& caps, const Vector& light);
    KIVVector3 BodyPoint(const KIVVector& worldPoint);   // world -> model frame
    KIVVector3 WorldPoint(const KIVVector& modelPoint);  // model frame -> world
    KIVVector3 WorldVector(const KIVVector& bodyVector);
    KIVVector3 BodyVector(const KIVVector& worldVector);
    // Island walk from this body over enabled, unvisited contacts; static and
    // negative-mass bodies join but do not carry the walk on.
    void GetGroup(Array<KIVContact*>& contacts, Array<KIVRigidBody*>& bodies, bool& energyTracking,
                  int seedIndex);
    void GetGroup(KIVSolverContactGroup& group) {
        GetGroup(group.Contacts, group.Bodies, group.EnergyTracking, group.Stamp);
    }
    bool IntersectRay(Vector& out, const Vector& origin, const Vector& direction);
    bool AABBTest(const KIVRigidBody& other) const;
    void GetEdgeList(Array<Vector>& list);

    // --- KIVFluid_Coupling.cpp: fluid particles against this body ---
    // Tests every particle of the pair's cell, as a ball of
    // KIVFluid::kParticleRadius swept from its position (committed frame) to
    // its next position (predicted frame), against this body's shape: for a
    // polyhedron the polygons of the pair's leaf that the cell's sphere,
    // grown by the particle radius, reaches. A pair of another body (or
    // without a cell) finds nothing. Appends one record per contact (a
    // particle may touch several polygons); changes nothing else. Safe on
    // several threads at once: it only reads the body and the particles.
    // The second form takes the cell's sphere from the caller.
    void FluidTest(const FluidRigidPair& pair, Array<FluidRigidCollisionInfo>& out) const;
    void FluidTest(const FluidRigidPair& pair, const Sphere& cellSphere, Array<FluidRigidCollisionInfo>& out) const;
    // Resolves one contact: wakes a sleeping particle touched by a moving
    // body, corrects the particle's velocity along the normal (with a push
    // out of 5 x depth per second), by friction and, above 1 m/s, by drag,
    // re-predicts its next position, and gives this body half the reversed
    // momentum (ApplyImpulse: nothing for static or massless bodies).
    // Writes the particle and this body's predicted state. Returns the
    // normal speed change lambda; negative (nothing changed but the wake)
    // when the particle already leaves the body fast enough.
    float SolveParticle(const FluidRigidCollisionInfo& info);
    // The same from a raw shape-test result (its first point); nothing
    // calls it. A result without points, or no particle, changes nothing
    // (-1).
    float SolveParticle(const FluidRigidPair& pair, KIVParticle* particle, const CollisionInfo& info);
};
