// The overlay's buttons and panels and the benchmark's slide animation.
//
// So far only what the rest of the program relies on: the shape buttons'
// meshes and selection, and the mouse position handed on. The buttons
// themselves, their panels, clicks and the animation join here; the frame
// calls each function at its place already.
#include "KIV_Demo.h"

void KIVDemo::InitButton() {
    static constexpr int kShapeMeshes[kShapeButtons] = {4, 11, 15, 17, 19, 22, 23, 21, 24, 28};
    for (int k = 0; k < kShapeButtons; ++k) {
        shapeMeshIndex[k] = kShapeMeshes[k];
        previewAngle[k] = 0;
    }
    hoveredScene = -1;
    hoveredShape = -1;
    selectedShape = 0;
}

void KIVDemo::DrawButton() {}

void KIVDemo::DrawShapeButton(int) {}

void KIVDemo::OnMouseMove(int x, int y) {
    lastMouse.x = x;
    lastMouse.y = y;
    // The buttons' hover states follow here.
}

void KIVDemo::OnLButtonDown() {}

void KIVDemo::UpdateAnimation(float) {}

void KIVDemo::ShowBenchmarkRunning() {}
