// The demo's textures: files, sizes, encodings, and the colours they show.
// Screenshot tests look for the dominant colours; the data tests compare
// each file's mean colour with the mean given here.
#pragma once

#include <cstdint>

#include "tga_writer.h"

namespace demo_data {

struct RGBA8 {
    uint8_t r, g, b, a;
};

struct TextureDesign {
    const char* file;  // under Texture/
    int width, height;
    TGAEncoding encoding;
    int bytesPerPixel;  // as decoded
    RGBA8 dominant;     // the colour most of the image shows
    RGBA8 mean;         // the mean over all pixels (alpha 255 where the file has none)
};

// Body and overlay textures.
constexpr RGBA8 kHomeOrange = {222, 136, 48, 255};  // most bodies
constexpr RGBA8 kHomeBorder = {150, 82, 30, 255};
constexpr RGBA8 kHomeCross = {240, 220, 170, 255};
constexpr RGBA8 kGroundGreen = {150, 160, 140, 255};  // the ground, 50 tiles a side
constexpr RGBA8 kGroundLine = {100, 110, 95, 255};
constexpr RGBA8 kGroundCorner = {200, 200, 190, 255};
constexpr RGBA8 kSectionRed = {200, 96, 64, 255};  // cut faces (5 bits a channel in the file)
constexpr RGBA8 kSectionHatch = {136, 56, 40, 255};
constexpr RGBA8 kWheelWhite = {235, 235, 235, 255};  // spheres: eight sectors
constexpr RGBA8 kWheelBlack = {25, 25, 25, 255};
constexpr RGBA8 kForceBlue = {70, 130, 220, 255};  // bodies whose forces are shown
constexpr RGBA8 kForceStripe = {220, 230, 255, 255};
constexpr RGBA8 kWhite = {255, 255, 255, 255};  // smoke and glyphs: white, shaped by alpha

constexpr int kTextureFileCount = 7;
constexpr TextureDesign kTextureDesigns[kTextureFileCount] = {
    {"kivhome.tga", 256, 256, TGAEncoding::Rle24, 3, kHomeOrange, {221, 140, 55, 255}},
    {"corner.tga", 128, 128, TGAEncoding::Raw24, 3, kGroundGreen, {148, 158, 138, 255}},
    {"section.tga", 64, 64, TGAEncoding::Raw16, 3, kSectionRed, {184, 86, 58, 255}},
    {"wheel.tga", 128, 128, TGAEncoding::Rle32, 4, kWheelWhite, {130, 130, 130, 255}},
    {"force.tga", 128, 128, TGAEncoding::Raw24, 3, kForceBlue, {107, 155, 229, 255}},
    {"smoke.tga", 64, 64, TGAEncoding::Raw32, 4, kWhite, {255, 255, 255, 56}},
    {"font_trans.tga", 1024, 16, TGAEncoding::Rle32, 4, kWhite, {255, 255, 255, 20}},
};

}  // namespace demo_data
