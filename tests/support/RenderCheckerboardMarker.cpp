/*
 * Composes a checkerboard with three marker circles by layering. Each circle covers just its own
 * disc and returns a negative value elsewhere, so overlay falls through to the board, whose parity
 * is chosen from the marker's position.
 */
#include "support/RenderCheckerboardMarker.h"

#include <cmath>

namespace quorvel::test {

Pattern squareCircle(int squareRow, int squareColumn, double square, double colour,
                     double circleRadius) {
  const double cx = (squareColumn + 0.5) * square;
  const double cy = (squareRow + 0.5) * square;
  // The radius scales with the square, and comparing squared distances avoids a root per sample.
  const double r2 = circleRadius * square * circleRadius * square;
  return [=](double X, double Y) {
    const double dx = X - cx;
    const double dy = Y - cy;
    return dx * dx + dy * dy <= r2 ? colour : -1.0;
  };
}

Pattern checkerboardMarkerPattern(int innerRows, int innerCols, double square, int markerRow,
                                  int markerColumn, double circleRadius) {
  // Square (markerRow, markerColumn) has the marker corner at its top left.
  const int lightParity = (markerRow + markerColumn) % 2;
  const double w = (innerCols + 1) * square;
  const double h = (innerRows + 1) * square;
  const Pattern board = [=](double X, double Y) {
    if (X < 0 || Y < 0 || X >= w || Y >= h) return -1.0;
    const long c = static_cast<long>(std::floor(X / square));
    const long r = static_cast<long>(std::floor(Y / square));
    // For marker square (2, 3) the light parity is 1, so that square is light while (2, 4) and (1,
    // 3) are dark.
    return ((r + c) % 2 == lightParity) ? 1.0 : 0.0;
  };
  // The board comes last because it covers every point of its area and would hide circles listed
  // after it.
  return overlay({squareCircle(markerRow, markerColumn, square, 0.0, circleRadius),
                  squareCircle(markerRow, markerColumn + 1, square, 1.0, circleRadius),
                  squareCircle(markerRow - 1, markerColumn, square, 1.0, circleRadius), board});
}

}  // namespace quorvel::test
