// The contact-force display of "Accurate Force": one yellow arrow per
// contact row from the row's point, 0.1 m per N s, a cone at its tip, a
// label with the force by the tip, the sum for bodies that ask for it; a
// row between two displayed bodies shows once; no label behind the eye.
#include <KIV/IKIVConstraint.h>
#include <KIV/IKIVContact.h>
#include <KIV/KIVRigidBody.h>
#include <KIV/KIVWorld.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "DemoMatrix.h"
#include "shell_harness.h"

namespace {

using demo_test::Shell;
using Line = DemoDrawRecorder::Line;

bool Yellow(const Line& l) { return l.colour.x == 1 && l.colour.y == 1 && l.colour.z == 0; }

std::vector<Line> YellowLines(const DemoDrawRecorder& draw) {
    std::vector<Line> out;
    for (const Line& l : draw.lines)
        if (Yellow(l)) out.push_back(l);
    return out;
}

// What ContactQuery should draw for a body: each row it shows, as shaft
// ends, then the sum's shaft when the body asks for it.
struct Shaft {
    Vector from, to;
    int row;  // -1 for the sum
};
std::vector<Shaft> ExpectedShafts(IKIVRigidBody* body) {
    std::vector<Shaft> out;
    Vector sum(0, 0, 0);
    for (int i = 0; i < body->GetNumContacts(); ++i) {
        IKIVContact* c = body->GetContact(i);
        const bool first = c->GetRigidBody(0) == body;
        IKIVRigidBody* other = c->GetRigidBody(first ? 1 : 0);
        for (int j = 0; j < c->GetNumConstraints(); ++j) {
            const Vector p = c->GetConstraint(j)->GetPosition();
            const Vector f = Vector(c->GetConstraint(j)->GetImpulse()) * (first ? 1.0f : -1.0f);
            if (other != nullptr && other->UserFloat > 0 && f.z < 0) continue;
            out.push_back({p, p + f * 0.1f, j});
            sum += f;
        }
    }
    if (body->UserFloat > 1.5f) {
        const Vector q = body->GetPosition();
        out.push_back({q, q + sum * 0.1f, -1});
    }
    return out;
}

// Draws one body's forces into a fresh record and label list.
void Query(Shell& shell, IKIVRigidBody* body) {
    shell.draw.ClearFrame();
    shell.demo.labels.count = 0;
    shell.demo.ContactQuery(body);
}

// The scene run for 300 steps (two a frame), then held still.
void Settle(Shell& shell) {
    shell.Frames(150);
    shell.demo.paused = true;
    shell.Frame();
}

TEST(ForceDisplay, ShaftsConesAndLabelsFollowTheRows) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(ACCURATE_FORCE);
    Settle(shell);
    // Every displayed body, one by one.
    const Matrix screen = d.modelView * d.projection;
    int shafts = 0;
    for (int b = 0; b < d.world.Bodies.count; ++b) {
        IKIVRigidBody* body = d.world.Bodies[b];
        if (!(body->UserFloat > 0)) continue;
        Query(shell, body);
        const std::vector<Shaft> want = ExpectedShafts(body);
        const std::vector<Line> got = YellowLines(shell.draw);
        ASSERT_EQ(got.size(), want.size()) << "body " << b;
        std::vector<const DemoDrawRecorder::Mesh*> cones;
        for (const DemoDrawRecorder::Mesh& m : shell.draw.meshes)
            if (m.mesh == d.arrowMesh) cones.push_back(&m);
        ASSERT_EQ(cones.size(), want.size()) << "body " << b;
        ASSERT_EQ(d.labels.count, int(want.size())) << "body " << b;  // the view sees every tip
        for (size_t k = 0; k < want.size(); ++k) {
            ++shafts;
            EXPECT_EQ((got[k].from - want[k].from).Length(), 0) << b << " " << k;
            EXPECT_LT((got[k].to - want[k].to).Length(), 1e-5f) << b << " " << k;
            // The cone: 0.12 long along the arrow, centred on its tip.
            const Vector u = (want[k].to - want[k].from).Normalize();
            const Matrix& M = cones[k]->model;
            if (u.Length2() > 0) {
                EXPECT_LT((TransformPoint(Vector(0, 0, 1), M) - (want[k].to + u * 0.06f)).Length(), 1e-4f);
                EXPECT_LT((TransformPoint(Vector(0, 0, 0), M) - (want[k].to - u * 0.06f)).Length(), 1e-4f);
            }
            EXPECT_NEAR(cones[k]->colour.x, 0.5f, 1e-6f);
            EXPECT_NEAR(cones[k]->colour.y, 0.6f, 1e-6f);
            EXPECT_NEAR(cones[k]->colour.z, 0.1f, 1e-6f);
            // The label: the force by the tip's pixel.
            const TextItem& label = d.labels[int(k)];
            const KIVVector s = d.GetScreenPos(want[k].to, screen);
            EXPECT_EQ(label.x, float(int(s.x) - 10));
            EXPECT_EQ(label.y, float(d.height - int(s.y) - 20));
            char text[64];
            const float newtons = (want[k].to - want[k].from).Length() / 0.1f / d.world.GetStepTime();
            if (want[k].row >= 0)
                std::snprintf(text, sizeof text, "F(%d)= %.2f N", want[k].row, double(newtons));
            else
                std::snprintf(text, sizeof text, "F(sum)= %.2f N", double(newtons));
            const std::string shown = label.text.Text;
            EXPECT_EQ(shown.substr(0, shown.find('=')),
                      std::string(text).substr(0, std::string(text).find('=')));
            EXPECT_NEAR(std::stof(shown.substr(shown.find('=') + 1)), newtons, 0.01f + 1e-4f * newtons);
        }
    }
    EXPECT_GT(shafts, 20);

