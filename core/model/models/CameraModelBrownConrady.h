// Brown-Conrady camera model: a pinhole core with a distortion centre offset
// from the principal point, five radial terms, two decentering (tangential)
// terms and a pixel skew.
// D. C. Brown, "Decentering distortion of lenses", Photogrammetric Engineering
// 32(3), 1966; A. E. Conrady, "Decentred lens-systems", MNRAS 79, 1919.
//
// Parameters, in order: f, ar, cx, cy, dx, dy, k1, k2, k3, k4, k5, p1, p2,
//  skew.
#pragma once

#include <ceres/jet.h>

#include <array>
#include <cmath>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

// The radial, decentering and skewed-pinhole pieces that the Brown-Conrady and
// Matlab models share. T is the scalar of the point (double or a Ceres jet), P
// that of the coefficients (T, or double where only the point is varied).
namespace brown_conrady {

// 1 + r2 (k[0] + r2 (k[1] + ...)) in Horner form over count coefficients.
template <typename T, typename P>
T radialFactor(const T& r2, const P* k, int count) {
  T sum = T(k[count - 1]);
  for (int i = count - 2; i >= 0; --i) sum = k[i] + r2 * sum;
  return 1.0 + r2 * sum;
}

// Distorts the normalised point (xn, yn). r2 and the decentering terms are
// measured from the distortion centre (dx, dy), the radial factor scales the
// point measured from the principal point. Returns the radial factor.
template <typename T, typename P>
T distort(const T& xn, const T& yn, const P& dx, const P& dy, const P* k, int radialCount,
          const P& p1, const P& p2, T& xd, T& yd) {
  const T ex = xn - dx;
  const T ey = yn - dy;
  const T r2 = ex * ex + ey * ey;
  const T radial = radialFactor(r2, k, radialCount);
  xd = xn * radial + 2.0 * p1 * ex * ey + p2 * (r2 + 2.0 * ex * ex);
  yd = yn * radial + 2.0 * p2 * ex * ey + p1 * (r2 + 2.0 * ey * ey);
  return radial;
}

// Distorted normalised coordinates to pixels; skew is added in pixels.
template <typename T>
void toPixel(const T& xd, const T& yd, const T& f, const T& ar, const T& cx, const T& cy,
             const T& skew, T& u, T& v) {
  u = f * xd + skew * yd + cx;
  v = f * ar * yd + cy;
}

// The inverse of toPixel.
inline void fromPixel(double u, double v, double f, double ar, double cx, double cy, double skew,
                      double& xd, double& yd) {
  yd = (v - cy) / (f * ar);
  xd = (u - cx - skew * yd) / f;
}

// Newton steps before an undistortion counts as not converged; from the
// distorted point a realistic lens needs four to six.
constexpr int kMaxUndistortSteps = 30;
// Residual, in normalised units relative to the point's size, at which the
// undistortion has converged.
constexpr double kUndistortTolerance = 1e-13;

// Solves distortion(xn, yn) = (xd, yd) by Newton's method from (xd, yd), with
// the 2x2 Jacobian taken by automatic differentiation. distortion(xn, yn, xd,
// yd) returns the radial factor. A solution counts only where the mapping is
// invertible around it: a positive radial factor and a positive Jacobian
// determinant (beyond the fold of a strong barrel distortion neither holds).
// False where the iteration does not converge to such a solution.
template <class Distortion>
bool undistort(const Distortion& distortion, double xd, double yd, double& xn, double& yn) {
  using Jet = ceres::Jet<double, 2>;
  if (!std::isfinite(xd) || !std::isfinite(yd)) return false;
  const double tolerance = kUndistortTolerance * (1.0 + std::abs(xd) + std::abs(yd));
  double x = xd;
  double y = yd;
  for (int step = 0; step < kMaxUndistortSteps; ++step) {
    Jet dxOut, dyOut;
    const Jet radial = distortion(Jet(x, 0), Jet(y, 1), dxOut, dyOut);
    const double rx = dxOut.a - xd;
    const double ry = dyOut.a - yd;
    const double a = dxOut.v[0], b = dxOut.v[1], c = dyOut.v[0], d = dyOut.v[1];
    const double det = a * d - b * c;
    if (!(radial.a > 0.0) || !(det > 0.0) || !std::isfinite(rx) || !std::isfinite(ry)) {
      return false;
    }
    if (std::abs(rx) + std::abs(ry) <= tolerance) {
      xn = x;
      yn = y;
      return true;
    }
    x -= (d * rx - b * ry) / det;
    y -= (a * ry - c * rx) / det;
  }
  return false;
}

// The projection and unprojection of the pinhole models with this distortion,
// written once in terms of what the model class supplies:
//
//   static constexpr int kSkewIndex;   where the pixel skew stands
//   template <typename T, typename P>
//   static T distortWith(const T& xn, const T& yn, T& xd, T& yd,
//                        const P* parameters);   returns the radial factor
//
// with "f", "ar", "cx", "cy" as its first four parameters. The model derives
// from it beside its CameraModelCRT base.
template <class Model>
struct PinholeDistortion {
  // Normalised pinhole coordinates to distorted ones; always true.
  template <typename T>
  static bool distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* parameters) {
    Model::distortWith(xn, yn, xd, yd, parameters);
    return true;
  }

  // False for a point behind the camera (z < 0), leaving u and v unwritten.
  template <typename T>
  static bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) {
    if (z < 0.0) return false;
    T xd, yd;
    distortPoint(T(x / z), T(y / z), xd, yd, parameters);
    toPixel(xd, yd, parameters[0], parameters[1], parameters[2], parameters[3],
            parameters[Model::kSkewIndex], u, v);
    return true;
  }

  // The ray (x, y, 1) that projects to (u, v), skew and the whole distortion
  // undone. False where the undistortion does not converge inside the region
  // where the distortion is invertible.
  static bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                             const double* parameters) {
    double xd, yd;
    fromPixel(u, v, parameters[0], parameters[1], parameters[2], parameters[3],
              parameters[Model::kSkewIndex], xd, yd);
    const auto distortion = [parameters](const auto& xn, const auto& yn, auto& xOut, auto& yOut) {
      return Model::distortWith(xn, yn, xOut, yOut, parameters);
    };
    if (!undistort(distortion, xd, yd, x, y)) return false;
    z = 1.0;
    return true;
  }
};

}  // namespace brown_conrady

class CameraModelBrownConrady : public CameraModelCRT<CameraModelBrownConrady>,
                                public brown_conrady::PinholeDistortion<CameraModelBrownConrady> {
 public:
  static constexpr int kParameterCount = 14;
  static constexpr const char* kModelName = "Brown-Conrady";
  static constexpr int kSkewIndex = 13;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelBrownConrady();
  explicit CameraModelBrownConrady(const ImageSize& size);

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;

  // The distortion with the point's scalar T and the coefficients' scalar P:
  // centre (dx, dy), five radial terms.
  template <typename T, typename P>
  static T distortWith(const T& xn, const T& yn, T& xd, T& yd, const P* parameters) {
    return brown_conrady::distort(xn, yn, parameters[4], parameters[5], parameters + 6, 5,
                                  parameters[11], parameters[12], xd, yd);
  }
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelBrownConrady::kParameterCount>&
initBrownConradyParameterInfo();

extern template class CameraModelCRT<CameraModelBrownConrady>;

}  // namespace libQuorvel
