// The public mesh record, the owned text type, and the diagnostics
// (report into ErrorString, record into "kiv.txt").
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KIVArray.h"
#include "KIVMesh.h"
#include "KIVString.h"
#include "KIVdefine.h"
#include "Vector.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// KIVMesh

namespace {

// Vertex positions the way the shapes pass them: one 16-byte Vector per
// vertex, the fourth float unused.
struct VertexBuffer {
    // Four floats per vertex, so vertex i starts at data[4 * i] and the byte stride is 16.
    std::vector<float> data;
    // The -99 filler would turn up in a position if a reader stepped by the wrong stride or took
    // the fourth float for a coordinate.
    void Add(float x, float y, float z) { data.insert(data.end(), {x, y, z, -99.0f}); }
    // Points into the vector, so a later Add may leave it dangling; take it once the last vertex
    // is in.
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(data.data()); }
};

// Null uvs stay null through the cast and mean no texture coordinates. The triangle count is a
// whole division, so one or two left-over indices are dropped.
bool Init(KIVMesh& mesh, const VertexBuffer& v, const std::vector<int>& idx, const float* uvs = nullptr,
          int uvStride = 0) {
    return mesh.Initialize(v.Bytes(), 16, reinterpret_cast<const unsigned char*>(uvs), uvStride, idx.data(),
                           int(idx.size() / 3));
}

// A strip of n triangles over n + 2 vertices.
void InitStrip(KIVMesh& mesh, int n) {
    VertexBuffer v;
    // Integer division and remainder make a zigzag: (0,0,0), (0,1,0.1), (1,0,0.2), (1,1,0.3) and
    // so on. The rising z makes each vertex different, so swapped triangles cannot compare equal.
    for (int i = 0; i < n + 2; ++i) v.Add(float(i / 2), float(i % 2), float(i) * 0.1f);
    std::vector<int> idx;
    // For n = 3 this gives 0 1 2, 1 2 3, 2 3 4, whose last index is n + 1, the last vertex added.
    for (int t = 0; t < n; ++t) idx.insert(idx.end(), {t, t + 1, t + 2});
    // A fatal failure returns from this helper only; the calling test carries on.
    ASSERT_TRUE(Init(mesh, v, idx));
}

// The counts are asserted first, because the loops below index both meshes by the counts of a.
void ExpectSameMesh(const KIVMesh& a, const KIVMesh& b) {
    ASSERT_EQ(a.Triangles.count, b.Triangles.count);
    ASSERT_EQ(a.Tags.count, b.Tags.count);
    ASSERT_EQ(a.Ranges.count, b.Ranges.count);
    // memcmp needs valid pointers even for a size of zero, and an empty mesh may have none. The
    // comparison is by bytes, so it is stricter than comparing floats: 0 and -0 differ.
    if (a.Triangles.count > 0) {
        EXPECT_EQ(0, std::memcmp(a.Triangles.items, b.Triangles.items, sizeof(MeshTriangle) * a.Triangles.count));
    }
    for (int i = 0; i < a.Tags.count; ++i) EXPECT_EQ(a.Tags.items[i], b.Tags.items[i]);
    for (int i = 0; i < a.Ranges.count; ++i) {
        EXPECT_EQ(a.Ranges.items[i].Tag, b.Ranges.items[i].Tag);
        EXPECT_EQ(a.Ranges.items[i].First, b.Ranges.items[i].First);
        EXPECT_EQ(a.Ranges.items[i].Count, b.Ranges.items[i].Count);
    }
}

void ExpectRange(const TriangleRange& r, int tag, int first, int count) {
    EXPECT_EQ(r.Tag, tag);
    EXPECT_EQ(r.First, first);
    EXPECT_EQ(r.Count, count);
}

}  // namespace

