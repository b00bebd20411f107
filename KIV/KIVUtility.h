// Collision pair records: what a body keeps, per other body it touches in the
// current step, of the overlapping tree leaves and the contact points found
// between them.
#pragma once

#include <cstdint>
#include <mutex>

#include "Array.h"
#include "KIVShape.h"
#include "Vector.h"

class KIVRigidBody;

// Copies of one leaf's index lists. The narrow phase thins the copies; the
// tree's own lists stay as they are.
struct ShapeData {
    Array<int> PolygonIndices;
    Array<int> EdgeIndices;
    Array<int> VertexIndices;
};

// One contact point of a body pair, world coordinates.
struct NewCollisionInfo {
    Vector Point;
    Vector Normal;  // unit, from Body1 toward Body0
    float HitTime = -1.0f;
    float Depth = 0;
    int32_t Feature = 0;

    // Readies the process-wide mutex; each world calls it once.
    static void Create();
};

// Process-wide; nothing in the engine locks it.
extern std::mutex MemoryMutex;

// One touching body pair, kept in Body0's CollisionPairs. Nodes0, Nodes1,
// Data0 and Data1 always have one entry per node pair.
struct CollisionSpacePair {
    KIVRigidBody* Body0 = nullptr;  // the holder
    KIVRigidBody* Body1 = nullptr;
    Array<ShapeSpaceTree*> Nodes0;
    Array<ShapeSpaceTree*> Nodes1;
    Array<ShapeData> Data0;
    Array<ShapeData> Data1;
    NewCollisionInfo Summary;
    Array<NewCollisionInfo> Infos;

    CollisionSpacePair() { Summary.Feature = -1; }

    // Appends the node pair (a of Body0, b of Body1) with copies of both
    // leaves' index lists; a null leaf is refused.
    void AddSpace(ShapeSpaceTree* a, ShapeSpaceTree* b);
    void AddInfo(const NewCollisionInfo& info);
    // One point per entry of the result's Points, all with its normal and depth.
    void AddInfo(const CollisionInfo& result);
    // Merges near-duplicate points, builds Summary and snaps nearly equal
    // normals to the summary normal.
    void Clean();
};
