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

// OpenCV's tilted-sensor projection T = P(R) R with R = Ry(tauY) Rx(tauX) and
// P(R) = (r22, 0, -r02; 0, r22, -r12; 0, 0, 1), rows first.
template <typename T>
void tiltMatrix(const T& tauX, const T& tauY, T m[3][3]) {
  using std::cos;
  using std::sin;
  const T cX = cos(tauX);
  const T sX = sin(tauX);
  const T cY = cos(tauY);
  const T sY = sin(tauY);
  // Rows of R = Ry * Rx.
  const T r[3][3] = {{cY, sY * sX, -sY * cX}, {T(0.0), cX, sX}, {sY, -cY * sX, cY * cX}};
  for (int j = 0; j < 3; ++j) {
    m[0][j] = r[2][2] * r[0][j] - r[0][2] * r[2][j];
    m[1][j] = r[2][2] * r[1][j] - r[1][2] * r[2][j];
    m[2][j] = r[2][j];
  }
}

// (xd, yd) through the tilt matrix m, with the perspective division.
template <typename T>
void applyTilt(const T m[3][3], T& xd, T& yd) {
  const T a = m[0][0] * xd + m[0][1] * yd + m[0][2];
  const T b = m[1][0] * xd + m[1][1] * yd + m[1][2];
  const T c = m[2][0] * xd + m[2][1] * yd + m[2][2];
  const T s = valueOf(c) != 0.0 ? T(1.0) / c : T(1.0);
  xd = s * a;
  yd = s * b;
}

// The tilt matrix of the last angles seen by one thread.
struct TiltCache {
  double tauX;
  double tauY;
  double m[3][3];
};

// The tilt on doubles keeps the matrix of the last angles seen by this thread,
// so sweeps and point clouds of one camera evaluate no trigonometric function
// per point. On derivative numbers it is built afresh.
template <typename T>
void tilt(const T& tauX, const T& tauY, T& xd, T& yd) {
  if constexpr (kIsAutoDiff<T>) {
    T m[3][3];
    tiltMatrix(tauX, tauY, m);
    applyTilt(m, xd, yd);
  } else {
    thread_local TiltCache cache = {0.0, 0.0, {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    if (!(tauX == cache.tauX && tauY == cache.tauY)) {
      tiltMatrix(tauX, tauY, cache.m);
      cache.tauX = tauX;
      cache.tauY = tauY;
    }
    applyTilt(cache.m, xd, yd);
  }
}

}  // namespace opencv_model_detail

template <typename T>
bool CameraModelOpenCV::distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* p) {
  const T r2 = xn * xn + yn * yn;
  const T r4 = r2 * r2;
  const T radial = (1.0 + r2 * (p[Index::k1] + r2 * (p[Index::k2] + r2 * p[Index::k3]))) /
                   (1.0 + r2 * (p[Index::k4] + r2 * (p[Index::k5] + r2 * p[Index::k6])));
  const T xy2 = 2.0 * xn * yn;
  xd = xn * radial + p[Index::p1] * xy2 + p[Index::p2] * (r2 + 2.0 * xn * xn) + p[Index::s1] * r2 +
       p[Index::s2] * r4;
  yd = yn * radial + p[Index::p1] * (r2 + 2.0 * yn * yn) + p[Index::p2] * xy2 + p[Index::s3] * r2 +
       p[Index::s4] * r4;
  return true;
}

template <typename T>
bool CameraModelOpenCV::projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* p) {
  if (!(valueOf(z) > 0.0)) return false;
  const T inverseZ = 1.0 / z;
  const T xn = x * inverseZ;
  const T yn = y * inverseZ;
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
