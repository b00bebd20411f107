// The joint scene's vehicle, and its two joints built on custom contacts:
// a point kept on a segment and two wheels coupled like gears. The rows of
// both are rewritten before every solve by the world's pre-solve callback.
#include <KIV/IKIVConstraint.h>
#include <KIV/IKIVContact.h>
#include <KIV/KIVRigidBody.h>

#include <algorithm>
#include <cmath>

#include "KIV_Demo.h"

namespace {

// The engine's value for an unbounded limit.
constexpr float kUnbounded = 1e30f;
// Below this the point is on the segment and the pull has no direction.
constexpr float kOnSegment = 1e-6f;
// The point is pulled onto the segment by at most this much a step (m).
constexpr float kMaxPull = 0.2f;

// --- the vehicle ---
constexpr float kChassisDensity = 1500;           // kg/m^3
const KIVVector kChassisMassCentre(0, 0, -0.1f);  // model frame: low, for stability
const KIVVector kChassisStart(8, 0, 5);
constexpr float kWheelRadius = 0.25f;
constexpr float kWheelFriction = 6;
constexpr float kAxleHalf = 0.5f;  // joints this far either side of a wheel
constexpr float kLoadRope = 0.1f;  // m of slack on the load
constexpr int kSettleSteps = 3;    // the joints pull wheels and load into place
// Drive: a driven wheel is pushed until its spin about its axle reaches this.
constexpr float kDriveSpin = 80;
constexpr float kSteerRate = 50;   // degrees per second while a steering key is held
constexpr float kSteerReturn = 8;  // degrees per frame back to straight, whatever the frame time
constexpr float kMaxSteer = 20;    // degrees

// The point before turning and the corner it turns about, for the front
// wheels' chassis anchors (axleJoints[0][0], [0][1], [1][0], [1][1]).
struct SteerAnchor {
    int wheel, side;
    Vector point, centre;
};
const SteerAnchor kSteerAnchors[4] = {
    {0, 0, Vector(1.5f, 1, 0), Vector(1, 1, 0)},
    {0, 1, Vector(0.5f, 1, 0), Vector(1, 1, 0)},
    {1, 0, Vector(-0.5f, 1, 0), Vector(-1, 1, 0)},
    {1, 1, Vector(-1.5f, 1, 0), Vector(-1, 1, 0)},
};

KIVConstraintData Row(const Vector& leverA, const Vector& leverB, const Vector& normal, float target,
                      float friction) {
    KIVConstraintData d;
    d.LeverArmA = leverA;
    d.LeverArmB = leverB;
    d.Normal = normal;
    d.TargetNormalVelocity = target;
    d.Friction = friction;
    d.LowerBound = -kUnbounded;
    d.UpperBound = kUnbounded;
    return d;
}

void SetRow(IKIVContact* contact, int i, const KIVConstraintData& data) {
    IKIVConstraint* row = contact != nullptr ? contact->GetConstraint(i) : nullptr;
    // A normal too short is refused: the row keeps its last definition.
    if (row != nullptr) row->SetData(data);
}

}  // namespace

