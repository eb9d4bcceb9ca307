// Hard views of every target type for the detection stress tests and
// benchmarks: a pinhole or an equidistant fisheye lens, the target tilted,
// rolled and pushed off centre (partly out of the image), blur, noise and a
// cluttered background, each view with the exact image position of every
// feature it shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"
#include "model/Types.h"
#include "support/Render.h"

namespace quorvel::test {

// A camera looking at a planar target of the given extent (target units,
// origin at a corner). The target centre lies on the ray through the image
// point at `shift` (fractions of the image size) from the image centre; the
// target is rotated about its x, then y axis (tilts) and then rolled in its
// plane; head-on its larger side spans `fill` of the smaller image side.
// fisheyeFov > 0 selects an equidistant fisheye lens (r = f theta) whose
// field of that many degrees fills the smaller image side.
class TargetView {
 public:
  TargetView(cv::Size image, cv::Size2d extent, double tiltX, double tiltY, double roll,
             double fill, cv::Point2d shift, double fisheyeFovDegrees);
  // Pixel of a target point; false behind the camera or outside the field.
  bool toPixel(double X, double Y, libQuorvel::Point2& pixel) const;
  // Target point a pixel sees; false where it sees none.
  bool toPlane(double x, double y, double& X, double& Y) const;
  cv::Size imageSize() const { return image_; }

 private:
  cv::Vec3d rayOf(double x, double y) const;
  cv::Size image_;
  cv::Point2d centre_;
  double focal_ = 0.0;
  double halfField_ = 0.0;  // radians; 0 for the pinhole lens
  cv::Matx33d rotation_;
  cv::Vec3d translation_;
  cv::Point2d targetCentre_;
};

// One condition of the stress table.
struct StressCondition {
  std::string name;
  double tiltDegrees = 0.0;  // about the target's x axis, half of it about y
  double blur = 0.0;         // Gaussian sigma, pixels
  double noise = 0.0;        // grey levels
  double fisheyeFov = 0.0;   // degrees; 0 = pinhole
  cv::Point2d shift{0.0, 0.0};
  double fill = 0.7;
  bool clutter = false;
};

// The stress table: head-on, tilts up to 60 degrees, blur 0.7 to 2.5 px,
// noise 2 to 5 grey levels, fisheye lenses of 120 to 190 degrees, partly
// visible boards and clutter.
const std::vector<StressCondition>& stressConditions();

// A target of one type with its layout: the pattern, its extent, and the
// target-plane position of every feature by target id and feature id.
struct StressTarget {
  libQuorvel::TargetType type;
  libQuorvel::GridSize grid;
  libQuorvel::MarkerDictionary dictionary = libQuorvel::MarkerDictionary::DICT_4X4;
  Pattern pattern;
  cv::Size2d extent;
  std::map<std::uint64_t, std::vector<cv::Point2d>> features;
  // A board that looks the same turned by 180 degrees: its ids may come
  // reversed (id -> count - 1 - id) without being wrong.
  bool halfTurnSymmetric = false;
};

// The stress target of every type: "Checkerboard" and "Checkerboard Marker"
// 6 x 8 inner corners, "ChAruCo" 6 x 8 inner corners (DICT_4X4, 7/9
// markers), "Kalibr" 4 x 5 tags, circle grids 5 x 7 and 7 x 4, the ArUco
// types a sheet of 3 x 4 markers.
StressTarget stressTarget(libQuorvel::TargetType type);

// A rendered view with the true pixel of every feature the lens sees.
struct StressView {
  cv::Mat image;
  std::map<std::uint64_t, std::map<std::uint64_t, libQuorvel::Point2>> truth;
};

// Renders pose `pose` (0, 1, 2, ...: different rolls and tilt directions)
// of the target under the condition; fixed seeds.
StressView renderStressView(const StressTarget& target, const StressCondition& condition, int pose,
                            cv::Size image = {800, 600}, int supersampling = 6);

// Whether the view shows every feature of every target.
bool showsWholeTarget(const StressTarget& target, const StressView& view);

// How the features of one detection compare with the truth.
struct FeatureTally {
  std::size_t features = 0;  // features reported
  std::size_t wrongId = 0;   // nearer another feature's truth than its own, or no feature's id
  std::size_t unseen = 0;    // a feature the lens does not show (a predicted corner)
  std::size_t spurious = 0;  // of a target that is not in the image (a marker id not printed)
  std::size_t gross = 0;     // more than grossPixels from its own truth
  double sumSquared = 0.0;   // of the errors of the right ids
};
// Tallies the points of one target; with halfTurnSymmetric the better of the
// given and the reversed id order counts.
FeatureTally tallyFeatures(const StressTarget& target, const StressView& view,
                           std::uint64_t targetId, const libQuorvel::PointList& points,
                           const libQuorvel::IdList& ids, double grossPixels = 2.0);

// The features of one target found in an image.
struct FoundTarget {
  std::uint64_t targetId = 0;
  libQuorvel::PointList points;
  libQuorvel::IdList ids;
};

// Our per-image detection step for the target's type (the detector table),
// with the given refinement.
std::vector<FoundTarget> findWithOurs(const StressTarget& target, const cv::Mat& image,
                                      libQuorvel::SubpixelMethod method);

// Whether the image library has a finder of its own for the type.
bool libraryHasFinder(libQuorvel::TargetType type);
// That finder with the library's defaults: the classic chessboard finder,
// marker detection plus ChArUco corner interpolation (from four corners on,
// as a board needs for a calibration), marker detection (the
// target squares predicted from the markers as ours does), the clustering
// circle-grid finder. Points in the pixel-centre convention.
std::vector<FoundTarget> findWithLibrary(const StressTarget& target, const cv::Mat& image);

}  // namespace quorvel::test
