// The program in its window: the window itself, the view matrices against
// GLU's, what a frame of scene 0 shows where (sky, ground, bodies, text),
// stencil shadows and the other two modes, dragging, orbiting, a held key,
// resizing, and the program closed from the window system.
//
// Frames run on the fixture window with a test clock, XTest input goes
// through the program's own callbacks, and every frame is read back before
// its swap.
#include <GL/glu.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoDraw_GL.h"
#include "DemoGLUT.h"
#include "DemoMatrix.h"
#include "KIV_Demo.h"
#include "demo_palette.h"
#include "demo_test_support.h"
#include "gl_window.h"
#include "tga_writer.h"
#include "window_demo.h"
#include "x_input.h"

namespace {

using demo_test::GLWindow;
using demo_test::XInput;
using Image = GLWindow::Image;
using demo_test::Screenshot;

int64_t& TestNow() {
    static int64_t now = 5000000;
    return now;
}
int64_t TestClock() { return TestNow(); }

// --- colours ---

float Hue(const uint8_t* p, int& chroma) {
    const int r = p[0], g = p[1], b = p[2];
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    chroma = mx - mn;
    if (chroma == 0) return 0;
    float h;
    if (mx == r)
        h = 60.0f * float(g - b) / float(chroma);
    else if (mx == g)
        h = 60.0f * float(b - r) / float(chroma) + 120;
    else
        h = 60.0f * float(r - g) / float(chroma) + 240;
    return h < 0 ? h + 360 : h;
}

float Hue(demo_data::RGBA8 c) {
    const uint8_t p[3] = {c.r, c.g, c.b};
    int chroma = 0;
    return Hue(p, chroma);
}

// The hues a texture shows (its palette's, and what filtering mixes of
// them), widened by 10 degrees.
struct HueRange {
    float lo, hi;
    HueRange(std::initializer_list<demo_data::RGBA8> palette) : lo(360), hi(0) {
        for (demo_data::RGBA8 c : palette) {
            lo = std::min(lo, Hue(c) - 10);
            hi = std::max(hi, Hue(c) + 10);
        }
    }
    bool Holds(float h) const { return h >= lo && h <= hi; }
};

float Luminance(const Image& img, int cx, int cy) {
    // Mean over the 5 x 5 patch around (cx, cy).
    float sum = 0;
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const uint8_t* p = img.Pixel(x, y);
            sum += 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        }
    return sum / 25;
}

// --- the suite's demo ---

