// Mesh files and the demo's mesh records: the parser's refusals, loading
// through the data folder, the arrow cone, the instance mesh and the data
// folder taken from argv[0].
#include <KIV/KIVShape.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KIV_Demo.h"
#include "demo_meshes.h"
#include "demo_test_support.h"

namespace {

using demo_data::EncodeMeshFile;
using Bytes = std::vector<unsigned char>;

MeshVertex V(float x, float y, float z, float u = 0) {
    MeshVertex v;
    v.Position = KIVVector3(x, y, z);
    v.Normal = KIVVector3(0, 0, 1);
    v.U = u;
    return v;
}

// A tetrahedron: the smallest closed mesh.
std::vector<MeshVertex> TetraVertices() { return {V(0, 0, 0, 0.25f), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}; }
// The corners of each face run counterclockwise seen from outside, which makes the volume
// positive: face 0, 2, 1 lies in the plane z = 0 and its normal points down, away from vertex 3.
// Turning a face round would break the volume and mass center expected below.
std::vector<int32_t> TetraIndices() { return {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}; }

TEST(ReadMeshFile, TriangleAndUnusedRemainderIndex) {
    MeshData m;
    const std::vector<MeshVertex> tri = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    Bytes file = EncodeMeshFile(tri, {0, 1, 2});
    ASSERT_TRUE(ReadMeshFile(file.data(), file.size(), m));
    EXPECT_EQ(m.vertexCount, 3);
    EXPECT_EQ(m.triangleCount, 1);
    EXPECT_EQ(m.indices, std::vector<int32_t>({0, 1, 2}));
    EXPECT_FLOAT_EQ(m.vertices[1].Position.x, 1);

    // A fourth index is read over but not used, whatever its value.
    file = EncodeMeshFile(tri, {0, 1, 2, 99});
    ASSERT_TRUE(ReadMeshFile(file.data(), file.size(), m));
    // Four indices make 4 / 3 = 1 whole triangle. The value 99 would be out of range for three
    // vertices, yet it does not cause a refusal because it belongs to no triangle.
    EXPECT_EQ(m.triangleCount, 1);
    EXPECT_EQ(m.indices.size(), 3u);
}

TEST(ReadMeshFile, IndicesPast16BitsKeptWhole) {
    // With 65537 vertices the index 65536 is the last valid one. Its low 16 bits are 0, so the
    // short copy differs from the full index here.
    std::vector<MeshVertex> many(65537, V(0, 0, 0));
    const Bytes file = EncodeMeshFile(many, {65536, 1, 2});
    MeshData m;
    ASSERT_TRUE(ReadMeshFile(file.data(), file.size(), m));
    EXPECT_EQ(m.indices[0], 65536);
    EXPECT_EQ(m.shortIndices, std::vector<uint16_t>({0, 1, 2}));
}

struct BadFile {
    const char* name;
    Bytes bytes;
};

std::vector<BadFile> BadFiles() {
    const auto v = TetraVertices();
    const auto i = TetraIndices();
    // The intact file has 4 + 4 * 32 + 4 + 12 * 4 = 184 bytes, and each entry below spoils one
    // thing about it or is too short to hold both counts. A count of 13 indices, for instance,
    // would need 188 bytes.
    Bytes good = EncodeMeshFile(v, i);
    Bytes cut(good.begin(), good.end() - 1);
    Bytes extra = good;
    extra.push_back(0);
    // Replaces a single index and leaves the counts and the size right, so only the range check
    // can refuse the file. Index 4 is the first invalid value for four vertices.
    auto with = [&](int at, int32_t index) {
        std::vector<int32_t> j = i;
        j[size_t(at)] = index;
        return EncodeMeshFile(v, j);
    };
    return {
        {"NegativeVertexCount", EncodeMeshFile(-1, v, 12, i)},
        {"NegativeIndexCount", EncodeMeshFile(4, v, -3, i)},
        {"VertexCountTooLarge", EncodeMeshFile(5, v, 12, i)},
        {"VertexCountHuge", EncodeMeshFile(INT_MAX, v, 12, i)},
        {"IndexCountTooLarge", EncodeMeshFile(4, v, 13, i)},
        {"Truncated", cut},
        {"OneByteExtra", extra},
        {"IndexEqualToVertexCount", with(5, 4)},
        {"IndexMinusOne", with(0, -1)},
        {"TooShortForCounts", Bytes(7, 0)},
        {"Empty", Bytes()},
    };
}

class RefusedFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedFile, GivesAnEmptyRecord) {
    MeshData m;
    const Bytes good = EncodeMeshFile(TetraVertices(), TetraIndices());
    // The record is filled first, so the empty fields checked below show that the refusal cleared
    // it and not merely that it started out empty.
    ASSERT_TRUE(ReadMeshFile(good.data(), good.size(), m));  // something to clear
    const Bytes& bad = GetParam().bytes;
    EXPECT_FALSE(ReadMeshFile(bad.data(), bad.size(), m));
    EXPECT_EQ(m.vertexCount, 0);
    EXPECT_EQ(m.triangleCount, 0);
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_TRUE(m.indices.empty());
    EXPECT_TRUE(m.shortIndices.empty());
}

