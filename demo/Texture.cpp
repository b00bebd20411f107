// TGA decoding. Every read is checked against the end of the data, and the
// size a header announces is checked before the pixels are allocated, so a
// cut or lying file is refused instead of read past.
#include "Texture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr int kTypeRle = 10;
// Colour-mapped (1, 9) and grey (3, 11) images store indices or grey
// levels, which read as true colour would give wrong colours.
bool TypeRefused(int type) { return type == 1 || type == 9 || type == 3 || type == 11; }

// Largest file LoadTGA reads: the biggest accepted image stored as raw
// packets (one header byte per 128 pixels) plus header and ID.
constexpr uint64_t kMaxFileBytes = kHeaderBytes + 255 + uint64_t(kTGAMaxSide) * kTGAMaxSide * 4 +
                                   uint64_t(kTGAMaxSide) * kTGAMaxSide / 128 + 1;

unsigned ReadU16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// One file pixel to R, G, B (, A).
void StorePixel(const unsigned char* in, int bytes, unsigned char* out) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (bytes == 4) out[3] = in[3];
}

bool DecodeRle(const unsigned char* p, const unsigned char* end, int bytes, uint64_t pixels,
               unsigned char* out) {
    uint64_t done = 0;
    while (done < pixels) {
        if (p == end) return false;
        const unsigned header = *p++;
        const bool run = header >= 128;
        uint64_t n = run ? header - 127 : header + 1;
        if (n > pixels - done) n = pixels - done;  // a packet past the last pixel is cut
        if (run) {
            if (size_t(end - p) < size_t(bytes)) return false;
            for (uint64_t k = 0; k < n; ++k) StorePixel(p, bytes, out + (done + k) * bytes);
            p += bytes;
        } else {
            if (uint64_t(end - p) < n * bytes) return false;
            for (uint64_t k = 0; k < n; ++k, p += bytes) StorePixel(p, bytes, out + (done + k) * bytes);
        }
        done += n;
    }
    return true;
}

}  // namespace

std::unique_ptr<TGAImage> DecodeTGA(const unsigned char* bytes, size_t size) {
    if (bytes == nullptr || size < kHeaderBytes) return nullptr;
    const int idLength = bytes[0];
    const int type = bytes[2];
    const uint64_t width = ReadU16(bytes + 12);
    const uint64_t height = ReadU16(bytes + 14);
    const int depth = bytes[16];
    if (width == 0 || height == 0 || width > kTGAMaxSide || height > kTGAMaxSide) return nullptr;
    if (TypeRefused(type)) return nullptr;
    const bool rle = type == kTypeRle;
    if (rle ? depth != 24 && depth != 32 : depth != 16 && depth != 24 && depth != 32) return nullptr;

    const size_t offset = kHeaderBytes + size_t(idLength);
    if (offset > size) return nullptr;
    const unsigned char* p = bytes + offset;
    const unsigned char* end = bytes + size;
    const uint64_t pixels = width * height;
    const int fileBytes = depth / 8;
    const int outBytes = depth == 16 ? 3 : fileBytes;
    const uint64_t available = uint64_t(end - p);
    // The fewest bytes that can hold every pixel: raw data, or for a
    // run-length file one run packet per 128 pixels.
    const uint64_t least = rle ? (pixels + 127) / 128 * (1 + uint64_t(fileBytes)) : pixels * fileBytes;
    if (available < least) return nullptr;

    auto image = std::make_unique<TGAImage>();
    image->bytesPerPixel = outBytes;
    image->width = int(width);
    image->height = int(height);
    image->data.resize(pixels * outBytes);
    unsigned char* out = image->data.data();
    if (rle) {
        if (!DecodeRle(p, end, fileBytes, pixels, out)) return nullptr;
    } else if (depth == 16) {
        for (uint64_t i = 0; i < pixels; ++i, p += 2, out += 3) {
            const unsigned f = ReadU16(p);
            out[0] = (unsigned char)(((f >> 10) & 31) << 3);
            out[1] = (unsigned char)(((f >> 5) & 31) << 3);
            out[2] = (unsigned char)((f & 31) << 3);
        }
    } else {
        for (uint64_t i = 0; i < pixels; ++i, p += fileBytes, out += fileBytes) StorePixel(p, fileBytes, out);
    }
    return image;
}

std::unique_ptr<TGAImage> LoadTGA(const char* path) {
    if (path == nullptr) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    std::vector<unsigned char> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : -1;
    ok = ok && length >= 0 && uint64_t(length) <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(length));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return nullptr;
    return DecodeTGA(bytes.data(), bytes.size());
}

bool TexturePathAccepted(const char* path) {
    return path != nullptr && std::strstr(path, ".jpg") == nullptr && std::strstr(path, ".tga") != nullptr;
}
