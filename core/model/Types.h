// Value records shared by the camera models, the detectors, the calibration
// engine, the worker and the window. All are plain value types; the only one
// owning a polymorphic object, Camera, copies it deeply through clone().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ceres {
class Problem;
}

namespace libQuorvel {

class CameraModelBase;
struct OptimizationOptions;
struct OptimizationResult;

using Id = std::uint64_t;

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The largest width or height a camera's images may have.
constexpr int kMaxImageSide = 65536;

// 1 <= width, height <= kMaxImageSide: a size that a stored camera may have.
inline bool isValidImageSize(const ImageSize& size) {
  return size.width >= 1 && size.height >= 1 && size.width <= kMaxImageSide &&
         size.height <= kMaxImageSide;
}

struct Rotation {
  double rx = 0.0;
  double ry = 0.0;
  double rz = 0.0;
};

struct Translation {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Maps p to R(rotation) * p + translation; rotation is an axis-angle vector.
struct RotoTranslation {
  Rotation rotation;
  Translation translation;
};

// Covariance of a 2D position, pixels squared.
struct PixelCovariance {
  double xx = 0.0;
  double yy = 0.0;
  double xy = 0.0;
};

// Covariance of a 3D position: [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]].
struct PointCovariance {
  double xx = 0.0;
  double yy = 0.0;
  double zz = 0.0;
  double xy = 0.0;
  double xz = 0.0;
  double yz = 0.0;
};

struct FeaturePoint {
  Point2 point;
  Id id = 0;  // index into the target's objectPoints
  // The position's covariance, pixels squared, where the detection estimated
  // one (ChAruCo boards with "withCovariance"); all zero otherwise. Held in
  // memory only, never written to a file.
  PixelCovariance covariance{};
};

// The features of one target seen in one image.
struct Detection {
  std::vector<FeaturePoint> featurePoints;
  Id cameraId = 0;
  Id poseId = 0;
  Id targetId = 0;
};

struct FeatureResidual {
  Id id = 0;
  Point2 point;        // measured position
  Point3 objectPoint;  // held in memory only, never written to a file
  Point2 error;        // projected minus measured, pixels, without robust loss
};

struct DetectionResiduals {
  Id cameraId = 0;
  Id poseId = 0;
  Id targetId = 0;
  std::vector<FeatureResidual> residuals;
};

// A known distance between point featureId0 of target targetId0 and point
// featureId1 of target targetId1.
struct DistanceConstraint {
  Id targetId0 = 0;
  Id featureId0 = 0;
  Id targetId1 = 0;
  Id featureId1 = 0;
  double distance = 0.0;
};

struct Target {
  std::vector<Point3> objectPoints;  // the feature id is the index
  RotoTranslation transform;         // target coordinates to the common target frame
  int refIdx = 0;                    // second datum point, -1 for "next observed"
};

// One camera of the rig. It owns its model alone; copies clone the model.
struct Camera {
  std::unique_ptr<CameraModelBase> model;
  RotoTranslation transform;  // rig frame to camera frame

  Camera();
  ~Camera();
  Camera(const Camera& other);
  Camera(Camera&& other) noexcept;
  Camera& operator=(const Camera& other);
  Camera& operator=(Camera&& other) noexcept;
};

struct Pose {
  RotoTranslation transform;  // common target frame to rig frame
};

// Names one row and column of a covariance matrix: camera index, parameter
// name ("rx".."z" for the camera transform) and parameter index (-1 for the
// transform).
using CovarianceLabel = std::tuple<int, std::string, int>;

struct CovarianceResult;

struct Calibration {
  std::vector<Camera> cameras;
  std::vector<Pose> poses;
  std::vector<Target> targets;
  std::vector<DistanceConstraint> distanceConstraints;
  bool isInitialized = false;
  bool isOptimized = false;

  // Writes the calibration-parameters file; true when the whole document
  // reached the disk. An existing file is replaced only by a complete one.
  bool saveToDisk(const std::string& path) const;
  // Reads a calibration-parameters file (the first root member, whatever its
  // name). The calibration changes only when the whole read succeeded.
  bool loadFromDisk(const std::string& path);