INSTANTIATE_TEST_SUITE_P(Mesh, RefusedFile, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

TEST(ReadMeshFile, NullDataRefused) {
    MeshData m;
    EXPECT_FALSE(ReadMeshFile(nullptr, 0, m));
}

// A data folder with GL_Media/ holding the given files.
class MediaFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without its folder.
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::create_directories(dir_ / "GL_Media");
    }
    void Put(const std::string& name, const Bytes& bytes) {
        demo_test::WriteFile(dir_ / ("GL_Media/" + name), bytes);
    }
    // The slash at the end is needed because the data folder is put in front of file names as it
    // stands.
    std::string Folder() const { return dir_.path() + "/"; }

    demo_test::ScratchDir dir_;
    std::unique_ptr<KIVDemo> demo_ = std::make_unique<KIVDemo>();
};

TEST_F(MediaFolder, LoadsTransformsAndBuildsTheShape) {
    Put("t.md", EncodeMeshFile(TetraVertices(), TetraIndices()));
    demo_->dataDir = Folder().c_str();
    Matrix move;
    move(3, 0) = 2;  // translation by (2, 0, 0) in the last row
    demo_->LoadMesh(3, "t.md", move);
    ASSERT_NE(demo_->meshes[3], nullptr);
    ASSERT_NE(demo_->shapes[3], nullptr);
    EXPECT_EQ(demo_->meshes[3]->triangleCount, 4);
    // Vertex 1 moves from x = 1 to x = 3, which shows that the matrix is applied to the stored
    // record and not just to the shape.
    EXPECT_FLOAT_EQ(demo_->meshes[3]->vertices[1].Position.x, 3);
    EXPECT_FLOAT_EQ(demo_->meshes[3]->vertices[0].U, 0.25f);  // texture coordinates as read
    // A shift leaves the volume at 1/6. The mass center of a tetrahedron is the mean of its
    // corners, so its x goes from 0.25 to 2.25.
    EXPECT_NEAR(demo_->shapes[3]->GetVolume(), 1.0f / 6, 1e-5);
    EXPECT_NEAR(demo_->shapes[3]->GetMassCenter().x, 2.25f, 1e-5);

    // Loading again replaces the record and the shape.
    demo_->LoadMesh(3, "missing.md", Matrix());
    // A missing file must not leave the old tetrahedron behind: the slot keeps a record and a
    // shape, but both are empty.
    EXPECT_EQ(demo_->meshes[3]->vertexCount, 0);
    EXPECT_EQ(demo_->shapes[3]->GetVolume(), 0);
    EXPECT_EQ(static_cast<KIVShape*>(demo_->shapes[3])->Vertices.count, 0);
}

TEST_F(MediaFolder, RefusedFileGivesEmptyRecordAndShape) {
    Bytes file = EncodeMeshFile(TetraVertices(), TetraIndices());
    // One missing byte is enough for the whole file to be refused, so none of its vertices may
    // show up in the record.
    file.pop_back();
    Put("cut.md", file);
    demo_->dataDir = Folder().c_str();
    demo_->LoadMesh(0, "cut.md", Matrix());
    EXPECT_EQ(demo_->meshes[0]->vertexCount, 0);
    EXPECT_EQ(demo_->shapes[0]->GetVolume(), 0);
    // Indices outside 0..32 and a null name change nothing.
    demo_->LoadMesh(33, "cut.md", Matrix());
    demo_->LoadMesh(-1, "cut.md", Matrix());
    demo_->LoadMesh(1, nullptr, Matrix());
    // The slot is still null, which tells a call that was ignored from a load that failed: the
    // latter leaves an empty record, as in slot 0.
    EXPECT_EQ(demo_->meshes[1], nullptr);
}

TEST_F(MediaFolder, EmptyDataFolderReadsTheWorkingFolder) {
    Put("t.md", EncodeMeshFile(TetraVertices(), TetraIndices()));
    // The working folder belongs to the whole process, so it is saved and put back before the
    // result is checked. Otherwise later tests would resolve relative paths in the scratch folder.
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    demo_->LoadMesh(5, "t.md", Matrix());
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(demo_->meshes[5]->triangleCount, 4);
}

