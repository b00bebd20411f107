// The user's hand in the scene: the orbit camera, the two views, picking and
// dragging with the right button, shooting, and adding demo bodies.
#include <algorithm>
#include <cmath>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

namespace {

const Vector kOrbitPitchAxis(1, 0, 0);
const Vector kOrbitYawAxis(0, 0, -1);  // yaw turns clockwise seen from above
constexpr float kFieldOfView = 45;     // degrees, vertical
constexpr float kNearPlane = 0.1f, kFarPlane = 1000;
constexpr float kOverlayDepth = 100;  // the 2D view's near and far planes at -100 and 100

// Drag: the impulse pulls the grab point toward the mouse with this gain
// (per second, times the body's mass), over frames of at most kDragMaxDt.
constexpr float kDragGain = 0.5f * 100;
constexpr float kDragMaxDt = 0.03f;  // seconds
// Below this |direction . view| relative to their lengths the mouse ray
// runs along the drag plane: no target that frame.
constexpr float kParallelRay = 1e-6f;
constexpr float kShotDistance = 1.5f;  // metres in front of the eye

Vector Unit(const Vector& v) {
    Vector u = v;
    return u.Normalize();
}

}  // namespace

// ---------------------------------------------------------------------------
// Camera

Camera::Camera(const Array<KeyState>& held, const Array<KeyState>& released)
    : heldKeys(&held), releasedKeys(&released) {
    eye = PointRotate(Vector(0, distance, 0), target, kOrbitPitchAxis, pitch);
    eye = PointRotate(eye, target, kOrbitYawAxis, yaw);
}

void Camera::Update(float dt, IntPoint mouse) {
    // 1. Orbit while the left button is held: the view follows the mouse's
    // offset from the press, 3 pixels a degree; the angles stay as they are.
    if (KeyHeld(*heldKeys, kLeftButton)) {
        const IntPoint p0 = PressPosition(*heldKeys, *releasedKeys, kLeftButton);
        const float p =
            std::min(kPitchLimit, std::max(-kPitchLimit, pitch + float(mouse.y - p0.y) / kPixelsPerDegree));
        eye = PointRotate(Vector(0, distance, 0), target, kOrbitPitchAxis, p);
        eye = PointRotate(eye, target, kOrbitYawAxis, yaw + float(mouse.x - p0.x) / kPixelsPerDegree);
    }
    // 2. At the release the drag's angles are kept.
    for (int i = 0; i < releasedKeys->count; ++i) {
        if ((*releasedKeys)[i].code != kLeftButton) continue;
        const IntPoint p0 = PressPosition(*heldKeys, *releasedKeys, kLeftButton);
        pitch += float(mouse.y - p0.y) / kPixelsPerDegree;
        pitch = std::min(kPitchLimit, std::max(-kPitchLimit, pitch));
        yaw += float(mouse.x - p0.x) / kPixelsPerDegree;
        break;
    }
    // 3. Zoom: the distance grows (or shrinks) by |v| * 0.125 / 10 of itself
    // per second while the speed v brakes by 380 per second.
    float v = zoomSpeed;
    if (std::fabs(v) >= 1) {
        const float s = v < 0 ? -1.0f : 1.0f;
        distance += dt * s * std::fabs(v) * kZoomRate * distance / 10;
        v -= s * std::max(dt * kZoomBrake, kMinZoomBrake);
        if (v * s < 0) v = 0;
        zoomSpeed = v;
        if (distance < kMinDistance) distance = kMinDistance;
    }
    // 4. The eye keeps the distance.
    if (eye.Length2() > 0) eye = eye * (distance / eye.Length());
    // 5, 6. Pan sideways ('a' left, 'd' right) and forward ('w', 's' back),
    // horizontally, at a rate that grows with the distance.
    const float step = dt * kPanRate * distance * kPanScale;
    const Vector d = eye - target;
    const Vector side = Unit(d ^ up);
    if (KeyHeld(*heldKeys, 'a'))
        pan += side * step;
    else if (KeyHeld(*heldKeys, 'd'))
        pan -= side * step;
    const Vector forward = Unit((d ^ up) ^ up);
    if (KeyHeld(*heldKeys, 's'))
        pan -= forward * step;
    else if (KeyHeld(*heldKeys, 'w'))
        pan += forward * step;
    // 7. Zoom keys; with both held 'x' wins.
    if (KeyHeld(*heldKeys, 'z')) zoomSpeed = kZoomSpeed;
    if (KeyHeld(*heldKeys, 'x')) zoomSpeed = -kZoomSpeed;
}

// ---------------------------------------------------------------------------
// Views

void KIVDemo::Setup3DView() {
    // A minimised window has no area; the aspect stays finite.
    const float aspect = float(std::max(1, width)) / float(std::max(1, height));
    projection = PerspectiveMatrix(kFieldOfView, aspect, kNearPlane, kFarPlane);
    draw_->LoadProjection(projection);
    draw_->SetState(DrawState::View3D);
}

