/*
 * Inverts the rational, tangential, thin-prism and tilt distortion for a pixel, and decides
 * whether a point lies where the forward distortion can still be trusted to be one-to-one.
 * unprojectPoint undoes the steps in reverse: pinhole scaling, then tilt through untilt, then the
 * remaining terms by iteration. projectsToImage reads the stored values rather than a passed
 * array, and hands the purely polynomial case to maxMonotonicRadiusSquared.
 */
#include "model/models/CameraModelOpenCV.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/CameraModelCostFunction.h"
#include "model/Geometry.h"

namespace libQuorvel {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kTwoThirdsPi = 2.0 * kPi / 3.0;

// (x0, y0) on the tilted sensor back to the untilted image plane:
// R^T Q (x0, y0, 1) with Q the inverse of the projection P(R), then the
// perspective division.
void untilt(double tauX, double tauY, double x0, double y0, double& xu, double& yu) {
  const double cX = std::cos(tauX), sX = std::sin(tauX);
  const double cY = std::cos(tauY), sY = std::sin(tauY);
  // Rows of R = Ry(tauY) Rx(tauX), as in the projection.
  const double r[3][3] = {{cY, sY * sX, -sY * cX}, {0.0, cX, sX}, {sY, -cY * sX, cY * cX}};
  // The origin stays fixed for any tilt with r[2][2] nonzero: q becomes R's third column divided
  // by r[2][2], which R^T turns back onto the z axis. Zero angles leave every point unchanged.
  const double q0 = (x0 + r[0][2]) / r[2][2];
  const double q1 = (y0 + r[1][2]) / r[2][2];
  const double q[3] = {q0, q1, 1.0};
  double out[3];
  for (int k = 0; k < 3; ++k) out[k] = r[0][k] * q[0] + r[1][k] * q[1] + r[2][k] * q[2];
  // A ray parallel to the image plane has out[2] = 0; its components are then passed on undivided.
  const double s = out[2] != 0.0 ? 1.0 / out[2] : 1.0;
  xu = s * out[0];
  yu = s * out[1];
}

}  // namespace

// The six radial terms stand together here, whereas OpenCV's own coefficient vector puts p1 and p2
// between k2 and k3. Arrays exchanged with OpenCV need reordering.
const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount>& initOpenCvParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"k5", false, false},
      {"k6", false, false},
      {"p1", false, false},
      {"p2", false, false},
      {"s1", false, false},
      {"s2", false, false},
      {"s3", false, false},
      {"s4", false, false},
      {"tauX", false, false},
      {"tauY", false, false},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelOpenCV, initOpenCvParameterInfo)

std::array<double, CameraModelOpenCV::kParameterCount> CameraModelOpenCV::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

bool CameraModelOpenCV::unprojectPoint(const double& u, const double& v, double& x, double& y,
                                       double& z, const double* p) {
  const double x0 = (u - p[Index::cx]) / p[Index::f];
  const double y0 = (v - p[Index::cy]) / (p[Index::f] * p[Index::ar]);
  double xu = 0.0;
  double yu = 0.0;
  untilt(p[Index::tauX], p[Index::tauY], x0, y0, xu, yu);

  double xi = xu;
  double yi = yu;
  // Fixed-point iteration: each round evaluates the distortion at the current estimate and removes
  // it from the untilted point. With only k1 = 0.1 and a start of (0.5, 0), xi goes to about
  // 0.4878, then 0.4884. Convergence is not measured, so true means only that no round met a
  // negative icdist.
  for (int iteration = 0; iteration < kUndistortIterations; ++iteration) {
    const double r2 = xi * xi + yi * yi;
    const double icdist = (1.0 + r2 * (p[Index::k4] + r2 * (p[Index::k5] + r2 * p[Index::k6]))) /
                          (1.0 + r2 * (p[Index::k1] + r2 * (p[Index::k2] + r2 * p[Index::k3])));
    // A negative ratio would flip the point through the centre. On this exit the outputs are still
    // written, with the coordinates from before untilt.
    if (icdist < 0.0) {
      x = x0;
      y = y0;
      z = 1.0;
      return false;
    }
    const double r4 = r2 * r2;
    const double xy2 = 2.0 * xi * yi;
    const double deltaX = p[Index::p1] * xy2 + p[Index::p2] * (r2 + 2.0 * xi * xi) +
                          p[Index::s1] * r2 + p[Index::s2] * r4;
    const double deltaY = p[Index::p1] * (r2 + 2.0 * yi * yi) + p[Index::p2] * xy2 +
                          p[Index::s3] * r2 + p[Index::s4] * r4;
    // Both deltas come from the previous estimate, so they must be computed before either
    // coordinate is updated.
    xi = (xu - deltaX) * icdist;
    yi = (yu - deltaY) * icdist;
  }
  x = xi;
  y = yi;
  z = 1.0;
  return true;
}