TEST_F(MediaFolder, LongDataFolderIsKept) {
    std::string deep = dir_.path();
    while (deep.size() < 600) deep += "/folder-of-a-long-path";
    // The folder name now has at least 600 characters, built from short components because file
    // systems limit the length of each one. A shortened copy of it would make the load below find
    // nothing.
    std::filesystem::create_directories(deep + "/GL_Media");
    demo_test::WriteFile(deep + "/GL_Media/t.md", EncodeMeshFile(TetraVertices(), TetraIndices()));
    demo_->dataDir = (deep + "/").c_str();
    demo_->LoadMesh(2, "t.md", Matrix());
    EXPECT_EQ(demo_->meshes[2]->triangleCount, 4);
    EXPECT_EQ(demo_->GetAbsPath("Texture/x.tga"), deep + "/Texture/x.tga");
}

TEST_F(MediaFolder, MissingFilesLeaveTheAnalyticShapes) {
    demo_->dataDir = Folder().c_str();  // GL_Media/ is empty
    demo_->LoadMeshShape();
    // A file that cannot be read still gives its slot an empty record, so code that walks the 33
    // slots meets no null pointer.
    for (int i = 0; i < 33; ++i) {
        ASSERT_NE(demo_->meshes[i], nullptr);
        EXPECT_EQ(demo_->meshes[i]->vertexCount, 0);
    }
    // Shapes 28 to 30 are described by a radius and a type, not by a mesh, so they must be there
    // even with no files. Shape 4 depends on its file and has no volume.
    auto* s28 = static_cast<KIVShape*>(demo_->shapes[28]);
    auto* s29 = static_cast<KIVShape*>(demo_->shapes[29]);
    auto* s30 = static_cast<KIVShape*>(demo_->shapes[30]);
    EXPECT_EQ(s28->Type, SHAPETYPE_SPHERE);
    EXPECT_FLOAT_EQ(s28->SphereData.radius, 0.25f);
    EXPECT_EQ(s29->Type, SHAPETYPE_CAPSULE);
    EXPECT_FLOAT_EQ(s29->CapsuleData.radius, 0.1f);
    EXPECT_EQ(s30->Type, SHAPETYPE_SPHERE);
    EXPECT_FLOAT_EQ(s30->SphereData.radius, 0.125f);
    EXPECT_EQ(demo_->shapes[4]->GetVolume(), 0);
    // No mesh 4: an instance mesh without boxes.
    ASSERT_NE(demo_->InstanceMesh, nullptr);
    EXPECT_EQ(demo_->InstanceMesh->vertexCount, 0);
}

TEST(GetAbsPath, JoinsTheDataFolder) {
    auto demo = std::make_unique<KIVDemo>();
    EXPECT_EQ(demo->GetAbsPath("Texture/font.cfg"), "Texture/font.cfg");
    demo->dataDir = "/opt/kiv/";
    EXPECT_EQ(demo->GetAbsPath("Texture/font.cfg"), "/opt/kiv/Texture/font.cfg");
    // A null name counts as an empty one and gives the folder alone.
    EXPECT_EQ(demo->GetAbsPath(nullptr), "/opt/kiv/");
}

TEST(ArrowCone, EighteenOutwardTrianglesUnderTheApex) {
    auto demo = std::make_unique<KIVDemo>();
    demo->LoadMeshShape();  // no data folder needed for the cone
    const MeshData& a = *demo->arrowMesh;
    // 18 triangles with three corners each and none shared, which lets every triangle carry its
    // own flat normal. The indices therefore simply count from 0 to 53.
    ASSERT_EQ(a.vertexCount, 54);
    ASSERT_EQ(a.triangleCount, 18);
    for (int i = 0; i < 54; ++i) {
        EXPECT_EQ(a.indices[size_t(i)], i);
        EXPECT_EQ(a.shortIndices[size_t(i)], i);
        EXPECT_EQ(a.vertices[size_t(i)].U, 0);
        EXPECT_EQ(a.vertices[size_t(i)].V, 0);
    }
    for (int t = 0; t < 18; ++t) {
        const MeshVertex* v = &a.vertices[size_t(3 * t)];
        EXPECT_FLOAT_EQ(v[0].Position.z, 1);
        EXPECT_NEAR(v[0].Position.x, 0, 1e-6);
        // Base corners on the unit circle at z 0, 20 degrees apart.
        for (int k = 1; k < 3; ++k) {
            EXPECT_NEAR(std::hypot(v[k].Position.x, v[k].Position.y), 1, 1e-5);
            EXPECT_NEAR(v[k].Position.z, 0, 1e-6);
        }
        const double a1 = std::atan2(v[1].Position.y, v[1].Position.x),
                     a2 = std::atan2(v[2].Position.y, v[2].Position.x);
        // atan2 jumps from 180 to -180 degrees, so a plain difference can come out as -340;
        // remainder folds that back to 20. The positive sign also fixes the direction in which the
        // base corners run.
        EXPECT_NEAR(std::remainder(a2 - a1, 2 * M_PI), 20 * M_PI / 180, 1e-5);
        // Outward: the normal points away from the axis and up, the same at
        // all three corners.
        const float mx = (v[1].Position.x + v[2].Position.x) / 2,
                    my = (v[1].Position.y + v[2].Position.y) / 2;
        // mx, my is the middle of the base edge, which points from the axis towards this face. A
        // positive product means that the normal leans the same way.
        EXPECT_GT(v[0].Normal.x * mx + v[0].Normal.y * my, 0);
        EXPECT_GT(v[0].Normal.z, 0);
        for (int k = 1; k < 3; ++k) EXPECT_EQ(v[k].Normal.x, v[0].Normal.x);
    }
}

