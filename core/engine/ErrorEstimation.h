// Monte-Carlo estimates of how the parameter covariance shows in use: the
// projection error (Calibration::estimateProjectionError: how far the
// projection of a viewing ray moves, per camera, over 1000 sampled
// calibrations) and the triangulation error
// (Calibration::estimateTriangulationErrorOnPlane: how far points on a plane
// through the cameras land when triangulated with 100 sampled calibrations
// and noisy features). Both are declared on Calibration in model/Types.h;
// this header holds their shared pieces.
//
// Draws are independent once their deviates are taken: both estimates take
// the deviates in the one stream order (forEachDraw, ParameterSampling.h) and
// evaluate the draws in parallel (cv::parallel_for_; cv::setNumThreads(1)
// runs them on one thread). The results are bit-identical either way.
#pragma once

#include <Eigen/Core>
#include <array>
#include <string>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

inline constexpr int kProjectionErrorDraws = 1000;
inline constexpr int kTriangulationErrorDraws = 100;
inline constexpr int kProjectionErrorColumns = 10;

// The sample pixels of the projection error, column by column: 10 columns at
// u = j (W div 10) + W / 20 and rows = (10 H) div W rows at
// v = k (H div rows) + H / (2 rows). An image more than ten times wider than
// high gets one row (at v = H / 2). Empty for an image narrower than 10 or
// lower than 1 pixel, where no grid can be laid.
std::vector<Point2> projectionErrorGrid(const ImageSize& size);

// Mean-centred covariance of the samples, divisor the sample count (not one
// less): var x, var y, cov xy.
PixelCovariance pixelErrorCovariance(const std::array<Point2, kProjectionErrorDraws>& samples);
// var x, var y, var z, cov xy, cov xz, cov yz, divisor the sample count.
PointCovariance pointErrorCovariance(const std::array<Point3, kTriangulationErrorDraws>& samples);

// Whether the covariance result can be sampled for this calibration: it
// succeeded, its matrix is square with one row per label, and every label
// names an existing camera and, for an intrinsic label, an index of its
// model (an extrinsic one, a camera other than the first). message says what
// does not fit.
bool covarianceFitsCalibration(const Calibration& calibration, const CovarianceResult& covariance,
                               std::string& message);

// How both estimates carry a draw into pixels. A covariance describes the
// parameters to first order; drawn along the nearly flat valleys of some
// models (the rational coefficients of "OpenCV" correlate to 1 - 1e-8) the
// projection moves at second order, far more than the covariance says. So a
// draw's offsets move a projection by the projection's Jacobian at the
// estimate times the offsets, for every model alike.
//
// One intrinsic value of a camera that the covariance lets vary: its label
// row, its index in the model and its standard deviation.
struct IntrinsicDirection {
  std::size_t label = 0;
  int parameter = 0;
  double sigma = 0.0;
};
// The intrinsic labels of the camera with a positive variance, in label order.
std::vector<IntrinsicDirection> varyingIntrinsics(const CovarianceResult& covariance, int camera);

// Derivatives of the projected pixel of a camera-frame point, from the
// model's own differentiated reprojection term (the Jacobians the solver and
// the covariance take): by each direction's value (2 x directions) and by the
// point's x, y and z (2 x 3). Central differences would not do: near where a
// rational model's numerator and denominator almost vanish together, the
// columns of its coefficients run into thousands of pixels and cancel along
// the valley only to the last digits, which a difference's truncation error
// does not keep. false for a point the model cannot project.
using ProjectionJacobian = Eigen::Matrix<double, 2, Eigen::Dynamic>;
using PointJacobian = Eigen::Matrix<double, 2, 3>;
bool projectionDerivatives(const CameraModelBase& model, const Point3& point,
                           const std::vector<IntrinsicDirection>& directions,
                           ProjectionJacobian& byIntrinsics, PointJacobian& byPoint);

// The derivatives by the directions' values of each point's projection; ok
// is false for a point the model cannot project.
std::vector<ProjectionJacobian> projectionJacobians(
    const CameraModelBase& model, const std::vector<Point3>& points,
    const std::vector<IntrinsicDirection>& directions, std::vector<bool>& ok);

// A sample pixel is one the model maps when its ray can be computed, projects
// again, and comes back within this distance (pixels): the larger of one pixel
// and a thousandth of the image diagonal, which leaves room for the
// models' iterative inverses at the image corners.
double roundTripTolerance(const ImageSize& size);

// Text of the warning for sample pixels left out of the projection error, with
// the camera, the number left out and the grid size as %1, %2, %3.
inline constexpr const char* kUnmappedSamplePixels =
    "Camera %1: %2 of %3 sample pixels lie outside what the model can map";

// The evaluation plane of the triangulation error: a unit normal pointing
// away from +y and a point on it, both in single precision, after the offset
// along the normal. With fewer than three cameras each camera's optical axis
// point helps to span it.
struct EvaluationPlane {
  Point3 normal;
  Point3 point;
};
EvaluationPlane triangulationErrorPlane(const Calibration& calibration, double planeOffset);

}  // namespace libQuorvel
