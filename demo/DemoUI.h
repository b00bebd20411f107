// The overlay's widget: a button (or panel) with a caption, its three
// state colours and the vertex arrays it is drawn from, and a row of
// thread-count toggles. Drawn through DemoDraw; no OpenGL here.
//
// Coordinates are window pixels, origin at the top-left, y down.
#pragma once

#include <KIV/Array.h>
#include <KIV/KIVString.h>

#include "DemoDraw.h"
#include "Texture.h"

class GLFont;

class UIButton {
public:
    // Button states.
    static constexpr int kIdle = 0, kHovered = 1, kSelected = 2;
    static constexpr int kStates = 3;
    // Below this width or height a button is neither drawn, aged nor hit.
    static constexpr float kMinSide = 0.5f;

    struct StateColors {
        GLColor face;   // the filled face
        GLColor edge1;  // left and top edges
        GLColor edge2;  // right and bottom edges
    };

    float x = 0, y = 0, width = 0, height = 0;  // top-left corner and size
    KIVString caption = "Tavrin";               // may hold several lines
    float textOffsetX = 15, textOffsetY = 2;    // caption from the top-left corner
    GLColor textColor = {255, 255, 255, 255};
    StateColors stateColors[kStates] = {
        {{102, 102, 102, 85}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{51, 51, 51, 102}, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {{51, 51, 51, 102}, {255, 255, 0, 255}, {255, 255, 0, 255}},
    };
    int state = kIdle;
    GLTexture texture;         // loaded by Init when named; the drawing does not show it
    int countdown = -1;        // n >= 1: back to idle after n more drawn frames; -1 off
    UIVertex edgeVertices[6];  // left and top edge, then right and bottom edge (one line strip)
    UIVertex faceVertices[4];  // the face as a strip

    // Size, caption and vertex arrays; the vertices take the idle colours
    // (state itself is left as it is). A texture file is loaded through
    // loader when both are given. A null caption is empty.
    void Init(int x, int y, int width, int height, const char* caption, const char* textureFile = nullptr,
              DemoDraw* loader = nullptr);
    // State s (0 to 2; others are ignored) and its colours; the countdown
    // stops.
    void SetState(int s);
    // Face, outline and caption, moved by (ox, oy) (a toggle row's place),
    // unless the button is smaller than kMinSide; a running countdown ages
    // by one (and at 0 the button goes idle).
    void Render(DemoDraw& draw, GLFont& font, float ox = 0, float oy = 0);
    // Whether window pixel (px, py) is inside: its offsets from the corner,
    // truncated toward zero, within [1, width) and [1, height). The top and
    // left border pixels are outside; a button smaller than kMinSide is
    // never hit.
    bool Hit(float px, float py) const;

    // The colours of a thread toggle: a yellow face when selected.
    void UseToggleColours();
};

// One row of thread-count toggles: toggle k sets the phase's count to k + 1.
struct ThreadToggleRow {
    Array<UIButton> buttons;       // one per core
    int offsetX = 0, offsetY = 0;  // the row's translation, window pixels
    int hovered = -1;              // toggle under the mouse, -1 none
    int selected = -1;             // chosen toggle: thread count - 1
};

// The slide animation's easing: end + (start - end) * base^t, written so
// that t = 0 gives start and the value approaches end geometrically.
float TavrinAnimation(float start, float end, float t, float base);