  // Engine operations, defined in the engine library (engine/Optimization.h).
  bool checkOptimizationInput(std::string& message) const;
  bool checkOptimizationIds(const std::vector<Detection>& detections, std::string& message) const;
  bool buildOptimizationProblem(const std::vector<Detection>& detections, int lossFunction,
                                double lossParameter, int targetGeometry, ceres::Problem& problem,
                                std::string& message, int& nFixed);
  OptimizationResult optimizeCalibration(const std::vector<Detection>& detections,
                                         const OptimizationOptions& options,
                                         std::function<bool(int, double)> progress);

  // Covariance and error estimates, defined in the engine library
  // (engine/Covariance.h, engine/ParameterSampling.h, engine/ErrorEstimation.h).
  // None changes the calibration.

  // Covariance of every camera's intrinsics and of the transforms of cameras
  // 1.., the other free blocks marginalised, scaled by RSS / (residuals - free
  // values). succeeded false, with statusString saying why, when the problem
  // cannot be built, the linear algebra fails or there are no degrees of
  // freedom; the labels are filled whenever the problem was built.
  CovarianceResult estimateCovariance(const std::vector<Detection>& detections) const;
  // A copy of the cameras (models cloned) with offsets[i] added to the value
  // that labels[i] names; labels and offsets pair up by index.
  std::vector<Camera> perturbCameras(const std::vector<CovarianceLabel>& labels,
                                     const std::vector<double>& offsets) const;
  // Per camera the RMS and the largest displacement (pixels) of reprojected
  // viewing rays over 1000 calibrations sampled from the covariance, and per
  // sample pixel its displacement covariance; the containers get one entry per
  // camera. False, containers emptied, when the covariance does not fit this
  // calibration or a camera's image is too small for the sample grid.
  bool estimateProjectionError(
      const CovarianceResult& covariance, std::vector<double>& rms, std::vector<double>& maximum,
      std::vector<std::vector<std::pair<Point2, PixelCovariance>>>& pixelCovariances) const;
  // RMS and largest triangulation error (calibration units) over the visible
  // points of a grid on the plane through the cameras, moved planeOffset
  // along its normal, with 100 calibrations sampled from the covariance and
  // featureNoise pixels of feature noise; per visible point its error
  // covariance and its 100 errors. False, with NaN statistics and the vectors
  // untouched, when fewer than two grid points are visible or the covariance
  // does not fit this calibration.
  bool estimateTriangulationErrorOnPlane(const CovarianceResult& covariance, double& rms,
                                         double& maximum,
                                         std::vector<std::pair<Point3, PointCovariance>>& points,
                                         std::vector<std::array<Point3, 100>>& errors,
                                         double planeOffset, double featureNoise) const;
};

// A dense row-major image: pixel (x, y) is pixels[y * width + x].
template <typename T>
struct Image {
  ImageSize size;
  std::vector<T> pixels;

  Image() = default;
  // A non-positive width or height gives an image without pixels.
  Image(int width, int height, const T& value = T())
      : size{width, height},
        pixels(width > 0 && height > 0
                   ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
                   : 0,
               value) {}

  T& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
  const T& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
};

using Image3b = Image<std::array<std::uint8_t, 3>>;
using Image1b = Image<std::uint8_t>;
using ImageD = Image<double>;
using ImageF = Image<float>;

struct CovarianceResult {
  bool succeeded = false;
  std::string statusString;
  Image<double> covarianceMatrix;
  std::vector<CovarianceLabel> labels;
};

}  // namespace libQuorvel

// Values of FileInfo::status.
namespace FileStatus {
enum : int {
  Unprocessed = 0,  // no detection run yet
  Detected = 1,     // the last detection found at least one target ("OK")
  NoDetection = 2,  // it found none ("!!")
};
}

// One image file of the project. The window creates entries with
// included = true; a default-constructed record has every flag false.
struct FileInfo {
  std::string filePath;
  int status = FileStatus::Unprocessed;
  bool included = false;
};
