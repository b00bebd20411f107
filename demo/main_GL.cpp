// The demonstration program: one window, the scenes on its buttons.
#include "DemoGLUT.h"

int main(int argc, char** argv) { return RunDemoProgram(argc, argv); }
