/*
 * Maps each calibration target type to a detector function and supplies the target geometry and
 * the helpers these functions share. targetDetectorFor picks an entry of the TargetDetectors table
 * by type name; its function finds features, pairs them with target points by id, refines them
 * where the method asks for it and appends one Detection per board or marker. The ids are indices
 * into the list that targetObjectPoints builds, so the point order there and the numbering in the
 * detectors must change together. Grid, method, start ids and options reach every detector through
 * DetectionInputs, and detections are appended without clearing the list.
 */
#include "detection/TargetDetectors.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/CheckerboardDetection.h"
#include "detection/CheckerboardMarker.h"
#include "detection/FeatureCovariance.h"
#include "detection/GridPlausibility.h"
#include "detection/PointConfiguration.h"
#include "detection/SubpixelRefinement.h"
#include "detection/TagGrid.h"
#include "detection/circles/CircleGrid.h"

namespace libQuorvel {

namespace {

constexpr double kDefaultRelMarkerSize = 7.0 / 9.0;
constexpr double kDefaultRelWinSize = 0.1;
constexpr double kDefaultTagSpacing = 0.3;
// Fractions of the smallest distance between two detected points that refineFeatures turns into a
// half window. At 40 pixels distance they give 10, 16 and 6 pixels.
constexpr double kCheckerboardWindowFactor = 0.25;
constexpr double kTagGridWindowFactor = 0.4;
constexpr double kMarkerWindowFactor = 0.15;
// A homography has eight degrees of freedom and each point fixes two, so fewer than four points
// cannot determine one.
constexpr std::size_t kMinFeatures = 4;

using Level = DetectionFailureMessage::Level;

IdList sequentialIds(std::size_t count) {
  IdList ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = i;
  return ids;
}

bool detectCheckerboardTarget(const GreyImage& image, const std::vector<Point3>& objectPoints,
                              const DetectionInputs& in, std::vector<Detection>& detections) {
  PointList points;
  // The size check guarantees that the sequential ids below are valid indices into objectPoints,
  // which is why the result of targetPointsOf needs no test there.
  if (!detectCheckerboard(image, in.grid, points) || points.size() > objectPoints.size()) {
    return false;
  }
  // The finder returns some grid of the size asked for even on a board of
  // another size; only the board itself is kept.
  const std::string refusal = checkerboardGridRefusal(image, in.grid, points);
  if (!refusal.empty()) {
    // The refusal pointer is optional; without it the board is still rejected, just without a
    // reason.
    if (in.refusal) *in.refusal = refusal;
    return false;
  }
  const IdList ids = sequentialIds(points.size());
  std::vector<Point3> targetPoints;
  targetPointsOf(objectPoints, ids, targetPoints);
  // The result is not needed: when the refinement cannot run the points are unchanged, and the
  // board is kept with its detected corners.
  refineFeatures(image, in.method, targetPoints, points, kCheckerboardWindowFactor);
  detections.push_back(makeDetection(points, ids, 0));
  return true;
}

bool detectCheckerboardMarkerTarget(const GreyImage& image, const std::vector<Point3>& objectPoints,
                                    const DetectionInputs& in, std::vector<Detection>& detections) {
  // The default is the middle of the grid, rounded down for even sizes: 9 rows give 5 and 8 rows
  // give 4.
  const int markerRow =
      optionInt(in.options, "markerRow", static_cast<int>((in.grid.rows + 1) / 2));
  const int markerColumn =
      optionInt(in.options, "markerColumn", static_cast<int>((in.grid.columns + 1) / 2));
  PointList points;
  IdList ids;
  std::vector<Point3> targetPoints;
  // acceptBoard must come second, as it reads the ids the finder wrote and fills the target points
  // that the refinement takes.
  if (!detectCheckerboardMarker(image, in.grid, markerRow, markerColumn, points, ids, in.refusal) ||
      !acceptBoard(objectPoints, points, ids, targetPoints)) {
    return false;
  }
  refineFeatures(image, in.method, targetPoints, points, kCheckerboardWindowFactor);
  detections.push_back(makeDetection(points, ids, 0));
  return true;
}

// Searches one board per start id and succeeds when at least one is found. The target id is the
// position in startIds, not the start id itself: with three start ids and the second board
// missing, the detections carry 0 and 2.
bool detectCharucoTargets(const GreyImage& image, const std::vector<Point3>& objectPoints,
                          const DetectionInputs& in, std::vector<Detection>& detections) {
  const double relMarkerSize = optionDouble(in.options, "relMarkerSize", kDefaultRelMarkerSize);
  const double relWinSize = optionDouble(in.options, "relWinSize", kDefaultRelWinSize);
  const bool withCovariance = optionBool(in.options, "withCovariance", false);
  bool found = false;
  for (std::size_t k = 0; k < in.startIds.size(); ++k) {
    PointList points;
    IdList ids;
    std::vector<Point3> targetPoints;
    if (!detectCharucoBoard(image, in.grid, points, ids, in.dictionary, in.startIds[k],
                            relMarkerSize, in.options) ||
        !acceptBoard(objectPoints, points, ids, targetPoints)) {
      continue;
    }
    refineFeatures(image, in.method, targetPoints, points, relWinSize);
    detections.push_back(makeDetection(points, ids, k));
    if (withCovariance) {
      std::vector<PixelCovariance> covariances;
      // Runs after the refinement so that the covariances belong to the final positions.
      // makeDetection keeps the order of the points, so covariance i goes to feature i; if fewer
      // come back, the remaining features are left as they are.
      computeFeatureCovariance(image, points, covariances, in.debugFolder);
      auto& features = detections.back().featurePoints;
      for (std::size_t i = 0; i < features.size() && i < covariances.size(); ++i) {
        features[i].covariance = covariances[i];
      }
    }
    found = true;
  }
  return found;
}

// Follows the same scheme as the ChAruCo boards, one search per start id with the loop index as
// target id. The stride default of 0 makes detectTagGrid use the column count.
bool detectKalibrTargets(const GreyImage& image, const std::vector<Point3>& objectPoints,
                         const DetectionInputs& in, std::vector<Detection>& detections) {
  const int stride = optionInt(in.options, "tagIdStride", 0);
  const int minTags = optionInt(in.options, "minTags", 4);
  const bool checkEdges = optionInt(in.options, "checkTagEdges", 0) != 0;
  bool found = false;
  for (std::size_t k = 0; k < in.startIds.size(); ++k) {
    PointList points;
    IdList ids;
    std::vector<Point3> targetPoints;
    if (!detectTagGrid(image, in.grid, points, ids, in.startIds[k], stride, minTags, checkEdges) ||
        !acceptBoard(objectPoints, points, ids, targetPoints)) {
      continue;
    }
    refineFeatures(image, in.method, targetPoints, points, kTagGridWindowFactor);
    detections.push_back(makeDetection(points, ids, k));
    found = true;
  }
  return found;
}

// Only the ellipse fit refines circle centres; every other method keeps the centres as the finder
// returned them. The features get their index as id, so the finder's order has to be that of
// objectPoints.
bool detectCircleTarget(bool symmetric, const GreyImage& image,
                        const std::vector<Point3>& objectPoints, const DetectionInputs& in,
                        std::vector<Detection>& detections) {
  PointList points;
  std::vector<double> radii;
  const bool found =
      symmetric ? detectSymmetricCircles(image, in.grid, 0, points, radii, in.debugFolder)
                : detectAsymmetricCircles(image, in.grid, 0, points, radii, in.debugFolder);
  if (!found || points.size() > objectPoints.size()) return false;
  if (in.method == SubpixelMethod::EllipseFit) {
    // Takes the target points that belong to the found centres, the first points.size() of the
    // list. The check above keeps the end iterator within objectPoints.
    const std::vector<Point3> targetPoints(objectPoints.begin(),
                                           objectPoints.begin() + points.size());
    refineCircleCentersEllipse(image, targetPoints, points, radii, in.perspectiveBiasCorrection);
  }
  detections.push_back(makeDetection(points, {}, 0));
  return true;
}

bool detectSymmetricCircleTarget(const GreyImage& image, const std::vector<Point3>& objectPoints,
                                 const DetectionInputs& in, std::vector<Detection>& detections) {
  return detectCircleTarget(true, image, objectPoints, in, detections);
}

bool detectAsymmetricCircleTarget(const GreyImage& image, const std::vector<Point3>& objectPoints,
                                  const DetectionInputs& in, std::vector<Detection>& detections) {
  return detectCircleTarget(false, image, objectPoints, in, detections);
}

// Every marker is a detection of its own, with the marker id as target id.
bool appendMarkers(const GreyImage& image, const std::vector<Point3>& objectPoints,
                   const DetectionInputs& in, const MarkerList& markers, const IdList& markerIds,
                   std::vector<Detection>& detections) {
  for (std::size_t m = 0; m < markers.size() && m < markerIds.size(); ++m) {
    PointList corners = markers[m];
    // objectPoints goes in whole, as for marker types it holds just the four corners of one
    // marker, parallel to the corner list.
    refineFeatures(image, in.method, objectPoints, corners, kMarkerWindowFactor);
    detections.push_back(makeDetection(corners, sequentialIds(corners.size()), markerIds[m]));
  }
  // Holds for empty lists as well, so success for marker types is decided by the finder's return
  // value alone.
  return true;
}

bool detectArucoTargetMarkers(const GreyImage& image, const std::vector<Point3>& objectPoints,
                              const DetectionInputs& in, std::vector<Detection>& detections) {
  MarkerList markers;
  IdList markerIds;
  if (!detectArucoTargets(image, in.dictionary, in.options, markers, markerIds)) return false;
  return appendMarkers(image, objectPoints, in, markers, markerIds, detections);
}

bool detectArucoMarkerTargets(const GreyImage& image, const std::vector<Point3>& objectPoints,
                              const DetectionInputs& in, std::vector<Detection>& detections) {
  MarkerList markers;
  IdList markerIds;
  if (!detectArucoMarkers(image, in.dictionary, in.options, markers, markerIds)) return false;
  return appendMarkers(image, objectPoints, in, markers, markerIds, detections);
}

}  // namespace

// One entry per target type: the type, its detector and the message for a failed detection.
// targetDetectorFor takes the first match and hands out pointers into this vector, which stay
// valid because it is never modified.
const std::vector<TargetDetector> TargetDetectors = {
    {TargetType::Checkerboard,
     detectCheckerboardTarget,
     {Level::Warning, "Could not detect checkerboard in ", false}},
    {TargetType::CheckerboardMarker,
     detectCheckerboardMarkerTarget,
     {Level::Warning, "Could not detect checkerboard in ", false}},
    {TargetType::ChAruCo,
     detectCharucoTargets,
     {Level::Info, "Could not detect ChAruCo board in ", true}},
    {TargetType::Kalibr,
     detectKalibrTargets,
     {Level::Info, "Could not detect Kalibr board in ", true}},
    {TargetType::SymmetricCircles,
     detectSymmetricCircleTarget,
     {Level::Info, "Could not detect symmetric circles grid in ", true}},
    {TargetType::AsymmetricCircles,
     detectAsymmetricCircleTarget,
     {Level::Info, "Could not detect asymmetric circles grid in ", true}},
    {TargetType::ArucoTargets,
     detectArucoTargetMarkers,
     {Level::Info, "Could not detect AruCo targets in ", true}},
    {TargetType::ArucoMarkers,
     detectArucoMarkerTargets,
     {Level::Info, "Could not detect AruCo markers in ", true}},
};

// Returns null for a name that matches no entry, so callers have to test the pointer.
const TargetDetector* targetDetectorFor(const std::string& typeName) {
  for (const TargetDetector& entry : TargetDetectors) {
    const std::string& name = nameOf(TargetTypeNames, entry.type);
    // ChAruCo is matched as a part of the name, so longer names containing it find the entry too;
    // the other types need the exact name.
    const bool matches = entry.type == TargetType::ChAruCo
                             ? typeName.find(name) != std::string::npos
                             : typeName == name;
    if (matches) return &entry;
  }
  return nullptr;
}

bool isArucoType(const std::string& typeName) {
  return typeName == nameOf(TargetTypeNames, TargetType::ArucoTargets) ||
         typeName == nameOf(TargetTypeNames, TargetType::ArucoMarkers);
}

double kalibrTagSpacing(const OptionalSettings& options) {
  return optionDouble(options, "tagSpacing", kDefaultTagSpacing);
}

// Builds the target points in the order of the feature ids, all in the plane z = 0 and in the unit
// of spacing. An unknown type gives an empty list, and the detectors that compare against it then
// reject whatever they find.
std::vector<Point3> targetObjectPoints(const std::string& type, std::uint64_t rows,
                                       std::uint64_t columns, double spacing,
                                       const OptionalSettings& options) {
  const auto is = [&type](TargetType t) { return type == nameOf(TargetTypeNames, t); };
  std::vector<Point3> points;
  // The checkerboard name is searched as a substring, so every type whose name contains it gets
  // the plain grid.
  if (type.find(nameOf(TargetTypeNames, TargetType::Checkerboard)) != std::string::npos ||
      is(TargetType::ChAruCo) || is(TargetType::SymmetricCircles)) {
    for (std::uint64_t i = 0; i < rows; ++i) {
      for (std::uint64_t j = 0; j < columns; ++j) points.push_back({j * spacing, i * spacing, 0.0});
    }
  } else if (is(TargetType::Kalibr)) {
    // The distance from one tag to the next. With spacing 0.05 and tag spacing 0.3 it is 0.065,
    // and the corner columns lie at 0, 0.05, 0.065 and 0.115. The numbering has to agree with the
    // corner ids of detectTagGrid.
    const double pitch = (1.0 + kalibrTagSpacing(options)) * spacing;
    for (std::uint64_t i = 0; i < 2 * rows; ++i) {
      for (std::uint64_t j = 0; j < 2 * columns; ++j) {
        points.push_back(
            {(j / 2) * pitch + (j % 2) * spacing, (i / 2) * pitch + (i % 2) * spacing, 0.0});
      }
    }
  } else if (is(TargetType::AsymmetricCircles)) {
    // Here spacing is the diagonal distance between nearest circles: (0, 0) and its neighbour (d,
    // d) in the next row are d * sqrt(2) = spacing apart, while circles within a row are 2d apart.
    const double d = spacing / std::sqrt(2.0);
    for (std::uint64_t i = 0; i < rows; ++i) {
      for (std::uint64_t j = 0; j < columns; ++j) {
        points.push_back({i * d, (2 * j + (i % 2)) * d, 0.0});
      }
    }
  } else if (isArucoType(type)) {
    // The corners go round the square, so index 2 is opposite index 0; a row-major order would
    // pair the last two corners wrongly.
    points = {{0, 0, 0}, {spacing, 0, 0}, {spacing, spacing, 0}, {0, spacing, 0}};
  }
  return points;
}

// An unknown name falls back to None, with which refineFeatures leaves the points alone.
SubpixelMethod subpixelMethodOf(const std::string& name) {
  for (const auto& [method, text] : SubpixelMethodNames) {
    if (text == name) return method;
  }
  return SubpixelMethod::None;
}

// Looks up the target point of each id, keeping the order. On an id beyond the list it returns
// false with the points before it already in out, so out is usable only after true.
bool targetPointsOf(const std::vector<Point3>& objectPoints, const IdList& ids,
                    std::vector<Point3>& out) {
  out.clear();
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    if (id >= objectPoints.size()) return false;
    out.push_back(objectPoints[id]);
  }
  return true;
}

