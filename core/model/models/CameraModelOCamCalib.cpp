#include "model/models/CameraModelOCamCalib.h"

#include <ceres/numeric_diff_cost_function.h>

#include <limits>
#include <unsupported/Eigen/Polynomials>

#include "model/CameraModelCostFunction.h"
#include "model/LensMaps.h"

namespace libQuorvel {

namespace {

// Coefficients below this magnitude do not count towards the degree.
constexpr double kNegligibleCoefficient = 1e-16;
// Roots whose imaginary part is below this magnitude count as real.
constexpr double kRealRootTolerance = 1e-12;

// The smallest positive real root of Q(rho) = a0 + (a1 - t) rho + a2 rho^2 +
// a3 rho^3 + a4 rho^4, of the degree its coefficients give.
template <int Degree>
bool smallestPositiveRoot(const Eigen::Matrix<double, 5, 1>& q, double& root) {
  Eigen::PolynomialSolver<double, Degree> solver;
  solver.compute(q.head<Degree + 1>());
  bool anyReal = false;
  double smallest = std::numeric_limits<double>::max();
  for (const std::complex<double>& candidate : solver.roots()) {
    if (std::abs(candidate.imag()) >= kRealRootTolerance) continue;
    anyReal = true;
    if (candidate.real() > 0.0 && candidate.real() < smallest) smallest = candidate.real();
  }
  if (!anyReal) {
    root = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  root = smallest;
  return smallest < std::numeric_limits<double>::max();
}

// r = the smallest positive rho with P(rho) = t rho, for t and a0..a4.
class Functor {
 public:
  bool operator()(const double* t, const double* a, double* r) const {
    Eigen::Matrix<double, 5, 1> q;
    q << a[0], a[1] - t[0], a[2], a[3], a[4];
    if (std::abs(q[4]) > kNegligibleCoefficient) return smallestPositiveRoot<4>(q, *r);
    if (std::abs(q[3]) > kNegligibleCoefficient) return smallestPositiveRoot<3>(q, *r);
    if (std::abs(q[2]) > kNegligibleCoefficient) return smallestPositiveRoot<2>(q, *r);
    if (std::abs(q[1]) <= kNegligibleCoefficient) return false;
    const double root = -q[0] / q[1];
    *r = root > 0.0 ? root : std::numeric_limits<double>::max();
    return root > 0.0;
  }
};

}  // namespace

std::unique_ptr<OCamCalibRhoSolver> createNumericDiffCostOCam() {
  return std::make_unique<OCamCalibRhoSolver>(
      new ceres::NumericDiffCostFunction<Functor, ceres::CENTRAL, 1, 1, 5>(new Functor));
}

const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount>&
initOCamCalibParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount> table = {{
      {"a0", true, true},
      {"a1", true, true},
      {"a2", true, true},
      {"a3", true, true},
      {"a4", true, true},
      {"xc", false, true},
      {"yc", false, true},
      {"c", true, true},
      {"d", true, true},
      {"e", true, true},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_PARAMETER_TABLE(CameraModelOCamCalib, initOCamCalibParameterInfo)

std::array<double, CameraModelOCamCalib::kParameterCount> CameraModelOCamCalib::initialValues(
    const ImageSize&) {
  return {};  // every value starts at 0; xc and yc do not follow the image size
}

CameraModelOCamCalib::CameraModelOCamCalib() : CameraModelOCamCalib(ImageSize{0, 0}) {}

CameraModelOCamCalib::CameraModelOCamCalib(const ImageSize& size)
    : CameraModelCRT(size),
      store(parameterTable(), initialValues(size)),
      rhoSolver(createNumericDiffCostOCam()) {}

CameraModelOCamCalib::CameraModelOCamCalib(const CameraModelOCamCalib& other)
    : CameraModelCRT(other), store(other.store), rhoSolver(createNumericDiffCostOCam()) {}

CameraModelOCamCalib::~CameraModelOCamCalib() = default;

bool CameraModelOCamCalib::unprojectPoint(const double& u, const double& v, double& x, double& y,
                                          double& z, const double* parameters) const {
  const double du = u - parameters[kXc];
  const double dv = v - parameters[kYc];
  const double c = parameters[kC];
  const double d = parameters[kD];
  const double e = parameters[kE];
  const double inverseDeterminant = 1.0 / (c - d * e);
  const double sensorX = (du - d * dv) * inverseDeterminant;
  const double sensorY = (c * dv - e * du) * inverseDeterminant;
  const double rho = std::sqrt(sensorX * sensorX + sensorY * sensorY);
  const Eigen::Map<const Eigen::Matrix<double, 5, 1>> polynomial(parameters);
  const double height = Eigen::poly_eval(polynomial, rho);
  x = sensorX / height;
  y = sensorY / height;
  z = 1.0;
  return true;
}

void CameraModelOCamCalib::initializeParameters(double f, double ar, double cx, double cy, double) {
  // The stretch's lower right entry is 1, so the sensor plane is in vertical
  // pixels: P(rho) = a0 is a pinhole of vertical focal length a0.
  const Point2 centre = imageCentre(imageSize);
  initializeParameter("a0", ar * f, ar * f);
  initializeParameter("c", 1.0 / ar, 1.0);
  initializeParameter("d", 0.0, 0.0);
  initializeParameter("e", 0.0, 0.0);
  initializeParameter("xc", cx, centre.x);
  initializeParameter("yc", cy, centre.y);
}

void CameraModelOCamCalib::computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                                PinholeMatrix& K) const {
  const double* p = store.values.data();
  const PinholeCamera pinhole{p[kC] * p[0], p[0], p[kXc], p[kYc]};
  sweepUndistortMaps(
      imageSize, pinhole,
      [this, p](double x, double y, double z, double& u, double& v) {
        return projectPoint(x, y, z, u, v, p);
      },
      mapU, mapV, K);
}

template class CameraModelCRT<CameraModelOCamCalib>;

}  // namespace libQuorvel