// The expected normal is the unit vector of (p1 - p0) x (p2 - p0). In the large case (0,0,5) x
// (0,5,0) = (-25,0,0), which becomes (-1,0,0). Where the cross product is zero the normal must
// stay zero; a division by the zero length would give NaN, which fails EXPECT_NEAR.
TEST(KIVMesh, FlatNormalFollowsWinding) {
    struct Case {
        const char* name;
        float p[3][3];
        float normal[3];
    };
    const Case cases[] = {
        {"counter-clockwise", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"swapped corners", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {"large, normalised", {{0, 0, 0}, {0, 0, 5}, {0, 5, 0}}, {-1, 0, 0}},
        {"off the origin", {{1, 1, 1}, {1, 2, 1}, {1, 1, 3}}, {1, 0, 0}},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 0, 0}},
        {"all corners equal", {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VertexBuffer v;
        for (const auto& p : c.p) v.Add(p[0], p[1], p[2]);
        KIVMesh mesh;
        ASSERT_TRUE(Init(mesh, v, {0, 1, 2}));
        ASSERT_EQ(mesh.Triangles.count, 1);
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& mv = mesh.Triangles.items[0].Vertex[k];
            // Positions are compared exactly, since they are to be carried over and not computed;
            // the normal gets a tolerance for its square root and division.
            EXPECT_EQ(mv.Position.x, c.p[k][0]);
            EXPECT_EQ(mv.Position.y, c.p[k][1]);
            EXPECT_EQ(mv.Position.z, c.p[k][2]);
            EXPECT_NEAR(mv.Normal.x, c.normal[0], 1e-6f);
            EXPECT_NEAR(mv.Normal.y, c.normal[1], 1e-6f);
            EXPECT_NEAR(mv.Normal.z, c.normal[2], 1e-6f);
            EXPECT_EQ(mv.U, 0);  // no texture coordinates given
            EXPECT_EQ(mv.V, 0);
        }
    }
}

TEST(KIVMesh, CornersTakeTextureCoordinatesThroughTheirIndex) {
    VertexBuffer v;
    v.Add(0, 0, 0);
    v.Add(1, 0, 0);
    v.Add(1, 1, 0);
    v.Add(0, 1, 0);
    // u, v and one padding float per vertex: the stride must be honoured.
    const float uv[] = {0.1f, 0.2f, 9, 0.3f, 0.4f, 9, 0.5f, 0.6f, 9, 0.7f, 0.8f, 9};
    KIVMesh mesh;
    const std::vector<int> idx = {0, 1, 2, 0, 2, 3};
    // 12 bytes is three floats. A reader that assumed packed pairs would take the padding 9 as the
    // u of vertex 1.
    ASSERT_TRUE(Init(mesh, v, idx, uv, 12));
    ASSERT_EQ(mesh.Triangles.count, 2);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& mv = mesh.Triangles.items[t].Vertex[k];
            // For t = 1, k = 1 this is idx[4] = 2, so the corner must carry uv[6] = 0.5, uv[7] =
            // 0.6 and x = data[8] = 1.
            const int i = idx[3 * t + k];
            EXPECT_EQ(mv.U, uv[3 * i]);
            EXPECT_EQ(mv.V, uv[3 * i + 1]);
            EXPECT_EQ(mv.Position.x, v.data[4 * i]);
        }
    // Vertices 0 and 2 are shared by both triangles.
    EXPECT_EQ(mesh.Triangles.items[0].Vertex[0].U, mesh.Triangles.items[1].Vertex[0].U);
    // Vertex 2 is corner 2 of the first triangle but corner 1 of the second, as idx[2] and idx[4]
    // are both 2.
    EXPECT_EQ(mesh.Triangles.items[0].Vertex[2].V, mesh.Triangles.items[1].Vertex[1].V);
    // A freshly initialised mesh has tag 0 on each triangle and a single range of tag 0 that
    // covers them all.
    ASSERT_EQ(mesh.Tags.count, 2);
    EXPECT_EQ(mesh.Tags.items[0], 0);
    EXPECT_EQ(mesh.Tags.items[1], 0);
    ASSERT_EQ(mesh.Ranges.count, 1);
    ExpectRange(mesh.Ranges.items[0], 0, 0, 2);
}

