// One real OpenGL window for the suites that draw: the program's own window
// (OpenDemoWindow: 1024 x 750 pixels at (120, 80), double-buffered RGBA
// with depth and stencil). The suites run it on a virtual X server with
// Mesa's software renderer; what they draw they read back from the back
// buffer, before any swap.
//
// Usage: GLWindow& w = GLWindow::Get(); (one window per process, made on
// first use and current from then on), draw, then w.ReadBack(). Its
// display callback draws nothing: suites render frames themselves.
#pragma once

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DemoGLUT.h"

namespace demo_test {

class GLWindow {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 750;

    // RGBA pixels of the back buffer, rows from the top of the window down
    // (so Pixel(x, y) uses the overlay's window coordinates).
    struct Image {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        const uint8_t* Pixel(int x, int y) const { return &rgba[4 * (size_t(y) * width + x)]; }
    };

    static GLWindow& Get() {
        static GLWindow window;
        return window;
    }

    bool Ok() const { return window_ > 0; }

    int Id() const { return window_; }

    // The lower-left width x height of the back buffer (the whole window by
    // default).
    Image ReadBack(int width = kWidth, int height = kHeight) const {
        Image image;
        image.width = width;
        image.height = height;
        std::vector<uint8_t> bottomUp(4 * size_t(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        image.rgba.resize(bottomUp.size());
        for (int y = 0; y < height; ++y)
            std::copy_n(&bottomUp[4 * size_t(height - 1 - y) * width], 4 * width,
                        &image.rgba[4 * size_t(y) * width]);
        return image;
    }

    // The overlay pass of a frame: pixels with the origin at the top-left,
    // y down, textured and blended quads, the texture matrix flipping v.
    void BeginOverlay(float grey) const {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_TEXTURE_2D);
        glDisableClientState(GL_NORMAL_ARRAY);
        glEnable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -100, 100);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScalef(1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(0, 0, -10, 0, 0, 0, 0, -1, 0);
        glTranslatef(0, -float(kHeight), 0);
    }

private:
    GLWindow() {
        int argc = 1;
        char name[] = "kiv-demo-test";
        char* argv[] = {name, nullptr};
        window_ = OpenDemoWindow(argc, argv);
        glutDisplayFunc([] {});
        for (int i = 0; i < 3; ++i) glutMainLoopEvent();  // map the window
    }

    int window_ = 0;
};

}  // namespace demo_test
