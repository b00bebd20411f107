// Bodies with their textures and stencil shadow volumes, and the joints as
// lines.
#include <KIV/KIVRigidBody.h>
#include <KIV/KIVShape.h>
#include <KIV/KIVWorldSolver.h>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

namespace {

constexpr float kGroundTextureRepeat = 50;  // the ground's texture repeats this often a side
// Shadow caps move this share of their distance away from the eye, so the
// near cap never shares a depth with the surface that casts it.
constexpr float kCapPushBack = 0.005f;

// The first range of the tag whose triangles lie inside the mesh; false
// for none.
bool RangeOf(const KIVMesh& mesh, int tag, int& first, int& count) {
    for (int r = 0; r < mesh.Ranges.count; ++r) {
        const TriangleRange& range = mesh.Ranges[r];
        if (range.Tag != tag) continue;
        if (range.First < 0 || range.Count <= 0 || range.First > mesh.Triangles.count - range.Count)
            return false;
        first = range.First;
        count = range.Count;
        return true;
    }
    return false;
}

}  // namespace

void KIVDemo::RenderNew(bool collectShadows) {
    // White under the lit and unlit passes; the wireframe keeps the colour
    // its mode set (white would hide its reddish edges).
    if (shadowMode != 2) draw_->SetColour(1, 1, 1, 1);
    const Vector light(kShadowLight[0], kShadowLight[1], kShadowLight[2]);
    for (int i = 0; i < bodies.count; ++i) {
        IKIVRigidBody* body = bodies[i];
        // UserInt: 0 the render mesh in UserData, above 0 the shape's own
        // surface (a breakable body or a fragment), below 0 nothing. A body
        // that draws nothing casts no shadow either.
        if (body->UserInt < 0) continue;
        const MeshData* mesh = body->UserInt == 0 ? RenderMeshOf(body) : nullptr;
        if (body->UserInt == 0 && mesh == nullptr) continue;

        // The ground repeats its corner texture; the others flip theirs.
        unsigned texture;
        if (i == 0) {
            texture = textures[kTextureCorner].name;
            draw_->LoadTextureMatrix(ScaleMatrix(kGroundTextureRepeat, kGroundTextureRepeat, 1));
        } else {
            draw_->LoadTextureMatrix(ScaleMatrix(-1, -1, 1));
            const bool sphere = static_cast<KIVShape*>(body->GetShape())->Type == SHAPETYPE_SPHERE;
            if (scene == ACCURATE_FORCE && body->UserFloat > 0)
                texture = textures[kTextureForce].name;
            else
                texture = textures[sphere ? kTextureWheel : kTextureHome].name;
        }

        const Matrix model(body->GetTransformMesh(nullptr));
        if (mesh != nullptr) {
            draw_->DrawMesh(*mesh, model, texture);
        } else if (const KIVMesh* surface = body->GetShape()->GetMesh(); surface != nullptr) {
            // The uncut surface, then the cut faces with the section texture.
            int first = 0, count = 0;
            if (RangeOf(*surface, 0, first, count))
                draw_->DrawSurface(*surface, first, count, model, texture);
            if (RangeOf(*surface, 1, first, count))
                draw_->DrawSurface(*surface, first, count, model, textures[kTextureSection].name);
        }

        if (collectShadows && i != 0 && body->UserData != nullptr)
            static_cast<KIVRigidBody*>(body)->GetShadow(shadowTrianglesA, shadowTrianglesB, light);
    }
}

void KIVDemo::RenderStencil() {
    if (shadowTrianglesB.count == 0) return;
    const Vector eye = camera.ViewEye();
    for (int i = 0; i < shadowTrianglesB.count; ++i) {
        Vector& v = shadowTrianglesB[i];
        v += (v - eye) * kCapPushBack;
    }
    // Depth fail: the stencil counts the volume faces behind the visible
    // surface, so a count above 0 marks a point inside a shadow.
    draw_->SetState(DrawState::ShadowVolumes);
    draw_->SetState(DrawState::ShadowVolumesFront);
    DrawLargeArray(*draw_, shadowTrianglesB.items, int(sizeof(Vector)), shadowTrianglesB.count);
    DrawLargeArray(*draw_, shadowTrianglesA.items, int(sizeof(Vector)), shadowTrianglesA.count);
    draw_->SetState(DrawState::ShadowVolumesBack);
    DrawLargeArray(*draw_, shadowTrianglesB.items, int(sizeof(Vector)), shadowTrianglesB.count);
    DrawLargeArray(*draw_, shadowTrianglesA.items, int(sizeof(Vector)), shadowTrianglesA.count);
    draw_->SetState(DrawState::ShadowVolumesEnd);
}

void KIVDemo::RenderJoints() {
    // From each body's mass centre to its anchor, both at the committed pose.
    const KIVVector white(1, 1, 1);
    for (int i = 0; i < world.Joints.count; ++i) {
        IKIVJoint* joint = world.Joints[i];
        for (int k = 0; k < 2; ++k) {
            IKIVRigidBody* body = joint->GetRigidBody(k);
            if (body == nullptr) continue;
            const Vector centre = body->GetPosition();
            const Vector anchor =
                TransformVector(joint->GetBodyAnchor(k), Matrix(body->GetOrientation())) + centre;
            Line(centre, anchor, white);
        }
    }
    RenderCustomJoints();
}
