// The program's window, its GLUT callbacks and its main loop.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "DemoDraw_GL.h"
#include "DemoGLUT.h"
#include "KIV_Demo.h"

const char* const kDemoWindowTitle = "Kivander(KIV)";

namespace {

// The demo the callbacks act on; set only between InstallDemoCallbacks and
// the loop's end.
KIVDemo* gDemo = nullptr;

// The window's first state; InitGL replaces part of it.
void FirstState() {
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 0};
    const GLfloat diffuse[4] = {1, 1, 1, 0};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glEnable(GL_LIGHT0);
}

// The OpenGL driver (Mesa's, with LLVM) keeps allocations until the process
// ends and is unloaded before the leak checker looks, which leaves them
// without a module name to be told apart by. In a build with the address
// sanitizer the driver therefore stays loaded to the end.
#if defined(__SANITIZE_ADDRESS__)
void KeepGLDriverLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> done;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find("_dri.so") == std::string::npos && path.find("libLLVM") == std::string::npos) continue;
        if (done.insert(path).second) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}
#endif

}  // namespace

int OpenDemoWindow(int& argc, char** argv) {
    glutInit(&argc, argv);
    glutInitWindowPosition(kDemoWindowX, kDemoWindowY);
    glutInitWindowSize(kDemoWindowWidth, kDemoWindowHeight);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_STENCIL);
    // Closing the window ends the loop instead of the process, so the demo
    // is destroyed by its owner in an order of our choosing.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    const int window = glutCreateWindow(kDemoWindowTitle);
    // A held key arrives once: X repeats it as release and press pairs,
    // which would make a held 'w' stutter and a held Space fire repeatedly.
    // (glutSetKeyRepeat would change the X server's setting for everyone.)
    glutIgnoreKeyRepeat(1);
    FirstState();
#if defined(__SANITIZE_ADDRESS__)
    KeepGLDriverLoaded();
#endif
    return window;
}

void DemoDisplay() {
    if (gDemo == nullptr) return;
    gDemo->Render();
    glutSwapBuffers();
}

void DemoReshape(int width, int height) {
    if (gDemo != nullptr) gDemo->ReSize(width, height);
}

void DemoIdle() { glutPostRedisplay(); }

void DemoKey(unsigned char key, int, int) {
    if (gDemo != nullptr) gDemo->KeyDown(key);
}

void DemoKeyUp(unsigned char key, int, int) {
    if (gDemo != nullptr) gDemo->KeyUp(key);
}

void DemoSpecial(int key, int, int) {
    if (gDemo != nullptr) gDemo->KeyDown(key + kSpecialKeyBase);
    glutPostRedisplay();
}

void DemoSpecialUp(int key, int, int) {
    if (gDemo != nullptr) gDemo->KeyUp(key + kSpecialKeyBase);
}

void DemoMouse(int button, int state, int x, int y) {
    if (gDemo != nullptr) gDemo->MouseButton(button, state, x, y);
}

void DemoMotion(int x, int y) {
    if (gDemo != nullptr) gDemo->MouseMotion(x, y);
}

void DemoPassiveMotion(int x, int y) {
    if (gDemo != nullptr) gDemo->MouseMotion(x, y);
}

void InstallDemoCallbacks(KIVDemo* demo) {
    gDemo = demo;
    glutDisplayFunc(&DemoDisplay);
    glutReshapeFunc(&DemoReshape);
    glutIdleFunc(&DemoIdle);
    glutKeyboardFunc(&DemoKey);
    glutKeyboardUpFunc(&DemoKeyUp);
    glutSpecialFunc(&DemoSpecial);
    glutSpecialUpFunc(&DemoSpecialUp);
    glutMouseFunc(&DemoMouse);
    glutMotionFunc(&DemoMotion);
    glutPassiveMotionFunc(&DemoPassiveMotion);
}

int RunDemoProgram(int argc, char** argv) {
    OpenDemoWindow(argc, argv);
    // The drawer outlives the demo; neither calls OpenGL when it goes (the
    // window and its context are gone by then).
    GLDemoDraw draw;
    auto demo = std::make_unique<KIVDemo>(&draw);
    demo->dataDir = DataDirFromArgv0(argc > 0 ? argv[0] : nullptr).c_str();
    InstallDemoCallbacks(demo.get());
    demo->Init(kDemoWindowWidth, kDemoWindowHeight);
    glutMainLoop();
    // GLUT is shut down by now: no GLUT call from here on, the callbacks
    // simply forget the demo.
    gDemo = nullptr;
    // Custom joints, then the world with its workers, then the meshes.
    demo.reset();
    return 0;
}
