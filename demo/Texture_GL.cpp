// The OpenGL half of the textures: mipmapped textures from TGA files.
#include <GL/gl.h>
#include <GL/glu.h>

#include <vector>

#include "Texture.h"

namespace {

constexpr int kCircleSide = 32;   // pixels
constexpr int kCircleRadius = 8;  // pixels, around the centre (16, 16)

}  // namespace

unsigned int MakeMipmappedTexture(int bytesPerPixel, int width, int height, const unsigned char* data) {
    GLuint name = 0;
    glGenTextures(1, &name);
    // Rows arrive with no padding, while OpenGL's default alignment of 4 would read a 5-pixel RGB
    // row as 16 bytes instead of 15 and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLenum format = bytesPerPixel == 4 ? GL_RGBA : GL_RGB;
    if (gluBuild2DMipmaps(GL_TEXTURE_2D, bytesPerPixel, width, height, format, GL_UNSIGNED_BYTE, data) != 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
        return 0;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Unlike the two filters, which belong to this texture, the environment mode belongs to the
    // texture unit and stays in force for whatever is drawn next.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return name;
}

int Load_Texture(unsigned int& texture, const char* path) {
    if (!TexturePathAccepted(path)) return 0;
    std::unique_ptr<TGAImage> image = LoadTGA(path);
    if (!image) return 0;
    // OpenGL keeps its own copy of the pixels, so the decoded image can be freed on return.
    const unsigned int name =
        MakeMipmappedTexture(image->bytesPerPixel, image->width, image->height, image->data.data());
    if (name == 0) return 0;
    texture = name;
    return 1;
}

void GLTexture::bind() const { glBindTexture(GL_TEXTURE_2D, name); }

void GLTexture::buildCircle() {
    // Clear texels stay white too, so filtering and the smaller mipmaps fade only alpha at the rim
    // and don't darken it.
    std::vector<unsigned char> rgba(kCircleSide * kCircleSide * 4, 255);
    for (int y = 0; y < kCircleSide; ++y)
        for (int x = 0; x < kCircleSide; ++x) {
            const int dx = x - kCircleSide / 2, dy = y - kCircleSide / 2;
            // The rim counts as inside: (24, 16) gives 64 <= 64, while (24, 17) gives 65 and is
            // clear.
            const bool inside = dx * dx + dy * dy <= kCircleRadius * kCircleRadius;
            rgba[(y * kCircleSide + x) * 4 + 3] = inside ? 255 : 0;
        }
    const unsigned int made = MakeMipmappedTexture(4, kCircleSide, kCircleSide, rgba.data());
    if (made != 0) name = made;
}
