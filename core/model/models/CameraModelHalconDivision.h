// Halcon Division camera model: a pinhole camera on a metric image plane with
// the one-coefficient division model of radial distortion,
// p = p_d / (1 + Kappa |p_d|^2), and a fixed pixel pitch to reach pixels.
// A. W. Fitzgibbon, "Simultaneous linear estimation of multiple view geometry
// and lens distortion", CVPR 2001; C. Steger, "A comprehensive and versatile
// camera model for cameras with tilt lenses", IJCV 123(2), 2017.
//
// Parameters, in order: Focus, Kappa, Cx, Cy.
#pragma once

#include <array>
#include <cmath>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelHalconDivision : public CameraModelCRT<CameraModelHalconDivision> {
 public:
  static constexpr int kParameterCount = 4;
  static constexpr const char* kModelName = "Halcon Division";
  static constexpr double kDefaultPixelSize = 1e-6;
  enum Index { kFocus = 0, kKappa = 1, kCx = 2, kCy = 3 };

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelHalconDivision();
  explicit CameraModelHalconDivision(const ImageSize& size);

  // Undistorted to distorted metric coordinates: the inverse of the division
  // relation on the branch that tends to the identity near the optical axis.
  // False, with xd and yd untouched, beyond the largest undistorted radius the
  // relation reaches (1 - 4 Kappa r^2 < 0). Reads only Kappa.
  template <typename T>
  bool distortPoint(const T& x, const T& y, T& xd, T& yd, const T* parameters) const;
  // Point in camera coordinates to pixel. False, with u and v untouched, for a
  // point that is not in front of the camera (z <= 0) or that the distortion
  // cannot reach.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const;
  // Pixel to the viewing ray scaled to z = 1. False, with the outputs
  // untouched, where 1 + Kappa |p_d|^2 <= 0: that ray is not in front of the
  // image plane.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The shared pinhole sweep with "Focus" converted to pixels by the mean
  // pitch and an aspect ratio of 1; rows run in parallel.
  void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                            PinholeMatrix& K) const override;
  // "Focus" from the pixel focal length f by the mean pitch, unless it is
  // fixed (a disabled "Focus" has no neutral value, so it takes the estimate
  // too); "Cx" and "Cy" as in the shared initialisation; "Kappa", ar and k1
  // untouched.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  // Metric size of one pixel; not a parameter, not stored in the record.
  double pixelSizeX = kDefaultPixelSize;
  double pixelSizeY = kDefaultPixelSize;
  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
initHalconDivisionParameterInfo();

template <typename T>
bool CameraModelHalconDivision::distortPoint(const T& x, const T& y, T& xd, T& yd,
                                             const T* parameters) const {
  using std::sqrt;
  const T& kappa = parameters[kKappa];
  const T s = 1.0 - 4.0 * kappa * (x * x + y * y);
  if (!(s >= 0.0)) return false;
  const T g = 2.0 / (1.0 + sqrt(s));
  xd = g * x;
  yd = g * y;
  return true;
}

template <typename T>
bool CameraModelHalconDivision::projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
                                             const T* parameters) const {
  // A point behind the camera would land on the image of its mirror point.
  if (!(z > 0.0)) return false;
  const T& focus = parameters[kFocus];
  const T& cx = parameters[kCx];
  const T& cy = parameters[kCy];
  const T m = focus / z;
  T xd;
  T yd;
  if (!distortPoint(m * x, m * y, xd, yd, parameters)) return false;
  u = xd / pixelSizeX + cx;
  v = yd / pixelSizeY + cy;
  return true;
}

extern template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
