// The per-image detection step as one table: for each target type the
// detector that runs on an image, the checks its results must pass, the
// refinement that follows and the detection records it makes, plus the line
// a caller logs when the image yields nothing. The caller (the worker) reads
// the settings, logs and schedules; everything here is free of it.
#pragma once

#include <string>
#include <vector>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"
#include "model/Types.h"

namespace libQuorvel {

// What the per-image step takes from the target description besides the
// image and the object points.
struct DetectionInputs {
  GridSize grid;
  MarkerDictionary dictionary = MarkerDictionary::DICT_4X4;
  SubpixelMethod method = SubpixelMethod::None;
  bool perspectiveBiasCorrection = false;  // of the circle-centre ellipse refinement
  std::vector<int> startIds{0};            // one board per start id (ChArUco, Kalibr)
  OptionalSettings options;
  // Where the detectors' debug images go ("covars.png", "imColor.png");
  // empty for none. Detections of several images run at once and would
  // overwrite one file, so nothing is written unless a folder is given.
  std::string debugFolder;
  // When set, receives why a grid the finder returned was refused, as a
  // sentence for the log (a board size that does not match the board).
  std::string* refusal = nullptr;
};

// The line logged for an image in which the detector found nothing: its
// level and its text, followed by the image path (native separators when
// nativePath is set).
struct DetectionFailureMessage {
  enum class Level { Info, Warning };
  Level level;
  const char* text;
  bool nativePath;
};

struct TargetDetector {
  TargetType type;
  // Runs the detector and the checks on one image and appends the accepted
  // detections (camera and pose ids 0). False when the image yields no target;
  // the caller then logs the failure message. May throw a library error.
  bool (*detect)(const GreyImage& image, const std::vector<Point3>& objectPoints,
                 const DetectionInputs& inputs, std::vector<Detection>& detections);
  DetectionFailureMessage failure;
};

// One entry per target type, in TargetType order.
extern const std::vector<TargetDetector> TargetDetectors;

// The entry of a type text, null for none. The rows are tried in order and
// the first match wins: "ChAruCo" is recognised anywhere inside the text,
// every other type only by exact, case-sensitive equality with its name.
const TargetDetector* targetDetectorFor(const std::string& typeName);

// Whether every marker of the type is a target of its own.
bool isArucoType(const std::string& typeName);

// The object points of a target description, row by row in the id order of
// the type's detector; empty for a type without a layout. A type containing
// "Checkerboard", and "ChAruCo" and "Symmetric Circles", take the rows x
// columns grid at spacing; "Kalibr" the 2 rows x 2 columns tag corners (tag
// size spacing, gap tagSpacing times it); "Asymmetric Circles" the staggered
// grid of pitch spacing / sqrt(2); the ArUco types one marker's four corners.
std::vector<Point3> targetObjectPoints(const std::string& typeName, std::uint64_t rows,
                                       std::uint64_t columns, double spacing,
                                       const OptionalSettings& options);

// The "tagSpacing" option of a "Kalibr" target, relative to the tag size.
double kalibrTagSpacing(const OptionalSettings& options);

// The method of a stored name; an unknown name means no refinement.
SubpixelMethod subpixelMethodOf(const std::string& name);

// The target points of the detected ids; false when an id names no object
// point.
bool targetPointsOf(const std::vector<Point3>& objectPoints, const IdList& ids,
                    std::vector<Point3>& targetPoints);

// A board detection is kept when it has at least four features, one id per
// point, every id names an object point and the target points fix a unique
// homography. targetPoints receives the target points of the ids.
bool acceptBoard(const std::vector<Point3>& objectPoints, const PointList& points,
                 const IdList& ids, std::vector<Point3>& targetPoints);

// The detection record of a point list: feature i has ids[i], or i when ids
// is empty; camera and pose ids 0.
Detection makeDetection(const PointList& points, const IdList& ids, std::uint64_t targetId);

// Drops the features farther than maxRadius from the image centre.
void dropFeaturesBeyondRadius(std::vector<Detection>& detections, const ImageSize& size,
                              double maxRadius);

// Reads an image file as 8-bit grey, ignoring its orientation tag; false when
// it cannot be read.
bool readGreyImage(const std::string& path, GreyImage& image);

}  // namespace libQuorvel
