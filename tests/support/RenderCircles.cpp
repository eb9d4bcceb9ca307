/*
 * Lays out circle grids and evaluates them as patterns. Extent, centres and pattern share the same
 * column step and border, so the reported centres coincide with the drawn circles; a change to the
 * layout rule must reach all three.
 */
#include "support/RenderCircles.h"

#include <cmath>

namespace quorvel::test {

namespace {

using libQuorvel::Point3;

double columnStep(const CircleGridLayout& layout) {
  // Staggered rows shift by one spacing, half of this step, so odd rows sit midway between the
  // circles of even rows.
  return layout.asymmetric ? 2 * layout.spacing : layout.spacing;
}

double border(const CircleGridLayout& layout) { return layout.margin + layout.radius; }

}  // namespace

cv::Size2d circleGridExtent(const CircleGridLayout& layout) {
  // A staggered grid of 3 rows and 4 columns with spacing 1 ends at 3 * 2 + 1 = 7; a single row
  // has no shifted neighbour and ends at 6.
  const double lastX = (layout.columns - 1) * columnStep(layout) +
                       (layout.asymmetric && layout.rows > 1 ? layout.spacing : 0);
  const double lastY = (layout.rows - 1) * layout.spacing;
  return {lastX + 2 * border(layout), lastY + 2 * border(layout)};
}

std::vector<Point3> circleGridCentres(const CircleGridLayout& layout) {
  std::vector<Point3> out;
  out.reserve(static_cast<std::size_t>(layout.rows) * layout.columns);
  const double b = border(layout);
  for (int r = 0; r < layout.rows; ++r) {
    const double shift = layout.asymmetric && r % 2 == 1 ? layout.spacing : 0.0;
    for (int c = 0; c < layout.columns; ++c) {
      out.push_back({b + c * columnStep(layout) + shift, b + r * layout.spacing, 0});
    }
  }
  return out;
}

Pattern circleGridPattern(const CircleGridLayout& layout) {
  const cv::Size2d extent = circleGridExtent(layout);
  const double b = border(layout), step = columnStep(layout), s = layout.spacing;
  const double r2 = layout.radius * layout.radius;
  return [=](double X, double Y) {
    if (X < 0 || Y < 0 || X >= extent.width || Y >= extent.height) return -1.0;
    // Only the circles of the nearest rows and columns can cover the point.
    const long row = std::lround((Y - b) / s);
    // One row either side suffices while the radius is at most 1.5 spacings. The column is found
    // anew for each row because the shift differs.
    for (long r = std::max(0L, row - 1); r <= std::min<long>(layout.rows - 1, row + 1); ++r) {
      const double shift = layout.asymmetric && r % 2 == 1 ? s : 0.0;
      const long col = std::lround((X - b - shift) / step);
      for (long c = std::max(0L, col - 1); c <= std::min<long>(layout.columns - 1, col + 1); ++c) {
        const double dx = X - (b + c * step + shift), dy = Y - (b + r * s);
        if (dx * dx + dy * dy < r2) return 0.0;
      }
    }
    return 1.0;
  };
}

}  // namespace quorvel::test
