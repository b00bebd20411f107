// The 33 demo meshes: what each one is (the table the generator and the
// tests check against) and how it is built.
#pragma once

#include <KIV/KIVMesh.h>

#include <cstdint>
#include <vector>

namespace demo_data {

constexpr int kMeshCount = 33;

struct DemoMesh {
    std::vector<MeshVertex> vertices;
    std::vector<int32_t> indices;  // three per triangle
};

// What a mesh must be. Every mesh has its volume centroid at the origin,
// or in x and y only where centroidXYOnly is set (those keep a z range that
// their users rely on).
struct MeshDesign {
    const char* name = "";
    double size[3] = {0, 0, 0};  // extent of the bounding box along x, y, z (metres)
    bool zFixed = false;         // the box's bottom lies at zMin
    double zMin = 0;
    bool centroidXYOnly = false;
    int maxVertices = 65535;
    int exactVertices = 0;   // when not 0, the vertex count
    int exactTriangles = 0;  // when not 0, the triangle count
};

// The design of mesh 0 to 32 (its numbers worked out independently
// of the builders).
const MeshDesign& MeshDesignOf(int index);

// The meshes shown on the shape buttons: each must stay under 1 wide in x.
constexpr int kButtonMeshes[10] = {4, 11, 15, 17, 19, 22, 23, 21, 24, 28};
constexpr float kButtonMaxWidth = 1.0f;

DemoMesh BuildDemoMesh(int index);

// The file bytes: N, N 32-byte vertices, M, M indices, little-endian.
std::vector<unsigned char> EncodeMeshFile(const std::vector<MeshVertex>& vertices,
                                          const std::vector<int32_t>& indices);
// The same with N and M given (they may disagree with the data; for tests).
std::vector<unsigned char> EncodeMeshFile(int32_t n, const std::vector<MeshVertex>& vertices, int32_t m,
                                          const std::vector<int32_t>& indices);

}  // namespace demo_data
