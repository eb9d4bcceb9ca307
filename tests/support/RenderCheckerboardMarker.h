// The "Checkerboard Marker" target for the renderer: a checkerboard of
// innerRows x innerCols inner corners whose square with top-left inner corner
// (markerRow - 1, markerColumn - 1) is light with a dark circle, and whose two
// dark neighbours to the right of it and above it carry light circles.
#pragma once

#include "support/Render.h"

namespace quorvel::test {

// Squares from (0, 0) with side `square`, white outside; the colouring makes
// the marker's square light (the top-left square is black exactly when
// markerRow + markerColumn is odd). circleRadius is a fraction of the side.
Pattern checkerboardMarkerPattern(int innerRows, int innerCols, double square, int markerRow,
                                  int markerColumn, double circleRadius = 0.3);

// A circle of the given colour (0 black .. 1 white) in square (squareRow,
// squareColumn) of such a board; -1 elsewhere. Layer it over a board with
// overlay() to add a stray marker circle.
Pattern squareCircle(int squareRow, int squareColumn, double square, double colour,
                     double circleRadius = 0.3);

}  // namespace quorvel::test
