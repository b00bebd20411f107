// The body and smoke textures: flat colours with a few marks, so the
// run-length files stay small and the mean colours stay near the dominant
// ones.
#include "demo_textures.h"

#include <algorithm>
#include <cmath>

namespace demo_data {
namespace {

void Put(RGBAImage& image, int x, int y, RGBA8 c) {
    uint8_t* p = image.At(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

RGBAImage Filled(int w, int h, RGBA8 c) { return MakeImage(w, h, c.r, c.g, c.b, c.a); }

// Orange tile with a dark border and a light cross through the middle.
RGBAImage Home() {
    const int n = 256, border = 12, halfBar = 10;
    RGBAImage image = Filled(n, n, kHomeOrange);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool edge = x < border || y < border || x >= n - border || y >= n - border;
            const bool bar = std::abs(2 * x + 1 - n) < 2 * halfBar || std::abs(2 * y + 1 - n) < 2 * halfBar;
            if (edge)
                Put(image, x, y, kHomeBorder);
            else if (bar)
                Put(image, x, y, kHomeCross);
        }
    return image;
}

// Ground tile: lines along two edges (a grid once tiled) and a light mark
// in one corner.
RGBAImage Corner() {
    const int n = 128, line = 4, mark = 16;
    RGBAImage image = Filled(n, n, kGroundGreen);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (x < mark && y < mark)
                Put(image, x, y, kGroundCorner);
            else if (x < line || y < line)
                Put(image, x, y, kGroundLine);
        }
    return image;
}

// Cut faces: red with diagonal hatching.
RGBAImage Section() {
    const int n = 64, period = 8, width = 2;
    RGBAImage image = Filled(n, n, kSectionRed);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if ((x + y) % period < width) Put(image, x, y, kSectionHatch);
    return image;
}

// Eight sectors around the centre, white and black in turn.
RGBAImage Wheel() {
    const int n = 128;
    RGBAImage image = Filled(n, n, kWheelWhite);
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double a = std::atan2(y + 0.5 - n / 2.0, x + 0.5 - n / 2.0) + pi;  // 0 .. 2 pi
            const int sector = std::min(7, int(a / (pi / 4)));
            if (sector % 2 == 1) Put(image, x, y, kWheelBlack);
        }
    return image;
}

// Blue with light stripes across.
RGBAImage Force() {
    const int n = 128, period = 32, stripe = 8;
    RGBAImage image = Filled(n, n, kForceBlue);
    for (int y = 0; y < n; ++y)
        if (y % period < stripe)
            for (int x = 0; x < n; ++x) Put(image, x, y, kForceStripe);
    return image;
}

// White puff: opaque at the centre pixel, clear from 32 pixels out.
RGBAImage Smoke() {
    const int n = 64;
    const double radius = 32;
    RGBAImage image = Filled(n, n, kWhite);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x - n / 2.0, y - n / 2.0);
            const double a = std::max(0.0, 1 - d / radius);
            image.At(x, y)[3] = uint8_t(std::lround(255 * a));
        }
    return image;
}

}  // namespace

RGBAImage BuildTexture(int index) {
    switch (index) {
        case 0:
            return Home();
        case 1:
            return Corner();
        case 2:
            return Section();
        case 3:
            return Wheel();
        case 4:
            return Force();
        case 5:
            return Smoke();
        default:
            return RGBAImage();
    }
}

}  // namespace demo_data
