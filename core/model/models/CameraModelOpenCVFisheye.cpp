#include "model/models/CameraModelOpenCVFisheye.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "model/CameraModelCostFunction.h"
#include "model/Geometry.h"

namespace libQuorvel {

namespace {

// Distorted radius below which the image-plane direction is taken as 0.
constexpr double kDirectionRadius = 1e-10;
// An eigenvalue is a real root when its imaginary part is at most this, and a
// non-negative one when its real part is at least minus this.
constexpr double kRootTolerance = 1e-10;
// Newton steps of the fast path before it hands over to the eigenvalues.
constexpr int kMaxAngleSteps = 20;
// Relative step size at which the Newton iteration has converged.
constexpr double kAngleTolerance = 1e-15;

// The smallest root in [0, pi] of theta + k1 theta^3 + ... = rd by Newton's
// method from theta = rd. The answer counts only where the polynomial's slope
// 1 + 3 k1 t^2 + 5 k2 t^4 + ... is provably positive on [0, theta], since then
// no smaller root exists; false hands the pixel to the eigenvalue solver.
bool smallestAngleByNewton(const double* k, double rd, double& theta) {
  const double c1 = 3.0 * k[0], c2 = 5.0 * k[1], c3 = 7.0 * k[2], c4 = 9.0 * k[3];
  double t = rd;
  bool converged = false;
  for (int step = 0; step < kMaxAngleSteps && !converged; ++step) {
    const double s = t * t;
    const double value = t * (1.0 + s * (k[0] + s * (k[1] + s * (k[2] + s * k[3])))) - rd;
    const double slope = 1.0 + s * (c1 + s * (c2 + s * (c3 + s * c4)));
    if (!(slope > 0.0)) return false;
    const double change = value / slope;
    t -= change;
    converged = std::abs(change) <= kAngleTolerance * (1.0 + t);
  }
  if (!converged || !(t >= 0.0 && t <= kPi)) return false;
  // Lower bound of the slope over s = t^2 in [0, sMax]: only the negative
  // terms can pull it down, each at most to its value at sMax.
  const double sMax = t * t;
  double bound = 1.0;
  double power = sMax;
  for (const double c : {c1, c2, c3, c4}) {
    if (c < 0.0) bound += c * power;
    power *= sMax;
  }
  if (!(bound > 0.0)) return false;
  theta = t;
  return true;
}

// The smallest root in [0, pi] of c[0] + c[1] t + ... + c[N] t^N from the
// eigenvalues of its companion matrix; false when the solver fails or no
// eigenvalue is an admissible root.
template <int N>
bool smallestAngleByEigenvalues(const double* c, double& theta) {
  using Matrix = Eigen::Matrix<double, N, N>;
  Matrix companion = Matrix::Zero();
  for (int i = 0; i + 1 < N; ++i) companion(i + 1, i) = 1.0;
  for (int i = 0; i < N; ++i) companion(i, N - 1) = -c[i] / c[N];
  const Eigen::EigenSolver<Matrix> solver(companion, false);
  if (solver.info() != Eigen::Success) return false;
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < N; ++i) {
    const std::complex<double> root = solver.eigenvalues()[i];
    if (std::abs(root.imag()) > kRootTolerance || root.real() < -kRootTolerance) continue;
    const double candidate = std::max(root.real(), 0.0);
    if (candidate <= kPi && candidate < best) best = candidate;
  }
  if (!(best <= kPi)) return false;
  theta = best;
  return true;
}

// The smallest admissible angle whose distorted value is rd: Newton's method
// where it provably finds it, the companion matrix of the polynomial up to its
// highest non-zero odd power elsewhere.
bool incidenceAngle(double rd, const double* parameters, double& theta) {
  if (!std::isfinite(rd)) return false;
  const double* k = parameters + 4;
  if (smallestAngleByNewton(k, rd, theta)) return true;
  const double c[10] = {-rd, 1.0, 0.0, k[0], 0.0, k[1], 0.0, k[2], 0.0, k[3]};
  if (k[3] != 0.0) return smallestAngleByEigenvalues<9>(c, theta);
  if (k[2] != 0.0) return smallestAngleByEigenvalues<7>(c, theta);
  if (k[1] != 0.0) return smallestAngleByEigenvalues<5>(c, theta);
  if (k[0] != 0.0) return smallestAngleByEigenvalues<3>(c, theta);
  // theta = rd, which the Newton path refused: beyond pi.
  return false;
}

}  // namespace

const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount>&
initOpenCvFisheyeParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"alpha", false, false},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelOpenCVFisheye, initOpenCvFisheyeParameterInfo)

std::array<double, CameraModelOpenCVFisheye::kParameterCount>
CameraModelOpenCVFisheye::initialValues(const ImageSize& size) {
  std::array<double, kParameterCount> values = pinholeStartValues<kParameterCount>(size);
  values[0] = 0.0;  // f starts at 0, unlike the other models with an f
  return values;
}

bool CameraModelOpenCVFisheye::solveIncidenceAngle(const double& xd, const double& yd,
                                                   double& theta, double& phi,
                                                   const double* parameters) {
  const double rd = std::sqrt(xd * xd + yd * yd);
  if (!incidenceAngle(rd, parameters, theta)) return false;
  phi = rd < kDirectionRadius ? 0.0 : std::atan2(yd, xd);
  return true;
}

bool CameraModelOpenCVFisheye::unprojectPoint(const double& u, const double& v, double& x,
                                              double& y, double& z,
                                              const double* parameters) const {
  const double yd = (v - parameters[3]) / (parameters[0] * parameters[1]);
  const double xd = (u - parameters[2]) / parameters[0] - parameters[8] * yd;
  const double rd = std::sqrt(xd * xd + yd * yd);
  double theta;
  if (!incidenceAngle(rd, parameters, theta)) return false;
  // cos(phi) and sin(phi) of the direction are xd / rd and yd / rd.
  const double sine = std::sin(theta);
  if (rd < kDirectionRadius) {
    x = sine;
    y = 0.0;
  } else {
    x = sine * (xd / rd);
    y = sine * (yd / rd);
  }
  z = std::cos(theta);
  return true;
}

template class CameraModelCRT<CameraModelOpenCVFisheye>;

}  // namespace libQuorvel
