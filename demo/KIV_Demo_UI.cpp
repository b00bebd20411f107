// The overlay's buttons and panels, the shape previews, hover and clicks,
// and the benchmark's slide animation.
#include <KIV/KIVFluid.h>
#include <KIV/KIVShape.h>
#include <KIV/KIVWorld.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

namespace {

// --- layout, window pixels ---
constexpr float kSceneColumnX[2] = {10, 125};  // even and odd scene buttons
constexpr float kSceneColumnStep = 115;        // kept by the slide animation
constexpr int kSceneTop = 100, kSceneRowStep = 25, kSceneWidth = 105, kSceneHeight = 20;
// The benchmark button sits above scene button 0, below the statistics
// lines (which end near y 62) and clear of the score box; the slide
// animation leaves it where it is.
constexpr int kBenchmarkX = 10, kBenchmarkY = 75, kBenchmarkWidth = 125, kBenchmarkHeight = 20;
constexpr int kShapeLeft = 300, kShapeStep = 55, kShapeTop = 15, kShapeSide = 52;
constexpr int kHelpSide = 180, kHelpMargin = 190;
constexpr int kThreadPanelX = 10, kThreadPanelY = 285, kThreadPanelWidth = 165, kThreadPanelHeight = 90;
constexpr int kInfoX = 10, kInfoY = 385, kInfoSide = 150;
constexpr int kScoreOffX = -200, kScoreX = 10, kScoreY = 100, kScoreSide = 150;
constexpr int kBottomX = 10, kBottomFromBottom = 38, kBottomWidth = 150, kBottomHeight = 30;
// Thread toggles: row j at (83, 315 + 13 j), toggle k 15 px further each.
constexpr int kToggleRowX = 83, kToggleRowY = 315, kToggleRowStep = 13, kToggleStep = 15, kToggleSide = 11;

const char* const kSceneCaptions[kSceneButtonCount] = {
    "Classic Scene",  "Stack",         "Stack again",     "Bouncing Domino",     "Falling to Stairs",
    "Complex Shapes", "Joint",         "Shape Operation", "Crucial Situation",   "Accurate Force",
    "Fluid : Water",  "Fluid : Smoke", "1K Objects",      "10K Fluid Particles",
};
const char* const kRunBenchmark = "Run Benchmark";
const char* const kReturn = "Return";
const char* const kBottomCaption = "KIV physics demo";
const char* const kHelpHeading = "---------- Controls -----------";
const char* const kHelpLines[] = {
    "LB: Rotate the scene",
    "MB/Z,X: Room in/out",
    "RB: Drag an object",
    "W,S,A,D: Move the camera",
    "C: Reset the camera",
    "Space/E: Shoot out/drop an",
    "       object with selected shape",
    "R: Reset current scene",
    "P: Pause the simulation",
    "Arrow: Control the vehicle",
    "N: Shadow on/off/wireframe",
    "M: Switch rendering mode of Fluid",
};
const char* const kThreadHeading = "---Threads Config---";
const char* const kPhaseLabels[kThreadRows] = {
    "Integrator:", "Detector   :", "Solver       :", "Fluid          :"};
constexpr int kShapeMeshes[KIVDemo::kShapeButtons] = {4, 11, 15, 17, 19, 22, 23, 21, 24, 28};

// --- the slide animation ---
constexpr float kAnimBase = 0.85f;
constexpr float kAnimRate = 50;    // time units per second
constexpr float kAnimDone = 0.2f;  // a phase ends this close to its end value
constexpr float kShapesIn = kShapeTop, kShapesOut = -100;
constexpr float kScenesIn = 10, kScenesOut = -300;

// --- the shape previews ---
constexpr float kPreviewFov = 45, kPreviewNear = 0.1f, kPreviewFar = 1000;
// The eye sits along (0.3, -1, 0.5) at three radii; this is that vector's length.
constexpr float kPreviewEyeLength = 1.1575837f;
constexpr float kPreviewRadii = 3;

constexpr GLColor kToggleIdle = {85, 85, 85, 136};
constexpr GLColor kClear = {0, 0, 0, 0};
constexpr GLColor kToggleHoverFace = {51, 51, 51, 102};
constexpr GLColor kWhite = {255, 255, 255, 255};
constexpr GLColor kYellow = {255, 255, 0, 255};
constexpr GLColor kYellowClearEdge = {255, 255, 0, 0};

void SetVertex(UIVertex& v, float x, float y, float u, float w) {
    v.x = x;
    v.y = y;
    v.u = u;
    v.v = w;
}

// The row's thread count in the world, by row.
void SetPhaseThreads(KIVWorld& world, int row, int n) {
    switch (row) {
        case 0:
            world.SetNumThreadsIntegrator(n);
            break;
        case 1:
            world.SetNumThreadsDetector(n);
            break;
        case 2:
            world.SetNumThreadsSolver(n);
            break;
        default:
            world.SetNumThreadsFluid(n);
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The widget

void UIButton::Init(int bx, int by, int w, int h, const char* text, const char* textureFile,
                    DemoDraw* loader) {
    x = float(bx);
    y = float(by);
    width = float(w);
    height = float(h);
    SetVertex(faceVertices[0], 0, 0, 0, 0);
    SetVertex(faceVertices[1], width, 0, 1, 0);
    SetVertex(faceVertices[2], 0, height, 0, 1);
    SetVertex(faceVertices[3], width, height, 1, 1);
    SetVertex(edgeVertices[0], 0, height, 0, 0);
    SetVertex(edgeVertices[1], 0, 0, 0, 0);
    SetVertex(edgeVertices[2], width, 0, 0, 0);
    SetVertex(edgeVertices[3], width, 0, 0, 0);
    SetVertex(edgeVertices[4], width, height, 0, 0);
    SetVertex(edgeVertices[5], 0, height, 0, 0);
    for (UIVertex& v : faceVertices) v.color = stateColors[kIdle].face;
    for (int i = 0; i < 6; ++i)
        edgeVertices[i].color = i < 3 ? stateColors[kIdle].edge1 : stateColors[kIdle].edge2;
    caption = text != nullptr ? text : "";
    if (textureFile != nullptr && loader != nullptr) texture.name = loader->LoadTexture(textureFile);
}

void UIButton::SetState(int s) {
    if (s < 0 || s >= kStates) return;
    state = s;
    for (UIVertex& v : faceVertices) v.color = stateColors[s].face;
    for (int i = 0; i < 6; ++i) edgeVertices[i].color = i < 3 ? stateColors[s].edge1 : stateColors[s].edge2;
    countdown = -1;
}

void UIButton::Render(DemoDraw& draw, GLFont& font, float ox, float oy) {
    if (width < kMinSide || height < kMinSide) return;
    if (countdown >= 0 && --countdown == 0) SetState(kIdle);
    const float left = ox + x, top = oy + y;
    draw.DrawUIVertices(faceVertices, 4, UIPrimitive::TriangleStrip, left, top);
    // Half a pixel in: the outline runs through pixel centres.
    draw.DrawUIVertices(edgeVertices, 6, UIPrimitive::LineStrip, left + 0.5f, top + 0.5f);
    draw.SetColour(textColor.r / 255.0f, textColor.g / 255.0f, textColor.b / 255.0f, textColor.a / 255.0f);
    draw.DrawText(font, caption.Text, left + textOffsetX, top + textOffsetY);
}

bool UIButton::Hit(float px, float py) const {
    if (width < kMinSide || height < kMinSide) return false;
    // Truncation toward zero, kept within int for any float.
    const float fx = std::trunc(px - x), fy = std::trunc(py - y);
    return fx >= 1 && fx < width && fy >= 1 && fy < height;
}

void UIButton::UseToggleColours() {
    stateColors[kIdle] = {kToggleIdle, kClear, kClear};
    stateColors[kHovered] = {kToggleHoverFace, kWhite, kWhite};
    stateColors[kSelected] = {kYellow, kYellowClearEdge, kYellowClearEdge};
}

float TavrinAnimation(float start, float end, float t, float base) {
    const float c = std::pow(base, t);
    const float d = (1 - base) * end;
    return (base * (start * c) + c * (d - start) - d) / (base - 1);
}

// ---------------------------------------------------------------------------
// Layout

void KIVDemo::InitButton() {
    // A benchmark's slide has moved these buttons and changed captions; a
    // new layout would bring the scene buttons back over a running entry.
    const bool slid = markIndex != -1 || animPhase != -1;

    // 1, 2. Scene buttons, the benchmark button, the score box.
    if (!slid) {
        for (int i = 0; i < kSceneButtonCount; ++i) {
            buttons[i].Init(int(kSceneColumnX[i % 2]), kSceneTop + kSceneRowStep * (i / 2), kSceneWidth,
                            kSceneHeight, kSceneCaptions[i]);
            buttons[i].SetState(UIButton::kIdle);
        }
        buttons[kBenchmarkButton].Init(kBenchmarkX, kBenchmarkY, kBenchmarkWidth, kBenchmarkHeight,
                                       kRunBenchmark);
        buttons[kBenchmarkButton].SetState(UIButton::kIdle);
        buttons[0].SetState(UIButton::kSelected);
        buttons[kScoreBox].Init(kScoreOffX, kScoreY, kScoreSide, kScoreSide, "");
    }

    // 3. The thread panel's first two lines (the frame rebuilds the rest).
    KIVString threads = kThreadHeading;
    threads.line("                    ");
    for (int i = 1; i <= numCores; ++i) {
        threads += i;
        threads += "   ";
    }
    buttons[kThreadPanel].Init(kThreadPanelX, kThreadPanelY, kThreadPanelWidth, kThreadPanelHeight,
                               threads.Text);

    // 4. One toggle per core in each row, the last one (every core) chosen.
    const int cores = std::max(1, std::min(numCores, kMaxCores));
    for (int j = 0; j < kThreadRows; ++j) {
        ThreadToggleRow& row = threadRows[j];
        row.buttons.count = 0;
        for (int k = 0; k < cores; ++k) {
            UIButton toggle;
            toggle.UseToggleColours();
            toggle.Init(kToggleStep * k, 0, kToggleSide, kToggleSide, "");
            row.buttons.push(toggle);
        }
        row.offsetX = kToggleRowX;
        row.offsetY = kToggleRowY + kToggleRowStep * j;
        row.hovered = -1;
        row.selected = cores - 1;
        row.buttons[cores - 1].SetState(UIButton::kSelected);
    }

    // 5, 6. The information panel; nothing hovered.
    buttons[kInformationPanel].Init(kInfoX, kInfoY, kInfoSide, kInfoSide, "");
    hoveredScene = -1;
    hoveredShape = -1;
    for (int k = 0; k < kShapeButtons; ++k) shapeMeshIndex[k] = kShapeMeshes[k];

    // 7. Shape buttons, shape 0 chosen.
    if (!slid) {
        for (int k = 0; k < kShapeButtons; ++k) {
            previewAngle[k] = 0;
            buttons[kFirstShapeButton + k].Init(kShapeLeft + kShapeStep * k, kShapeTop, kShapeSide,
                                                kShapeSide, "");
            buttons[kFirstShapeButton + k].SetState(UIButton::kIdle);
        }
        selectedShape = 0;
        buttons[kFirstShapeButton].SetState(UIButton::kSelected);
    }

    // 8, 9. The help panel and the bottom-left panel follow the window's
    // bottom and right edges.
    KIVString help = kHelpHeading;
    for (const char* line : kHelpLines) help.line(line);
    buttons[kHelpPanel].Init(width - kHelpMargin, height - kHelpMargin, kHelpSide, kHelpSide, help.Text);
    buttons[kBottomPanel].Init(kBottomX, height - kBottomFromBottom, kBottomWidth, kBottomHeight,
                               kBottomCaption);
    buttons[kSpareButton].Init(0, 0, 0, 0, "");
}

// ---------------------------------------------------------------------------
// Panels

void KIVDemo::BuildPanelTexts() {
    const auto start = std::chrono::steady_clock::now();
    // 1, 2. The score box: the running entry, or the score once there is one.
    if (markIndex >= 0 && markIndex < markScenes.count) {
        const MarkSceneDesc& e = markScenes[markIndex];
        KIVString text = "Steps: ";
        text += e.steps;
        text += " of ";
        text += e.maxSteps;
        text.line("Times: ");
        text += e.timeMs;
        text += " ms ";
        buttons[kScoreBox].caption = text;
    }
    if (score > 0) {
        KIVString text = "";
        for (const char* line : {" ", "---- Score ----", " "}) text.line(line);
        KIVString value = "    ";
        value += score;
        text.line(value.Text);
        for (const char* line : {" ", "----------------"}) text.line(line);
        buttons[kScoreBox].caption = text;
    }

    // 4. Threads: the core numbers above the toggles, then each phase's
    // label, room for its toggles and its milliseconds of the last update.
    KIVString threads = kThreadHeading;
    threads.line("                    ");
    for (int i = 1; i <= numCores; ++i) {
        threads += i;
        threads += "   ";
    }
    const int phaseMs[kThreadRows] = {world.IntegratorMs, world.DetectorMs, world.SolverMs, world.FluidMs};
    for (int j = 0; j < kThreadRows; ++j) {
        threads.line(kPhaseLabels[j]);
        threads += " ";
        for (int i = 0; i < numCores; ++i) threads += "     ";
        threads += phaseMs[j];
        threads += " ms";
    }
    buttons[kThreadPanel].caption = threads;

    // 5. Information.
    char number[32];
    KIVString info = "-----Information-----";
    info += "\n";
    info.line("Objects:    ");
    info += world.NumBodies;
    info.line("Sleeping:   ");
    info += world.NumSleeping;
    info.line("Contact Pairs:   ");
    info += world.StepContacts.count;
    info.line("Constraints:  ");
    info += world.NumConstraints;
    if (world.Fluids.count > 0 && world.Fluids[0] != nullptr) {
        IKIVFluid* firstFluid = world.Fluids[0];
        IKIVFluid* fluid = pFluid != nullptr ? pFluid : firstFluid;
        info.line("Fluid Particles: ");
        info += fluid->GetNumParticles();
        info.line("Surface Triangles: ");
        const KIVMesh* surface = firstFluid->GetMesh();
        info += surface != nullptr ? surface->Triangles.count : 0;
    }
    info.line("SolverCacheFactor: ");
    std::snprintf(number, sizeof number, "%.2f", double(world.GetSolverCacheFactor()));
    info += number;
    info.line("SolverPrecision: ");
    info += world.GetSolverPrecision();
    buttons[kInformationPanel].caption = info;
    panelTextWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void KIVDemo::DrawButton() {
    BuildPanelTexts();
    // 3, 6. The score box, the scene and benchmark buttons, the shape
    // buttons, then the panels.
    buttons[kScoreBox].Render(*draw_, font);
    for (int i = 0; i <= kBenchmarkButton; ++i) buttons[i].Render(*draw_, font);
    for (int k = 0; k < kShapeButtons; ++k) buttons[kFirstShapeButton + k].Render(*draw_, font);
    for (int i : {kThreadPanel, kInformationPanel, kHelpPanel, kBottomPanel}) buttons[i].Render(*draw_, font);
    // 7. The toggles, each row in its place.
    for (ThreadToggleRow& row : threadRows)
        for (int k = 0; k < row.buttons.count; ++k)
            row.buttons[k].Render(*draw_, font, float(row.offsetX), float(row.offsetY));
}

void KIVDemo::DrawShapeButton(int k) {
    if (k < 0 || k >= kShapeButtons) return;
    const UIButton& b = buttons[kFirstShapeButton + k];
    const int index = shapeMeshIndex[k];
    if (index < 0 || index >= kDemoShapeCount || shapes[index] == nullptr) return;
    const KIVShape& shape = *static_cast<KIVShape*>(shapes[index]);
    const float r = shape.Root.InnerSphere.radius;
    // A shape with nothing to show (an empty file, no edges) or a button
    // off the screen's bottom draws nothing; nor would a zero radius, whose
    // eye would sit on the target.
    if (!(r > 0) || !std::isfinite(r) || shape.Edges.count == 0 || shape.Vertices.count == 0) return;

    draw_->SetState(DrawState::Preview);
    if (k == selectedShape)
        draw_->SetColour(1, 1, 0.5f, 1);
    else
        draw_->SetColour(1, 1, 1, 1);
    draw_->LoadProjection(PerspectiveMatrix(kPreviewFov, 1, kPreviewNear, kPreviewFar));
    draw_->SetViewport(int(b.x), int(float(height) - (b.y + b.height)), int(b.width), int(b.height));
    const float d = kPreviewRadii * r / kPreviewEyeLength;
    const Vector eye = PointRotate(Vector(0.3f * d, -d, 0.5f * d), Vector(shapes[index]->GetMassCenter()),
                                   Vector(0, 0, 1), -previewAngle[k]);
    draw_->LoadModelView(LookAtMatrix(eye, Vector(0, 0, 0), Vector(0, 0, 1)));
    static_assert(sizeof(IndexEdge) == 2 * sizeof(uint32_t), "an edge is two 32-bit vertex indices");
    draw_->DrawIndexedLines(shape.Vertices.items, int(sizeof(Vector)), shape.Vertices.count,
                            reinterpret_cast<const uint32_t*>(shape.Edges.items), 2 * shape.Edges.count);
    // The frame's own view again.
    draw_->LoadProjection(projection);
    draw_->LoadModelView(modelView);
    draw_->SetViewport(0, 0, width, height);
    draw_->SetState(DrawState::PreviewEnd);
}

// ---------------------------------------------------------------------------
// Mouse

void KIVDemo::OnMouseMove(int x, int y) {
    lastMouse.x = x;
    lastMouse.y = y;
    const float px = float(x), py = float(y);
    // Each button answers for itself; with overlapping buttons the highest
    // index hit is the hovered one.
    hoveredScene = -1;
    for (int i = 0; i <= kBenchmarkButton; ++i) {
        UIButton& b = buttons[i];
        if (b.Hit(px, py)) {
            if (i != scene) b.SetState(UIButton::kHovered);
            hoveredScene = i;
        } else if (b.state == UIButton::kHovered) {
            b.SetState(UIButton::kIdle);
        }
    }
    hoveredShape = -1;
    for (int k = 0; k < kShapeButtons; ++k) {
        UIButton& b = buttons[kFirstShapeButton + k];
        if (b.Hit(px, py)) {
            if (k != selectedShape) b.SetState(UIButton::kHovered);
            hoveredShape = k;
        } else if (b.state == UIButton::kHovered) {
            b.SetState(UIButton::kIdle);
        }
    }
    if (!interactive) return;
    for (ThreadToggleRow& row : threadRows) {
        row.hovered = -1;
        const float rx = px - float(row.offsetX), ry = py - float(row.offsetY);
        for (int k = 0; k < row.buttons.count; ++k) {
            UIButton& t = row.buttons[k];
            if (t.Hit(rx, ry)) {
                if (k != row.selected) t.SetState(UIButton::kHovered);
                row.hovered = k;
            } else if (t.state == UIButton::kHovered) {
                t.SetState(UIButton::kIdle);
            }
        }
    }
}

void KIVDemo::OnLButtonDown() {
    // 1. A scene (or the benchmark entry).
    if (hoveredScene >= 0 && hoveredScene <= kBenchmarkButton) {
        if (int(scene) >= 0 && int(scene) <= kBenchmarkButton) buttons[scene].SetState(UIButton::kIdle);
        CreateScene(SCENE(hoveredScene));
        if (int(scene) >= 0 && int(scene) <= kBenchmarkButton) buttons[scene].SetState(UIButton::kSelected);
    }
    // 2. The shape to shoot.
    if (hoveredShape >= 0 && hoveredShape < kShapeButtons) {
        buttons[kFirstShapeButton + selectedShape].SetState(UIButton::kIdle);
        selectedShape = hoveredShape;
        buttons[kFirstShapeButton + selectedShape].SetState(UIButton::kSelected);
    }
    // 3. A thread count. A toggle hovered as a run began would still name
    // itself here: the toggles take clicks only while no benchmark runs.
    if (!interactive) return;
    for (int j = 0; j < kThreadRows; ++j) {
        ThreadToggleRow& row = threadRows[j];
        if (row.hovered < 0 || row.hovered >= row.buttons.count) continue;
        if (row.selected >= 0 && row.selected < row.buttons.count)
            row.buttons[row.selected].SetState(UIButton::kIdle);
        row.selected = row.hovered;
        row.buttons[row.selected].SetState(UIButton::kSelected);
        SetPhaseThreads(world, j, row.selected + 1);
    }
}

// ---------------------------------------------------------------------------
// The benchmark's slide animation

void KIVDemo::UpdateAnimation(float dt) {
    if (animPhase < 1 || animPhase > 4) return;
    const auto placeShapes = [&](float yv) {
        for (int k = 0; k < kShapeButtons; ++k) buttons[kFirstShapeButton + k].y = yv;
    };
    const auto placeScenes = [&](float xv) {
        for (int i = 0; i < kSceneButtonCount; ++i) buttons[i].x = xv + (i % 2 == 1 ? kSceneColumnStep : 0);
    };
    // The phase's time for this call; it grows once the value is computed.
    const auto timeOf = [&](int phase) {
        const float t = animTime[phase];
        animTime[phase] += kAnimRate * dt;
        return t;
    };
    // Phase 4, the slide back; the shape buttons' y decides the end.
    const auto slideBack = [&] {
        const float t = timeOf(4);
        float yv = TavrinAnimation(kShapesOut, kShapesIn, t, kAnimBase);
        float xv = TavrinAnimation(kScenesOut, kScenesIn, t, kAnimBase);
        const bool done = std::fabs(yv - kShapesIn) < kAnimDone;
        if (done) {
            yv = kShapesIn;
            xv = kScenesIn;
        }
        placeShapes(yv);
        placeScenes(xv);
        if (!done) return;
        markIndex = -1;
        animPhase = -1;
        buttons[kScoreBox].caption = "";
        buttons[kBenchmarkButton].caption = kRunBenchmark;
        paused = false;
        CreateScene(CLASSIC_SCENE);
        buttons[0].SetState(UIButton::kSelected);
        buttons[kBenchmarkButton].SetState(UIButton::kIdle);
        OnMouseMove(mouseX, mouseY);
    };

    switch (animPhase) {
        case 1: {
            // Slide out; the shape buttons' y decides the end.
            const float t = timeOf(1);
            float yv = TavrinAnimation(kShapesIn, kShapesOut, t, kAnimBase);
            float xv = TavrinAnimation(kScenesIn, kScenesOut, t, kAnimBase);
            if (std::fabs(yv - kShapesOut) < kAnimDone) {
                yv = kShapesOut;
                xv = kScenesOut;
                animPhase = 2;
                animTime[2] = 0;
                buttons[kScoreBox].caption = "";
                buttons[kBenchmarkButton].caption = kReturn;
            }
            placeShapes(yv);
            placeScenes(xv);
            break;
        }
        case 2: {
            // The score box comes in; the run starts with the next frame.
            float xv = TavrinAnimation(float(kScoreOffX), float(kScoreX), timeOf(2), kAnimBase);
            if (std::fabs(xv - float(kScoreX)) < kAnimDone) {
                xv = float(kScoreX);
                markIndex = 0;
                animPhase = -1;
                // A run started while paused would never step, and 'p' is
                // ignored while it runs.
                paused = false;
            }
            buttons[kScoreBox].x = xv;
            break;
        }
        case 3: {
            const float xv = TavrinAnimation(float(kScoreX), float(kScoreOffX), timeOf(3), kAnimBase);
            if (std::fabs(xv - float(kScoreOffX)) >= kAnimDone) {
                buttons[kScoreBox].x = xv;
                break;
            }
            buttons[kScoreBox].x = float(kScoreOffX);
            animPhase = 4;
            animTime[4] = 0;
            slideBack();
            break;
        }
        default:
            slideBack();
            break;
    }
}

void KIVDemo::ShowBenchmarkRunning() {
    if (buttons[kBenchmarkButton].state == UIButton::kIdle)
        buttons[kBenchmarkButton].SetState(UIButton::kSelected);
}
