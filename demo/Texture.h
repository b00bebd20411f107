// TGA images and the OpenGL textures made from them.
//
// Decoding (Texture.cpp) needs no OpenGL, so the tests and the data tools
// call it directly; Load_Texture and GLTexture's methods (Texture_GL.cpp)
// need a current OpenGL context.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A decoded image, owned by the caller.
struct TGAImage {
    int bytesPerPixel = 0;  // 3 (R, G, B) or 4 (R, G, B, A)
    int width = 0;          // pixels per row
    int height = 0;         // rows
    // width * height pixels, rows in file order (the first row of the file
    // is texture row 0: nothing is flipped), each pixel R, G, B (, A).
    std::vector<unsigned char> data;
};

// Longest side accepted. Larger sides are refused before anything is
// allocated: they would need more than the 256 MiB an 8192 x 8192 RGBA
// image already takes, and no texture of the program comes near.
constexpr int kTGAMaxSide = 8192;

// Decodes a TGA file held in memory: uncompressed 16-, 24- or 32-bit true
// colour, or run-length-encoded 24- or 32-bit true colour (image type 10).
// 16-bit pixels give R, G, B of 5 bits each scaled by 8 (the top bit is
// ignored); file pixels B, G, R (, A) become R, G, B (, A). A run that would
// pass the last pixel is cut at it. Null (nothing allocated) for: a side of
// 0 or above kTGAMaxSide, another depth, a colour-mapped or grey image
// (their pixels are not colours), and data that end before the last pixel.
// bytes may be null only with size 0.
std::unique_ptr<TGAImage> DecodeTGA(const unsigned char* bytes, size_t size);

// Reads the whole file once and decodes it; null when it cannot be read or
// is refused by DecodeTGA.
std::unique_ptr<TGAImage> LoadTGA(const char* path);

// The names Load_Texture accepts: not null, containing ".tga" (case
// matters) and not containing ".jpg".
bool TexturePathAccepted(const char* path);

// One OpenGL texture name; 0 is none (binding 0 binds the default texture,
// which has no image).
struct GLTexture {
    unsigned int name = 0;

    // Binds the name as the current 2D texture.
    void bind() const;
    // Replaces the name by a new 32 x 32 RGBA texture: white, opaque within
    // 8 pixels of (16, 16) and clear outside, mipmapped as Load_Texture does.
    // When the mipmaps cannot be built the name is kept.
    void buildCircle();
};

// RGB (3) or RGBA (4) bytes, rows from texture row 0, as a new mipmapped
// 2D texture (linear-mipmap-linear minification, linear magnification,
// modulate), left bound. 0, with the name made for it deleted again, when
// the mipmaps cannot be built. Needs a current OpenGL context.
unsigned int MakeMipmappedTexture(int bytesPerPixel, int width, int height, const unsigned char* data);

// Loads a TGA file as a mipmapped 2D texture (linear-mipmap-linear
// minification, linear magnification, modulate). 1 and texture set to the
// new name on success; 0 with texture untouched and no texture object left
// behind otherwise. Needs a current OpenGL context.
int Load_Texture(unsigned int& texture, const char* path);
