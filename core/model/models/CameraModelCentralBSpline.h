// Central B-spline camera model: a generic central camera whose viewing ray
// varies over the image as a bicubic B-spline surface over a 16 x 12 grid of
// control rays, each stored as two angles.
// T. Schoeps, V. Larsson, M. Pollefeys, T. Sattler, "Why having 10,000
// parameters in your camera model is better than twelve", CVPR 2020.
//
// Parameters, in order: the control points row by row (rows 0..11 outer, columns 0..15 inner),
// each as its angles a then b: C_0_0_a, C_0_0_b, C_0_1_a, ..., C_11_15_b.
//
// Projection is a search started at the pixel passed in u, v; the start is
// an argument of each call, not state of the model, so one model may
// project on several threads at once.
#pragma once

#include <array>

#include "model/AutoDiffScalar.h"
#include "model/CameraModelCRT.h"
#include "model/models/CentralBSplineSurface.h"

namespace libQuorvel {

class CameraModelCentralBSpline : public CameraModelCRT<CameraModelCentralBSpline> {
 public:
  static constexpr int kParameterCount = 384;
  static constexpr const char* kModelName = "CentralBSpline";
  // The search's start pixel is an argument and the ray surface is built per
  // call, so searches on one model may run concurrently.
  static constexpr bool kProjectionMayRunConcurrently = true;
  // A control ray is (tan a, tan b, 1) normalised: at |a| = pi / 2 it turns
  // to the other side of the image, so the solver keeps the angles just
  // inside (1000 times the axis' own length sideways, 89.94 degrees).
  static constexpr double kParameterLimit = 1.5697963267948967;  // pi / 2 - 0.001
  static constexpr int kGridRows = bspline::kGridRows;
  static constexpr int kGridColumns = bspline::kGridColumns;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelCentralBSpline();
  explicit CameraModelCentralBSpline(const ImageSize& size);

  // u, v hold the start of the search on entry (a pixel inside the image)
  // and the pixel found on return; on doubles they keep the last accepted
  // pixel when the search fails, on jets they are zeroed then. Derivatives
  // come from central differences of the search.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const {
    if constexpr (!kIsAutoDiff<T>) {
      const double point[3] = {x, y, z};
      double pixel[2];
      const bool found =
          bspline::searchProjection(imageSize, parameters, point, Point2{u, v}, pixel);
      u = pixel[0];
      v = pixel[1];
      return found;
    } else {
      std::array<double, kParameterCount> angles;
      for (int k = 0; k < kParameterCount; ++k) angles[k] = parameters[k].a;
      const double point[3] = {x.a, y.a, z.a};
      double pixel[2];
      double pointJacobian[6];
      std::array<double, 2 * kParameterCount> angleJacobian;
      bspline::ReadControlPoints read;
      if (!bspline::searchProjectionWithJacobian(imageSize, angles.data(), point, Point2{u.a, v.a},
                                                 pixel, pointJacobian, angleJacobian.data(),
                                                 &read)) {
        u = T(0.0);
        v = T(0.0);
        return false;
      }
      T pu(pixel[0]);
      T pv(pixel[1]);
      pu.v = pointJacobian[0] * x.v + pointJacobian[1] * y.v + pointJacobian[2] * z.v;
      pv.v = pointJacobian[3] * x.v + pointJacobian[4] * y.v + pointJacobian[5] * z.v;
      for (int k = 0; k < kParameterCount; ++k) {
        if (!read.contains(k / 2)) continue;
        pu.v += angleJacobian[k] * parameters[k].v;
        pv.v += angleJacobian[kParameterCount + k] * parameters[k].v;
      }
      u = pu;
      v = pv;
      return true;
    }
  }

  // The unit ray of a pixel; false, and no change, outside the image.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The pixel of a camera-frame point, searched from start, with its
  // Jacobians (2 x 3 and 2 x 384, row-major; either may be null): the hook
  // of the model's reprojection term. Its search may go on into the band of
  // the outer control points beyond the image edges, so that a feature at
  // the edge keeps its residual when the current rays send its point just
  // outside (which the solver's steps do all the time; a term that cannot be
  // evaluated makes the solver refuse the whole step).
  bool projectWithJacobian(const double point[3], const Point2& start, double pixel[2],
                           double* pointJacobian, double* parameterJacobian,
                           const double* parameters) const {
    return bspline::searchProjectionWithJacobian(imageSize, parameters, point, start, pixel,
                                                 pointJacobian, parameterJacobian, nullptr,
                                                 bspline::Domain::Grid);
  }

  void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                            PinholeMatrix& K) const override;
  std::unique_ptr<ceres::CostFunction> makeCostFunction(const Point2& observed) const override;
  // The grid from a pinhole with one radial coefficient; values whose state
  // is Fixed keep their value.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override;
  std::unique_ptr<ceres::CostFunction> makeRegularizer(int count) const override;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount>&
initCentralBSplineParameterInfo();

extern template class CameraModelCRT<CameraModelCentralBSpline>;

}  // namespace libQuorvel
