// The data files the build wrote into the program folder: meshes that are
// closed solids of the designed size that the engine builds as they are,
// textures of the designed size and colour, the font's metrics and strip,
// and a generator that writes the same bytes every time.
#include <KIV/KIVShape.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLFont.h"
#include "KIV_Demo.h"
#include "Texture.h"
#include "demo_meshes.h"
#include "demo_palette.h"
#include "demo_test_support.h"
#include "mesh_audit.h"

namespace {

using namespace demo_data;

// The parameter is the mesh's index, which picks both its media file and its design. The fixture
// itself holds no state.
class GeneratedMesh : public ::testing::TestWithParam<int> {};

// Reads the built file back, audits its geometry independently of the engine, holds the audit
// against the design table, and last lets the engine build a shape from the same arrays and
// compares that with the audit.
TEST_P(GeneratedMesh, IsTheDesignedClosedSolid) {
    const int i = GetParam();
    const MeshDesign& design = MeshDesignOf(i);
    const std::vector<unsigned char> file = demo_test::ReadFile(demo_test::MediaFile(i));
    MeshData m;
    ASSERT_TRUE(ReadMeshFile(file.data(), file.size(), m)) << design.name;
    const MeshAudit a = AuditMesh(m.vertices.data(), m.vertexCount, m.indices.data(), m.triangleCount);
    ASSERT_EQ(a.fault, "") << design.name;
    EXPECT_LE(m.vertexCount, design.maxVertices);
    // Zero in exactVertices means the design fixes no exact count, so only the upper bound above
    // applies.
    if (design.exactVertices != 0) {
        EXPECT_EQ(m.vertexCount, design.exactVertices);
    }
    // Likewise zero leaves the triangle count unchecked.
    if (design.exactTriangles != 0) {
        EXPECT_EQ(m.triangleCount, design.exactTriangles);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a.boxMax[k] - a.boxMin[k], design.size[k], 1e-4) << design.name << " axis " << k;
        // centroidXYOnly frees the z axis alone: for k = 0 and 1 the left side is already true, so
        // x and y must be centred for each mesh.
        if (k < 2 || !design.centroidXYOnly) {
            EXPECT_NEAR(a.centroid[k], 0, 1e-4) << design.name << " axis " << k;
        }
    }
    // The size check above would pass at any height, since it compares only differences. Where
    // zFixed is set, this pins the bottom of the box as well.
    if (design.zFixed) {
        EXPECT_NEAR(a.boxMin[2], design.zMin, 1e-4) << design.name;
    }
    // For a mesh outside kButtonMeshes no turn of the loop matches and nothing is checked.
    for (int b : kButtonMeshes) {
        if (b == i) {
            EXPECT_LT(a.boxMax[0] - a.boxMin[0], kButtonMaxWidth) << design.name;
        }
    }

    // The engine's own shape: same volume and mass centre.
    KIVShape shape;
    // The 32 is the byte stride from one vertex to the next, so it has to change along with the
    // layout of MeshVertex.
    ASSERT_TRUE(shape.Initialize(reinterpret_cast<const unsigned char*>(m.vertices.data()), 32,
                                 m.indices.data(), m.triangleCount));
    // The tolerance scales with the volume, so large and small meshes are held to the same
    // relative error of one in ten thousand.
    EXPECT_NEAR(shape.GetVolume(), a.volume, 1e-4 * a.volume) << design.name;
    const KIVVector c = shape.GetMassCenter();
    // Compared with the audit's centroid rather than with zero, because a centroidXYOnly mesh may
    // have its centre off zero in z.
    EXPECT_NEAR(c.x, a.centroid[0], 1e-3) << design.name;
    EXPECT_NEAR(c.y, a.centroid[1], 1e-3) << design.name;
    EXPECT_NEAR(c.z, a.centroid[2], 1e-3) << design.name;
}

INSTANTIATE_TEST_SUITE_P(Files, GeneratedMesh, ::testing::Range(0, kMeshCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mesh" + std::to_string(info.param);
                         });

