// The demo's images, drawn in code (the font strip comes from demo_font.h).
#pragma once

#include "demo_palette.h"

namespace demo_data {

// Image i of kTextureDesigns except the font strip (index 6), rows in file
// order (bottom row first).
RGBAImage BuildTexture(int index);

}  // namespace demo_data
