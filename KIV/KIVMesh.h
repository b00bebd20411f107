// The public triangle mesh record: flat triangles with their own vertices,
// one tag per triangle (0 uncut surface, 1 made by cutting) and tag ranges.
#pragma once

#include <cstring>

#include "KIVArray.h"
#include "KIVVector_Matrix.h"

struct MeshVertex {
    KIVVector3 Position;
    KIVVector3 Normal;
    float U = 0, V = 0;
};

struct MeshTriangle {
    MeshVertex Vertex[3];
};

struct TriangleRange {
    int Tag = -1;
    int First = -1;
    int Count = 0;
};

static_assert(sizeof(MeshVertex) == 32, "MeshVertex is 8 packed floats (also the file record)");
static_assert(sizeof(MeshTriangle) == 96, "MeshTriangle is 24 packed floats");

// Copies are deep (the KIVArray members copy element by element); the
// implicit destructor frees Ranges, Tags and Triangles, in that order.
struct KIVMesh {
    KIVArray<MeshTriangle> Triangles;
    KIVArray<int> Tags;
    KIVArray<TriangleRange> Ranges;

    // Replaces the content by indexed triangles with flat normals. positions:
    // three floats per vertex, positionStride bytes apart; uvs: two floats per
    // vertex or null. The indices are not checked against the vertex data.
    bool Initialize(const unsigned char* positions, int positionStride, const unsigned char* uvs, int uvStride,
                    const int* indices, int triangleCount) {
        if (positions == nullptr || indices == nullptr) return false;
        Triangles.count = 0;
        Tags.count = 0;
        Ranges.count = 0;
        for (int t = 0; t < triangleCount; ++t) {
            MeshTriangle tri;
            for (int k = 0; k < 3; ++k) {
                long idx = indices[3 * t + k];
                MeshVertex& v = tri.Vertex[k];
                std::memcpy(&v.Position, positions + idx * positionStride, sizeof(KIVVector3));
                if (uvs != nullptr) {
                    float uv[2];
                    std::memcpy(uv, uvs + idx * uvStride, sizeof uv);
                    v.U = uv[0];
                    v.V = uv[1];
                }
            }
            const KIVVector3& p0 = tri.Vertex[0].Position;
            const KIVVector3& p1 = tri.Vertex[1].Position;
            const KIVVector3& p2 = tri.Vertex[2].Position;
            float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
            float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
            KIVVector3 n(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx);
            n.Normalize(1.0f);
            for (int k = 0; k < 3; ++k) tri.Vertex[k].Normal = n;
            Triangles.push(tri);
        }
        for (int t = 0; t < triangleCount; ++t) Tags.push(0);
        TriangleRange r;
        r.Tag = 0;
        r.First = 0;
        r.Count = triangleCount < 0 ? 0 : triangleCount;
        Ranges.push(r);
        return true;
    }
};
