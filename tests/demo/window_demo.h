// The demo a window suite drives, and the screenshots it leaves: one demo
// per suite on the fixture's window (gl_window.h), on a drawer and a test
// clock of the suite's choosing.
//
// Usage: in SetUpTestSuite, demo_ = demo_test::StartWindowDemo(draw_, &Clock);
// in TearDownTestSuite, demo_test::StopWindowDemo(demo_) before deleting
// the drawer.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "DemoGLUT.h"
#include "KIV_Demo.h"
#include "demo_test_support.h"
#include "gl_window.h"
#include "tga_writer.h"

namespace demo_test {

// A demo on the window at its full size with two world threads; the
// program's callbacks are installed, except that frames are the suite's
// to render.
inline KIVDemo* StartWindowDemo(DemoDraw* draw, DemoClock clock) {
    KIVDemo* demo = new KIVDemo(draw, clock);
    demo->dataDir = (DemoDir() + "/").c_str();
    InstallDemoCallbacks(demo);
    glutDisplayFunc([] {});
    demo->Init(GLWindow::kWidth, GLWindow::kHeight);
    demo->world.SetNumThreads(2);
    return demo;
}

// Forgets and destroys the demo; the drawer is the caller's.
inline void StopWindowDemo(KIVDemo*& demo) {
    InstallDemoCallbacks(nullptr);
    glutDisplayFunc([] {});
    delete demo;
    demo = nullptr;
}

// A read-back frame as an uncompressed TGA beside the suite's log, for
// people to look at when a check fails.
inline void Screenshot(const GLWindow::Image& img, const std::string& name) {
    demo_data::RGBAImage out = demo_data::MakeImage(img.width, img.height, 0, 0, 0);
    for (int y = 0; y < img.height; ++y)  // the file's first row is the bottom one
        std::copy_n(img.Pixel(0, img.height - 1 - y), 4 * img.width, out.At(0, y));
    WriteFile(name + ".tga", demo_data::EncodeTGA(out, demo_data::TGAEncoding::Raw24));
}

}  // namespace demo_test
