#include "gui/plots/CoolWarm.h"

#include <algorithm>
#include <cmath>

#include "model/Geometry.h"

namespace {

using libQuorvel::kPi;
using Triple = std::array<double, 3>;

// The map's end points as the paper fixes them in Msh (magnitude, saturation,
// hue in radians); in sRGB about (0.230, 0.299, 0.754) and (0.706, 0.016, 0.150).
constexpr Triple kCool = {80.0, 1.08, -1.1};
constexpr Triple kWarm = {80.0, 1.08, 0.5};
// D65 white of the CIELAB conversion.
constexpr Triple kWhite = {0.9505, 1.0, 1.089};

double toGamma(double c) {
  return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
}

double labInverse(double t) {
  return t * t * t > 0.008856 ? t * t * t : (t - 16.0 / 116.0) / 7.787;
}

Triple mshToRgb(const Triple& msh) {
  const double L = msh[0] * std::cos(msh[1]);
  const double A = msh[0] * std::sin(msh[1]) * std::cos(msh[2]);
  const double B = msh[0] * std::sin(msh[1]) * std::sin(msh[2]);
  const double fy = (L + 16.0) / 116.0;
  const double x = kWhite[0] * labInverse(fy + A / 500.0);
  const double y = kWhite[1] * labInverse(fy);
  const double z = kWhite[2] * labInverse(fy - B / 200.0);
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.2040 * y + 1.0570 * z;
  return {toGamma(r), toGamma(g), toGamma(b)};
}

// The hue of an unsaturated colour of magnitude m next to the saturated one.
double adjustHue(const Triple& saturated, double m) {
  if (saturated[0] >= m) return saturated[2];
  const double spin = saturated[1] * std::sqrt(m * m - saturated[0] * saturated[0]) /
                      (saturated[0] * std::sin(saturated[1]));
  return saturated[2] > -kPi / 3.0 ? saturated[2] + spin : saturated[2] - spin;
}

Triple interpolateMsh(Triple a, Triple b, double s) {
  // Far-apart saturated hues pass through an unsaturated white in the middle.
  if (a[1] > 0.05 && b[1] > 0.05 && std::abs(a[2] - b[2]) > kPi / 3.0) {
    const double middle = std::max({a[0], b[0], 88.0});
    if (s < 0.5) {
      b = {middle, 0.0, 0.0};
      s = 2.0 * s;
    } else {
      a = {middle, 0.0, 0.0};
      s = 2.0 * s - 1.0;
    }
  }
  if (a[1] < 0.05 && b[1] > 0.05)
    a[2] = adjustHue(b, a[0]);
  else if (b[1] < 0.05 && a[1] > 0.05)
    b[2] = adjustHue(a, b[0]);
  return {(1.0 - s) * a[0] + s * b[0], (1.0 - s) * a[1] + s * b[1], (1.0 - s) * a[2] + s * b[2]};
}

}  // namespace

std::array<double, 3> coolWarmColour(double s) { return mshToRgb(interpolateMsh(kCool, kWarm, s)); }

const CoolWarmTable& coolWarmTable() {
  static const CoolWarmTable table = [] {
    CoolWarmTable t;
    for (int i = 0; i < 256; ++i) t[i] = coolWarmColour(i / 256.0);
    return t;
  }();
  return table;
}
