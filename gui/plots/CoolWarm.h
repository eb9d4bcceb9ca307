// Moreland's cool-warm diverging colour map, blue through light grey to red,
// computed by interpolation in his Msh colour space (K. Moreland, "Diverging
// Color Maps for Scientific Visualization", ISVC 2009).
#pragma once

#include <array>

using CoolWarmTable = std::array<std::array<double, 3>, 256>;

// Samples 0 .. 255 of the 257 taken at s = i / 256 (the red end at s = 1 is
// not in the table), sRGB channels in [0, 1]. Computed once.
const CoolWarmTable& coolWarmTable();

// The colour at s in [0, 1] of the map between its two end colours.
std::array<double, 3> coolWarmColour(double s);