bool CameraModelOpenCV::projectsToImage(double x, double y, double z) const {
  if (!(z > 0.0)) return false;
  const double* p = store.values.data();
  const double xn = x / z;
  const double yn = y / z;
  const double r2 = xn * xn + yn * yn;

  // These ranges rely on k4 to k6 and p1 to s4 being contiguous in Index. The tilt angles enter
  // neither this choice nor the tests below.
  const bool polynomialRadialOnly =
      std::all_of(p + Index::k4, p + Index::k6 + 1, [](double k) { return k == 0.0; }) &&
      std::all_of(p + Index::p1, p + Index::s4 + 1, [](double k) { return k == 0.0; });
  if (polynomialRadialOnly) {
    return maxMonotonicRadiusSquared(p[Index::k1], p[Index::k2], p[Index::k3]) > r2;
  }

  const double r4 = r2 * r2;
  const double numerator = 1.0 + p[Index::k1] * r2 + p[Index::k2] * r4 + p[Index::k3] * r4 * r2;
  const double denominator = 1.0 + p[Index::k4] * r2 + p[Index::k5] * r4 + p[Index::k6] * r4 * r2;
  // Twice the derivatives with respect to r2.
  const double dNumerator = 2.0 * p[Index::k1] + 4.0 * p[Index::k2] * r2 + 6.0 * p[Index::k3] * r4;
  const double dDenominator =
      2.0 * p[Index::k4] + 4.0 * p[Index::k5] * r2 + 6.0 * p[Index::k6] * r4;
  const double radial = numerator / denominator;
  const double g =
      dNumerator / denominator - numerator * dDenominator / (denominator * denominator);
  // jxx and jyy are the derivatives of distorted x by xn and of distorted y by yn. Their sum is 2
  // at the centre, and the point is accepted while it stays positive.
  const double jxx = xn * xn * g + radial + 2.0 * p[Index::p1] * yn + 6.0 * p[Index::p2] * xn +
                     2.0 * p[Index::s1] * xn + 4.0 * p[Index::s2] * xn * r2;
  const double jyy = yn * yn * g + radial + 6.0 * p[Index::p1] * yn + 2.0 * p[Index::p2] * xn +
                     2.0 * p[Index::s3] * yn + 4.0 * p[Index::s4] * yn * r2;
  return jxx + jyy > 0.0;
}

// The derivative of r (1 + k1 r^2 + k2 r^4 + k3 r^6) is this cubic in s = r^2. It is 1 at the
// centre, so the distorted radius grows until the smallest positive root; infinity means there is
// none.
double maxMonotonicRadiusSquared(double k1, double k2, double k3) {
  // Roots of 1 + a s + b s^2 + c s^3.
  const double a = 3.0 * k1;
  const double b = 5.0 * k2;
  const double c = 7.0 * k3;
  if (a >= 0.0 && b >= 0.0 && c >= 0.0) return kInfinity;

  if (c == 0.0) {
    // For k1 = -0.1, a is -0.3 and the limit is s = 3.33, a radius of about 1.83.
    if (b == 0.0) return a < 0.0 ? -1.0 / a : kInfinity;
    const double discriminant = a * a - 4.0 * b;
    if (discriminant < 0.0) return kInfinity;
    // Dividing 2 by q avoids dividing by b. For a = -3 and b = 2, q is 1 + 3 = 4 and the root 0.5.
    const double q = std::sqrt(discriminant) - a;
    return q > 0.0 ? 2.0 / q : kInfinity;  // the smaller positive root
  }

  // The cubic, reduced to t^3 + e t + g0 / 27 = 0 after s = (t - d) / 3 (scaled).
  const double d = b / c;
  const double e = 3.0 * a / c - d * d;
  const double g0 = (9.0 * a * d - 2.0 * b * d * d - 27.0) / c;
  // The sign of g tells one real root from three. When g <= 0, e cannot be positive, so the square
  // root of -e below is real.
  const double g = 4.0 * e * e * e + g0 * g0;
  double candidates[3] = {kInfinity, kInfinity, kInfinity};
  if (g > 0.0) {
    // One real root. The cube root takes the sign of g0, so it never vanishes
    // and e / l stays finite.
    const double l = std::cbrt((g0 + std::copysign(std::sqrt(g), g0)) * 0.5);
    candidates[0] = (l - e / l - d) / 3.0;
  } else {
    // Example: a = -11/6, b = 1, c = -1/6 give d = -6, e = -3, g0 = 0 and t = 30 degrees; the
    // candidates are 3, 1 and 2, and 1 is returned.
    const double t = std::atan2(std::sqrt(-g), g0) / 3.0;
    const double m = 2.0 * std::sqrt(-e);
    candidates[0] = (m * std::cos(t) - d) / 3.0;
    candidates[1] = (m * std::cos(t + kTwoThirdsPi) - d) / 3.0;
    candidates[2] = (m * std::cos(t - kTwoThirdsPi) - d) / 3.0;
  }
  double smallest = kInfinity;
  for (const double s : candidates) {
    // s is a squared radius, so negative roots have no meaning. Unfilled slots stay infinite and
    // never win.
    if (s > 0.0 && s < smallest) smallest = s;
  }
  return smallest;
}

template class CameraModelCRT<CameraModelOpenCV>;

}  // namespace libQuorvel
