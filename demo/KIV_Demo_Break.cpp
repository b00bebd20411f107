// Breakage: bodies pushed harder than their break force are cut into
// fragments. Called once a frame, after the bodies are drawn; the cutting
// joins here. A broken body leaves through DeleteBody, which also ends a
// drag of it.
#include "KIV_Demo.h"

void KIVDemo::CheckBreak() {}
