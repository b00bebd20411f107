// Seeded random mutations of every file kind the demo reads: TGA images,
// font metrics and mesh files. Every truncation and every mutation must be
// refused or give a consistent record, and an accepted mesh must build a
// shape (or be refused by the builder) without a sanitizer report. A
// failure names the seed and the mutation that found it.
#include <KIV/KIVShape.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "GLFont.h"
#include "KIV_Demo.h"
#include "Texture.h"
#include "demo_palette.h"
#include "demo_test_support.h"
#include "tga_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using demo_data::TGAEncoding;

constexpr int kMutations = 20000;        // per input file
constexpr int kTruncationsPast4K = 200;  // random cut lengths beyond the first 4 KiB
constexpr uint32_t kSeed = 20240611;     // base seed; mutation k of input f uses kSeed + 7919 f + k

// A header field: its offset and width in bytes.
struct Field {
    size_t offset;
    int bytes;
};

// PutField keeps just the low bytes that fit the field, so in a two-byte field 0xFFFF, -1 and
// INT_MAX all store FF FF, and INT_MIN stores 00 00. Mutate draws from this table with a literal
// 6, which has to follow the number of values here.
const int64_t kFieldValues[] = {0, 1, 0xFFFF, -1, INT_MIN, INT_MAX};

// Writes the value low byte first, so 0xFFFF in a four-byte field becomes FF FF 00 00. A field
// that runs past the end of the buffer is written as far as it reaches; the length never changes.
void PutField(Bytes& b, Field f, int64_t value) {
    for (int k = 0; k < f.bytes && f.offset + size_t(k) < b.size(); ++k)
        b[f.offset + size_t(k)] = uint8_t(uint64_t(value) >> (8 * k));
}

// One to three changes: a bit flipped, a random byte, or a header field set
// to an edge value.
Bytes Mutate(const Bytes& original, const std::vector<Field>& fields, std::mt19937& random) {
    Bytes b = original;
    const int changes = 1 + int(random() % 3);
    // The empty check comes before the draw of a position, because a remainder by a size of zero
    // is undefined. Changes may hit the same byte twice or store the value already there, so the
    // result can equal the original.
    for (int c = 0; c < changes && !b.empty(); ++c) {
        // The position is drawn even when the field branch leaves it unused. A reported seed
        // reproduces its mutation only while the sequence of draws stays the same, so an added or
        // removed draw gives old seeds a new meaning.
        const size_t at = random() % b.size();
        switch (random() % 3) {
            case 0:
                b[at] ^= uint8_t(1u << (random() % 8));
                break;
            case 1:
                b[at] = uint8_t(random());
                break;
            default:
                if (!fields.empty())
                    PutField(b, fields[random() % fields.size()], kFieldValues[random() % 6]);
        }
    }
    return b;
}

// --- consistency of what each reader accepts ---