class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(GLWindow::Get().Ok());
        draw_ = new GLDemoDraw();
        demo_ = demo_test::StartWindowDemo(draw_, &TestClock);
        XInput::Get().Focus();
    }
    static void TearDownTestSuite() {
        demo_test::StopWindowDemo(demo_);
        delete draw_;
    }

    void SetUp() override {
        ASSERT_TRUE(XInput::Get().Ok()) << "no XTest on this display";
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        KIVDemo& d = *demo_;
        d.CreateScene(CLASSIC_SCENE);
        d.camera = Camera(d.heldKeys, d.releasedKeys);
        d.shadowMode = 0;
        d.paused = false;
        d.heldKeys.count = d.releasedKeys.count = 0;
    }
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }

    KIVDemo& demo() { return *demo_; }

    // One frame 20 ms after the last, read back before it is shown.
    Image Frame() {
        XInput::Get().Pump();
        TestNow() += 20;
        demo_->Render();
        Image image = GLWindow::Get().ReadBack(demo_->width, demo_->height);
        glutSwapBuffers();
        return image;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }

    // Window pixel (origin top-left) of a world point in the last frame's view.
    Vector OnScreen(const Vector& p) const {
        const Vector w = ProjectToWindow(p, demo_->modelView, demo_->projection, demo_->width, demo_->height);
        return Vector(w.x, float(demo_->height) - w.y, w.z, w.w);
    }
    // The body a pixel centre's ray meets first, or null (sets hit).
    IKIVRigidBody* BodyAt(float x, float y, KIVCastRayInfo& hit) const {
        Vector origin, direction;
        if (!demo_->MouseRay(x + 0.5f, y + 0.5f, origin, direction)) return nullptr;
        hit = KIVCastRayInfo();
        return demo_->world.CastRay(origin, direction, hit) ? hit.Body : nullptr;
    }

    // The boxes the overlay's title, statistics, buttons, panels and toggles
    // take, widened by 2 px.
    bool InOverlay(int x, int y) const {
        const auto inside = [&](const UIButton& b, float ox, float oy) {
            return b.width >= UIButton::kMinSide && b.height >= UIButton::kMinSide && x >= ox + b.x - 2 &&
                   x <= ox + b.x + b.width + 2 && y >= oy + b.y - 2 && y <= oy + b.y + b.height + 2;
        };
        for (const UIButton& b : demo_->buttons)
            if (inside(b, 0, 0)) return true;
        for (const ThreadToggleRow& row : demo_->threadRows)
            for (int k = 0; k < row.buttons.count; ++k)
                if (inside(row.buttons[k], float(row.offsetX), float(row.offsetY))) return true;
        const float title = Advance("--- Kivander ---");
        if (x <= 5 + title + 2 && y >= 3 && y <= 5 + 16 + 2) return true;
        float stats = 0;
        std::istringstream lines(demo_->StatisticsText());
        for (std::string line; std::getline(lines, line);) stats = std::max(stats, Advance(line.c_str()));
        return x <= 5 + stats + 2 && y >= 18 && y <= 20 + 2 * 13 + 16 + 2;
    }
    float Advance(const char* text) const {
        float end = 0;
        demo_->font.WalkText(text, 0, 0,
                             [&](int g, float x, float) { end = x + float(demo_->font.widths[g]); });
        return end;
    }

    // A 32 x 24 grid over the frame: a pixel whose ray meets nothing shows
    // the clear colour, one on the ground the ground texture's hue, one on
    // a body the body texture's. Pixels within 2 px of an outline (a
    // neighbour's ray meets something else) and overlay boxes are skipped;
    // pixels too dark to carry a hue only have to differ from the sky.
    void ExpectGrid(const Image& img, const char* what) {
        const HueRange ground{demo_data::kGroundGreen, demo_data::kGroundLine, demo_data::kGroundCorner};
        const HueRange body{demo_data::kHomeOrange, demo_data::kHomeBorder, demo_data::kHomeCross};
        int sky = 0, onGround = 0, onBody = 0, failures = 0;
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 32; ++i) {
                const int x = (2 * i + 1) * img.width / 64, y = (2 * j + 1) * img.height / 48;
                if (InOverlay(x, y)) continue;
                KIVCastRayInfo hit;
                IKIVRigidBody* b = BodyAt(float(x), float(y), hit);
                bool edge = false;
                for (auto [dx, dy] : {std::pair{-2, 0}, {2, 0}, {0, -2}, {0, 2}}) {
                    KIVCastRayInfo other;
                    if (BodyAt(float(x + dx), float(y + dy), other) != b) edge = true;
                }
                if (edge) continue;
                const uint8_t* p = img.Pixel(x, y);
                int chroma = 0;
                const float h = Hue(p, chroma);
                bool ok;
                if (b == nullptr) {
                    ++sky;
                    ok = std::abs(p[0] - 128) <= 1 && std::abs(p[1] - 128) <= 1 && std::abs(p[2] - 128) <= 1;
                } else {
                    const bool isGround = b == demo_->bodies[0];
                    ++(isGround ? onGround : onBody);
                    const bool grey =
                        std::abs(p[0] - 128) <= 2 && std::abs(p[1] - 128) <= 2 && std::abs(p[2] - 128) <= 2;
                    ok = chroma < 8 ? !grey : (isGround ? ground : body).Holds(h);
                }
                if (!ok && ++failures <= 5)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") = " << int(p[0]) << ", "
                                  << int(p[1]) << ", " << int(p[2]) << " (hue " << h << ") over "
                                  << (b == nullptr            ? "nothing"
                                      : b == demo_->bodies[0] ? "the ground"
                                                              : "a body");
            }
        EXPECT_EQ(failures, 0) << what;
        EXPECT_GT(sky, 3) << what;
        EXPECT_GT(onGround, 20) << what;
        EXPECT_GT(onBody, 3) << what;
    }

    static GLDemoDraw* draw_;
    static KIVDemo* demo_;
};

