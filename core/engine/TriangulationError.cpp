// The triangulation error on a plane through the cameras: grid points on the
// plane that every camera sees, triangulated from noisy features with
// calibrations sampled from the covariance.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ErrorEstimation.h"
#include "engine/ParameterSampling.h"
#include "engine/Triangulation.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/PlaneFit.h"
#include "model/models/CameraModelOpenCV.h"

namespace libQuorvel {

namespace {

// How many times the box of the seen target points is enlarged about its
// centre, and the grid step as a share of the enlarged box's diagonal.
constexpr double kRegionScale = 3.0;
constexpr double kGridStepShare = 0.01;

struct Box {
  Point3 low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             std::numeric_limits<double>::max()};
  Point3 high{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
              -std::numeric_limits<double>::max()};
};

// The rig-frame box of every target point of every pose in front of the rig,
// enlarged about its centre.
Box targetRegion(const Calibration& calibration) {
  Box box;
  for (const Pose& pose : calibration.poses) {
    for (const Target& target : calibration.targets) {
      const RotoTranslation toRig = compose(pose.transform, target.transform);
      for (const Point3& point : target.objectPoints) {
        const Point3 x = transformPoint(toRig, point);
        if (!(x.z > std::numeric_limits<double>::min())) continue;
        box.low = {std::min(box.low.x, x.x), std::min(box.low.y, x.y), std::min(box.low.z, x.z)};
        box.high = {std::max(box.high.x, x.x), std::max(box.high.y, x.y),
                    std::max(box.high.z, x.z)};
      }
    }
  }
  const auto enlarge = [](double& low, double& high) {
    const double centre = (low + high) / 2.0;
    const double newLow = centre - (centre - low) * kRegionScale;
    high = (high - centre) * kRegionScale + centre;
    low = newLow;
  };
  enlarge(box.low.x, box.high.x);
  enlarge(box.low.y, box.high.y);
  enlarge(box.low.z, box.high.z);
  return box;
}

cv::Point3f toFloat(const Point3& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

// Integer pixel cell of a coordinate inside 0 .. size - 1 (truncated toward
// zero); coordinates that are not finite or far outside never are.
bool insideImage(double coordinate, int size) {
  if (!(std::abs(coordinate) < 1e9)) return false;
  const int cell = static_cast<int>(coordinate);
  return cell >= -0.5 && cell <= size - 0.5;
}

struct VisiblePoint {
  Point3 point;
  std::vector<Point2> pixels;  // one per camera
};

bool visibleInAllCameras(const Calibration& calibration, const Point3& p,
                         std::vector<Point2>& pixels) {
  pixels.clear();
  for (const Camera& camera : calibration.cameras) {
    const Point3 x = transformPoint(camera.transform, p);
    const auto* opencv = dynamic_cast<const CameraModelOpenCV*>(camera.model.get());
    if (opencv != nullptr && !opencv->projectsToImage(x.x, x.y, x.z)) return false;
    Point2 pixel;
    if (!camera.model->project(x.x, x.y, x.z, pixel.x, pixel.y)) return false;
    const ImageSize& size = camera.model->imageSize;
    if (!insideImage(pixel.x, size.width) || !insideImage(pixel.y, size.height)) return false;
    pixels.push_back(pixel);
  }
  return true;
}

ProjectionMatrix projectionOf(const RotoTranslation& transform) {
  const std::array<Point3, 3> r = rotationMatrixFromAxisAngle(toPoint3(transform.rotation));
  ProjectionMatrix p;
  p << r[0].x, r[0].y, r[0].z, transform.translation.x, r[1].x, r[1].y, r[1].z,
      transform.translation.y, r[2].x, r[2].y, r[2].z, transform.translation.z;
  return p;
}

}  // namespace

EvaluationPlane triangulationErrorPlane(const Calibration& calibration, double planeOffset) {
  std::vector<cv::Point3f> points;
  const bool fewCameras = calibration.cameras.size() < 3;
  for (const Camera& camera : calibration.cameras) {
    const Point3 r = toPoint3(camera.transform.rotation);
    const Point3 centre = -rotatePoint(-r, toPoint3(camera.transform.translation));
    const cv::Point3f stored = toFloat(centre);
    points.push_back(stored);
    if (fewCameras) {
      // The optical axis spans the plane where the centres alone cannot.
      const std::array<Point3, 3> m = rotationMatrixFromAxisAngle(r);
      points.push_back(toFloat(Point3{stored.x + m[0].z, stored.y + m[1].z, stored.z + m[2].z}));
    }
  }
  cv::Point3f normal;
  cv::Point3f centroid;
  fitPlaneToPoints(points, normal, centroid);
  if (normal.y > 0.0f) normal = -normal;
  centroid.x = static_cast<float>(centroid.x + static_cast<double>(normal.x) * planeOffset);
  centroid.y = static_cast<float>(centroid.y + static_cast<double>(normal.y) * planeOffset);
  centroid.z = static_cast<float>(centroid.z + static_cast<double>(normal.z) * planeOffset);
  return {{normal.x, normal.y, normal.z}, {centroid.x, centroid.y, centroid.z}};
}

bool Calibration::estimateTriangulationErrorOnPlane(
    const CovarianceResult& covariance, double& rms, double& maximum,
    std::vector<std::pair<Point3, PointCovariance>>& points,
    std::vector<std::array<Point3, kTriangulationErrorDraws>>& errors, double planeOffset,
    double featureNoise) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  rms = maximum = nan;
  std::string message;
  if (!covarianceFitsCalibration(*this, covariance, message)) return false;

