// Mesh files, the demo shapes, the arrow cone and the instance mesh.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "KIV_Demo.h"

namespace {

constexpr size_t kVertexBytes = sizeof(MeshVertex);  // 32
static_assert(kVertexBytes == 32, "mesh file vertex records are 8 floats");

int32_t ReadI32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Larger mesh files are refused unread: 256 MiB already holds eight million
// vertices, far beyond what 16-bit drawing can address.
constexpr long kMaxMeshFileBytes = 256L << 20;

// Reads a whole file; false when it cannot be opened or read, or is larger
// than kMaxMeshFileBytes.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : -1;
    ok = ok && length >= 0 && length <= kMaxMeshFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(length));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace

void MeshData::Clear() {
    vertices.clear();
    indices.clear();
    shortIndices.clear();
    vertexCount = 0;
    triangleCount = 0;
}

void MeshData::BuildShortIndices() {
    shortIndices.resize(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) shortIndices[i] = uint16_t(uint32_t(indices[i]) & 0xFFFFu);
}

bool ReadMeshFile(const unsigned char* bytes, size_t size, MeshData& mesh) {
    mesh.Clear();
    if (bytes == nullptr || size < 8) return false;
    const int64_t n = ReadI32(bytes);
    if (n < 0) return false;
    // M sits after the vertices; its place must be inside the data first.
    const uint64_t mOffset = 4 + uint64_t(n) * kVertexBytes;
    if (mOffset + 4 > size) return false;
    const int64_t m = ReadI32(bytes + mOffset);
    if (m < 0 || 8 + uint64_t(n) * kVertexBytes + 4 * uint64_t(m) != size) return false;

    const int64_t triangles = m / 3;
    const unsigned char* idx = bytes + mOffset + 4;
    for (int64_t i = 0; i < 3 * triangles; ++i) {
        const int32_t v = ReadI32(idx + 4 * i);
        if (v < 0 || v >= n) return false;
    }
    mesh.vertices.resize(size_t(n));
    if (n > 0) std::memcpy(mesh.vertices.data(), bytes + 4, size_t(n) * kVertexBytes);
    mesh.indices.resize(size_t(3 * triangles));
    for (int64_t i = 0; i < 3 * triangles; ++i) mesh.indices[size_t(i)] = ReadI32(idx + 4 * i);
    mesh.vertexCount = int(n);
    mesh.triangleCount = int(triangles);
    mesh.BuildShortIndices();
    return true;
}

std::string DataDirFromArgv0(const char* argv0) {
    std::string path = argv0 == nullptr ? "" : argv0;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        // Started through PATH: argv[0] names no folder, the program's own
        // file does.
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (got <= 0) return "";
        path.assign(buffer.data(), size_t(got));
        slash = path.rfind('/');
        if (slash == std::string::npos) return "";
    }
    return path.substr(0, slash + 1);
}

std::string KIVDemo::GetAbsPath(const char* path) const {
    const std::string tail = path == nullptr ? "" : path;
    if (dataDir.Text[0] == 0) return tail;
    return std::string(dataDir.Text) + tail;
}

void KIVDemo::LoadMesh(int index, const char* fileName, const Matrix& transform) {
    if (index < 0 || index >= kDemoShapeCount || fileName == nullptr) return;
    delete meshes[index];
    MeshData* m = meshes[index] = new MeshData();
    const std::string dir = dataDir.Text[0] == 0 ? std::string("./") : std::string(dataDir.Text);
    std::vector<unsigned char> bytes;
    if (ReadWholeFile(dir + "GL_Media/" + fileName, bytes)) ReadMeshFile(bytes.data(), bytes.size(), *m);

    for (MeshVertex& v : m->vertices) {
        const Vector p = TransformPoint(Vector(v.Position.x, v.Position.y, v.Position.z), transform);
        v.Position = KIVVector3(p.x, p.y, p.z);
    }

    // The embedded world directly: pWorld is only set by the start-up, and
    // both name the same object.
    if (shapes[index] != nullptr) world.ReleaseShape(shapes[index]);
    shapes[index] = world.CreateShape();
    // An empty record hands null arrays over, which the shape refuses: it
    // stays empty.
    const unsigned char* vertices =
        m->vertexCount > 0 ? reinterpret_cast<const unsigned char*>(m->vertices.data()) : nullptr;
    const int* indices = m->triangleCount > 0 ? m->indices.data() : nullptr;
    shapes[index]->Initialize(vertices, int(kVertexBytes), indices, m->triangleCount);
}

void KIVDemo::LoadMeshShape() {
    for (int i = 0; i < kDemoShapeCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%d.md", i);
        LoadMesh(i, name, Matrix());
    }
    // Replace what files 28 to 30 built; their render meshes stay.
    shapes[28]->InitializeAsSphere(0.25f);
    shapes[29]->InitializeAsCapsule(0.5f, 0.1f);
    shapes[30]->InitializeAsSphere(0.125f);
    BuildArrowMesh();
    CreateInstanceMesh();
}

void KIVDemo::BuildArrowMesh() {
    delete arrowMesh;
    arrowMesh = new MeshData();
    MeshData& a = *arrowMesh;
    a.vertices.resize(3 * kArrowSegments);
    a.indices.resize(3 * kArrowSegments);
    // Triangle k - 1 joins the apex to the base points at 20 (k - 1) and
    // 20 k degrees; all three corners carry the unnormalised face normal
    // (p - apex) x (q - p). Texture coordinates stay 0.
    const Vector apex(0, 0, 1);
    const Vector zAxisUp(0, 0, 1);
    Vector p(1, 0, 0);
    for (int k = 1; k <= kArrowSegments; ++k) {
        const Vector q = Vector(1, 0, 0).Rotate(zAxisUp, 360.0f / kArrowSegments * float(k));
        const Vector n = (p - apex) ^ (q - p);
        const Vector corner[3] = {apex, p, q};
        for (int c = 0; c < 3; ++c) {
            MeshVertex& v = a.vertices[size_t(3 * (k - 1) + c)];
            v.Position = KIVVector3(corner[c].x, corner[c].y, corner[c].z);
            v.Normal = KIVVector3(n.x, n.y, n.z);
            a.indices[size_t(3 * (k - 1) + c)] = 3 * (k - 1) + c;
        }
        p = q;
    }
    a.vertexCount = 3 * kArrowSegments;
    a.triangleCount = kArrowSegments;
    a.BuildShortIndices();
}

void KIVDemo::CreateInstanceMesh() {
    delete InstanceMesh;
    InstanceMesh = new MeshData();
    const MeshData* box = meshes[4];
    if (box == nullptr || box->vertexCount > kMaxInstancedVertices) return;
    MeshData& out = *InstanceMesh;
    const int n = box->vertexCount;
    out.vertices.reserve(size_t(n) * kInstanceCopies);
    out.indices.reserve(box->indices.size() * kInstanceCopies);
    for (int k = 0; k < kInstanceCopies; ++k) {
        for (MeshVertex v : box->vertices) {
            v.U += kInstanceUStep * float(k);
            out.vertices.push_back(v);
        }
        for (int32_t i : box->indices) out.indices.push_back(i + k * n);
    }
    out.vertexCount = n * kInstanceCopies;
    out.triangleCount = box->triangleCount * kInstanceCopies;
    out.BuildShortIndices();
}
