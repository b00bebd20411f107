// Shape bounding tree: building, leaf groups for the broad phase, and the
// per-step world spheres and boxes.
#include "KIVShape.h"

ShapeSpaceTree& ShapeSpaceTree::operator=(const ShapeSpaceTree& other) {
    (void)other;
    // TODO
    return *this;
}

ShapeSpaceTree::~ShapeSpaceTree() {}

void ShapeSpaceTree::GetNumLeaves(int& count) const {
    (void)count;
    // TODO
}

void ShapeSpaceTree::GetSpace(Array<ShapeSpaceTree*>& out, int maxLeaves) {
    (void)out;
    (void)maxLeaves;
    // TODO
}

void ShapeSpaceTree::GetLeaves(Array<ShapeSpaceTree*>& out) {
    (void)out;
    // TODO
}

void ShapeSpaceTree::Move(Vector offset) {
    (void)offset;
    // TODO
}

void KIVShape::BuildSpaceTree(float) {
    // TODO
}

void KIVShape::BuildSpaceTreeChildAABB(ShapeSpaceTree& node, float shrink, int depth) {
    (void)node;
    (void)shrink;
    (void)depth;
    // TODO
}

void KIVShape::SetupList() {
    // TODO
}

void KIVShape::UpdateSpaceTree(const PhysicsState& state, bool) {
    (void)state;
    // TODO
}

void KIVShape::UpdateAABB(const PhysicsState& state) {
    (void)state;
    // TODO
}

void KIVShape::UpdateSpaceTreeChild(ShapeSpaceTree& target, const ShapeSpaceTree& source,
                                    const PhysicsState& state, bool) {
    (void)target;
    (void)source;
    (void)state;
    // TODO
}