  const Box box = targetRegion(*this);
  const EvaluationPlane plane = triangulationErrorPlane(*this, planeOffset);
  const cv::Point3f n = toFloat(plane.normal);
  const cv::Point3f c = toFloat(plane.point);
  const Point3 extent = box.high - box.low;
  const double step =
      kGridStepShare * std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z);
  const double y0 = (box.low.y + box.high.y) / 2.0;

  std::vector<VisiblePoint> visible;
  std::vector<Point2> pixels;
  // The step is positive and finite where the loops run at all; the guards
  // keep a step lost in rounding from looping forever.
  for (double x = box.low.x; x < box.high.x && x + step != x; x += step) {
    for (double z = box.low.z; z < box.high.z && z + step != z; z += step) {
      const cv::Point3f q(static_cast<float>(x), static_cast<float>(y0), static_cast<float>(z));
      const float d = n.dot(q - c);
      const cv::Point3f p = q - d * n;
      const Point3 onPlane{p.x, p.y, p.z};
      if (visibleInAllCameras(*this, onPlane, pixels)) visible.push_back({onPlane, pixels});
    }
  }
  if (visible.size() <= 1) return false;

  const SquareRootRows root(covarianceSquareRoot(covariance.covarianceMatrix));
  const std::size_t labelCount = covariance.labels.size();
  const std::size_t cameraCount = cameras.size();
  const std::size_t noisePerDraw = 2 * visible.size() * cameraCount;
  // Per draw the stream gives the offsets, then two deviates per point and
  // camera.
  ParameterSampler sampler;

  std::vector<std::array<Point3, kTriangulationErrorDraws>> samples(visible.size());
  forEachDraw(sampler, kTriangulationErrorDraws, labelCount + noisePerDraw,
              [&](int s, const double* z) {
                const std::vector<double> delta = offsetsFromDeviates(root, z);
                const double* noise = z + labelCount;
                const std::vector<Camera> drawn = perturbCameras(covariance.labels, delta);
                std::vector<ProjectionMatrix> matrices;
                for (const Camera& camera : drawn)
                  matrices.push_back(projectionOf(camera.transform));
                std::vector<Point2> observations(cameraCount);
                for (std::size_t i = 0; i < visible.size(); ++i) {
                  for (std::size_t j = 0; j < cameraCount; ++j) {
                    const double noiseV = *noise++;
                    const double noiseU = *noise++;
                    const Point2& pixel = visible[i].pixels[j];
                    Point3 ray;
                    drawn[j].model->unproject(pixel.x + featureNoise * noiseU,
                                              pixel.y + featureNoise * noiseV, ray.x, ray.y, ray.z);
                    observations[j] = {ray.x / ray.z, ray.y / ray.z};
                  }
                  samples[i][s] = triangulatePoint(observations, matrices) - visible[i].point;
                }
              });

  double sum = 0.0;
  double largest = 0.0;
  for (const auto& pointSamples : samples) {
    for (const Point3& e : pointSamples) {
      const double e2 = e.x * e.x + e.y * e.y + e.z * e.z;
      if (!std::isfinite(e2)) continue;
      sum += e2;
      largest = std::max(largest, e2);
    }
  }
  rms = std::sqrt(sum / (static_cast<double>(visible.size()) * kTriangulationErrorDraws));
  maximum = std::sqrt(largest);
  points.clear();
  for (std::size_t i = 0; i < visible.size(); ++i)
    points.emplace_back(visible[i].point, pointErrorCovariance(samples[i]));
  errors = std::move(samples);
  return true;
}

}  // namespace libQuorvel
