// The program's window and its GLUT callbacks (DemoGLUT_GL.cpp).
//
// The callbacks only record input into the demo's lists and hand on the
// window's size; the display callback runs one frame and swaps. Usage, as
// the program does it:
//
//   OpenDemoWindow(argc, argv);
//   GLDemoDraw draw;
//   KIVDemo demo(&draw);
//   InstallDemoCallbacks(&demo);
//   demo.Init(kDemoWindowWidth, kDemoWindowHeight);
//   glutMainLoop();  // returns when the window is closed, GLUT shut down
//
// (RunDemoProgram does exactly this.)
#pragma once

class KIVDemo;

constexpr int kDemoWindowX = 120, kDemoWindowY = 80;
constexpr int kDemoWindowWidth = 1024, kDemoWindowHeight = 750;
extern const char* const kDemoWindowTitle;  // "Kivander(KIV)"

// Initialises GLUT with the command line and opens the program's window:
// double-buffered RGBA with depth and stencil, at (120, 80), 1024 x 750,
// its context current, its first GL state set, key repeats ignored, and a
// close that makes glutMainLoop return. Returns the GLUT window id.
int OpenDemoWindow(int& argc, char** argv);

// Registers the ten callbacks acting on demo; null makes them do nothing.
// Needs GLUT running (between OpenDemoWindow and the loop's return).
void InstallDemoCallbacks(KIVDemo* demo);

// The callbacks themselves, for tests that feed them directly.
void DemoDisplay();
void DemoReshape(int width, int height);
void DemoIdle();
void DemoKey(unsigned char key, int x, int y);
void DemoKeyUp(unsigned char key, int x, int y);
void DemoSpecial(int key, int x, int y);
void DemoSpecialUp(int key, int x, int y);
void DemoMouse(int button, int state, int x, int y);
void DemoMotion(int x, int y);
void DemoPassiveMotion(int x, int y);

// The whole program: window, demo, GLUT loop; 0 once the window is closed.
int RunDemoProgram(int argc, char** argv);
