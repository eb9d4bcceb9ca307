// Central B-spline Fast camera model: a pinhole camera with one focal length
// and its principal point at the image centre, whose pixel is corrected by a
// cubic B-spline displacement field over the 16 x 12 control grid of the
// Central B-spline model.
// After T. Schoeps, V. Larsson, M. Pollefeys, T. Sattler, "Why having 10,000
// parameters in your camera model is better than twelve", CVPR 2020.
//
// Parameters, in order: f, then the pixel offsets of the control points in the order of the
// Central B-spline model: C_0_0_a, C_0_0_b, C_0_1_a, ..., C_11_15_b.
#pragma once

#include <array>

#include "model/AutoDiffScalar.h"
#include "model/CameraModelCRT.h"
#include "model/models/BSplineGrid.h"

namespace libQuorvel {

class CameraModelCentralBSplineFast : public CameraModelCRT<CameraModelCentralBSplineFast> {
 public:
  static constexpr int kParameterCount = 385;
  static constexpr const char* kModelName = "CentralBSplineFast";
  // Closed-form projection, no state besides the parameters.
  static constexpr bool kProjectionMayRunConcurrently = true;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelCentralBSplineFast();
  explicit CameraModelCentralBSplineFast(const ImageSize& size);

  // False only for z < 0; outside the image the border patches extrapolate.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const {
    return displacedPinhole(x, y, z, parameters[0], parameters + 1, u, v);
  }

  // The ray (x, y, 1) whose projection is the pixel: the pinhole pixel is
  // found by Newton's method on the displacement. False when it does not
  // converge or f is 0.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The pixel and its Jacobians (2 x 3 and 2 x 385, row-major; either may
  // be null): the hook of the model's reprojection term. start is unused.
  bool projectWithJacobian(const double point[3], const Point2& start, double pixel[2],
                           double* pointJacobian, double* parameterJacobian,
                           const double* parameters) const;

  // Through the model's own pinhole (f, f, image centre).
  void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                            PinholeMatrix& K) const override;
  std::unique_ptr<ceres::CostFunction> makeCostFunction(const Point2& observed) const override;
  // Sets "f" (Free: f; Disabled: 1; Fixed: unchanged); the offsets keep
  // their values.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override;
  std::unique_ptr<ceres::CostFunction> makeRegularizer(int count) const override;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;

 private:
  // The pinhole pixel of (x, y, z) moved by the offset field; Offset is the
  // scalar type of the offsets (the same as T, or double when only the point
  // and f are differentiated).
  template <typename T, typename Offset>
  bool displacedPinhole(const T& x, const T& y, const T& z, const T& f, const Offset* offsets, T& u,
                        T& v) const {
    if (valueOf(z) < 0.0) return false;
    const Point2 centre = imageCentre(imageSize);
    const T pu = f * x / z + centre.x;
    const T pv = f * y / z + centre.y;
    displace(pu, pv, offsets, u, v);
    return true;
  }

  // The patch of the pinhole pixel (pu, pv): its first row and column and
  // the weights of its four columns and rows.
  template <typename T>
  struct Patch {
    int row;
    int column;
    std::array<T, 4> wx;
    std::array<T, 4> wy;
  };
  template <typename T>
  Patch<T> patchOf(const T& pu, const T& pv) const {
    const T gx = bspline::gridX(pu, imageSize.width);
    const T gy = bspline::gridY(pv, imageSize.height);
    Patch<T> patch;
    patch.column = bspline::patchStart(valueOf(gx), bspline::kSpansX);
    patch.row = bspline::patchStart(valueOf(gy), bspline::kSpansY);
    patch.wx = bspline::weights(T(gx - (patch.column + 1.0)));
    patch.wy = bspline::weights(T(gy - (patch.row + 1.0)));
    return patch;
  }

  // (u, v) = (pu, pv) + the offset field at the pinhole pixel (pu, pv).
  template <typename T, typename Offset>
  void displace(const T& pu, const T& pv, const Offset* offsets, T& u, T& v) const {
    const Patch<T> patch = patchOf(pu, pv);
    T du(0.0);
    T dv(0.0);
    for (int r = 0; r < 4; ++r) {
      T rowA(0.0);
      T rowB(0.0);
      for (int c = 0; c < 4; ++c) {
        rowA += patch.wx[c] * offsets[bspline::valueIndex(patch.row + r, patch.column + c, 0)];
        rowB += patch.wx[c] * offsets[bspline::valueIndex(patch.row + r, patch.column + c, 1)];
      }
      du += patch.wy[r] * rowA;
      dv += patch.wy[r] * rowB;
    }
    u = pu + du;
    v = pv + dv;
  }
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount>&
initCentralBSplineFastParameterInfo();

extern template class CameraModelCRT<CameraModelCentralBSplineFast>;

}  // namespace libQuorvel
