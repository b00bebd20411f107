// The demonstration program's application object and its render meshes.
//
// KIVDemo holds the world by value together with the demo shapes and render
// meshes by index, the textures and the overlay font. Its members keep the
// program's declaration order; further members join as the program grows.
// Everything here runs on the program's one thread.
#pragma once

#include <KIV/IKIVShape.h>
#include <KIV/KIVMesh.h>
#include <KIV/KIVString.h>
#include <KIV/KIVWorld.h>
#include <KIV/Vector.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GLFont.h"
#include "Texture.h"

// One render mesh. A new record is empty: no vertices, no indices, counts 0.
// The vectors always hold exactly vertexCount vertices and 3 * triangleCount
// indices, and every index is below vertexCount.
struct MeshData {
    std::vector<MeshVertex> vertices;    // position, normal, u, v (the file's 32-byte record)
    std::vector<int32_t> indices;        // three per triangle
    std::vector<uint16_t> shortIndices;  // the same, cut to their low 16 bits, for 16-bit drawing
    int vertexCount = 0;
    int triangleCount = 0;

    void Clear();
    // shortIndices from indices.
    void BuildShortIndices();
};

// Parses a mesh file held in memory (little-endian, no header): N (int32),
// N vertex records of 8 floats (position, normal, u, v), M (int32), M int32
// indices; triangles are M / 3, a remainder index is not used. The file must
// be exactly 8 + 32 N + 4 M bytes, N and M not negative, and every used index
// in [0, N); otherwise, and for null bytes, mesh is left empty and the result
// is false.
bool ReadMeshFile(const unsigned char* bytes, size_t size, MeshData& mesh);

// The data directory of a program started as argv0: everything up to and
// including its last '/'. Without a '/' (started through PATH) the folder of
// /proc/self/exe, and "" when that cannot be read.
std::string DataDirFromArgv0(const char* argv0);

constexpr int kDemoShapeCount = 33;  // demo shapes and mesh files 0 to 32
constexpr int kTextureCount = 6;     // home, corner, section, wheel, force, smoke

class KIVDemo {
public:
    // The arrow head: a cone of 18 triangles with its apex at (0, 0, 1) and
    // an open unit circle at z = 0.
    static constexpr int kArrowSegments = 18;
    // Copies of mesh 4 in the instance mesh, and the most vertices mesh 4 may
    // have so that every copy stays addressable by 16-bit indices.
    static constexpr int kInstanceCopies = 100;
    static constexpr int kMaxInstancedVertices = 65536 / kInstanceCopies;  // 655
    // Texture coordinate u of copy k is raised by this times k; the instance
    // shader reads k back from it.
    static constexpr float kInstanceUStep = 10.0f;

    KIVString dataDir;            // ends in '/' unless empty; the main program sets it
    IKIVWorld* pWorld = nullptr;  // &world once the program's start-up has run
    KIVWorld world;
    // Made by LoadMesh through the world; they live as long as the world.
    IKIVShape* shapes[kDemoShapeCount] = {};
    MeshData* meshes[kDemoShapeCount] = {};
    MeshData* arrowMesh = nullptr;
    MeshData* InstanceMesh = nullptr;
    GLTexture textures[kTextureCount];
    GLFont font;

    KIVDemo() = default;
    KIVDemo(const KIVDemo&) = delete;
    KIVDemo& operator=(const KIVDemo&) = delete;
    // Frees the render meshes; the world frees the shapes.
    ~KIVDemo();

    // Loads mesh file fileName of the data directory's GL_Media into
    // meshes[index] (positions moved by transform as row vectors, divided
    // by w) and builds shapes[index] from it with the convex triangle
    // initialiser. A missing or refused file gives an empty record and an
    // empty shape. A record or shape already at index is replaced. index
    // outside 0..32 or a null fileName: nothing happens.
    void LoadMesh(int index, const char* fileName, const Matrix& transform);
    // path inside the data directory ("" directory: path itself).
    std::string GetAbsPath(const char* path) const;
    // The 33 mesh files, the analytic shapes 28 (sphere 0.25), 29 (capsule
    // 0.5 long, radius 0.1) and 30 (sphere 0.125), the arrow cone and the
    // instance mesh. Called once at start-up.
    void LoadMeshShape();
    // kInstanceCopies copies of mesh 4 (copy k: u + 10 k, indices + k N);
    // empty when mesh 4 has more than kMaxInstancedVertices vertices.
    void CreateInstanceMesh();

private:
    void BuildArrowMesh();
};
