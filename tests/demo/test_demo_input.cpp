// The input lists: what a press, a release and the end of a frame leave in
// them, and the pressed, held and press-position states read from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KIV_Demo.h"

namespace {

// One event of a sequence: a key down or up, a mouse event, or a frame end.
struct Event {
    enum Kind { Down, Up, MouseDown, MouseUp, Move, EndFrame } kind;
    // For mouse events code holds the button. Fields a helper does not give stay 0.
    int code = 0, x = 0, y = 0;
};

Event Down(int c) { return {Event::Down, c}; }
Event Up(int c) { return {Event::Up, c}; }
Event MouseDown(int b, int x, int y) { return {Event::MouseDown, b, x, y}; }
Event MouseUp(int b, int x, int y) { return {Event::MouseUp, b, x, y}; }
Event Move(int x, int y) { return {Event::Move, 0, x, y}; }
Event EndFrame() { return {Event::EndFrame}; }

void Apply(KIVDemo& d, const std::vector<Event>& events) {
    // The second argument of MouseButton is the state as GLUT reports it: 0 for a press, 1 for a
    // release.
    for (const Event& e : events) switch (e.kind) {
            case Event::Down:
                d.KeyDown(e.code);
                break;
            case Event::Up:
                d.KeyUp(e.code);
                break;
            case Event::MouseDown:
                d.MouseButton(e.code, 0, e.x, e.y);
                break;
            case Event::MouseUp:
                d.MouseButton(e.code, 1, e.x, e.y);
                break;
            case Event::Move:
                d.MouseMotion(e.x, e.y);
                break;
            case Event::EndFrame:
                d.EndFrameInput();
                break;
        }
}

// "code:frames@x,y" for every entry, in list order.
std::string Entries(const Array<KeyState>& list) {
    // Order is part of the result, so the tests also see where an entry moves when another one is
    // removed.
    std::string s;
    for (int i = 0; i < list.count; ++i) {
        const KeyState& k = list[i];
        if (!s.empty()) s += ' ';
        s += std::to_string(k.code) + ":" + std::to_string(k.frames) + "@" + std::to_string(k.x) + "," +
             std::to_string(k.y);
    }
    return s;
}

struct Case {
    // held and released are the texts Entries must give after the last event; "" stands for an
    // empty list.
    const char* name;
    std::vector<Event> events;
    const char* held;
    const char* released;
};

TEST(InputLists, EventsLeaveTheseEntries) {
    // An entry starts with frames 1 and gains one at each frame end, so 'w' pressed before one
    // EndFrame reads 119:2. The position is -1,-1 until a mouse event has supplied one. In the gap
    // case 'c' (99) is last and takes the slot of 'a', which gives the order 99, 98.
    const Case cases[] = {
        {"a fourth key is dropped, and so is its release",
         {Down('a'), Down('b'), Down('c'), Down('d'), Up('d')},
         "97:1@-1,-1 98:1@-1,-1 99:1@-1,-1",
         ""},
        {"press and release in one frame: released only", {Down('p'), Up('p')}, "", "112:1@-1,-1"},
        {"a repeated press changes nothing", {Down('w'), EndFrame(), Down('w')}, "119:2@-1,-1", ""},
        {"a key records the latest mouse position, a button its own",
         {Move(10, 20), Down('e'), MouseDown(kRightButton, 30, 40)},
         "101:1@10,20 2:1@30,40",
         ""},
        {"a release moves the last entry into the gap",
         {Down('a'), Down('b'), Down('c'), EndFrame(), Up('a')},
         "99:2@-1,-1 98:2@-1,-1",
         "97:2@-1,-1"},
        {"a button release keeps the entry's press position",
         {MouseDown(kLeftButton, 5, 6), EndFrame(), MouseUp(kLeftButton, 50, 60)},
         "",
         "0:2@5,6"},
        {"the end of a frame empties the released list", {Down('x'), Up('x'), EndFrame()}, "", ""},
        {"a release without a held entry changes nothing", {Up('q'), MouseUp(kMiddleButton, 1, 2)}, "", ""},
        {"the middle button enters the lists like any code", {MouseDown(kMiddleButton, 7, 8)}, "1:1@7,8", ""},
    };
    for (const Case& c : cases) {
        // A new demo for each case, so that no held key or mouse position carries over from the
        // one before.
        KIVDemo d;
        Apply(d, c.events);
        EXPECT_EQ(Entries(d.heldKeys), c.held) << c.name;
        EXPECT_EQ(Entries(d.releasedKeys), c.released) << c.name;
    }
}

TEST(InputLists, PressedHeldAndPressPosition) {
    KIVDemo d;
    d.MouseButton(kLeftButton, 0, 100, 200);
    // Pressed and Held exclude each other: a key is pressed during the frame of its press and held
    // from the next one on. The button event alone also sets mouseMoved, which the frame end
    // clears.
    EXPECT_TRUE(d.Pressed(kLeftButton));
    EXPECT_FALSE(d.Held(kLeftButton));
    EXPECT_TRUE(d.mouseMoved);
    d.EndFrameInput();
    EXPECT_FALSE(d.Pressed(kLeftButton));
    EXPECT_TRUE(d.Held(kLeftButton));
    EXPECT_FALSE(d.mouseMoved);
    d.MouseMotion(150, 250);
    // The motion to 150, 250 moves the pointer but not the stored entry, so a drag can still be
    // measured from where it began.
    IntPoint p = PressPosition(d.heldKeys, d.releasedKeys, kLeftButton);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 200);
    // After the release the released entry answers until the frame ends.
    d.MouseButton(kLeftButton, 1, 160, 260);
    p = PressPosition(d.heldKeys, d.releasedKeys, kLeftButton);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 200);
    d.EndFrameInput();
    p = PressPosition(d.heldKeys, d.releasedKeys, kLeftButton);
    // With the button in neither list the answer is -1, -1. The mouse position itself stays where
    // the release reported it.
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
    EXPECT_EQ(d.mouseX, 160);
    EXPECT_EQ(d.mouseY, 260);
}

TEST(InputLists, FramesStopAtAThousand) {
    KIVDemo d;
    d.KeyDown('w');
    // Counting on from 1 would give 1501. The count has to stop at the limit, and the key must
    // still read as held there.
    for (int i = 0; i < 1500; ++i) d.EndFrameInput();
    ASSERT_EQ(d.heldKeys.count, 1);
    EXPECT_EQ(d.heldKeys[0].frames, kMaxKeyFrames);
    EXPECT_TRUE(d.Held('w'));
}

TEST(InputLists, SpecialKeysShareTheCodeSpace) {
    // F1 is GLUT special key 1: code 101, the code of 'e'; the arrows 200-203.
    KIVDemo d;
    d.KeyDown(1 + kSpecialKeyBase);
    EXPECT_TRUE(d.Pressed('e'));
    // Releasing the letter removes the entry F1 made, since entries are matched by code alone.
    d.KeyUp('e');
    EXPECT_EQ(d.heldKeys.count, 0);
    // Four arrows are pressed but the held list takes three entries, so code 203 is missing from
    // the expected text.
    for (int arrow = 100; arrow <= 103; ++arrow) d.KeyDown(arrow + kSpecialKeyBase);
    EXPECT_EQ(Entries(d.heldKeys), "200:1@-1,-1 201:1@-1,-1 202:1@-1,-1");
}

}  // namespace
