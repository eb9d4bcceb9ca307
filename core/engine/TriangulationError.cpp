// The triangulation error on a plane through the cameras: grid points on the
// plane that every camera sees, triangulated from noisy features with
// calibrations sampled from the covariance.
#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "engine/Covariance.h"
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

// A visible point keeps, per camera, its normalised coordinates under the
// estimate and how they move to first order: by a pixel offset of the feature
// (the inverse of the projection's derivative by the normalised coordinates)
// and by the camera's varying intrinsics (minus that inverse times the
// projection's derivative by them, the ray that still meets the same pixel).
struct VisiblePoint {
  Point3 point;
  std::vector<Point2> pixels;      // one per camera
  std::vector<Point2> normalised;  // x / z, y / z, one per camera
  std::vector<Eigen::Matrix2d> byPixel;
  std::vector<Eigen::Matrix<double, 2, Eigen::Dynamic>> byIntrinsics;
};

bool visibleInAllCameras(const Calibration& calibration, const Point3& p,
                         std::vector<Point2>& pixels, std::vector<Point3>& inCamera) {
  pixels.clear();
  inCamera.clear();
  for (const Camera& camera : calibration.cameras) {
    const Point3 x = transformPoint(camera.transform, p);
    // Triangulation works on normalised coordinates, which a point beside or
    // behind the camera does not have.
    if (!(x.z > 0.0)) return false;
    const auto* opencv = dynamic_cast<const CameraModelOpenCV*>(camera.model.get());
    if (opencv != nullptr && !opencv->projectsToImage(x.x, x.y, x.z)) return false;
    Point2 pixel;
    if (!camera.model->project(x.x, x.y, x.z, pixel.x, pixel.y)) return false;
    const ImageSize& size = camera.model->imageSize;
    if (!insideImage(pixel.x, size.width) || !insideImage(pixel.y, size.height)) return false;
    pixels.push_back(pixel);
    inCamera.push_back(x);
  }
  return true;
}

// The first-order terms of one point in one camera; false where the model
// cannot project the point or its derivative cannot be inverted.
bool linearise(const CameraModelBase& model, const Point3& x,
               const std::vector<IntrinsicDirection>& directions, Eigen::Matrix2d& byPixel,
               Eigen::Matrix<double, 2, Eigen::Dynamic>& byIntrinsics) {
  // At z = 1 the derivatives by the point's x and y are those by the
  // normalised coordinates.
  ProjectionJacobian intrinsic;
  PointJacobian byPoint;
  if (!projectionDerivatives(model, Point3{x.x / x.z, x.y / x.z, 1.0}, directions, intrinsic,
                             byPoint))
    return false;
  const Eigen::Matrix2d jacobian = byPoint.leftCols<2>();
  const double determinant = jacobian.determinant();
  if (!(std::abs(determinant) > 1e-12 * jacobian.squaredNorm()) || !std::isfinite(determinant))
    return false;
  byPixel = jacobian.inverse();
  byIntrinsics = -byPixel * intrinsic;
  return byIntrinsics.allFinite();
}

ProjectionMatrix projectionOf(const RotoTranslation& transform) {
  const std::array<Point3, 3> r = rotationMatrixFromAxisAngle(toPoint3(transform.rotation));
  ProjectionMatrix p;
  p << r[0].x, r[0].y, r[0].z, transform.translation.x, r[1].x, r[1].y, r[1].z,
      transform.translation.y, r[2].x, r[2].y, r[2].z, transform.translation.z;
  return p;
}

// The cameras' transforms with the extrinsic offsets of a draw added.
std::vector<RotoTranslation> perturbedTransforms(const Calibration& calibration,
                                                 const CovarianceResult& covariance,
                                                 const std::vector<double>& delta) {
  std::vector<RotoTranslation> transforms;
  for (const Camera& camera : calibration.cameras) transforms.push_back(camera.transform);
  for (std::size_t i = 0; i < covariance.labels.size() && i < delta.size(); ++i) {
    const auto& [c, name, k] = covariance.labels[i];
    if (k != kExtrinsicLabelIndex) continue;
    RotoTranslation& t = transforms[c];
    double* const values[6] = {&t.rotation.rx,   &t.rotation.ry,   &t.rotation.rz,
                               &t.translation.x, &t.translation.y, &t.translation.z};
    for (int v = 0; v < 6; ++v) {
      if (name == kExtrinsicLabelNames[v]) *values[v] += delta[i];
    }
  }
  return transforms;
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

  std::vector<std::vector<IntrinsicDirection>> directions;
  for (std::size_t j = 0; j < cameras.size(); ++j)
    directions.push_back(varyingIntrinsics(covariance, static_cast<int>(j)));

  std::vector<VisiblePoint> visible;
  std::vector<Point2> pixels;
  std::vector<Point3> inCamera;
  // The step is positive and finite where the loops run at all; the guards
  // keep a step lost in rounding from looping forever.
  for (double x = box.low.x; x < box.high.x && x + step != x; x += step) {
    for (double z = box.low.z; z < box.high.z && z + step != z; z += step) {
      const cv::Point3f q(static_cast<float>(x), static_cast<float>(y0), static_cast<float>(z));
      const float d = n.dot(q - c);
      const cv::Point3f p = q - d * n;
      const Point3 onPlane{p.x, p.y, p.z};
      if (!visibleInAllCameras(*this, onPlane, pixels, inCamera)) continue;
      VisiblePoint point{onPlane, pixels, {}, {}, {}};
      bool usable = true;
      for (std::size_t j = 0; j < cameras.size() && usable; ++j) {
        Eigen::Matrix2d byPixel;
        Eigen::Matrix<double, 2, Eigen::Dynamic> byIntrinsics;
        usable = linearise(*cameras[j].model, inCamera[j], directions[j], byPixel, byIntrinsics);
        point.normalised.push_back({inCamera[j].x / inCamera[j].z, inCamera[j].y / inCamera[j].z});
        point.byPixel.push_back(byPixel);
        point.byIntrinsics.push_back(std::move(byIntrinsics));
      }
      if (usable) visible.push_back(std::move(point));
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
  forEachDraw(
      sampler, kTriangulationErrorDraws, labelCount + noisePerDraw, [&](int s, const double* z) {
        const std::vector<double> delta = offsetsFromDeviates(root, z);
        const double* noise = z + labelCount;
        // Only the transforms are drawn exactly; the models enter
        // through the first-order terms.
        std::vector<ProjectionMatrix> matrices;
        for (const RotoTranslation& transform : perturbedTransforms(*this, covariance, delta))
          matrices.push_back(projectionOf(transform));
        std::vector<Eigen::VectorXd> offsets(cameraCount);
        for (std::size_t j = 0; j < cameraCount; ++j) {
          offsets[j].resize(static_cast<Eigen::Index>(directions[j].size()));
          for (std::size_t k = 0; k < directions[j].size(); ++k)
            offsets[j](k) = delta[directions[j][k].label];
        }
        std::vector<Point2> observations(cameraCount);
        for (std::size_t i = 0; i < visible.size(); ++i) {
          const VisiblePoint& point = visible[i];
          for (std::size_t j = 0; j < cameraCount; ++j) {
            const double noiseV = *noise++;
            const double noiseU = *noise++;
            const Eigen::Vector2d moved =
                point.byPixel[j] * Eigen::Vector2d(featureNoise * noiseU, featureNoise * noiseV) +
                point.byIntrinsics[j] * offsets[j];
            observations[j] = {point.normalised[j].x + moved.x(),
                               point.normalised[j].y + moved.y()};
          }
          samples[i][s] = triangulatePoint(observations, matrices) - point.point;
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