GLDemoDraw* ShellWindow::draw_ = nullptr;
KIVDemo* ShellWindow::demo_ = nullptr;

TEST_F(ShellWindow, IsTheProgramsWindowAndItsMatricesAreGLUs) {
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 1024);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 750);
    EXPECT_EQ(glutGet(GLUT_WINDOW_X), 120);
    EXPECT_EQ(glutGet(GLUT_WINDOW_Y), 80);
    char* name = nullptr;
    XInput& x = XInput::Get();
    ASSERT_TRUE(XFetchName(x.display, x.window, &name));
    EXPECT_STREQ(name, "Kivander(KIV)");
    XFree(name);
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(stencil, 8);

    auto expectGL = [](GLenum which, const Matrix& ours, const char* what) {
        GLfloat m[16];
        glGetFloatv(which, m);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(ours.m[k], m[k], 1e-5f * (1 + std::fabs(m[k]))) << what << " " << k;
    };
    KIVDemo& d = demo();
    Frame();
    // The frame's own 3D matrices, loaded by the core, as GLU builds them.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 1024.0 / 750.0, 0.1, 1000);
    expectGL(GL_PROJECTION_MATRIX, d.projection, "perspective");
    glMatrixMode(GL_MODELVIEW);
    const Vector e = d.camera.ViewEye(), t = d.camera.ViewTarget();
    glLoadIdentity();
    gluLookAt(e.x, e.y, e.z, t.x, t.y, t.z, 0, 0, 1);
    expectGL(GL_MODELVIEW_MATRIX, d.modelView, "look-at");
    for (const auto& [eye, up] :
         {std::pair{Vector(3, -4, 5), Vector(0, 0, 1)}, {Vector(0, 0, -10), Vector(0, -1, 0)}}) {
        glLoadIdentity();
        gluLookAt(eye.x, eye.y, eye.z, 0, 0, 0, up.x, up.y, up.z);
        expectGL(GL_MODELVIEW_MATRIX, LookAtMatrix(eye, Vector(0, 0, 0), up), "look-at");
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1024, 0, 750, -100, 100);
    expectGL(GL_PROJECTION_MATRIX, OrthoMatrix(0, 1024, 0, 750, -100, 100), "ortho");
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(ShellWindow, SceneZeroShowsSkyGroundAndBodiesWhereTheirRaysLand) {
    Frame();
    const Image img = Frame();
    Screenshot(img, "shell_scene0");
    ExpectGrid(img, "scene 0");

    // The title's yellow and the statistics' white end where the advances say
    // (left of the shape buttons, above the benchmark button).
    struct Ink {
        int maxX = -1;
    } yellow, white;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 295; ++x) {
            const uint8_t* p = img.Pixel(x, y);
            if (y <= 22 && p[0] > 200 && p[1] > 200 && p[2] < 90) yellow.maxX = std::max(yellow.maxX, x);
            if (y >= 20 && p[0] > 200 && p[1] > 200 && p[2] > 200) white.maxX = std::max(white.maxX, x);
        }
    const float title = Advance("--- Kivander ---");
    float stats = 0;
    std::istringstream lines(demo().StatisticsText());
    for (std::string line; std::getline(lines, line);) stats = std::max(stats, Advance(line.c_str()));
    EXPECT_LE(yellow.maxX, 5 + title);
    EXPECT_GE(yellow.maxX, 5 + title - 3);
    EXPECT_LE(white.maxX, 5 + stats);
    EXPECT_GE(white.maxX, 5 + stats - 4);
}