TEST(GeneratedMeshes, GroundTopCarriesTheWholeTexture) {
    const std::vector<unsigned char> file = demo_test::ReadFile(demo_test::MediaFile(0));
    MeshData m;
    ASSERT_TRUE(ReadMeshFile(file.data(), file.size(), m));
    // Both ranges start inside out, lows at 1 and highs at 0. If no vertex passed the filter
    // below, they would stay so and the four checks would fail.
    float lo[2] = {1, 1}, hi[2] = {0, 0};
    // The normal test leaves out side faces, whose upper corners reach the same height but face
    // sideways.
    for (const MeshVertex& v : m.vertices)
        if (v.Position.z > 0.49f && v.Normal.z > 0.99f) {
            lo[0] = std::min(lo[0], v.U);
            lo[1] = std::min(lo[1], v.V);
            hi[0] = std::max(hi[0], v.U);
            hi[1] = std::max(hi[1], v.V);
        }
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[0], 1);
    EXPECT_EQ(hi[1], 1);
}

TEST(GeneratedMeshes, LoadIntoTheDemoShapes) {
    auto demo = std::make_unique<KIVDemo>();
    demo->dataDir = (demo_test::DemoDir() + "/").c_str();
    demo->LoadMeshShape();
    for (int i = 0; i < kDemoShapeCount; ++i) {
        EXPECT_GT(demo->shapes[i]->GetVolume(), 0) << i;
        EXPECT_GT(demo->meshes[i]->triangleCount, 0) << i;
    }
    // These casts are unchecked: they hold only while the demo's shapes really are KIVShape
    // objects. The concrete type is needed to reach Type and the sphere data.
    auto* s28 = static_cast<KIVShape*>(demo->shapes[28]);
    auto* s30 = static_cast<KIVShape*>(demo->shapes[30]);
    auto* s29 = static_cast<KIVShape*>(demo->shapes[29]);
    EXPECT_EQ(s28->Type, SHAPETYPE_SPHERE);
    EXPECT_FLOAT_EQ(s28->SphereData.radius, 0.25f);
    EXPECT_EQ(s30->Type, SHAPETYPE_SPHERE);
    EXPECT_FLOAT_EQ(s30->SphereData.radius, 0.125f);
    EXPECT_EQ(s29->Type, SHAPETYPE_CAPSULE);
    // The capsule is not centred on its own origin: its mass centre lies 0.25 up the z axis.
    const KIVVector c = demo->shapes[29]->GetMassCenter();
    EXPECT_NEAR(c.x, 0, 1e-5);
    EXPECT_NEAR(c.y, 0, 1e-5);
    EXPECT_NEAR(c.z, 0.25, 1e-5);
    // The instancing mesh repeats mesh 4 a hundred times, one copy for each particle of a full
    // batch.
    EXPECT_EQ(demo->InstanceMesh->vertexCount, 100 * demo->meshes[4]->vertexCount);
}

// The parameter is an index into kTextureDesigns.
class GeneratedTexture : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedTexture, HasTheDesignedSizeAndColour) {
    const TextureDesign& design = kTextureDesigns[GetParam()];
    const std::vector<unsigned char> file = demo_test::ReadFile(demo_test::TextureFile(design.file));
    // A TGA header is 18 bytes long, so this must hold before bytes 2, 16 and 17 are read.
    ASSERT_GE(file.size(), 18u) << design.file;
    // Byte 2 is the TGA image type: 10 for run-length encoded true colour, 2 for the uncompressed
    // kind. Byte 16 is the number of bits a pixel.
    EXPECT_EQ(file[2], IsRle(design.encoding) ? 10 : 2);
    EXPECT_EQ(file[16], BitsOf(design.encoding));
    EXPECT_EQ(file[17], 0);  // bottom-up rows
    std::unique_ptr<TGAImage> image = DecodeTGA(file.data(), file.size());
    ASSERT_NE(image, nullptr) << design.file;
    EXPECT_EQ(image->width, design.width);
    EXPECT_EQ(image->height, design.height);
    // Must stop on a mismatch, as this count becomes the step between pixels in the sums below.
    ASSERT_EQ(image->bytesPerPixel, design.bytesPerPixel);
    const int b = image->bytesPerPixel;
    const size_t pixels = size_t(image->width) * image->height;
    double sum[4] = {0, 0, 0, 0};
    // A channel the image lacks counts as 255. With 3 bytes a pixel, k = 3 adds 255 each time, so
    // the alpha mean is 255 and matches only an opaque design.
    for (size_t p = 0; p < pixels; ++p)
        for (int k = 0; k < 4; ++k) sum[k] += k < b ? image->data[p * b + k] : 255;
    const uint8_t want[4] = {design.mean.r, design.mean.g, design.mean.b, design.mean.a};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(sum[k] / double(pixels), want[k], 25.5) << design.file << " channel " << k;
}