TEST(KIVMesh, NullInputIsRefusedAndLeavesMesh) {
    KIVMesh mesh;
    InitStrip(mesh, 3);
    // Kept to show that a refused call neither frees nor replaces the storage, which equal counts
    // alone would not reveal.
    const MeshTriangle* tris = mesh.Triangles.items;
    VertexBuffer v;
    v.Add(0, 0, 0);
    const int idx[] = {0, 0, 0};
    // Each call lacks one of the two required inputs, vertices or indices. The null texture
    // pointer is allowed and is not the cause of the refusal.
    EXPECT_FALSE(mesh.Initialize(nullptr, 16, nullptr, 0, idx, 1));
    EXPECT_FALSE(mesh.Initialize(v.Bytes(), 16, nullptr, 0, nullptr, 1));
    EXPECT_EQ(mesh.Triangles.items, tris);
    EXPECT_EQ(mesh.Triangles.count, 3);
    EXPECT_EQ(mesh.Tags.count, 3);
    EXPECT_EQ(mesh.Ranges.count, 1);
}

// No triangles is a success, unlike null input, and the range list still gets its one entry, with
// a count of 0.
TEST(KIVMesh, ZeroTrianglesLeaveOneEmptyRange) {
    for (bool used : {false, true}) {
        SCOPED_TRACE(used ? "mesh that held triangles" : "new mesh");
        KIVMesh mesh;
        if (used) InitStrip(mesh, 4);
        VertexBuffer v;
        v.Add(0, 0, 0);
        // The index pointer must not be null here, or the call would be refused before the zero
        // count mattered.
        const int idx[] = {0};
        EXPECT_TRUE(mesh.Initialize(v.Bytes(), 16, nullptr, 0, idx, 0));
        EXPECT_EQ(mesh.Triangles.count, 0);
        EXPECT_EQ(mesh.Tags.count, 0);
        ASSERT_EQ(mesh.Ranges.count, 1);
        ExpectRange(mesh.Ranges.items[0], 0, 0, 0);
    }
}

TEST(KIVMesh, ReinitialisingReusesStorage) {
    KIVMesh mesh;
    InitStrip(mesh, 100);
    // Initialize leaves one range, so four more make five. The second Initialize then has to
    // shrink all three lists by count while keeping their storage.
    for (int i = 0; i < 4; ++i) {
        TriangleRange r;
        r.Tag = 1;
        r.First = i;
        r.Count = 1;
        mesh.Ranges.push(r);
    }
    ASSERT_EQ(mesh.Ranges.count, 5);
    const void* tris = mesh.Triangles.items;
    const void* tags = mesh.Tags.items;
    const void* ranges = mesh.Ranges.items;
    // Equal addresses do not prove equal capacities, so both are compared after the second
    // Initialize.
    const int capacities[3] = {mesh.Triangles.capacity, mesh.Tags.capacity, mesh.Ranges.capacity};

    VertexBuffer v;
    v.Add(0, 0, 0);
    v.Add(1, 0, 0);
    v.Add(0, 1, 0);
    v.Add(0, 0, 1);
    // The second triangle faces +y, so its normal also shows that old strip data in the reused
    // storage was overwritten.
    ASSERT_TRUE(Init(mesh, v, {0, 1, 2, 0, 3, 1}));
    EXPECT_EQ(mesh.Triangles.items, tris);
    EXPECT_EQ(mesh.Tags.items, tags);
    EXPECT_EQ(mesh.Ranges.items, ranges);
    EXPECT_EQ(mesh.Triangles.capacity, capacities[0]);
    EXPECT_EQ(mesh.Tags.capacity, capacities[1]);
    EXPECT_EQ(mesh.Ranges.capacity, capacities[2]);
    EXPECT_EQ(mesh.Triangles.count, 2);
    EXPECT_EQ(mesh.Tags.count, 2);
    ASSERT_EQ(mesh.Ranges.count, 1);
    ExpectRange(mesh.Ranges.items[0], 0, 0, 2);
    EXPECT_NEAR(mesh.Triangles.items[1].Vertex[0].Normal.y, 1, 1e-6f);  // (0,0,1) x (1,0,0)
}