TEST_F(ShellWindow, StencilShadowsDarkenTheGroundAwayFromTheLight) {
    KIVDemo& d = demo();
    Frames(2);
    // The ground point under the first tower's top cube along -L, and its
    // mirror through the cube on the light's side.
    const Vector top = d.bodies[7]->GetPosition();
    const Vector L =
        Vector(KIVDemo::kShadowLight[0], KIVDemo::kShadowLight[1], KIVDemo::kShadowLight[2]).Normalize();
    const float groundTop = 0.5f;
    const Vector shade = top - L * ((top.z - groundTop) / L.z);
    const Vector lit(2 * top.x - shade.x, 2 * top.y - shade.y, groundTop);
    Vector at[2];
    for (int k = 0; k < 2; ++k) {
        at[k] = OnScreen(k == 0 ? shade : lit);
        KIVCastRayInfo hit;
        ASSERT_EQ(BodyAt(at[k].x, at[k].y, hit), d.bodies[0]) << k;
        ASSERT_LT((Vector(hit.Point) - (k == 0 ? shade : lit)).Length(), 0.1f) << k;
    }
    EXPECT_LT(at[0].x, at[1].x);  // the shadow falls to the screen's left

    Image img = Frame();
    const float shadowed = Luminance(img, int(at[0].x), int(at[0].y));
    const float lighted = Luminance(img, int(at[1].x), int(at[1].y));
    EXPECT_LE(shadowed, 0.8f * lighted) << shadowed << " vs " << lighted;

    XInput& x = XInput::Get();
    Screenshot(img, "shell_shadows");
    // A key pressed for one frame (pressed and released within one frame
    // counts as no press).
    const auto tap = [&](KeySym key) {
        x.Key(key, true);
        Frame();
        x.Key(key, false);
        Frame();
    };
    tap(XK_n);
    ASSERT_EQ(d.shadowMode, 1);
    img = Frame();
    const float a = Luminance(img, int(at[0].x), int(at[0].y)),
                b = Luminance(img, int(at[1].x), int(at[1].y));
    EXPECT_NEAR(a, b, 0.1f * std::max(a, b)) << "without shadows";

    tap(XK_n);
    ASSERT_EQ(d.shadowMode, 2);
    img = Frame();
    Screenshot(img, "shell_wireframe");
    int reddish = 0, clear = 0;
    for (int y = 0; y < img.height; y += 2)
        for (int xx = 0; xx < img.width; xx += 2) {
            const uint8_t* p = img.Pixel(xx, y);
            if (p[0] >= p[1] + 40 && p[0] >= p[2] + 40) ++reddish;
            if (std::abs(p[0] - 128) <= 1 && std::abs(p[1] - 128) <= 1 && std::abs(p[2] - 128) <= 1) ++clear;
        }
    EXPECT_GT(reddish, 200);
    EXPECT_GT(clear, img.width * img.height / 8);
    d.shadowMode = 0;
}

TEST_F(ShellWindow, RightDragMovesTheBodyAndDrawsTheLine) {
    KIVDemo& d = demo();
    XInput& x = XInput::Get();
    Frame();
    IKIVRigidBody* cube = d.bodies[7];
    const Vector start = OnScreen(cube->GetPosition());
    const int px = int(start.x), py = int(start.y);
    x.MoveTo(px, py);
    Frame();
    x.Button(3, true);
    Frame();
    ASSERT_EQ(d.drag.body, cube);
    Image img;
    for (int i = 1; i <= 30; ++i) {
        x.MoveTo(px + 100 * i / 30, py);
        img = Frame();
    }
    // The line of the last frame, from the mouse's target to the grab point.
    const Vector mid = OnScreen((d.drag.target + d.drag.current) * 0.5f);
    int white = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t* p = img.Pixel(int(mid.x) + dx, int(mid.y) + dy);
            if (p[0] >= 245 && p[1] >= 245 && p[2] >= 245) ++white;
        }
    EXPECT_GT(white, 0) << "no white at the line's mid-point " << mid.x << ", " << mid.y;
    x.Button(3, false);
    Frames(2);
    EXPECT_GT(OnScreen(cube->GetPosition()).x, start.x + 30);
}

TEST_F(ShellWindow, LeftDragOrbitsAndTheViewStillHolds) {
    KIVDemo& d = demo();
    XInput& x = XInput::Get();
    x.MoveTo(600, 400);
    Frame();
    x.Button(1, true);
    Frame();
    for (int i = 1; i <= 9; ++i) {
        x.MoveTo(600 + 10 * i, 400);
        Frame();
    }
    x.Button(1, false);
    Frame();
    EXPECT_NEAR(d.camera.yaw, 240, 1e-3f);
    EXPECT_EQ(d.camera.pitch, 30);
    Frame();
    ExpectGrid(Frame(), "orbited 30 degrees");
}