    // The box alone on the ground: its rows push it up, and they carry its
    // weight.
    IKIVRigidBody* box = d.bodies[2];
    ASSERT_EQ(box->UserFloat, 2);
    Query(shell, box);
    ASSERT_GE(d.labels.count, 4);
    const std::vector<Line> arrows = YellowLines(shell.draw);
    for (size_t k = 0; k + 1 < arrows.size(); ++k) {
        EXPECT_GT(arrows[k].to.z, arrows[k].from.z) << k;
        const std::string head = "F(" + std::to_string(k) + ")= ";
        EXPECT_EQ(std::string(d.labels[int(k)].text.Text).substr(0, head.size()), head);
    }
    const std::string sum = d.labels[d.labels.count - 1].text.Text;
    ASSERT_EQ(sum.substr(0, 8), "F(sum)= ");
    const float weight = -d.world.GetGravity().z * box->GetMass();
    std::printf("force display: the lone box's rows sum to %s (its weight %.1f N)\n", sum.c_str(),
                double(weight));
    EXPECT_NEAR(std::stof(sum.substr(8)), weight, 0.02f * weight);
    EXPECT_NEAR(weight, 980, 10);

    // The frame itself draws the queued labels in the overlay.
    d.paused = true;
    shell.Frame();
    bool found = false;
    for (const DemoDrawRecorder::Text& t : shell.draw.texts)
        found = found || t.text.rfind("F(sum)= ", 0) == 0;
    EXPECT_TRUE(found);
    EXPECT_EQ(d.labels.count, 0);
}

TEST(ForceDisplay, EachRowBetweenTwoDisplayedBodiesShowsOnTheUpperOne) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SCENE(15));
    IKIVRigidBody* lower = d.AddBody(4);
    IKIVRigidBody* upper = d.AddBody(4);
    float zMin = 1e9f, zMax = -1e9f;
    for (const MeshVertex& v : d.meshes[4]->vertices) {
        zMin = std::min(zMin, v.Position.z);
        zMax = std::max(zMax, v.Position.z);
    }
    const float h = zMax - zMin;
    lower->SetPositionMesh(KIVVector(0, 0, 0.5f - zMin + 0.005f));
    upper->SetPositionMesh(KIVVector(0, 0, 0.5f - zMin + h + 0.01f));
    for (IKIVRigidBody* b : {lower, upper}) {
        b->SetMass(100);
        b->UserFloat = 1;
    }
    d.scene = ACCURATE_FORCE;
    Settle(shell);

    IKIVContact* between = nullptr;
    for (int i = 0; i < upper->GetNumContacts(); ++i) {
        IKIVContact* c = upper->GetContact(i);
        if (c->GetRigidBody(0) == lower || c->GetRigidBody(1) == lower) between = c;
    }
    ASSERT_NE(between, nullptr);
    ASSERT_GT(between->GetNumConstraints(), 0);
    // Every row of the contact between them: drawn once, from the upper box.
    for (int j = 0; j < between->GetNumConstraints(); ++j) {
        const Vector p = between->GetConstraint(j)->GetPosition();
        int onUpper = 0, onLower = 0;
        for (IKIVRigidBody* b : {upper, lower}) {
            Query(shell, b);
            for (const Line& l : YellowLines(shell.draw))
                if ((l.from - p).Length() == 0) ++(b == upper ? onUpper : onLower);
        }
        EXPECT_EQ(onUpper, 1) << "row " << j;
        EXPECT_EQ(onLower, 0) << "row " << j;
    }
    // The lower box still shows its rows on the ground.
    Query(shell, lower);
    EXPECT_FALSE(YellowLines(shell.draw).empty());
}

TEST(ForceDisplay, ATipBehindTheEyeGetsItsArrowButNoLabel) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(ACCURATE_FORCE);
    Settle(shell);
    IKIVRigidBody* box = d.bodies[2];
    // An eye beyond the box, looking away from it.
    const Vector p = box->GetPosition();
    const Vector eye = p + Vector(0, -5, 1);
    d.modelView = LookAtMatrix(eye, eye + Vector(0, -1, 0), Vector(0, 0, 1));
    Query(shell, box);
    EXPECT_FALSE(YellowLines(shell.draw).empty());
    EXPECT_EQ(d.labels.count, 0);
    // Seen from the front again, the labels are back.
    d.modelView = LookAtMatrix(p + Vector(0, -5, 1), p, Vector(0, 0, 1));
    Query(shell, box);
    EXPECT_GT(d.labels.count, 0);
}

}  // namespace
