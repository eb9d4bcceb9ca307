/*
 * Finds loose square markers in a grey image and reports either their own corners or those of the
 * printed square around them. A table pairs detector fields with option keys and defaults, and
 * applyDetectorParameters writes it through setField into a fresh parameter object.
 * detectArucoMarkers runs the adapter with these parameters and a dictionary from
 * selectDictionary; detectArucoTargets takes its result and extends each marker through a
 * homography. Corners and ids are appended together, so entry i of one list belongs to entry i of
 * the other.
 */
#include "detection/ArucoDetection.h"

#include <array>
#include <variant>

#include <opencv2/imgproc.hpp>

#include "detection/ArucoAdapter.h"
#include "detection/DetectionLimits.h"
#include "detection/NumericRoutines.h"

namespace libQuorvel {

namespace {

using Parameters = cv::aruco::DetectorParameters;
using Field =
    std::variant<int Parameters::*, double Parameters::*, float Parameters::*, bool Parameters::*>;

// One field of the marker detector parameters: its option key (empty for the
// fields no option reaches) and the system's default.
struct DetectorOption {
  // Must not be null: applyDetectorParameters reads the first character to recognise an empty key.
  const char* key;
  Field field;
  // Need not have the field's own kind, because setField converts it: float fields such as
  // aprilTagQuadDecimate take a double here.
  OptionValue fallback;
};

constexpr double tenDegrees = 0.17453292;

// The array size must equal the number of rows; a larger one would leave trailing entries with a
// null key.
const std::array<DetectorOption, 32> detectorOptions = {{
    {"adaptiveThreshWinSizeMin", &Parameters::adaptiveThreshWinSizeMin, 3},
    {"adaptiveThreshWinSizeMax", &Parameters::adaptiveThreshWinSizeMax, 23},
    {"adaptiveThreshWinSizeStep", &Parameters::adaptiveThreshWinSizeStep, 10},
    {"adaptiveThreshConstant", &Parameters::adaptiveThreshConstant, 10.0},
    {"minMarkerPerimeterRate", &Parameters::minMarkerPerimeterRate, 0.03},
    {"maxMarkerPerimeterRate", &Parameters::maxMarkerPerimeterRate, 0.4},
    {"polygonalApproxAccuracyRate", &Parameters::polygonalApproxAccuracyRate, 0.03},
    {"minCornerDistanceRate", &Parameters::minCornerDistanceRate, 0.05},
    {"minDistanceToBorder", &Parameters::minDistanceToBorder, 3},
    {"minMarkerDistanceRate", &Parameters::minMarkerDistanceRate, 0.03},
    {"cornerRefinementMethod", &Parameters::cornerRefinementMethod, 0},
    {"cornerRefinementWinSize", &Parameters::cornerRefinementWinSize, 20},
    {"cornerRefinementMaxIterations", &Parameters::cornerRefinementMaxIterations, 30},
    {"cornerRefinementMinAccuracy", &Parameters::cornerRefinementMinAccuracy, 1.0},
    {"markerBorderBits", &Parameters::markerBorderBits, 1},
    {"perspectiveRemovePixelPerCell", &Parameters::perspectiveRemovePixelPerCell, 4},
    {"perspectiveRemoveIgnoredMarginPerCell", &Parameters::perspectiveRemoveIgnoredMarginPerCell,
     0.13},
    {"maxErroneousBitsInBorderRate", &Parameters::maxErroneousBitsInBorderRate, 0.0},
    {"minOtsuStdDev", &Parameters::minOtsuStdDev, 5.0},
    {"errorCorrectionRate", &Parameters::errorCorrectionRate, 0.1},
    {"aprilTagQuadDecimate", &Parameters::aprilTagQuadDecimate, 0.0},
    {"", &Parameters::aprilTagQuadSigma, 0.0},
    {"aprilTagMinClusterPixels", &Parameters::aprilTagMinClusterPixels, 5},
    {"aprilTagMaxNmaxima", &Parameters::aprilTagMaxNmaxima, 10},
    {"aprilTagCriticalRad", &Parameters::aprilTagCriticalRad, tenDegrees},
    {"aprilTagMaxLineFitMse", &Parameters::aprilTagMaxLineFitMse, 10.0},
    {"aprilTagMinWhiteBlackDiff", &Parameters::aprilTagMinWhiteBlackDiff, 5},
    {"aprilTagDeglitch", &Parameters::aprilTagDeglitch, 0},
    {"detectInvertedMarker", &Parameters::detectInvertedMarker, false},
    {"", &Parameters::useAruco3Detection, false},
    {"", &Parameters::minSideLengthCanonicalImg, 32},
    {"", &Parameters::minMarkerLengthRatioOriginalImg, 0.0},
}};

// Marker detection corrects at most this many bits, whatever the dictionary
// allows.
constexpr int markerCorrectableBits = 2;

// The type of the field, not the kind of the value, picks the conversion. A further type added to
// Field would fall into the last branch and be read as a bool.
void setField(Parameters& parameters, const Field& field, const OptionValue& value) {
  std::visit(
      [&](auto member) {
        using T = std::decay_t<decltype(parameters.*member)>;
        if constexpr (std::is_same_v<T, int>) {
          parameters.*member = value.toInt();
        } else if constexpr (std::is_same_v<T, double>) {
          parameters.*member = value.toDouble();
        } else if constexpr (std::is_same_v<T, float>) {
          parameters.*member = static_cast<float>(value.toDouble());
        } else {
          parameters.*member = value.toBool();
        }
      },
      field);
}

Point2 toPoint2(const cv::Point2f& p) { return {p.x, p.y}; }

}  // namespace

cv::Ptr<cv::aruco::Dictionary> selectDictionary(MarkerDictionary dictionary) {
  using cv::aruco::PREDEFINED_DICTIONARY_NAME;
  // Indexed by the enumerator's integer value, so the order has to follow MarkerDictionary: value
  // 4 selects DICT_ARUCO_ORIGINAL.
  static const std::array<PREDEFINED_DICTIONARY_NAME, 9> library = {
      cv::aruco::DICT_4X4_1000,       cv::aruco::DICT_5X5_1000,
      cv::aruco::DICT_6X6_1000,       cv::aruco::DICT_7X7_1000,
      cv::aruco::DICT_ARUCO_ORIGINAL, cv::aruco::DICT_APRILTAG_16h5,
      cv::aruco::DICT_APRILTAG_25h9,  cv::aruco::DICT_APRILTAG_36h10,
      cv::aruco::DICT_APRILTAG_36h11};
  const int index = static_cast<int>(dictionary);
  // Values outside 0 to 8 give an empty pointer, which callers must test before use.
  if (index < 0 || index >= static_cast<int>(library.size())) return {};
  try {
    // A copy, so that a caller's changes never reach another caller.
    return cv::makePtr<cv::aruco::Dictionary>(*cv::aruco::getPredefinedDictionary(library[index]));
  } catch (const cv::Exception&) {
    return {};
  }
}

void applyDetectorParameters(cv::aruco::DetectorParameters& parameters,
                             const OptionalSettings& settings) {
  for (const DetectorOption& option : detectorOptions) {
    // An empty key skips the lookup, so a setting stored under an empty name cannot reach the four
    // rows without a key.
    const auto it = *option.key ? settings.find(option.key) : settings.end();
    setField(parameters, option.field, it != settings.end() ? it->second : option.fallback);
  }
}

// Both lists are cleared before the first check, so a false return leaves them empty.
bool detectArucoMarkers(const GreyImage& image, MarkerDictionary dictionary,
                        const OptionalSettings& settings, MarkerList& markers, IdList& ids) {
  markers.clear();
  ids.clear();
  if (!imageSizeRefusal(image.size).empty()) return false;
  const cv::Mat grey = imageView(image);
  const cv::Ptr<cv::aruco::Dictionary> library = selectDictionary(dictionary);
  if (grey.empty() || !library) return false;
  // The library multiplies this limit by errorCorrectionRate and truncates. At the default rate of
  // 0.1, 2 * 0.1 becomes 0 corrected bits; one bit needs a rate of 0.5.
  library->maxCorrectionBits = markerCorrectableBits;
  const auto parameters = cv::makePtr<cv::aruco::DetectorParameters>();
  applyDetectorParameters(*parameters, settings);
  arucoAdapter::MarkerCorners corners;
  std::vector<int> libraryIds;
  if (!arucoAdapter::detectMarkers(grey, library, parameters, corners, libraryIds)) return false;
  for (std::size_t i = 0; i < libraryIds.size(); ++i) {
    PointList marker;
    for (const cv::Point2f& c : corners[i]) marker.push_back(toPoint2(c));
    markers.push_back(std::move(marker));
    ids.push_back(static_cast<std::uint64_t>(libraryIds[i]));
  }
  return !ids.empty();
}

bool detectArucoTargets(const GreyImage& image, MarkerDictionary dictionary,
                        const OptionalSettings& settings, MarkerList& markers, IdList& ids) {
  MarkerList found;
  IdList foundIds;
  // The result can be ignored: on false both local lists are empty and the loop below does not
  // run.
  detectArucoMarkers(image, dictionary, settings, found, foundIds);
  markers.clear();
  ids.clear();
  // The printed square shares the marker's centre and orientation and has
  // twice its side: in marker units it runs from -0.5 to 1.5.
  static const std::array<cv::Point2f, 4> unitSquare = {
      cv::Point2f(0.0f, 0.0f), cv::Point2f(1.0f, 0.0f), cv::Point2f(1.0f, 1.0f),
      cv::Point2f(0.0f, 1.0f)};
  // Same corner order as unitSquare, which keeps the result in the marker's own order. For an
  // upright marker from (100, 100) to (140, 140), the side is 40 and the square runs from (80, 80)
  // to (160, 160).
  static const PointList targetSquare = {{-0.5, -0.5}, {1.5, -0.5}, {1.5, 1.5}, {-0.5, 1.5}};
  const double width = image.size.width, height = image.size.height;
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::array<cv::Point2f, 4> corners;
    for (int k = 0; k < 4; ++k) {
      // These coordinates began as floats in toPoint2, so casting them back loses nothing.
      corners[k] =
          cv::Point2f(static_cast<float>(found[i][k].x), static_cast<float>(found[i][k].y));
    }
    cv::Matx33d H;
    try {
      H = cv::getPerspectiveTransform(unitSquare.data(), corners.data());
    } catch (const cv::Exception&) {
      // Drops this marker alone; the remaining ones are still tried.
      continue;
    }
    PointList square = applyHomography(H, targetSquare);
    bool inside = true;
    for (const Point2& p : square) {
      // The bounds are strict, and a NaN coordinate fails them too. An upright marker of side 40
      // starting at x = 15 is dropped, since its square would start at -5.
      inside = inside && p.x > 0.0 && p.x < width && p.y > 0.0 && p.y < height;
    }
    if (!inside) continue;
    ids.push_back(foundIds[i]);
    markers.push_back(std::move(square));
  }
  return !ids.empty();
}

}  // namespace libQuorvel