TEST_F(ShellWindow, AHeldKeyActsOnceWhateverTheServersRepeat) {
    KIVDemo& d = demo();
    XInput& x = XInput::Get();
    XAutoRepeatOn(x.display);
    XkbSetAutoRepeatRate(x.display, XkbUseCoreKbd, 200, 40);  // repeat after 0.2 s, 25 a second
    x.MoveTo(500, 300);
    Frame();
    // 'e' held for a second of real time; the bodies it drops.
    const auto hold = [&] {
        const int before = d.bodies.count;
        x.Key(XK_e, true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        x.Key(XK_e, false);
        Frames(3);
        return d.bodies.count - before;
    };
    // Let through, the server's repeats arrive as release and press pairs,
    // each pair a new press: the fault the window's setting mends.
    glutIgnoreKeyRepeat(0);
    const int repeated = hold();
    glutIgnoreKeyRepeat(1);
    if (repeated <= 1) std::printf("note: this X server does not repeat held keys\n");
    EXPECT_EQ(hold(), 1);
}

TEST_F(ShellWindow, ResizedViewsHoldAndAWindowWithoutHeightDrawsWithoutError) {
    KIVDemo& d = demo();
    XInput& x = XInput::Get();
    glutReshapeWindow(800, 600);
    ASSERT_TRUE(x.PumpUntil([&] { return d.width == 800 && d.height == 600; }));
    Frame();
    ExpectGrid(Frame(), "800 x 600");
    // Minimised: no area, no pick, no error.
    DemoReshape(800, 0);
    d.MouseButton(kRightButton, 0, 10, 10);
    Frames(2);
    d.MouseButton(kRightButton, 1, 10, 10);
    EXPECT_EQ(d.drag.body, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glutReshapeWindow(GLWindow::kWidth, GLWindow::kHeight);
    ASSERT_TRUE(x.PumpUntil([&] { return d.width == GLWindow::kWidth && d.height == GLWindow::kHeight; }));
    Frame();
}

// The program itself, closed as a window manager closes it.
// Starts the program, waits for its window, asks the window system to close
// it and collects how it ended; *status stays -1 when it did not end.
void RunProgramAndClose(Display* display, const std::string& log, int* status) {
    *status = -1;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stderr);
        (void)out;
        const std::string program = demo_test::DemoDir() + "/kivdemo";
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Its window: a top-level "Kivander(KIV)" that is not the fixture's.
    const Window own = XInput::Get().window;
    Window found = 0;
    const auto findWindow = [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return false;
        for (unsigned i = 0; i < n && found == 0; ++i) {
            char* name = nullptr;
            if (children[i] != own && XFetchName(display, children[i], &name) && name != nullptr) {
                if (std::string(name) == "Kivander(KIV)") found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found != 0;
    };
    int result = 0;
    const auto startWait = std::chrono::steady_clock::now();
    while (!findWindow()) {
        ASSERT_EQ(waitpid(child, &result, WNOHANG), 0) << "the program ended before showing its window";
        ASSERT_LT(std::chrono::steady_clock::now() - startWait, std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = found;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, found, False, NoEventMask, &close);
    XSync(display, False);

    const auto sent = std::chrono::steady_clock::now();
    pid_t done = 0;
    while ((done = waitpid(child, &result, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &result, 0);
        FAIL() << "still running 5 s after the close";
    }
    *status = result;
}

TEST(Program, ClosedByTheWindowSystemItExitsCleanly) {
    ASSERT_TRUE(GLWindow::Get().Ok());
    Display* display = XInput::Get().display;
    const std::string log = demo_test::DemoDir() + "/close_test.log";
    int status = -1;
    std::string text;
    // The leak checker's own thread sometimes faults while it stops the
    // software renderer's threads at exit; that says nothing of the program,
    // so such a run is tried once more. A leak report is never retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RunProgramAndClose(display, log, &status);
        if (HasFatalFailure() || status == -1) return;
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
        std::printf("note: the leak checker failed in itself, trying again:\n%s\n", text.c_str());
    }
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

}  // namespace
