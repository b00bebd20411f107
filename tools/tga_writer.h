// Writes TGA files in the five encodings the demo's decoder reads. Used by
// the data generator and by the tests, which also build odd headers with
// TGAHeader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo_data {

enum class TGAEncoding { Raw16, Raw24, Raw32, Rle24, Rle32 };

// RGBA bytes, rows in file order (row 0 is the first row of the file, the
// bottom row of a TGA with descriptor 0).
struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // 4 * width * height

    uint8_t* At(int x, int y) { return &rgba[4 * (size_t(y) * width + x)]; }
    const uint8_t* At(int x, int y) const { return &rgba[4 * (size_t(y) * width + x)]; }
};

inline RGBAImage MakeImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RGBAImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(4 * size_t(width) * height);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

// The 18-byte header followed by the ID bytes; descriptor 0, no colour map.
inline std::vector<uint8_t> TGAHeader(int imageType, int width, int height, int bitsPerPixel,
                                      const std::vector<uint8_t>& id = {}) {
    std::vector<uint8_t> h(18, 0);
    h[0] = uint8_t(id.size());
    h[2] = uint8_t(imageType);
    h[12] = uint8_t(width & 0xFF);
    h[13] = uint8_t((width >> 8) & 0xFF);
    h[14] = uint8_t(height & 0xFF);
    h[15] = uint8_t((height >> 8) & 0xFF);
    h[16] = uint8_t(bitsPerPixel);
    for (uint8_t b : id) h.push_back(b);
    return h;
}

inline int BitsOf(TGAEncoding e) {
    switch (e) {
        case TGAEncoding::Raw16:
            return 16;
        case TGAEncoding::Raw24:
        case TGAEncoding::Rle24:
            return 24;
        default:
            return 32;
    }
}

inline bool IsRle(TGAEncoding e) { return e == TGAEncoding::Rle24 || e == TGAEncoding::Rle32; }

// One pixel as the file stores it: B, G, R (, A), or 16-bit X1R5G5B5
// little-endian with the top bit clear.
inline void AppendFilePixel(std::vector<uint8_t>& out, const uint8_t* p, int bits) {
    if (bits == 16) {
        const unsigned f = unsigned(p[0] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | unsigned(p[2] >> 3);
        out.push_back(uint8_t(f & 0xFF));
        out.push_back(uint8_t(f >> 8));
        return;
    }
    out.push_back(p[2]);
    out.push_back(p[1]);
    out.push_back(p[0]);
    if (bits == 32) out.push_back(p[3]);
}

// A whole file. Run-length packets never cross a row, as TGA readers expect.
inline std::vector<uint8_t> EncodeTGA(const RGBAImage& image, TGAEncoding encoding,
                                      const std::vector<uint8_t>& id = {}) {
    const int bits = BitsOf(encoding);
    const int bytes = bits / 8;
    std::vector<uint8_t> out = TGAHeader(IsRle(encoding) ? 10 : 2, image.width, image.height, bits, id);
    auto same = [&](const uint8_t* a, const uint8_t* b) {
        for (int k = 0; k < bytes; ++k)
            if (a[k] != b[k]) return false;
        return true;
    };
    for (int y = 0; y < image.height; ++y) {
        if (!IsRle(encoding)) {
            for (int x = 0; x < image.width; ++x) AppendFilePixel(out, image.At(x, y), bits);
            continue;
        }
        int x = 0;
        while (x < image.width) {
            // A run of two or more equal pixels becomes a run packet;
            // otherwise raw pixels up to the next run.
            int run = 1;
            while (x + run < image.width && run < 128 && same(image.At(x, y), image.At(x + run, y))) ++run;
            if (run >= 2) {
                out.push_back(uint8_t(127 + run));
                AppendFilePixel(out, image.At(x, y), bits);
                x += run;
                continue;
            }
            int raw = 1;
            while (x + raw < image.width && raw < 128 &&
                   !(x + raw + 1 < image.width && same(image.At(x + raw, y), image.At(x + raw + 1, y))))
                ++raw;
            out.push_back(uint8_t(raw - 1));
            for (int k = 0; k < raw; ++k) AppendFilePixel(out, image.At(x + k, y), bits);
            x += raw;
        }
    }
    return out;
}

}  // namespace demo_data