TEST(KIVMesh, AssignmentIsDeepAndGrownRangesStartUnwritten) {
    KIVMesh src;
    InitStrip(src, 5);
    for (int i = 0; i < 3; ++i) {
        TriangleRange r;
        r.Tag = 1;
        r.First = i;
        r.Count = 2;
        src.Ranges.push(r);
    }
    KIVMesh dst;
    dst = src;
    ExpectSameMesh(dst, src);
    EXPECT_NE(dst.Triangles.items, src.Triangles.items);
    ASSERT_GE(dst.Ranges.capacity, src.Ranges.capacity);
    // Reads the slots from count up to capacity, which are constructed but not in use. They must
    // hold -1, -1, 0 and no leftover values.
    for (int i = dst.Ranges.count; i < dst.Ranges.capacity; ++i) ExpectRange(dst.Ranges.items[i], -1, -1, 0);
    // Both values are changed in the source after the copy; arrays shared between the two meshes
    // would show the change in dst.
    src.Triangles.items[0].Vertex[0].Position.x = 1234;
    src.Tags.items[0] = 1;
    EXPECT_NE(dst.Triangles.items[0].Vertex[0].Position.x, 1234);
    EXPECT_EQ(dst.Tags.items[0], 0);
    // Assigns the mesh to itself through a reference. An operator that emptied or freed its own
    // arrays before reading the source would lose the five triangles.
    KIVMesh& alias = dst;
    dst = alias;
    EXPECT_EQ(dst.Triangles.count, 5);
}

TEST(KIVMesh, PushedMeshesAreIndependentCopies) {
    KIVArray<KIVMesh> meshes;
    KIVMesh reference[3];
    std::vector<int> capacities;
    {
        // Held on the heap in an inner scope, so the originals and their arrays are gone before
        // the pushed copies are compared. A shallow copy would then point at freed memory.
        auto originals = std::make_unique<KIVMesh[]>(3);
        for (int i = 0; i < 3; ++i) {
            InitStrip(originals[i], 2 + i);
            // The reference is taken before the originals are changed, so it keeps what was
            // pushed: strips of 2, 3 and 4 triangles.
            reference[i] = originals[i];
            meshes.push(originals[i]);
            capacities.push_back(meshes.capacity);
        }
        // Change the originals, then destroy them.
        originals[0].Triangles.items[0].Vertex[0].Position.x = -7;
        // Three ways to disturb an original: a value written in place, lists refilled with 50
        // triangles in place of 3, and a count set to zero.
        InitStrip(originals[1], 50);
        originals[2].Tags.count = 0;
    }
    // The first push makes room for two and the third grows the array to three, so the first two
    // meshes must also survive the move to new storage.
    EXPECT_EQ(capacities, (std::vector<int>{2, 2, 3}));
    ASSERT_EQ(meshes.count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectSameMesh(meshes.items[i], reference[i]);
    }
}

TEST(KIVMesh, PushingAnElementOfTheSameFullArray) {
    KIVArray<KIVMesh> meshes;
    KIVMesh a, b;
    InitStrip(a, 3);
    InitStrip(b, 6);
    meshes.push(a);
    meshes.push(b);
    // The array has to be full, so that the next push must grow it.
    ASSERT_EQ(meshes.count, meshes.capacity);
    // The argument refers to an element inside the storage being replaced, so it must be copied
    // before that storage is released.
    meshes.push(meshes.items[0]);
    ASSERT_EQ(meshes.count, 3);
    ExpectSameMesh(meshes.items[2], a);
    ExpectSameMesh(meshes.items[1], b);
}

// ---------------------------------------------------------------------------
// KIVString

