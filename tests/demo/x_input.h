// Input into the fixture window as a user gives it: XTest events on the X
// server, dispatched to the window's GLUT callbacks by glutMainLoopEvent.
//
// Usage: XInput& x = XInput::Get(); x.MoveTo(100, 200); x.Button(3, true);
// x.Pump(); (window pixels, origin top-left; X buttons 1 left, 3 right).
#pragma once

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace demo_test {

class XInput {
public:
    // For the window whose context is current (the fixture window).
    static XInput& Get() {
        static XInput input;
        return input;
    }

    bool Ok() const { return display != nullptr && window != 0; }

    Display* display = nullptr;
    Window window = 0;

    // Focus and pointer into the window, so its key events come to it.
    void Focus() {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    void MoveTo(int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, -1, rx, ry, 0);
        XSync(display, False);
    }
    void Button(unsigned xButton, bool down) {
        XTestFakeButtonEvent(display, xButton, down ? True : False, 0);
        XSync(display, False);
    }
    void Key(KeySym key, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, 0);
        XSync(display, False);
    }
    // Hands every event the server has for the window to its callbacks.
    void Pump() {
        XSync(display, False);
        for (int i = 0; i < 4; ++i) {
            glutMainLoopEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Pumps until done() or the time is up; done()'s last answer.
    template <class Done>
    bool PumpUntil(Done done, int timeoutMs = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Pump();
        }
        return true;
    }

private:
    XInput() : display(glXGetCurrentDisplay()), window(Window(glXGetCurrentDrawable())) {
        int event = 0, error = 0, major = 0, minor = 0;
        if (display != nullptr && !XTestQueryExtension(display, &event, &error, &major, &minor))
            display = nullptr;
    }
};

}  // namespace demo_test
