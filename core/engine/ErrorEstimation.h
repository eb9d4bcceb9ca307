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

#include <array>
#include <vector>

#include <string>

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
