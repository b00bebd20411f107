// The fluid's drawing: water, smoke and instanced particles. The frame
// calls these at their places; their OpenGL work goes through the drawing
// interface (DemoDraw), which grows what they need. RenderNew keeps each
// body's transform on the model-view stack while it draws, so a pass that
// measures in eye space can draw the bodies through it.
#include "KIV_Demo.h"

void KIVDemo::CreateEXT() {}

void KIVDemo::RenderFluid() {}

void KIVDemo::ResizeFluidTargets() {}