TEST(KIVString, AppendLineAndCopy) {
    KIVString s;
    // Text is never null on a new string, so it can be passed straight to C string functions.
    ASSERT_NE(s.Text, nullptr);
    EXPECT_STREQ(s.Text, "");
    s += "ab";
    s += "";
    EXPECT_STREQ(s.Text, "ab");
    // An int is appended as decimal digits, not as the character with code 12.
    s += 12;
    EXPECT_STREQ(s.Text, "ab12");
    // line puts the newline before its text, not after it, and returns the string itself so that
    // calls can be chained.
    KIVString& r = s.line("c");
    EXPECT_EQ(&r, &s);
    EXPECT_STREQ(s.Text, "ab12\nc");
    KIVString& alias = s;
    s = alias;
    EXPECT_STREQ(s.Text, "ab12\nc");

    KIVString copy;
    // Old content shows that assignment replaces the text and does not append to it.
    copy += "old";
    copy = s;
    EXPECT_STREQ(copy.Text, "ab12\nc");
    EXPECT_NE(copy.Text, s.Text);
    // Copies made by assignment and by construction must own their buffers: growing either side
    // leaves the other as it was.
    copy += "x";
    EXPECT_STREQ(s.Text, "ab12\nc");
    KIVString constructed(s);
    s += "y";
    EXPECT_STREQ(constructed.Text, "ab12\nc");

    KIVString n;
    // INT_MIN has no positive counterpart in int, so negating it before extracting digits would
    // overflow. It also has the longest int text, 11 characters and the terminator.
    n += INT_MIN;
    EXPECT_STREQ(n.Text, "-2147483648");
    // Appending the string's own text must read it before freeing it.
    KIVString twice;
    twice += "abc";
    twice += twice.Text;
    EXPECT_STREQ(twice.Text, "abcabc");
}

// ---------------------------------------------------------------------------
// report

namespace {

// ErrorString is global and keeps growing across tests, so only the part added by f is returned.
// The start is kept as a length and Text is read again after f, because appending may move the
// buffer. f must not shorten the text.
std::string Appended(const std::function<void()>& f) {
    const size_t before = std::strlen(ErrorString.Text);
    f();
    return std::string(ErrorString.Text + before);
}

// The report layout, built piece by piece.
std::string Expected(const std::string& file, const std::string& line, const std::string& value) {
    // Line and value come already formatted. An empty value gives everything up to the value,
    // which the large-value test uses as a prefix.
    return std::string(9, ' ') + "An error occurred in KIV system!" + std::string(10, ' ') + "\n\n\n" + "File:" +
           std::string(4, ' ') + file + "\n\n" + "Line:" + std::string(4, ' ') + line + "\n\n" + "Value:" +
           std::string(4, ' ') + value;
}

}  // namespace

TEST(Report, GoldenText) {
    // The text is spelled out once in full, so an error in Expected cannot hide behind a matching
    // error in report.
    EXPECT_EQ(Appended([] { report(5, "f", 7); }),
              "         An error occurred in KIV system!          \n\n\nFile:    f\n\nLine:    7\n\nValue:    5");
    const float list[] = {1, 2};
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    // A space follows each list value, the last one included. A zero or negative count leaves the
    // value empty, and the one-argument forms append their text without the layout.
    const Case cases[] = {
        {"int", [] { report(-3, "src/World.cpp", 120); }, Expected("src/World.cpp", "120", "-3")},
        {"float", [] { report(1.5f, "f", 7); }, Expected("f", "7", "1.500000")},
        {"list", [&] { report(list, 2, "f", 7); }, Expected("f", "7", "1.000000 2.000000 ")},
        {"empty list", [&] { report(list, 0, "f", 7); }, Expected("f", "7", "")},
        {"negative count", [&] { report(list, -2, "f", 7); }, Expected("f", "7", "")},
        {"plain text", [] { report("text"); }, "text"},
        {"plain int", [] { report(-42); }, "-42"},
    };
    for (const Case& c : cases) EXPECT_EQ(Appended(c.call), c.text) << c.name;
}

