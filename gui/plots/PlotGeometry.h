// Small guards shared by the plot kinds: pixel arithmetic on user data must
// never turn a NaN, an infinity or a huge quotient into an integer.
#pragma once

#include <cmath>
#include <limits>

#include <QPointF>

namespace PlotGeometry {

// An already rounded value as an int; false when it is not finite or lies
// outside the range of int.
inline bool roundedToInt(double rounded, int& out) {
  if (!std::isfinite(rounded)) return false;
  if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(rounded);
  return true;
}

// floor(value) as an int; false like roundedToInt.
inline bool floorToInt(double value, int& out) { return roundedToInt(std::floor(value), out); }

// value truncated toward zero as an int; false like roundedToInt.
inline bool truncateToInt(double value, int& out) { return roundedToInt(std::trunc(value), out); }

inline bool isFinite(const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// A W x H rectangle fitted into a w x h widget with `margin` free pixels,
// centred along the longer side: image point (u, v) lies at
// (u * scale + offsetX, v * scale + offsetY).
struct FitLayout {
  double scale = 0.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  bool valid = false;  // false for an empty rectangle or a widget without room
};

inline FitLayout fitLayout(double w, double h, double W, double H, double margin) {
  FitLayout layout;
  if (!(W > 0.0) || !(H > 0.0) || !(w > 0.0) || !(h > 0.0)) return layout;
  if (w / h > W / H) {
    layout.scale = (h - 2.0 * margin) / H;
    layout.offsetX = (w - W * layout.scale) / 2.0;
    layout.offsetY = margin;
  } else {
    layout.offsetX = margin;
    layout.scale = (w - 2.0 * margin) / W;
    layout.offsetY = (h - H * layout.scale) / 2.0;
  }
  layout.valid = std::isfinite(layout.scale) && layout.scale > 0.0;
  return layout;
}

// Tick marks closer than a pixel are not drawn one by one: the count is
// capped so a huge extent cannot stall a paint.
constexpr int kMaxTicks = 10000;

}  // namespace PlotGeometry
