#include "engine/ErrorEstimation.h"

namespace libQuorvel {

std::vector<Point2> projectionErrorGrid(const ImageSize&) { return {}; }
PixelCovariance pixelErrorCovariance(const std::array<Point2, kProjectionErrorDraws>&) {
  return {};
}
PointCovariance pointErrorCovariance(const std::array<Point3, kTriangulationErrorDraws>&) {
  return {};
}
bool covarianceFitsCalibration(const Calibration&, const CovarianceResult&, std::string&) {
  return false;
}
EvaluationPlane triangulationErrorPlane(const Calibration&, double) { return {}; }

bool Calibration::estimateProjectionError(
    const CovarianceResult&, std::vector<double>&, std::vector<double>&,
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>>&) const {
  return false;
}
bool Calibration::estimateTriangulationErrorOnPlane(
    const CovarianceResult&, double&, double&, std::vector<std::pair<Point3, PointCovariance>>&,
    std::vector<std::array<Point3, 100>>&, double, double) const {
  return false;
}

}  // namespace libQuorvel
