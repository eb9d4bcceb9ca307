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

// Tick marks closer than a pixel are not drawn one by one: the count is
// capped so a huge extent cannot stall a paint.
constexpr int kMaxTicks = 10000;

}  // namespace PlotGeometry
