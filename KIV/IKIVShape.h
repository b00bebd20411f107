// Public collision-shape interface. Applications get shapes from the world,
// fill them with one initialiser and build bodies on them. The operations
// below keep their order: it is the order of the interface's virtual table.
#pragma once

#include <cstdint>

#include "KIVArray.h"
#include "KIVMesh.h"
#include "KIVVector_Matrix.h"

class IKIVRigidBody;

// Stored as a signed 32-bit integer.
enum SHAPETYPE : int32_t {
    SHAPETYPE_POLYHEDRON = 0,
    SHAPETYPE_CAPSULE = 1,
    SHAPETYPE_SPHERE = 2,
};

// Best hit of a ray query so far. Distance is on entry the farthest distance
// still accepted (a hit must be strictly nearer), after a hit the distance
// from the ray origin to Point. Shapes write Point, Normal and Distance only;
// the body's ray cast sets Body.
struct KIVCastRayInfo {
    IKIVRigidBody* Body = nullptr;
    KIVVector Point;
    KIVVector Normal;  // out of the shape, w 0
    float Distance = 1e30f;
};

class IKIVShape {
public:
    // Triangle mesh, 32-bit indices. Vertex i is three floats at byte offset
    // i * stride; 3 * triangleCount indices. False (shape unchanged) when the
    // shape is locked or a pointer is null.
    virtual bool Initialize(const unsigned char* vertices, int stride, const int* indices, int triangleCount) = 0;
    // The same with 16-bit indices.
    virtual bool Initialize(const unsigned char* vertices, int stride, const unsigned short* indices,
                            int triangleCount) = 0;
    // Static (possibly open, non-convex) triangle mesh: no mass properties;
    // a body made from it is static.
    virtual bool InitializeForStatic(const unsigned char* vertices, int stride, const int* indices,
                                     int triangleCount) = 0;
    // Convex hull of a point cloud; refused for count <= 3.
    virtual bool Initialize(const unsigned char* points, int stride, int count) = 0;
    // Triangles of a render mesh, with edge cleaning; keeps a copy as the
    // shape's render mesh.
    virtual bool Initialize(const KIVMesh& mesh) = 0;
    virtual bool InitializeAsSphere(float radius) = 0;
    // height is the full length including both caps.
    virtual bool InitializeAsCapsule(float height, float radius) = 0;
    virtual float GetVolume() = 0;
    // Makes the model-frame point center the mass centre; false when locked.
    virtual bool SetMassCenter(const KIVVector& center) = 0;
    // Mass centre in the model frame.
    virtual KIVVector GetMassCenter() = 0;
    // The render mesh (model frame); valid as long as the shape lives.
    virtual KIVMesh* GetMesh() = 0;
    // Deep copy owned by the caller; out must not be null.
    virtual bool CloneTo(IKIVShape** out) = 0;
    virtual ~IKIVShape() = default;
};