::testing::AssertionResult TGAConsistent(const Bytes& file) {
    std::unique_ptr<TGAImage> image = DecodeTGA(file.data(), file.size());
    // A refusal is a correct answer here, since the bytes may be damaged in many ways. Only an
    // image that was handed out has to match its own description, for example 13 x 7 x 4 = 364
    // bytes of data.
    if (!image) return ::testing::AssertionSuccess();
    const int b = image->bytesPerPixel;
    if ((b != 3 && b != 4) || image->width < 1 || image->height < 1 || image->width > kTGAMaxSide ||
        image->height > kTGAMaxSide ||
        image->data.size() != size_t(image->width) * size_t(image->height) * size_t(b))
        return ::testing::AssertionFailure()
               << "inconsistent image " << image->width << " x " << image->height << " x " << b << " with "
               << image->data.size() << " bytes";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FontConsistent(const Bytes& file) {
    GLFont font;
    // The result of SetMetrics is not looked at: whether the bytes are taken or refused, the
    // glyphs built afterwards must have widths in range.
    font.SetMetrics(file.data(), file.size());
    font.BuildGlyphs();
    for (int i = 0; i < GLFont::kEntryCount; ++i) {
        // Entry 75, the one for 'k', may be as wide as 256; the limit for the other entries is
        // 255.
        const int most = i == 'k' - 32 ? 256 : 255;
        if (font.widths[i] < 0 || font.widths[i] > most)
            return ::testing::AssertionFailure() << "width " << font.widths[i] << " at " << i;
    }
    int walked = 0;
    font.WalkText("Kivander 0123\n\xff\x01 k", 5, 5,
                  [&](int g, float, float) { walked += g >= 0 && g < 128; });
    // "Kivander 0123" gives 13 glyphs, its space included, and the final " k" gives 2. The newline
    // and the bytes FF and 01 must not count, and the total must not depend on the widths that
    // were loaded.
    if (walked != 15) return ::testing::AssertionFailure() << walked << " glyphs walked";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MeshConsistent(const Bytes& file, KIVShape& shape) {
    MeshData m;
    const bool accepted = ReadMeshFile(file.data(), file.size(), m);
    if (!accepted) {
        // The counts and arrays are checked on refusal too, so a caller that ignores the result
        // finds an empty mesh and not half of one.
        if (m.vertexCount != 0 || m.triangleCount != 0 || !m.vertices.empty() || !m.indices.empty())
            return ::testing::AssertionFailure() << "a refused file left data";
        return ::testing::AssertionSuccess();
    }
    if (m.vertices.size() != size_t(m.vertexCount) || m.indices.size() != 3 * size_t(m.triangleCount) ||
        m.shortIndices.size() != m.indices.size())
        return ::testing::AssertionFailure() << "counts disagree with the arrays";
    // Each full index must name an existing vertex, while the short copy need only hold its low 16
    // bits, so a mesh with more than 65536 vertices still passes.
    for (size_t i = 0; i < m.indices.size(); ++i)
        if (m.indices[i] < 0 || m.indices[i] >= m.vertexCount || m.shortIndices[i] != uint16_t(m.indices[i]))
            return ::testing::AssertionFailure() << "index " << m.indices[i] << " of " << m.vertexCount;
    // Accepted data go to the shape builder as the demo hands them over.
    shape.Initialize(m.vertexCount > 0 ? reinterpret_cast<const unsigned char*>(m.vertices.data()) : nullptr,
                     32, m.triangleCount > 0 ? m.indices.data() : nullptr, m.triangleCount);
    // What the builder made of the mesh is not judged here; the call itself has to finish without
    // a sanitizer report.
    return ::testing::AssertionSuccess();
}

// --- inputs ---

struct Input {
    std::string name;
    Bytes bytes;
    std::vector<Field> fields;
    bool everyTruncation;  // all cuts, or those up to 4 KiB and a sample beyond
    int kind;              // 0 TGA, 1 font metrics, 2 mesh
};

// Id length, image type, width, height and bits per pixel: the header values from which a reader
// works out how much data should follow.
std::vector<Field> TGAFields() { return {{0, 1}, {2, 1}, {12, 2}, {14, 2}, {16, 1}}; }

// A small image with runs and noise in one encoding.
Bytes HandMadeTGA(TGAEncoding e) {
    demo_data::RGBAImage image = demo_data::MakeImage(13, 7, 90, 30, 200, 128);
    // The fixed seed makes the file identical on each call. Inputs() runs again for the test names
    // and in each test, and a reported seed is of use only if the bytes it mutates are the same.
    // Columns 6 to 12 get the noise; columns 0 to 5 stay as MakeImage left them.
    std::mt19937 random(3);
    for (int y = 0; y < 7; ++y)
        for (int x = 6; x < 13; ++x)
            for (int k = 0; k < 4; ++k) image.At(x, y)[k] = uint8_t(random());
    return demo_data::EncodeTGA(image, e, {'i', 'd'});
}

// The position in this list is the test parameter and enters the seeds, so an entry put in the
// middle shifts the seeds of those after it.
std::vector<Input> Inputs() {
    std::vector<Input> in;
    const char* names[] = {"Raw16", "Raw24", "Raw32", "Rle24", "Rle32"};
    const TGAEncoding kinds[] = {TGAEncoding::Raw16, TGAEncoding::Raw24, TGAEncoding::Raw32,
                                 TGAEncoding::Rle24, TGAEncoding::Rle32};
    for (int k = 0; k < 5; ++k)
        in.push_back({std::string("HandMade") + names[k], HandMadeTGA(kinds[k]), TGAFields(), true, 0});
    for (const demo_data::TextureDesign& t : demo_data::kTextureDesigns) {
        std::string name = t.file;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // extension is cut off and underscores are dropped: "a_b.tga" would become "Generatedab".
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        in.push_back(
            {"Generated" + name, demo_test::ReadFile(demo_test::TextureFile(t.file)), TGAFields(), false, 0});
    }
    std::vector<Field> entries;
    for (size_t i = 0; i < 256; ++i) entries.push_back({4 * i, 4});
    in.push_back({"FontMetrics", demo_test::ReadFile(demo_test::TextureFile("font.cfg")), entries, true, 1});
    for (int mesh : {4, 12, 25}) {
        Bytes bytes = demo_test::ReadFile(demo_test::MediaFile(mesh));
        std::vector<Field> fields = {{0, 4}};
        if (bytes.size() >= 8) {
            const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                               uint32_t(bytes[3]) << 24;
            // The index count follows the 32-byte vertices, so its place depends on the vertex
            // count: with 4 vertices it is at byte 132 and the indices start at 136. The size
            // check above lets the four count bytes be read.
            const size_t m = 4 + 32 * size_t(n);
            fields.push_back({m, 4});
            for (size_t i = m + 4; i + 4 <= bytes.size(); i += 4) fields.push_back({i, 4});  // indices
        }
        in.push_back({"Mesh" + std::to_string(mesh), bytes, fields, true, 2});
    }
    return in;
}

class Fuzz : public ::testing::TestWithParam<int> {
protected:
    ::testing::AssertionResult Check(const Input& in, const Bytes& b) {
        switch (in.kind) {
            case 0:
                return TGAConsistent(b);
            case 1:
                return FontConsistent(b);
            default:
                return MeshConsistent(b, shape_);
        }
    }
    // Lives for a whole test, so each accepted mesh is built over whatever the previous one left
    // in the shape.
    KIVShape shape_;
};

TEST_P(Fuzz, TruncationsAndMutationsRefusedOrConsistent) {
    const std::vector<Input> inputs = Inputs();
    const Input& in = inputs[size_t(GetParam())];
    ASSERT_GT(in.bytes.size(), 18u) << in.name << ": the build's data are missing";

    std::vector<size_t> cuts;
    // For sampled files this gives the lengths 0 to 4096. The full length is never among the cuts,
    // because an unshortened file would rightly be accepted.
    const size_t all = in.everyTruncation ? in.bytes.size() : std::min<size_t>(in.bytes.size(), 4097);
    for (size_t n = 0; n < all; ++n) cuts.push_back(n);
    std::mt19937 pick(kSeed + 104729u * uint32_t(GetParam()));
    // Draws lengths from 4097 to one below the file size, for example 4097 to 4999 for 5000 bytes.
    // The size check also keeps the divisor above zero.
    if (!in.everyTruncation && in.bytes.size() > 4097)
        for (int k = 0; k < kTruncationsPast4K; ++k) cuts.push_back(4097 + pick() % (in.bytes.size() - 4097));
    for (size_t n : cuts) {
        // The cut is copied into its own buffer, so a read past n bytes leaves the allocation
        // instead of landing in the rest of the file.
        const Bytes cut(in.bytes.begin(), in.bytes.begin() + std::ptrdiff_t(n));
        ASSERT_TRUE(Check(in, cut)) << in.name << " cut to " << n << " bytes";
        // Check passes for refused and accepted files alike, so images and meshes are read a
        // second time to insist on the refusal. Font metrics only have to stay consistent.
        if (in.kind == 0 || in.kind == 2) {
            // A cut file lacks pixels or indices it announces: always refused.
            const bool accepted = in.kind == 0 ? DecodeTGA(cut.data(), cut.size()) != nullptr : [&] {
                MeshData m;
                return ReadMeshFile(cut.data(), cut.size(), m);
            }();
            ASSERT_FALSE(accepted) << in.name << " cut to " << n << " bytes was accepted";
        }
    }

    for (int k = 0; k < kMutations; ++k) {
        // Each mutation has its own generator and can be replayed without the ones before it.
        // Mutation 5 of input 2 uses 20240611 + 15838 + 5 = 20256454.
        const uint32_t seed = kSeed + 7919u * uint32_t(GetParam()) + uint32_t(k);
        std::mt19937 random(seed);
        const Bytes b = Mutate(in.bytes, in.fields, random);
        ASSERT_TRUE(Check(in, b)) << in.name << ": seed " << seed << " (mutation " << k << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Fuzz, ::testing::Range(0, int(Inputs().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return Inputs()[size_t(info.param)].name;
                         });

}  // namespace
