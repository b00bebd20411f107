// The contact-force display of "Accurate Force": called by the frame for
// each displayed body, with the depth test off. Every row of the body's
// contacts is drawn as a yellow arrow from its point, 0.1 m per N s of the
// impulse it gave the body, with its force in newtons as a label by the
// tip; labels go to KIVDemo::labels, which the overlay draws.
#include <KIV/IKIVConstraint.h>
#include <KIV/IKIVContact.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

namespace {

constexpr float kArrowScale = 0.1f;  // metres of shaft per N s of impulse
const KIVVector kShaftColour(1, 1, 0);
// The cone: 0.12 long, 0.03 in radius, its base 0.06 behind the tip.
constexpr float kConeBack = 0.06f, kConeLength = 0.12f, kConeRadius = 0.03f;
constexpr float kConeColour[3] = {0.5f, 0.6f, 0.1f};
// Labels sit this far left of and above the tip's pixel.
constexpr int kLabelLeft = 10, kLabelUp = 20;
// A tip this close to the eye's plane, or behind it, has no place on the
// screen; nor has one projected past this many pixels (which an int would
// not hold either).
constexpr float kMinClipW = 1e-6f;
constexpr float kMaxLabelPixels = 1e6f;

}  // namespace

KIVVector KIVDemo::GetScreenPos(const KIVVector& point, const KIVMatrix& m) {
    const float* M = m.m;
    const float a = point.x * M[0] + point.y * M[4] + point.z * M[8] + M[12];
    const float b = point.x * M[1] + point.y * M[5] + point.z * M[9] + M[13];
    const float c = point.x * M[2] + point.y * M[6] + point.z * M[10] + M[14];
    const float d = point.x * M[3] + point.y * M[7] + point.z * M[11] + M[15];
    return KIVVector((a / d + 1) * 0.5f * float(width), (b / d + 1) * 0.5f * float(height), 0.5f * c / d, 0);
}

void KIVDemo::DrawAxis(const Vector& tip, const Vector& direction) {
    if (arrowMesh == nullptr) return;
    Vector u = direction;
    u.Normalize();  // a zero direction stays zero
    const Vector base = tip - u * kConeBack;
    const Matrix model = ScaleMatrix(kConeRadius, kConeRadius, kConeLength) * Matrix::mZDirect2(direction) *
                         TranslateMatrix(base.x, base.y, base.z);
    draw_->SetColour(kConeColour[0], kConeColour[1], kConeColour[2], 1);
    draw_->DrawMesh(*arrowMesh, model, 0);
}

void KIVDemo::ContactQuery(IKIVRigidBody* body) {
    if (body == nullptr) return;
    const auto start = std::chrono::steady_clock::now();
    const Matrix screen = modelView * projection;
    const float stepTime = world.GetStepTime();
    const auto newtons = [&](const Vector& impulse) {
        return stepTime > 0 ? impulse.Length() / stepTime : 0.0f;
    };
    // A label by the tip, unless the tip has no place on the screen.
    const auto label = [&](const char* text, const Vector& tip) {
        const float d = tip.x * screen.m[3] + tip.y * screen.m[7] + tip.z * screen.m[11] + screen.m[15];
        if (!(d > kMinClipW)) return;
        const KIVVector s = GetScreenPos(tip, screen);
        if (!(std::fabs(s.x) < kMaxLabelPixels) || !(std::fabs(s.y) < kMaxLabelPixels)) return;
        TextItem item;
        item.text = text;
        item.x = float(int(s.x) - kLabelLeft);
        item.y = float(height - int(s.y) - kLabelUp);
        labels.push(item);
    };

    draw_->SetState(DrawState::ForceArrows);
    char text[64];
    Vector sum(0, 0, 0);
    for (int i = 0; i < body->GetNumContacts(); ++i) {
        IKIVContact* c = body->GetContact(i);
        if (c == nullptr) continue;
        const bool first = c->GetRigidBody(0) == body;
        const float s = first ? 1.0f : -1.0f;
        IKIVRigidBody* other = c->GetRigidBody(first ? 1 : 0);
        for (int j = 0; j < c->GetNumConstraints(); ++j) {
            IKIVConstraint* row = c->GetConstraint(j);
            if (row == nullptr) continue;
            const Vector p = row->GetPosition();
            const Vector f = Vector(row->GetImpulse()) * s;  // what the row gave this body
            // Between two displayed bodies each row shows once: on the body
            // it pushes upward.
            if (other != nullptr && other->UserFloat > 0 && f.z < 0) continue;
            const Vector tip = p + f * kArrowScale;
            Line(p, tip, kShaftColour);
            DrawAxis(tip, f);
            sum += f;
            std::snprintf(text, sizeof text, "F(%d)= %.2f N", j, double(newtons(f)));
            label(text, tip);
        }
    }
    if (body->UserFloat > 1.5f) {
        const Vector q = body->GetPosition();
        const Vector tip = q + sum * kArrowScale;
        Line(q, tip, kShaftColour);
        DrawAxis(tip, sum);
        std::snprintf(text, sizeof text, "F(sum)= %.2f N", double(newtons(sum)));
        label(text, tip);
    }
    draw_->SetState(DrawState::ForceArrowsEnd);
    forceWallMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