TEST(InstanceMesh, HundredShiftedCopiesOfMeshFour) {
    auto demo = std::make_unique<KIVDemo>();
    demo->meshes[4] = new MeshData();
    MeshData& box = *demo->meshes[4];
    // The record is filled by hand, so the counts have to be set to match the arrays and the short
    // indices built before it is used as the source.
    box.vertices = TetraVertices();
    box.indices = TetraIndices();
    box.vertexCount = 4;
    box.triangleCount = 4;
    box.BuildShortIndices();
    demo->CreateInstanceMesh();
    const MeshData& m = *demo->InstanceMesh;
    ASSERT_EQ(m.vertexCount, 400);
    ASSERT_EQ(m.triangleCount, 400);
    for (int k = 0; k < 100; ++k) {
        for (int i = 0; i < 4; ++i) {
            const MeshVertex& v = m.vertices[size_t(4 * k + i)];
            // U carries the number of the copy in steps of 10, while the position stays the same.
            // Vertex 0 has U 0.25, so in copy 37 it has 370.25.
            EXPECT_FLOAT_EQ(v.U, box.vertices[size_t(i)].U + 10.0f * k);
            EXPECT_EQ(v.V, box.vertices[size_t(i)].V);
            EXPECT_EQ(v.Position.x, box.vertices[size_t(i)].Position.x);
        }
        // Each copy refers to its own four vertices: the first triangle 0, 2, 1 becomes 8, 10, 9
        // in copy 2.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(m.indices[size_t(12 * k + i)], box.indices[size_t(i)] + 4 * k);
    }
    for (size_t i = 0; i < m.indices.size(); ++i) EXPECT_EQ(m.shortIndices[i], m.indices[i]);

    // 656 vertices would wrap the 16-bit indices of the last copies.
    box.vertices.assign(656, V(0, 0, 0));
    // 656 * 100 = 65600 vertices exceed the 65536 that 16 bits can number, while 655 would give
    // 65500 and still fit. The earlier mesh of 400 vertices must be gone as well, not kept.
    box.vertexCount = 656;
    demo->CreateInstanceMesh();
    EXPECT_EQ(demo->InstanceMesh->vertexCount, 0);
    EXPECT_EQ(demo->InstanceMesh->triangleCount, 0);
    EXPECT_TRUE(demo->InstanceMesh->indices.empty());
}

std::string OwnFolder() {
    char buffer[PATH_MAX + 1] = {};
    // readlink adds no terminating zero, so the text is taken by the returned length. On failure
    // that length is -1 and the string stays empty; rfind then gives npos, which wraps to 0 when 1
    // is added, and the result is an empty folder.
    const ssize_t got = readlink("/proc/self/exe", buffer, PATH_MAX);
    std::string self(buffer, got > 0 ? size_t(got) : 0);
    return self.substr(0, self.rfind('/') + 1);
}

TEST(DataDirFromArgv0, FolderOfTheProgram) {
    // The result is everything up to and including the last slash, so "/p" gives "/" and "a/"
    // comes back whole.
    EXPECT_EQ(DataDirFromArgv0("/a/b/p"), "/a/b/");
    EXPECT_EQ(DataDirFromArgv0("./p"), "./");
    EXPECT_EQ(DataDirFromArgv0("/p"), "/");
    EXPECT_EQ(DataDirFromArgv0("a/"), "a/");
    // Started through PATH: the folder of the running binary.
    ASSERT_FALSE(OwnFolder().empty());
    // Without a slash the argument says nothing about the folder, so the path of the running
    // binary is used; an empty or null argument is treated the same way.
    EXPECT_EQ(DataDirFromArgv0("p"), OwnFolder());
    EXPECT_EQ(DataDirFromArgv0(""), OwnFolder());
    EXPECT_EQ(DataDirFromArgv0(nullptr), OwnFolder());
    const std::string longFolder = "/" + std::string(300, 'd') + "/";
    EXPECT_EQ(DataDirFromArgv0((longFolder + "program").c_str()), longFolder);
}

}  // namespace