void KIVDemo::Setup2DView() {
    draw_->LoadProjection(OrthoMatrix(0, float(std::max(1, width)), 0, float(std::max(1, height)),
                                      -kOverlayDepth, kOverlayDepth));
    draw_->SetState(DrawState::View2D);
}

bool KIVDemo::MouseRay(float x, float y, Vector& origin, Vector& direction) const {
    if (width <= 0 || height <= 0) return false;
    // Window pixel to the view's normalised plane at depth 1, then through
    // the inverse of the view (row vectors: rows 0 to 2 are the eye's axes
    // in the world, row 3 the eye).
    const float nx = (2 * x / float(width) - 1) / projection.m[0];
    const float ny = -(2 * y / float(height) - 1) / projection.m[5];
    const Matrix M = modelView.eInverse();
    origin = Vector(M(3, 0), M(3, 1), M(3, 2));
    const Vector d = M.Row(0) * nx + M.Row(1) * ny - M.Row(2);
    direction = d / (nx * M(0, 3) + ny * M(1, 3) - M(2, 3) + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Picking and dragging

void KIVDemo::Pick(float dt) {
    dt = std::min(dt, kDragMaxDt);
    if (!Pressed(kRightButton) && !Held(kRightButton)) return;
    Vector origin, direction;
    if (!MouseRay(float(lastMouse.x), float(lastMouse.y), origin, direction)) return;

    if (Pressed(kRightButton)) {
        // The press picks; it applies no impulse.
        drag.info = KIVCastRayInfo();
        if (!world.CastRay(origin, direction, drag.info)) {
            drag.body = nullptr;
            return;
        }
        drag.point = drag.info.Point;
        drag.body = drag.info.Body;
        if (drag.body == nullptr) return;
        const Vector d = drag.point - Vector(drag.body->GetPosition());
        const Matrix R(drag.body->GetOrientation());
        drag.bodyPoint = Vector(d * R.Row(0), d * R.Row(1), d * R.Row(2), 0);
        return;
    }
    if (drag.body == nullptr) return;

    const Matrix R(drag.body->GetOrientation());
    const Vector& b = drag.bodyPoint;
    drag.current = Vector(drag.body->GetPosition()) + R.Row(0) * b.x + R.Row(1) * b.y + R.Row(2) * b.z;
    // The drag plane passes through the press's hit point and faces the
    // camera; the target is where the mouse ray meets it. A ray along the
    // plane, or one that meets it behind the eye, gives no target: no
    // impulse this frame.
    const Vector view = camera.target - camera.eye;
    const float denom = direction * view;
    if (!(std::fabs(denom) > kParallelRay * direction.Length() * view.Length())) return;
    const float t = (drag.point * view - origin * view) / denom;
    if (!(t >= 0) || !std::isfinite(t)) return;
    drag.target = origin + direction * t;
    // J = (target - grab point) * mass * 50 * dt, at the grab point.
    const Vector J = (drag.target - drag.current) * (drag.body->GetMass() * kDragGain * dt);
    drag.body->ApplyWorldImpulse(J, drag.current);
    Line(drag.target, drag.current, KIVVector(1, 1, 1));
}

// ---------------------------------------------------------------------------
// Bodies

IKIVRigidBody* KIVDemo::AddBody(int index) {
    if (index < 0 || index >= kDemoShapeCount) return nullptr;
    IKIVRigidBody* body = world.AddRigidBody(shapes[index]);
    if (body == nullptr) return nullptr;
    bodies.push(body);
    body->UserData = meshes[index];
    return body;
}

void KIVDemo::Shot(float speed) {
    const int k = selectedShape >= 0 && selectedShape < kShapeButtons ? selectedShape : 0;
    IKIVRigidBody* body = AddBody(shapeMeshIndex[k]);
    if (body == nullptr) return;
    // Along the view (pan excluded); an eye on the target gives no direction.
    const Vector d = camera.target - camera.eye;
    const float length = d.Length();
    const Vector along = length > 0 ? d / length : Vector();
    body->SetPosition(camera.ViewEye() + along * kShotDistance);
    body->SetVelocity(along * speed);
}

void KIVDemo::Line(const KIVVector& from, const KIVVector& to, const KIVVector& colour) {
    draw_->DrawLine(from, to, colour);
}

void KIVDemo::DeleteBody(int index) {
    if (index < 0 || index >= bodies.count) return;
    IKIVRigidBody* body = bodies[index];
    if (drag.body == body) EndDrag();
    ForgetBody(body);
    for (IKIVRigidBody*& w : walls)
        if (w == body) w = nullptr;
    world.DeleteRigidBody(body);
    bodies.Remove(index);
}
