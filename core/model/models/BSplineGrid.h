// The 16 x 12 control grid of the two B-spline models: its knot placement,
// the uniform cubic B-spline weights and the penalty that keeps the control
// values small.
#pragma once

#include <ceres/autodiff_cost_function.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "model/Types.h"

namespace libQuorvel {

namespace bspline {

constexpr int kGridColumns = 16;
constexpr int kGridRows = 12;
constexpr int kControlPoints = kGridColumns * kGridRows;
constexpr int kControlValues = 2 * kControlPoints;
// The image spans 13 x 9 of the cubic spans: the outer columns and rows lie
// outside it.
constexpr int kSpansX = kGridColumns - 3;
constexpr int kSpansY = kGridRows - 3;
// The penalty per control point and residual.
constexpr double kRegularizerWeight = 1e-6;

// Grid coordinates of a pixel: gx = (u + 0.5) 13 / W + 1, so the basis
// function of column j is centred at pixel (j - 1) W / 13 - 0.5.
template <typename T>
T gridX(const T& u, double width) {
  return (u + 0.5) * static_cast<double>(kSpansX) / width + 1.0;
}
template <typename T>
T gridY(const T& v, double height) {
  return (v + 0.5) * static_cast<double>(kSpansY) / height + 1.0;
}

// Index of the first of the four patch columns (rows) of a grid coordinate,
// kept inside the grid for every input.
inline int patchStart(double grid, int spans) {
  if (!(grid >= 1.0)) return 0;  // also not-a-number
  if (grid >= spans) return spans - 1;
  return static_cast<int>(grid) - 1;
}

// The four uniform cubic B-spline weights at local coordinate t in [0, 1).
template <typename T>
std::array<T, 4> weights(const T& t) {
  const T t2 = t * t;
  const T t3 = t2 * t;
  const T s = 1.0 - t;
  return {s * s * s / 6.0, (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0,
          (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0, t3 / 6.0};
}

// Their derivatives with respect to t.
inline std::array<double, 4> weightDerivatives(double t) {
  const double s = 1.0 - t;
  return {-0.5 * s * s, 1.5 * t * t - 2.0 * t, -1.5 * t * t + t + 0.5, 0.5 * t * t};
}

// Index of value component (0 for a, 1 for b) of control point (row, column).
constexpr int valueIndex(int row, int column, int component) {
  return 2 * (kGridColumns * row + column) + component;
}

}  // namespace bspline

// Residual k = sqrt(count 1e-6 / 192) p[k] for the 384 control values: adds
// count 1e-6 / 192 times half their squared sum to the cost.
class Regularizer {
 public:
  explicit Regularizer(int count) : count_(count) {}

  template <typename T>
  bool operator()(const T* values, T* residuals) const {
    const double weight = std::sqrt(count_ * bspline::kRegularizerWeight / bspline::kControlPoints);
    for (int k = 0; k < bspline::kControlValues; ++k) residuals[k] = weight * values[k];
    return true;
  }

 private:
  int count_;
};

}  // namespace libQuorvel