void* PreSolve(void* demo) {
    if (demo == nullptr) return nullptr;
    KIVDemo& d = *static_cast<KIVDemo*>(demo);
    d.JointPOL.OnPreSolve();
    d.JointG.OnPreSolve();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Custom joints

void KIVJoint_PointOnLineSegment::OnPreSolve() {
    if (world == nullptr || bodyA == nullptr || bodyB == nullptr) return;
    IKIVPhysicsState& a = *bodyA->GetState();
    IKIVPhysicsState& b = *bodyB->GetState();
    worldPointA = a.PointBodyToWorld(pointA);
    worldSegmentStart = b.PointBodyToWorld(segmentStart);
    worldSegmentEnd = b.PointBodyToWorld(segmentEnd);
    const Vector p = worldPointA, s0 = worldSegmentStart, s1 = worldSegmentEnd;

    // The nearest point of the segment; past an end the point holds on to
    // that end, between the ends it slides freely.
    Vector d = s1 - s0;
    const float dd = d * d;
    const float t = dd > 0 ? ((p - s0) * d) / dd : 0;
    Vector c;
    float friction;
    if (t > 1) {
        c = s1;
        friction = kUnbounded;
    } else if (t < 0) {
        c = s0;
        friction = kUnbounded;
    } else {
        c = s0 + d * t;
        friction = 0;
    }
    const Vector leverA = p - Vector(a.GetPosition());
    const Vector leverB = c - Vector(b.GetPosition());

    Vector n = c - p;
    float target;
    if (n.Length() < kOnSegment) {
        // On the segment: push against the relative velocity across it.
        const Vector v = Vector(bodyA->GetNewState()->GetVelocityAtWorldPoint(p)) -
                         Vector(bodyB->GetNewState()->GetVelocityAtWorldPoint(c));
        d.Normalize();
        n = -(v - d * (v * d));
        if (n.Length() < kOnSegment) n = world->GetGravity();
        target = 0;
    } else {
        target = std::min(n.Length(), kMaxPull) / world->GetStepTime();
    }
    SetRow(contact, 0, Row(leverA, leverB, n, target, friction));
    SetRow(contact, 1, Row(leverA, leverB, d ^ n, 0, 0));
}

void KIVJoint_PointOnLineSegment::Release() {
    if (world != nullptr && contact != nullptr) world->DeleteCustomContact(contact);
    world = nullptr;
    contact = nullptr;
    bodyA = bodyB = nullptr;
}

void GearJoint::OnPreSolve() {
    if (world == nullptr || bodyA == nullptr || bodyB == nullptr) return;
    // The rims' velocities at the point agree along the tangent of A's rim.
    const Vector leverA = Vector(point) - Vector(bodyA->GetState()->GetPosition());
    const Vector leverB = Vector(point) - Vector(bodyB->GetState()->GetPosition());
    SetRow(contact, 0, Row(leverA, leverB, leverA ^ Vector(axis), 0, kUnbounded));
}

void GearJoint::Release() {
    if (world != nullptr && contact != nullptr) world->DeleteCustomContact(contact);
    world = nullptr;
    contact = nullptr;
    bodyA = bodyB = nullptr;
}

void KIVDemo::CreatePointOnSegmentJoint(IKIVRigidBody* box, IKIVRigidBody* bar) {
    JointPOL.Release();
    if (box == nullptr || bar == nullptr) return;
    JointPOL.world = &world;
    JointPOL.bodyA = box;
    JointPOL.pointA = KIVVector(0.5f, 0.5f, 0.5f);
    JointPOL.bodyB = bar;
    JointPOL.segmentStart = KIVVector(0, 1, 1);
    JointPOL.segmentEnd = KIVVector(0, 1, -1);
    JointPOL.contact = world.AddCustomContact();
    JointPOL.contact->SetRigidBody(box, bar);
    JointPOL.contact->SetEnabled(true);
    JointPOL.contact->AddConstraint();
    JointPOL.contact->AddConstraint();
    // Rows and world points defined from the start (rows taken from the pool
    // keep an earlier owner's geometry until then).
    JointPOL.OnPreSolve();
}

void KIVDemo::CreateGearJoint(IKIVRigidBody* l, IKIVRigidBody* m) {
    JointG.Release();
    if (l == nullptr || m == nullptr) return;
    JointG.world = &world;
    JointG.bodyA = l;
    JointG.bodyB = m;
    JointG.point = KIVVector(0.5f, 0, 3);
    JointG.axis = KIVVector(0, 0, 1);
    JointG.contact = world.AddCustomContact();
    JointG.contact->SetRigidBody(l, m);
    JointG.contact->SetEnabled(true);
    JointG.contact->AddConstraint();
    JointG.OnPreSolve();
}

void KIVDemo::ReleaseCustomJoints() {
    JointG.Release();
    JointPOL.Release();
}

void KIVDemo::RenderCustomJoints() {
    if (JointPOL.world == nullptr || JointPOL.bodyA == nullptr) return;
    const KIVVector white(1, 1, 1);
    Line(JointPOL.worldSegmentStart, JointPOL.worldSegmentEnd, white);
    Line(JointPOL.bodyA->GetPosition(), JointPOL.worldPointA, white);
}

void KIVDemo::ForgetBody(IKIVRigidBody* body) {
    if (body == nullptr) return;
    if (JointPOL.bodyA == body || JointPOL.bodyB == body) JointPOL.Release();
    if (JointG.bodyA == body || JointG.bodyB == body) JointG.Release();
    bool inCar = car.chassis == body;
    for (IKIVRigidBody* w : car.wheels) inCar = inCar || w == body;
    if (inCar) car = Vehicle();
}

// ---------------------------------------------------------------------------
// The vehicle

void KIVDemo::SetupCarJoint() {
    car = Vehicle();
    KIVJointDesc desc;
    desc.BreakForce = -1;
    desc.Collide = true;
    desc.UseWorldAnchor = false;
    car.axle = KIVVector(0, 1, 0, 0);
    const Vector axle = car.axle;

    // The chassis, its mass centre lowered.
    shapes[1]->SetMassCenter(kChassisMassCentre);
    IKIVRigidBody* chassis = world.AddRigidBody(shapes[1]);
    bodies.push(chassis);
    chassis->UserData = meshes[1];
    chassis->SetDensity(kChassisDensity);
    chassis->SetPosition(kChassisStart);
    car.chassis = chassis;
    const Vector massCentre = shapes[1]->GetMassCenter();
    const Vector corner = Vector(1, 1, 0) - massCentre;

    // Four wheels, each held on its axle by two ball joints; a wheel never
    // collides with the chassis.
    IKIVShape* wheelShape = world.CreateShape();
    wheelShape->InitializeAsSphere(kWheelRadius);
    for (int i = 0; i < 4; ++i) {
        IKIVRigidBody* wheel = world.AddRigidBody(wheelShape);
        bodies.push(wheel);
        wheel->SetOrientation(KIVMatrix::mAnglesZYX(90, 0, 0));
        wheel->SetFriction(kWheelFriction);
        wheel->UserData = meshes[28];
        const Vector P = PointRotate(corner, Vector(0, 0, 0), Vector(0, 0, 1), 90.0f * float(i));
        desc.RigidBody[0] = chassis;
        desc.RigidBody[1] = wheel;
        desc.MaxDistance = 0;
        desc.Collide = false;
        for (int side = 0; side < 2; ++side) {
            const float s = side == 0 ? 1.0f : -1.0f;
            desc.BodyAnchor[0] = P + Vector(kAxleHalf, 0, 0) * s;
            desc.BodyAnchor[1] = axle * (-kAxleHalf * s);
            car.axleJoints[i][side] = world.AddJoint(desc);
        }
        wheel->SetPosition(Vector(chassis->GetPosition()) + P);
        car.wheels[i] = wheel;
    }

    // The load, on a short rope behind the cab.
    IKIVRigidBody* load = AddBody(21);
    if (load != nullptr) {
        load->SetAngularDamping(0.1f);
        desc.RigidBody[0] = chassis;
        desc.RigidBody[1] = load;
        desc.BodyAnchor[0] = Vector(0, -1, 0.75f) - massCentre;
        desc.BodyAnchor[1] = KIVVector(0, 0, 0.5f);
        desc.MaxDistance = kLoadRope;
        desc.Collide = true;
        world.AddJoint(desc);
        load->SetPosition(Vector(chassis->GetPosition()) + Vector(0, 0, 1));
    }

    // The joints pull the wheels and the load into place round a fixed chassis.
    chassis->SetBeStatic(true);
    for (int k = 0; k < kSettleSteps; ++k) world.Step(k);
    chassis->SetBeStatic(false);
    world.ReleaseShape(wheelShape);
}

void KIVDemo::UpdateCar(float dt) {
    if (scene != JOINT_SCENE || car.chassis == nullptr) return;
    const bool up = Held(kArrowUp), down = Held(kArrowDown);
    const bool left = Held(kArrowLeft), right = Held(kArrowRight);

    // Drive: the rear wheels are pushed about their axles until they spin
    // at kDriveSpin; forward wins when both are held.
    if (up || down) {
        const Vector a = (up ? Vector(car.axle) : -Vector(car.axle)).Normalize();
        for (IKIVRigidBody* w : {car.wheels[2], car.wheels[3]}) {
            if (w == nullptr) continue;
            const Matrix R(w->GetNewState()->GetOrientation());
            const Vector omega = w->GetNewState()->GetAngularVelocity();
            // The angular velocity in the wheel's own axes.
            const Vector own(R.Row(0) * omega, R.Row(1) * omega, R.Row(2) * omega);
            const float E = kDriveSpin - a * own;
            if (E > 0) w->ApplyBodyTorque(Vector(car.axle) * (up ? E : -E));
        }
        IKIVRigidBody* chassis =
            car.axleJoints[0][0] != nullptr ? car.axleJoints[0][0]->GetRigidBody(0) : car.chassis;
        static_cast<KIVRigidBody*>(chassis)->WakeUp();
    }

    // Steering, left before right; without a steering key back toward
    // straight by a fixed step each frame.
    if (left) {
        CarDir += kSteerRate * dt;
    } else if (right) {
        CarDir -= kSteerRate * dt;
    } else if (std::fabs(CarDir) > kSteerReturn) {
        CarDir -= CarDir > 0 ? kSteerReturn : -kSteerReturn;
    } else {
        CarDir = 0;
    }
    CarDir = std::max(-kMaxSteer, std::min(kMaxSteer, CarDir));

    // The front wheels' chassis anchors turn about their corners.
    const Vector m = car.chassis->GetShape()->GetMassCenter();
    for (const SteerAnchor& s : kSteerAnchors) {
        IKIVJoint* joint = car.axleJoints[s.wheel][s.side];
        if (joint == nullptr) continue;
        joint->SetBodyAnchor(0, (s.point - m).Rotate(s.centre, Vector(0, 0, 1), CarDir));
    }
}
