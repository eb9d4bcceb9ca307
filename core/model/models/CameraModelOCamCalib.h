// OCamCalib camera model: the omnidirectional polynomial model, in which the
// ray of a sensor point at distance rho from the image centre is
// (X, Y, P(rho)) with P of degree four, and an affine stretch maps sensor
// points to pixels.
// D. Scaramuzza, A. Martinelli, R. Siegwart, "A flexible technique for
// accurate omnidirectional camera calibration and structure from motion",
// ICVS 2006.
//
// Parameters, in order: a0, a1, a2, a3, a4, xc, yc, c, d, e.
// Pixel: u = c X + d Y + xc, v = e X + Y + yc.
#pragma once

#include <ceres/cost_function_to_functor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "model/AutoDiffScalar.h"
#include "model/CameraModelCRT.h"

namespace libQuorvel {

// The smallest positive root rho of a0 + (a1 - t) rho + ... + a4 rho^4 = 0,
// with its derivatives with respect to t and a0..a4 by central differences:
// inputs t (1) and a0..a4 (5).
using OCamCalibRhoSolver = ceres::CostFunctionToFunctor<1, 1, 5>;

// Builds the root solver; it holds no mutable state, so one model may project
// on several threads at once.
std::unique_ptr<OCamCalibRhoSolver> createNumericDiffCostOCam();

class CameraModelOCamCalib : public CameraModelCRT<CameraModelOCamCalib> {
 public:
  static constexpr int kParameterCount = 10;
  static constexpr const char* kModelName = "OCamCalib [Experimental]";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelOCamCalib();
  explicit CameraModelOCamCalib(const ImageSize& size);
  // A new root solver of its own, then the source's size, values and states.
  CameraModelOCamCalib(const CameraModelOCamCalib& other);
  CameraModelOCamCalib& operator=(const CameraModelOCamCalib&) = delete;
  ~CameraModelOCamCalib() override;

  // A point on the optical axis maps to (xc, yc) when a0 and z share a sign
  // (the limit of the small root); elsewhere the smallest positive root of
  // P(rho) = z / |(x, y)| rho gives the sensor distance.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const {
    const T* a = parameters;
    const T radiusSquared = x * x + y * y;
    T sensorX;
    T sensorY;
    bool found;
    if (valueOf(radiusSquared) == 0.0) {
      sensorX = x * a[0] / z;
      sensorY = y * a[0] / z;
      found = valueOf(a[0]) * valueOf(z) > 0.0;
    } else {
      using std::sqrt;
      const T radius = sqrt(radiusSquared);
      const T slope = z / radius;
      // The root is sought for rho / R, with the coefficients a_i R^(i - 1):
      // the same equation, but central differences with their absolute
      // minimum step then move a3 and a4 by amounts the image can resolve.
      const double scale = rootScale();
      T scaled[5];
      double power = 1.0 / scale;
      for (int i = 0; i < 5; ++i, power *= scale) scaled[i] = a[i] * power;
      T scaledRho(std::numeric_limits<double>::quiet_NaN());
      found = (*rhoSolver)(&slope, scaled, &scaledRho);
      const T rho = scaledRho * scale;
      sensorX = x / radius * rho;
      sensorY = y / radius * rho;
    }
    u = parameters[kC] * sensorX + parameters[kD] * sensorY + parameters[kXc];
    v = parameters[kE] * sensorX + sensorY + parameters[kYc];
    return found;
  }

  // The ray (x, y, 1) of the direction (X, Y, P(rho)); never fails.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // A pinhole of focal length f, aspect ratio ar at (cx, cy): a0 = ar f,
  // c = 1 / ar, d = e = 0, honouring the states.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override;

  // Through the pinhole that agrees with the model at its centre:
  // fx = c a0, fy = a0, principal point (xc, yc).
  void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                            PinholeMatrix& K) const override;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
  std::unique_ptr<OCamCalibRhoSolver> rhoSolver;

 private:
  static constexpr int kXc = 5;
  static constexpr int kYc = 6;
  static constexpr int kC = 7;
  static constexpr int kD = 8;
  static constexpr int kE = 9;

  // R, the unit of the scaled sensor distance: 1/80 of the larger image side,
  // at least 1 pixel. The smallest step of 2^-26 on a zero coefficient then
  // shifts a root across the image by about a thousandth of its size, well
  // inside the linear range and well above rounding.
  static constexpr double kRootUnitsPerImage = 80.0;
  double rootScale() const {
    return std::max(1.0, std::max(imageSize.width, imageSize.height) / kRootUnitsPerImage);
  }

  static double valueOf(double value) { return value; }
  template <typename Jet>
  static double valueOf(const Jet& value) {
    return value.a;
  }
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount>&
initOCamCalibParameterInfo();

extern template class CameraModelCRT<CameraModelOCamCalib>;

}  // namespace libQuorvel
