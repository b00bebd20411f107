// TGA decoding of hand-made files: the encodings read, channel order, row
// order, the ID field, runs cut at the last pixel, and the files refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Texture.h"
#include "demo_test_support.h"
#include "tga_writer.h"

namespace {

using demo_data::EncodeTGA;
using demo_data::RGBAImage;
using demo_data::TGAEncoding;
using demo_data::TGAHeader;
using Bytes = std::vector<uint8_t>;

// Takes a by value, so the bytes of b are appended to a copy and the caller's header is left as it
// was.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One hand-made file and what decoding it must give. Refused rows fill the size fields with 0 and
// leave data empty; the test returns before it reads them.
struct DecodeCase {
    const char* name;
    Bytes file;
    bool accepted;
    // bytesPerPixel counts the decoded pixel, not the one in the file: a 16-bit file expects 3, a
    // 32-bit one 4.
    int width, height, bytesPerPixel;
    Bytes data;  // the decoded pixels when accepted
};

// The bytes after each header are pixel data in file order. A 16-bit pixel is little-endian with 5
// bits a channel, red highest: 0x00, 0x7C is 0x7C00, so red is 31 and decodes to 31 * 8 = 248. In
// the run-length rows a packet's low 7 bits hold its count less one and the top bit marks a run:
// 0x82 repeats the next pixel 3 times, while 0x01 is followed by 2 literal pixels.
std::vector<DecodeCase> DecodeCases() {
    const Bytes id5 = {'h', 'e', 'l', 'l', 'o'};
    return {
        {"White16BitScaledByEight",
         Cat(TGAHeader(2, 1, 1, 16), {0xFF, 0x7F}),
         true,
         1,
         1,
         3,
         {248, 248, 248}},
        {"Bits16RedGreenBlue",
         Cat(TGAHeader(2, 3, 1, 16), {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80}),
         true,
         3,
         1,
         3,
         {248, 0, 0, 0, 248, 0, 0, 0, 248}},
        {"Bgr24ToRgb", Cat(TGAHeader(2, 1, 1, 24), {1, 2, 3}), true, 1, 1, 3, {3, 2, 1}},
        {"Bgra32ToRgba", Cat(TGAHeader(2, 1, 1, 32), {1, 2, 3, 4}), true, 1, 1, 4, {3, 2, 1, 4}},
        {"RowsInFileOrder",
         Cat(TGAHeader(2, 1, 2, 24), {10, 11, 12, 20, 21, 22}),
         true,
         1,
         2,
         3,
         {12, 11, 10, 22, 21, 20}},
        {"IdFieldSkipped", Cat(TGAHeader(2, 1, 1, 24, id5), {1, 2, 3}), true, 1, 1, 3, {3, 2, 1}},
        // A run of 3 and a raw packet of 2.
        {"Rle24ThreeBytesAPixel",
         Cat(TGAHeader(10, 5, 1, 24), {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}),
         true,
         5,
         1,
         3,
         {3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {"Rle32KeepsAlpha",
         Cat(TGAHeader(10, 3, 1, 32), {0x81, 1, 2, 3, 40, 0x00, 5, 6, 7, 80}),
         true,
         3,
         1,
         4,
         {3, 2, 1, 40, 3, 2, 1, 40, 7, 6, 5, 80}},
        // A run of 4 into an image of 2 pixels: cut at the last pixel.
        {"RunPastLastPixelCut",
         Cat(TGAHeader(10, 2, 1, 24), {0x83, 1, 2, 3}),
         true,
         2,
         1,
         3,
         {3, 2, 1, 3, 2, 1}},
        {"RawPacketPastLastPixelCut",
         Cat(TGAHeader(10, 1, 1, 24), {0x01, 1, 2, 3, 4, 5, 6}),
         true,
         1,
         1,
         3,
         {3, 2, 1}},
        {"Grey8Refused", Cat(TGAHeader(3, 1, 1, 8), {7}), false, 0, 0, 0, {}},
        {"ColourMapped8Refused", Cat(TGAHeader(1, 1, 1, 8), {0}), false, 0, 0, 0, {}},
        {"ColourMapped24Refused", Cat(TGAHeader(1, 1, 1, 24), {1, 2, 3}), false, 0, 0, 0, {}},
        {"Rle16Refused", Cat(TGAHeader(10, 1, 1, 16), {0x80, 0xFF, 0x7F}), false, 0, 0, 0, {}},
        {"Depth8TrueColourRefused", Cat(TGAHeader(2, 1, 1, 8), {1}), false, 0, 0, 0, {}},
        {"ZeroWidthRefused", Cat(TGAHeader(2, 0, 5, 24), {}), false, 0, 0, 0, {}},
        {"ZeroHeightRefused", Cat(TGAHeader(2, 5, 0, 24), {}), false, 0, 0, 0, {}},
        {"Side9000Refused", Cat(TGAHeader(2, 9000, 2, 24), Bytes(9000 * 2 * 3, 0)), false, 0, 0, 0, {}},
        {"RawEndsBeforeLastPixel", Cat(TGAHeader(2, 2, 1, 24), {1, 2, 3, 4, 5}), false, 0, 0, 0, {}},
        {"RleEndsInsideRawPacket", Cat(TGAHeader(10, 2, 1, 24), {0x01, 1, 2, 3, 4}), false, 0, 0, 0, {}},
        {"RleEndsBeforeNextPacket", Cat(TGAHeader(10, 3, 1, 24), {0x81, 1, 2, 3, 0x80}), false, 0, 0, 0, {}},
        {"IdPastEndOfFile", Cat(TGAHeader(2, 1, 1, 24, id5), {}), false, 0, 0, 0, {}},
        {"HeaderCut", Bytes(17, 0), false, 0, 0, 0, {}},
    };
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Runs once for each row of the table.
TEST_P(Decode, GivesThePixelsOrRefuses) {
    const DecodeCase& c = GetParam();
    std::unique_ptr<TGAImage> image = DecodeTGA(c.file.data(), c.file.size());
    if (!c.accepted) {
        EXPECT_EQ(image, nullptr);
        return;
    }
    // Stops here on null, since the checks below dereference the image.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->bytesPerPixel, c.bytesPerPixel);
    // Vector equality compares the length too, so a run that is cut must leave no extra bytes:
    // RunPastLastPixelCut expects 6 bytes, not the 12 its packet describes.
    EXPECT_EQ(image->data, c.data);
}

// The row's name becomes the test's name, so each must be unique and hold only characters that
// gtest allows there.
INSTANTIATE_TEST_SUITE_P(HandMade, Decode, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodeTGA, NullOrEmptyDataRefused) {
    EXPECT_EQ(DecodeTGA(nullptr, 0), nullptr);
    // A null pointer with a nonzero size, which a check of the size alone would let through.
    EXPECT_EQ(DecodeTGA(nullptr, 100), nullptr);
}

// Every encoding the writer makes decodes back to the image (5 bits a
// channel for the 16-bit one, alpha only where the file has it).
TEST(DecodeTGA, ReadsEveryEncodingTheWriterMakes) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    RGBAImage image = demo_data::MakeImage(37, 11, 0, 0, 0);
    // i / 4 is the pixel index, so pixels 0, 5, 10 and so on are 200 in all four bytes, alpha
    // included.
    for (size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = (i / 4) % 5 == 0 ? 200 : uint8_t(random());  // runs and noise
    for (TGAEncoding e : {TGAEncoding::Raw16, TGAEncoding::Raw24, TGAEncoding::Raw32, TGAEncoding::Rle24,
                          TGAEncoding::Rle32}) {
        const Bytes file = EncodeTGA(image, e);
        std::unique_ptr<TGAImage> decoded = DecodeTGA(file.data(), file.size());
        ASSERT_NE(decoded, nullptr) << int(e);
        const int b = demo_data::BitsOf(e) == 32 ? 4 : 3;
        ASSERT_EQ(decoded->bytesPerPixel, b);
        // Checked before the loops index data: 37 * 11 pixels make 1221 bytes at 3 a pixel and
        // 1628 at 4.
        ASSERT_EQ(decoded->data.size(), size_t(37 * 11 * b));
        // The source steps by 4 bytes a pixel and the decoded image by b, so with b = 3 the
        // source's alpha is never compared.
        for (int p = 0; p < 37 * 11; ++p)
            for (int k = 0; k < b; ++k) {
                uint8_t want = image.rgba[4 * p + k];
                // Clears the 3 bits that a 5-bit channel can't hold: 205 becomes 200, and 255
                // becomes 248.
                if (e == TGAEncoding::Raw16) want = uint8_t(want & 0xF8);
                ASSERT_EQ(decoded->data[b * p + k], want) << "encoding " << int(e) << " pixel " << p;
            }
    }
}

TEST(LoadTGA, ReadsAFileAndRefusesMissingOnes) {
    demo_test::ScratchDir dir;
    const Bytes file = Cat(TGAHeader(2, 1, 1, 24), {1, 2, 3});
    demo_test::WriteFile(dir / "one.tga", file);
    std::unique_ptr<TGAImage> image = LoadTGA((dir / "one.tga").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data, Bytes({3, 2, 1}));
    EXPECT_EQ(LoadTGA((dir / "none.tga").c_str()), nullptr);
    // On some platforms a folder can be opened for reading and fails only when read, so a
    // successful open isn't enough.
    EXPECT_EQ(LoadTGA(dir.path().c_str()), nullptr);  // a folder
    EXPECT_EQ(LoadTGA(nullptr), nullptr);
}

TEST(TexturePath, NeedsTgaWithoutJpgCaseSensitive) {
    EXPECT_TRUE(TexturePathAccepted("Texture/kivhome.tga"));
    // Ends in .tga yet is refused for the .jpg before it, so a test of the ending alone would not
    // do.
    EXPECT_FALSE(TexturePathAccepted("a.jpg.tga"));
    EXPECT_FALSE(TexturePathAccepted("x.TGA"));
    EXPECT_FALSE(TexturePathAccepted("x.png"));
    EXPECT_FALSE(TexturePathAccepted(nullptr));
}

}  // namespace