// Accepts a partly visible board if its ids are valid and its target points determine a
// homography; points on a single line, for instance, do not. Fills targetPoints parallel to
// points.
bool acceptBoard(const std::vector<Point3>& objectPoints, const PointList& points,
                 const IdList& ids, std::vector<Point3>& targetPoints) {
  if (points.size() < kMinFeatures || points.size() != ids.size()) return false;
  if (!targetPointsOf(objectPoints, ids, targetPoints)) return false;
  std::vector<Point2> plane;
  plane.reserve(targetPoints.size());
  for (const Point3& p : targetPoints) plane.push_back({p.x, p.y});
  // The target plane is passed on both sides, so the answer depends on which features were found
  // and not on where they lie in the image.
  return hasUniqueHomography(plane, plane);
}

// With an empty id list each feature gets its index as id. Otherwise ids must be at least as long
// as points, since it is read at the same index.
Detection makeDetection(const PointList& points, const IdList& ids, std::uint64_t targetId) {
  Detection detection;
  detection.targetId = targetId;
  detection.featurePoints.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    detection.featurePoints.push_back({points[i], ids.empty() ? i : ids[i]});
  }
  return detection;
}

void dropFeaturesBeyondRadius(std::vector<Detection>& detections, const ImageSize& size,
                              double maxRadius) {
  // Pixel centres have whole coordinates, so a 640 pixel wide image has its centre at 319.5.
  // Features exactly at maxRadius stay, and a detection that loses all its features remains in the
  // list.
  const Point2 centre{(size.width - 1) / 2.0, (size.height - 1) / 2.0};
  for (Detection& detection : detections) {
    auto& features = detection.featurePoints;
    features.erase(std::remove_if(features.begin(), features.end(),
                                  [&](const FeaturePoint& f) {
                                    return std::hypot(f.point.x - centre.x, f.point.y - centre.y) >
                                           maxRadius;
                                  }),
                   features.end());
  }
}

bool readGreyImage(const std::string& path, GreyImage& image) {
  cv::Mat grey;
  try {
    // The orientation stored in the file is ignored, so coordinates refer to the pixels as stored
    // and a rotation tag cannot swap width and height.
    grey = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    return false;
  }
  if (grey.empty()) return false;
  if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U);
  // The caller's image is replaced only from here on; a file that cannot be read leaves it as it
  // was.
  image = GreyImage(grey.cols, grey.rows);
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    // Copied row by row because matrix rows may be padded, while the target is packed. The cast
    // comes before the product, as y * cols can exceed an int: 50000 x 50000 pixels are 2.5
    // billion.
    std::copy(row, row + grey.cols,
              image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * grey.cols);
  }
  return true;
}

}  // namespace libQuorvel
