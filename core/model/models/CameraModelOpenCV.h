// OpenCV camera model: a pinhole core with OpenCV's full distortion, a
// rational radial factor, tangential and thin-prism terms and a tilted sensor,
// the mapping of cv::projectPoints with 14 coefficients.
// G. Bradski, "The OpenCV Library", Dr. Dobb's Journal, 2000; Z. Zhang, "A
// flexible new technique for camera calibration", TPAMI 22(11), 2000.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, k5, k6, p1, p2, s1, s2,
//  s3, s4, tauX, tauY.
#pragma once

#include <array>
#include <cmath>
#include <limits>

#include "model/AutoDiffScalar.h"
#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelOpenCV : public CameraModelCRT<CameraModelOpenCV> {
 public:
  static constexpr int kParameterCount = 18;
  static constexpr const char* kModelName = "OpenCV";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelOpenCV();
  explicit CameraModelOpenCV(const ImageSize& size);

  // Positions in the parameter array.
  struct Index {
    enum : int { f, ar, cx, cy, k1, k2, k3, k4, k5, k6, p1, p2, s1, s2, s3, s4, tauX, tauY };
  };

  // Point in camera coordinates to pixel. False, with u and v untouched, for a
  // point not in front of the camera (z <= 0, NaN included) and for a pixel
  // that is not finite.
  template <typename T>
  static bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters);

  // Normalised pinhole coordinates to distorted ones: radial, tangential and
  // thin-prism terms, not the tilt. Always true.
  template <typename T>
  static bool distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* parameters);

  // Pixel to the ray (x, y, 1): the tilt undone, then exactly
  // kUndistortIterations fixed-point steps against the distortion. False when
  // the inverse radial factor turns negative; the ray is then the pinhole ray
  // ((u - cx) / f, (v - cy) / (ar * f), 1).
  static bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                             const double* parameters);

  // Whether the point lies where the distortion is still one-to-one: inside
  // the monotonic radius for pure polynomial radial distortion, else where the
  // trace of the distortion's Jacobian is positive. The tilt takes no part.
  bool projectsToImage(double x, double y, double z) const;

  static constexpr int kUndistortIterations = 10;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The smallest positive s = r^2 at which d/dr of r (1 + k1 r^2 + k2 r^4 + k3 r^6)
// vanishes, i.e. the smallest positive root of 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3;
// +infinity when there is none.
double maxMonotonicRadiusSquared(double k1, double k2, double k3);

namespace opencv_model_detail {

// Below this magnitude both tilt angles leave the double projection untilted.
constexpr double kTiltEpsilon = std::numeric_limits<double>::epsilon();

// (xd, yd) through OpenCV's tilted-sensor projection: T = P(R) R with
// R = Ry(tauY) Rx(tauX), then the perspective division.
template <typename T>
void tilt(const T& tauX, const T& tauY, T& xd, T& yd) {
  using std::cos;
  using std::sin;
  const T cX = cos(tauX);
  const T sX = sin(tauX);
  const T cY = cos(tauY);
  const T sY = sin(tauY);
  // Rows of R = Ry * Rx.
  const T r00 = cY, r01 = sY * sX, r02 = -sY * cX;
  const T r11 = cX, r12 = sX;  // r10 = 0
  const T r20 = sY, r21 = -cY * sX, r22 = cY * cX;
  // (a, b, c) = P * R * (xd, yd, 1), P = (r22, 0, -r02; 0, r22, -r12; 0, 0, 1).
  const T rx0 = r00 * xd + r01 * yd + r02;
  const T rx1 = r11 * yd + r12;
  const T c = r20 * xd + r21 * yd + r22;
  const T a = r22 * rx0 - r02 * c;
  const T b = r22 * rx1 - r12 * c;
  const T s = valueOf(c) != 0.0 ? T(1.0) / c : T(1.0);
  xd = s * a;
  yd = s * b;
}

}  // namespace opencv_model_detail

template <typename T>
bool CameraModelOpenCV::distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* p) {
  const T r2 = xn * xn + yn * yn;
  const T r4 = r2 * r2;
  const T radial = (1.0 + r2 * (p[Index::k1] + r2 * (p[Index::k2] + r2 * p[Index::k3]))) /
                   (1.0 + r2 * (p[Index::k4] + r2 * (p[Index::k5] + r2 * p[Index::k6])));
  const T xy2 = 2.0 * xn * yn;
  xd = xn * radial + p[Index::p1] * xy2 + p[Index::p2] * (r2 + 2.0 * xn * xn) +
       p[Index::s1] * r2 + p[Index::s2] * r4;
  yd = yn * radial + p[Index::p1] * (r2 + 2.0 * yn * yn) + p[Index::p2] * xy2 +
       p[Index::s3] * r2 + p[Index::s4] * r4;
  return true;
}

template <typename T>
bool CameraModelOpenCV::projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
                                     const T* p) {
  if (!(valueOf(z) > 0.0)) return false;
  const T xn = x / z;
  const T yn = y / z;
  T xd;
  T yd;
  distortPoint(xn, yn, xd, yd, p);
  // On derivative numbers the tilt is always evaluated, so a tilt angle that
  // starts at 0 still receives its derivative.
  if (kIsAutoDiff<T> || std::abs(valueOf(p[Index::tauX])) > opencv_model_detail::kTiltEpsilon ||
      std::abs(valueOf(p[Index::tauY])) > opencv_model_detail::kTiltEpsilon) {
    opencv_model_detail::tilt(p[Index::tauX], p[Index::tauY], xd, yd);
  }
  const T pixelU = p[Index::f] * xd + p[Index::cx];
  const T pixelV = p[Index::f] * p[Index::ar] * yd + p[Index::cy];
  if (!finiteValues(pixelU, pixelV)) return false;
  u = pixelU;
  v = pixelV;
  return true;
}

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount>& initOpenCvParameterInfo();

extern template class CameraModelCRT<CameraModelOpenCV>;

}  // namespace libQuorvel
