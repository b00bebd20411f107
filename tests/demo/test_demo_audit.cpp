// The mesh audit that guards the generated data: a proper solid passes and
// each kind of broken mesh is named.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mesh_audit.h"

namespace {

using demo_data::AuditMesh;

struct Mesh {
    std::vector<MeshVertex> v;
    std::vector<int32_t> idx;
};

// Fills the position and normal only; Cube sets the texture coordinates itself afterwards.
MeshVertex V(float x, float y, float z, float nx, float ny, float nz) {
    MeshVertex m;
    m.Position = KIVVector3(x, y, z);
    m.Normal = KIVVector3(nx, ny, nz);
    return m;
}

// Unit cube from (0, 0, 0), per-face vertices (24) with the face normals.
Mesh Cube() {
    Mesh m;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces) {
        // Two axes in the face with u x w = n: u is y on the x faces, x on
        // the others.
        const float u[3] = {n[0] != 0 ? 0.0f : 1.0f, n[0] != 0 ? 1.0f : 0.0f, 0};
        // This is n x u. As u is a unit vector at right angles to n, u x w gives n back: for n =
        // (0, 0, 1) and u = (1, 0, 0), w is (0, 1, 0).
        const float w[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const float c[3] = {0.5f + 0.5f * n[0], 0.5f + 0.5f * n[1], 0.5f + 0.5f * n[2]};
        const int base = int(m.v.size());
        // Counter-clockwise in the (u, w) plane, so both triangles built from these corners face
        // along n, out of the cube.
        const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (const auto& k : corner) {
            MeshVertex x = V(c[0] + k[0] * u[0] + k[1] * w[0], c[1] + k[0] * u[1] + k[1] * w[1],
                             c[2] + k[0] * u[2] + k[1] * w[2], n[0], n[1], n[2]);
            // Reaches exactly 0 and 1, so the proper cube also shows that the audit accepts both
            // ends of the range.
            x.U = k[0] + 0.5f;
            x.V = k[1] + 0.5f;
            m.v.push_back(x);
        }
        m.idx.insert(m.idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return m;
}

// The cube with its 8 corners shared by the three faces that meet there.
Mesh SharedCornerCube() {
    Mesh m;
    for (int i = 0; i < 8; ++i) {
        const float x = float(i & 1), y = float((i >> 1) & 1), z = float((i >> 2) & 1);
        // Brings (+-1, +-1, +-1) to unit length. The normal then has a valid length but stands
        // about 55 degrees off each of the three faces at its corner.
        const float s = 1 / std::sqrt(3.0f);
        m.v.push_back(V(x, y, z, (2 * x - 1) * s, (2 * y - 1) * s, (2 * z - 1) * s));
    }
    m.idx = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
             2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return m;
}

std::string FaultOf(const Mesh& m) {
    return AuditMesh(m.v.data(), int(m.v.size()), m.idx.data(), int(m.idx.size() / 3)).fault;
}

TEST(MeshAudit, ProperCubeMeasured) {
    const Mesh m = Cube();
    const demo_data::MeshAudit a =
        AuditMesh(m.v.data(), int(m.v.size()), m.idx.data(), int(m.idx.size() / 3));
    // Stops the test on a fault, so the measures below are compared only for an accepted mesh.
    ASSERT_EQ(a.fault, "");
    EXPECT_NEAR(a.volume, 1, 1e-6);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a.centroid[k], 0.5, 1e-6);
        EXPECT_NEAR(a.boxMin[k], 0, 1e-6);
        EXPECT_NEAR(a.boxMax[k], 1, 1e-6);
    }
}

struct Broken {
    const char* name;
    std::function<void(Mesh&)> breakIt;
    const char* fault;  // a word of the expected report
};

// Each entry damages a fresh Cube() in one way and leaves the rest intact, so that the expected
// check is the one to answer. Swapping indices 1 and 2 turns triangle (0, 1, 2) into (0, 2, 1),
// which runs edge 0 to 2 in the same direction as its neighbour (0, 2, 3). The normal (0.8, 0.6,
// 0) keeps unit length and only leaves its face. Index 24 is one past the last of the 24 vertices.
std::vector<Broken> BrokenMeshes() {
    return {
        {"OpenFace", [](Mesh& m) { m.idx.resize(m.idx.size() - 3); }, "open edge"},
        {"TurnedInward",
         [](Mesh& m) {
             // Reversing every triangle keeps the edges paired, and the normals are negated to
             // match, so only the sign of the volume gives the mesh away.
             for (size_t t = 0; t < m.idx.size(); t += 3) std::swap(m.idx[t + 1], m.idx[t + 2]);
             for (MeshVertex& v : m.v) v.Normal = KIVVector3(-v.Normal.x, -v.Normal.y, -v.Normal.z);
         },
         "volume"},
        {"OneTriangleFlipped", [](Mesh& m) { std::swap(m.idx[1], m.idx[2]); }, "twice"},
        {"GapAboveWeldDistance", [](Mesh& m) { m.v[0].Position.x += 1e-4f; }, "open edge"},
        {"NormalNotUnit", [](Mesh& m) { m.v[3].Normal.x *= 2; }, "length"},
        {"NormalOffItsFlatFace", [](Mesh& m) { m.v[0].Normal = KIVVector3(0.8f, 0.6f, 0); }, "flat face"},
        {"TextureCoordinateOutside", [](Mesh& m) { m.v[5].U = 1.5f; }, "texture"},
        {"IndexOutOfRange", [](Mesh& m) { m.idx[4] = 24; }, "range"},
        {"VertexUnused", [](Mesh& m) { m.v.push_back(m.v[0]); }, "not used"},
        {"NotFinite", [](Mesh& m) { m.v[2].Position.z = std::nanf(""); }, "finite"},
        {"ThinTriangle",
         [](Mesh& m) {
             // The cube squeezed to 1e-4 along x: still closed, but the
             // four faces along x become slivers.
             for (MeshVertex& v : m.v)
                 if (v.Position.x > 0.5f) v.Position.x = 1e-4f;
         },
         "thin"},
    };
}

class BrokenMesh : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenMesh, IsNamed) {
    Mesh m = Cube();
    GetParam().breakIt(m);
    const std::string fault = FaultOf(m);
    // An empty report contains none of the words, so damage that goes unnoticed fails here just
    // like damage reported under another name.
    EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << "reported: '" << fault << "'";
}

INSTANTIATE_TEST_SUITE_P(Cube, BrokenMesh, ::testing::ValuesIn(BrokenMeshes()),
                         [](const ::testing::TestParamInfo<Broken>& info) { return info.param.name; });

TEST(MeshAudit, SharpEdgesNeedTheirOwnVertices) {
    const std::string fault = FaultOf(SharedCornerCube());
    EXPECT_NE(fault.find("leans"), std::string::npos) << fault;
}

TEST(MeshAudit, TooFewVerticesOrTriangles) {
    Mesh m = Cube();
    m.v.resize(3);
    // The old indices would reach past the three vertices left, so they are replaced as well. The
    // test accepts whichever fault is reported.
    m.idx = {0, 1, 2};
    EXPECT_NE(FaultOf(m), "");
}

}  // namespace