TEST(Report, ConsecutiveReportsJoinDirectly) {
    // Nothing separates two reports: the nine leading spaces of the second follow the last digit
    // of the first.
    EXPECT_EQ(Appended([] {
                  report(1, "a", 2);
                  report(0.25f, "b", 3);
              }),
              Expected("a", "2", "1") + Expected("b", "3", "0.250000"));
}

TEST(Report, LargeValueKeepsEveryIntegerDigit) {
    const std::string text = Appended([] { report(3e38f, "f", 1); });
    const std::string prefix = Expected("f", "1", "");
    // The prefix must match before it is cut off, or the digit checks below would look at the
    // wrong characters.
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    const std::string value = text.substr(prefix.size());
    // 39 integer digits, the point, six decimals.
    ASSERT_EQ(value.size(), 46u) << value;
    for (size_t i = 0; i < value.size(); ++i)
        EXPECT_TRUE(i == 39 ? value[i] == '.' : value[i] >= '0' && value[i] <= '9') << value;
    // Compared as a ratio because a float keeps only about seven significant digits, so the later
    // digits differ from those of 3e38.
    EXPECT_NEAR(std::stod(value) / 3e38, 1.0, 1e-6);
}

// ---------------------------------------------------------------------------
// record

class RecordTest : public ::testing::Test {
protected:
    fs::path old, dir;

    // The log name is relative to the working directory, so each test runs in a new directory of
    // its own and starts without a log. The old directory is saved first because TearDown runs
    // even if an assertion here fails.
    void SetUp() override {
        old = fs::current_path();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kiv_record_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the next test does not start in one that no
        // longer exists.
        fs::current_path(old);
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(dir, ec);
    }
    // Returns an empty string if the log cannot be opened. Binary mode keeps newlines exactly as
    // written.
    static std::string Log() {
        std::ifstream in("kiv.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(RecordTest, AppendsFormattedValues) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const float list[] = {0.5f, -1};
    // Each float is followed by two spaces. A vector writes x, y and z without its fourth value
    // and ends the line, as a list does, even an empty one. Text goes through unchanged: %d must
    // not be taken as a format.
    const Case cases[] = {
        {"float", [] { record(2.0f); }, "2.000000  "},
        {"vector", [] { record(Vector(1, 2, 3, 4)); }, "1.000000  2.000000  3.000000  \n"},
        {"list", [&] { record(list, 2); }, "0.500000  -1.000000  \n"},
        {"empty list", [&] { record(list, 0); }, "\n"},
        {"text", [] { record("as is %d\n"); }, "as is %d\n"},
        {"large", [] { record(1e9f); }, "1000000000.000000  "},
    };
    std::string all;
    for (const Case& c : cases) {
        c.call();
        all += c.text;
        // The whole log is compared after each call, so a call that truncated the file or
        // disturbed earlier entries fails at once.
        EXPECT_EQ(Log(), all) << c.name;
    }
}

TEST_F(RecordTest, UnopenableLogIsSilent) {
    const float list[] = {1, 2};
    auto recordEverything = [&] {
        record(2.0f);
        record(Vector(1, 2, 3));
        record(list, 2);
        record("text");
    };
    // kiv.txt is a directory: fopen fails even for root.
    fs::create_directory("kiv.txt");
    // There is no return value to check; the calls only have to come back without crashing.
    recordEverything();
    EXPECT_TRUE(fs::is_directory("kiv.txt"));
    EXPECT_TRUE(fs::is_empty("kiv.txt"));
    // The working directory no longer exists.
    fs::create_directory("gone");
    fs::current_path("gone");
    // POSIX allows an empty directory to be removed while it is the working directory. The path is
    // absolute because relative names no longer resolve from here.
    fs::remove(dir / "gone");
    recordEverything();
    // Returns to a directory that exists before the check and before TearDown.
    fs::current_path(dir);
    EXPECT_FALSE(fs::exists(dir / "gone"));
}
