// The resources of the window's library (icon, logo).
#pragma once

// They live in a static library and are registered by this call; the window
// and every dialog of this library that may be built before it make it.
void initWindowResources();