INSTANTIATE_TEST_SUITE_P(Files, GeneratedTexture, ::testing::Range(0, kTextureFileCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kTextureDesigns[info.param].file;
                             // Test names may not hold a dot, so the name is cut at the first one:
                             // smoke.tga becomes smoke.
                             return name.substr(0, name.find('.'));
                         });

TEST(GeneratedTextures, SmokeIsOpaqueAtTheCentreOnly) {
    std::unique_ptr<TGAImage> smoke = LoadTGA(demo_test::TextureFile("smoke.tga").c_str());
    ASSERT_NE(smoke, nullptr);
    // Needs rows of 64 pixels at 4 bytes each, alpha last: alpha(32, 32) reads byte 4 * 2080 + 3 =
    // 8323.
    auto alpha = [&](int x, int y) { return smoke->data[size_t(4 * (y * 64 + x) + 3)]; };
    EXPECT_EQ(alpha(32, 32), 255);
    for (int x : {0, 63})
        for (int y : {0, 63}) EXPECT_EQ(alpha(x, y), 0);
    // Row 16 is halfway from the centre to the edge, where the fade must be near its middle, from
    // 101 to 154.
    EXPECT_GT(alpha(32, 16), 100);
    EXPECT_LT(alpha(32, 16), 155);
    // Red stays full even where alpha is 0, so the fade must not darken it.
    for (size_t p = 0; p < 64 * 64; ++p) EXPECT_EQ(smoke->data[4 * p], 255);
}

TEST(GeneratedTextures, WheelHasEightSectors) {
    std::unique_ptr<TGAImage> wheel = LoadTGA(demo_test::TextureFile("wheel.tga").c_str());
    ASSERT_NE(wheel, nullptr);
    // Walking a circle round the centre crosses from white to black eight times.
    int changes = 0;
    bool last = false;
    // Step 360 samples the same direction as step 0, which closes the circle so that a border
    // between the two is counted too. The half degree keeps the samples off the axes and
    // diagonals.
    for (int step = 0; step <= 360; ++step) {
        const double a = (step + 0.5) * M_PI / 180;
        // With radius 40 about 64, both coordinates stay between 24 and 103, inside the 128-pixel
        // image.
        const int x = int(64 + 40 * std::cos(a)), y = int(64 + 40 * std::sin(a));
        const bool white = wheel->data[size_t(4 * (y * 128 + x))] > 128;
        // Step 0 has no predecessor, so the starting value of last is never counted as a change.
        if (step > 0 && white != last) ++changes;
        last = white;
    }
    // Changes count in both directions: four from white to black and four back.
    EXPECT_EQ(changes, 8);
}

TEST(GeneratedFont, MetricsSpaceDigitsAndEmptyCodes) {
    const std::vector<unsigned char> cfg = demo_test::ReadFile(demo_test::TextureFile("font.cfg"));
    ASSERT_EQ(cfg.size(), 1024u);
    GLFont font;
    ASSERT_TRUE(font.LoadMetrics(demo_test::TextureFile("font.cfg").c_str()));
    // Widths are indexed by character code minus 32, so the space is entry 0 and the digit 0 is
    // entry 16.
    EXPECT_EQ(font.widths[' ' - 32], 3);
    for (char d = '0'; d <= '9'; ++d) EXPECT_EQ(font.widths[d - 32], 6) << d;
    int total = 0;
    for (int i = 0; i < 256; ++i) {
        total += font.widths[i];
        // 127 - 32 = 95: entries 0 to 94 are the printable codes 32 to 126, and the entries from
        // there on must have no width.
        if (i >= 127 - 32) {
            EXPECT_EQ(font.widths[i], 0) << i;
        } else {
            EXPECT_GT(font.widths[i], 0) << i;
        }
    }
    // The strip is 1024 pixels wide. A larger total would make cells overlap once they wrap round
    // its end.
    EXPECT_LE(total, 1024);
}

