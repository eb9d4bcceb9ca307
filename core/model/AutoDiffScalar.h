// Scalars that may be Ceres' automatic-differentiation numbers: the value part
// on which a projection decides its branches, and the test for the number
// type itself.
#pragma once

#include <ceres/jet.h>

#include <cmath>
#include <type_traits>

namespace libQuorvel {

inline double valueOf(double x) { return x; }

template <typename T, int N>
T valueOf(const ceres::Jet<T, N>& x) {
  return x.a;
}

// True for the automatic-differentiation number types, false for double.
template <typename T>
constexpr bool kIsAutoDiff = !std::is_floating_point_v<T>;

// Whether the value parts of u and v are both finite.
template <typename T>
bool finiteValues(const T& u, const T& v) {
  return std::isfinite(valueOf(u)) && std::isfinite(valueOf(v));
}

}  // namespace libQuorvel