// Each glyph's ink lies in its own columns of the strip, and every glyph
// but the space has some.
TEST(GeneratedFont, GlyphsInkOnlyTheirCells) {
    GLFont font;
    ASSERT_TRUE(font.LoadMetrics(demo_test::TextureFile("font.cfg").c_str()));
    std::unique_ptr<TGAImage> strip = LoadTGA(demo_test::TextureFile("font_trans.tga").c_str());
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->width, 1024);
    ASSERT_EQ(strip->height, 16);
    // -1 marks a column that belongs to no glyph.
    std::vector<int> owner(1024, -1);
    // The first cells start 8 columns before the strip and wrap to its right end. With a width of
    // 3 the space owns columns 1016 to 1018, and the next glyph starts at 1019.
    int pen = -8;
    for (int i = 0; i < 128; ++i) {
        for (int x = pen; x < pen + font.widths[i]; ++x) owner[size_t((x + 1024) % 1024)] = i;
        pen += font.widths[i];
    }
    std::vector<int> ink(128, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 1024; ++x) {
            const unsigned char* p = &strip->data[size_t(4 * (y * 1024 + x))];
            // The AND of three bytes is 255 only if each is 255, so transparent pixels must be
            // white as well.
            EXPECT_EQ(p[0] & p[1] & p[2], 255);
            if (p[3] == 0) continue;
            // Has to stop the test, because an owner of -1 would index outside ink on the next
            // line.
            ASSERT_GE(owner[size_t(x)], 0) << "ink outside every cell at column " << x;
            ++ink[size_t(owner[size_t(x)])];
        }
    // Entries 1 to 94 run from the exclamation mark to the tilde.
    for (int i = 1; i <= 126 - 32; ++i) EXPECT_GT(ink[size_t(i)], 0) << char(i + 32);
    EXPECT_EQ(ink[0], 0);
}

// Two runs of the generator write the same bytes as the build did.
TEST(Generator, WritesTheSameBytesEveryRun) {
    demo_test::ScratchDir a, b;
    // The quotes keep a path with spaces in one piece. The generator takes the output folder first
    // and the font second.
    const std::string run = std::string("\"") + KIV_MAKE_DEMO_DATA + "\" ";
    ASSERT_EQ(std::system((run + "\"" + a.path() + "\" \"" + KIV_DEMO_FONT + "\"").c_str()), 0);
    ASSERT_EQ(std::system((run + "\"" + b.path() + "\" \"" + KIV_DEMO_FONT + "\"").c_str()), 0);
    std::vector<std::string> files;
    for (int i = 0; i < kMeshCount; ++i) files.push_back("GL_Media/" + std::to_string(i) + ".md");
    for (const TextureDesign& t : kTextureDesigns) files.push_back(std::string("Texture/") + t.file);
    // The metrics file is added by hand, as it is not an image with a TextureDesign.
    files.push_back("Texture/font.cfg");
    for (const std::string& f : files) {
        const std::vector<unsigned char> first = demo_test::ReadFile(a / f);
        // Two empty reads would compare equal, so an empty first file has to fail before the
        // comparisons.
        ASSERT_FALSE(first.empty()) << f;
        EXPECT_EQ(first, demo_test::ReadFile(b / f)) << f;
        EXPECT_EQ(first, demo_test::ReadFile(demo_test::DemoDir() + "/" + f)) << f;
    }
}

// Names a font inside a fresh scratch folder, where none exists, and expects a failing exit
// status. The redirection keeps the generator's complaint out of the test output.
TEST(Generator, RefusesAMissingFont) {
    demo_test::ScratchDir a;
    const std::string run = std::string("\"") + KIV_MAKE_DEMO_DATA + "\" \"" + a.path() + "\" \"" + a.path() +
                            "/none.ttf\" 2>/dev/null";
    EXPECT_NE(std::system(run.c_str()), 0);
}

}  // namespace
