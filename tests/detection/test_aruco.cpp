// "AruCo Markers" and "AruCo Targets" on rendered marker sheets, and the
// marker detector parameters they share with "ChAruCo".
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "detection/ArucoDetection.h"
#include "support/FeatureChecks.h"
#include "support/Render.h"

using namespace quorvel::test;
using libQuorvel::IdList;
using libQuorvel::MarkerDictionary;
using libQuorvel::MarkerList;
using libQuorvel::OptionalSettings;
using libQuorvel::OptionValue;
using libQuorvel::Point2;
using libQuorvel::Point3;

namespace {

// Marker corners come from the outline polygon without sub-pixel refinement:
// on sharp renders they sit up to about a pixel inside the true corners. The
// target squares extrapolate them to twice the size.
constexpr double markerTolerance = 1.5;
// Three times markerTolerance. A square doubled about its centre m has the corner 2c - m, so
// errors of 1.5 pixels in c and in m can add up to 2 * 1.5 + 1.5 = 4.5 when perspective is left
// aside.
constexpr double targetTolerance = 4.5;

// Markers of side 1 on a grid of pitch 2, so that each target square (side 2)
// fits beside its neighbours.
struct MarkerSheet {
  Pattern pattern;
  // Corners are in sheet units, not pixels; a test maps them with its homography before comparing.
  // Both maps are keyed by id, so the ids of one sheet must be distinct.
  std::map<int, std::vector<Point3>> markers;  // id -> marker corners
  std::map<int, std::vector<Point3>> targets;  // id -> target-square corners
  double width = 0.0, height = 0.0;
};

MarkerSheet markerSheet(const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                        const std::vector<int>& ids, int perRow) {
  MarkerSheet sheet;
  std::vector<Pattern> layers;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // k / perRow is an integer division that counts the full rows before marker k. With perRow =
    // 4, marker 5 gets x0 = 2.5 and y0 = 2.5. perRow must be positive.
    const double x0 = 0.5 + 2.0 * (k % perRow), y0 = 0.5 + 2.0 * (k / perRow);
    layers.push_back(markerPattern(markerBits(dictionary, ids[k]), x0, y0, 1.0));
    sheet.markers[ids[k]] = markerCorners(x0, y0, 1.0);
    // The target square shares the marker's centre. Marker 5 of the example spans 2.5 to 3.5 in
    // both directions and its target 2 to 4, so neighbouring targets touch without overlapping.
    sheet.targets[ids[k]] = markerCorners(x0 - 0.5, y0 - 0.5, 2.0);
  }
  sheet.pattern = overlay(layers);
  sheet.width = 2.0 * perRow;
  // The row count rounds up, so a part-filled row counts as a whole one: 5 ids at 4 per row give
  // (5 + 3) / 4 = 2 rows and a height of 4.
  sheet.height = 2.0 * ((ids.size() + perRow - 1) / perRow);
  return sheet;
}

// Result of one detector call, where ids[i] belongs to markers[i]. Each call fills a fresh object,
// so nothing from an earlier detection can pass for a new one.
struct Found {
  bool ok = false;
  MarkerList markers;
  IdList ids;
};

Found detectMarkers(const cv::Mat& image, MarkerDictionary dictionary,
                    const OptionalSettings& settings = {}) {
  Found f;
  f.ok = libQuorvel::detectArucoMarkers(toGreyImage(image), dictionary, settings, f.markers, f.ids);
  return f;
}

Found detectTargets(const cv::Mat& image, MarkerDictionary dictionary) {
  Found f;
  f.ok = libQuorvel::detectArucoTargets(toGreyImage(image), dictionary, {}, f.markers, f.ids);
  return f;
}

// Every found id is one of the sheet's, with its corners in order.
void expectMatches(const Found& found, const std::map<int, std::vector<Point3>>& truth,
                   const cv::Matx33d& H, double tolerance, const std::string& what) {
  // ASSERT leaves only this helper, and the calling test goes on. The sizes must agree because the
  // loop uses one index for both lists.
  ASSERT_EQ(found.markers.size(), found.ids.size()) << what;
  for (std::size_t i = 0; i < found.ids.size(); ++i) {
    // Works in one direction only: an id that is on the sheet but was not found goes unnoticed
    // here, and an empty result passes. The callers therefore compare the ids separately.
    const auto it = truth.find(static_cast<int>(found.ids[i]));
    ASSERT_NE(it, truth.end()) << what << ": wrong id " << found.ids[i];
    ASSERT_EQ(found.markers[i].size(), 4u);
    // H takes the true corners to the image, so the tolerance is in pixels.
    EXPECT_LT(maxDistance(found.markers[i], applyHomography(H, it->second)), tolerance)
        << what << ": id " << found.ids[i];
  }
}

// Comparing sets leaves the order of detection open; an id that was found twice counts once.
std::set<std::uint64_t> idSet(const IdList& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

TEST(DetectAruco, EveryDictionaryGivesItsIdsAndCorners) {
  // Runs through the numeric enum values from 0 up to DICT_APRILTAG_36h11. A dictionary numbered
  // beyond that would not be covered until the bound is moved.
  for (int d = 0; d <= static_cast<int>(MarkerDictionary::DICT_APRILTAG_36h11); ++d) {
    const auto dictionary = static_cast<MarkerDictionary>(d);
    const auto library = libQuorvel::selectDictionary(dictionary);
    ASSERT_TRUE(library) << d;
    // Ids spread over the whole dictionary. The last marker of
    // DICT_ARUCO_ORIGINAL looks the same in every quarter turn, so its corner
    // order is undefined: stop one short of the end.
    const int last = library->bytesList.rows - 2;
    std::vector<int> ids;
    // The integer division spaces eight ids from 0 to last. A dictionary of 30 markers has last =
    // 28 and gives 0, 4, 8 and so on up to 28. The ids stay distinct as long as last is at least
    // 7.
    for (int k = 0; k < 8; ++k) ids.push_back(k * last / 7);
    const MarkerSheet sheet = markerSheet(library, ids, 4);
    // The roll grows with d, 0.3 for the first dictionary and 1.0 for the second, so the corner
    // order is tested at a different turn for each one.
    const cv::Matx33d H =
        viewHomography(sheet.width, sheet.height, {1024, 768}, 0.35, -0.25, 0.3 + 0.7 * d);
    const cv::Mat image = renderPlane(sheet.pattern, H, {});
    const std::string what = "dictionary " + std::to_string(d);

    const Found markers = detectMarkers(image, dictionary);
    EXPECT_TRUE(markers.ok) << what;
    EXPECT_EQ(idSet(markers.ids), std::set<std::uint64_t>(ids.begin(), ids.end())) << what;
    expectMatches(markers, sheet.markers, H, markerTolerance, what);

    const Found targets = detectTargets(image, dictionary);
    // No target square may be missing, which holds only while the view keeps the whole sheet
    // inside the image.
    EXPECT_EQ(idSet(targets.ids), idSet(markers.ids)) << what;
    expectMatches(targets, sheet.targets, H, targetTolerance, what);
  }
}

TEST(DetectAruco, MarkersOfAnotherDictionaryAreNotFound) {
  struct Case {
    MarkerDictionary drawn, searched;
  };
  // The first pair differs in grid size. The others draw and search markers with the same number
  // of bits, 6 x 6 or 4 x 4, so only the codes can tell them apart.
  const Case cases[] = {{MarkerDictionary::DICT_6X6, MarkerDictionary::DICT_4X4},
                        {MarkerDictionary::DICT_6X6, MarkerDictionary::DICT_APRILTAG_36h11},
                        {MarkerDictionary::DICT_APRILTAG_36h11, MarkerDictionary::DICT_6X6},
                        {MarkerDictionary::DICT_4X4, MarkerDictionary::DICT_APRILTAG_16h5}};
  for (const Case& c : cases) {
    const MarkerSheet sheet = markerSheet(libQuorvel::selectDictionary(c.drawn), {0, 3, 11, 17}, 2);
    const cv::Mat image = renderPlane(
        sheet.pattern, viewHomography(sheet.width, sheet.height, {1024, 768}, 0.2, 0.1, 0.2), {});
    EXPECT_FALSE(detectMarkers(image, c.searched).ok)
        << static_cast<int>(c.drawn) << " searched as " << static_cast<int>(c.searched);
    EXPECT_FALSE(detectTargets(image, c.searched).ok);
  }
  // A valid marker is in view, so a false below comes from the dictionary number and not from an
  // empty image. A sheet of one marker measures 2 x 2, the size given to viewHomography.
  const cv::Mat image = renderPlane(
      markerSheet(libQuorvel::selectDictionary(MarkerDictionary::DICT_4X4), {1}, 1).pattern,
      viewHomography(2, 2, {640, 480}, 0, 0, 0), {});
  EXPECT_FALSE(detectMarkers(image, static_cast<MarkerDictionary>(9)).ok);
  EXPECT_FALSE(detectTargets(image, static_cast<MarkerDictionary>(-1)).ok);
}

TEST(DetectAruco, TargetSquaresReachingBeyondTheImageAreDropped) {
  const auto dictionary = MarkerDictionary::DICT_5X5;
  const MarkerSheet sheet = markerSheet(libQuorvel::selectDictionary(dictionary), {4, 5, 6}, 3);
  // The sheet moved left until the first target square leaves the image
  // while its marker stays inside.
  const cv::Matx33d H =
      viewHomography(sheet.width, sheet.height, {1024, 768}, 0.1, 0.1, 0.05, 0.7, {-0.26, 0.0});
  const auto firstTarget = applyHomography(H, sheet.targets.at(4));
  const auto firstMarker = applyHomography(H, sheet.markers.at(4));
  // Corners 0 and 3 form the left side at this small roll. Both asserts check the setup: unless
  // the target crosses x = 0 while its marker keeps a margin of more than 10 pixels, the test
  // would show nothing about dropping.
  ASSERT_LT(std::min(firstTarget[0].x, firstTarget[3].x), 0.0);
  ASSERT_GT(std::min(firstMarker[0].x, firstMarker[3].x), 10.0);

  const cv::Mat image = renderPlane(sheet.pattern, H, {});
  const Found markers = detectMarkers(image, dictionary);
  const Found targets = detectTargets(image, dictionary);
  // The extra parentheses keep the commas of the braced list from splitting the macro arguments.
  // Marker 4 is still found, so its absence from the targets is due to the square and not to a
  // missed marker.
  EXPECT_EQ(idSet(markers.ids), (std::set<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(idSet(targets.ids), (std::set<std::uint64_t>{5, 6}));
  expectMatches(targets, sheet.targets, H, targetTolerance, "border");
}

TEST(DetectAruco, OptionsReachTheLibrary) {
  const auto dictionary = MarkerDictionary::DICT_4X4;
  const MarkerSheet sheet = markerSheet(libQuorvel::selectDictionary(dictionary), {7, 8}, 2);
  // Small enough for the default perimeter limit (0.4 of the image side).
  const cv::Matx33d H = viewHomography(sheet.width, sheet.height, {1024, 768}, 0.3, 0.2, 0.4, 0.4);
  RenderSettings blurred;
  blurred.blurSigma = 0.8;
  const cv::Mat image = renderPlane(sheet.pattern, H, blurred);

  // The library refines the corners itself only when asked to.
  const Found plain = detectMarkers(image, dictionary);
  // Method 1 is OpenCV's sub-pixel refinement; the window size and the accuracy matter only once a
  // refinement method is on.
  OptionalSettings refine = {{"cornerRefinementMethod", OptionValue(1)},
                             {"cornerRefinementWinSize", OptionValue(5)},
                             {"cornerRefinementMinAccuracy", OptionValue(0.01)}};
  const Found refined = detectMarkers(image, dictionary, refine);
  // The lists must agree in order as well, since the loop pairs corners by index. The non-empty
  // check also gives expectMatches below something to test.
  ASSERT_EQ(plain.ids, refined.ids);
  ASSERT_FALSE(plain.ids.empty());
  double moved = 0.0;
  for (std::size_t i = 0; i < plain.ids.size(); ++i) {
    moved = std::max(moved, maxDistance(plain.markers[i], refined.markers[i]));
  }
  // A shift of more than 0.05 pixels shows that the settings had an effect. The limit of 0.3 that
  // follows, against markerTolerance without refinement, shows that the corners ended up closer to
  // the truth.
  EXPECT_GT(moved, 0.05);
  expectMatches(refined, sheet.markers, H, 0.3, "refined");

  // Inverted markers are found only with "detectInvertedMarker".
  const cv::Mat inverted = 255 - image;
  // Subtracting from 255 turns the black marker border white. The same image fails by default and
  // passes with the one option, so the option alone makes the difference.
  EXPECT_FALSE(detectMarkers(inverted, dictionary).ok);
  EXPECT_TRUE(
      detectMarkers(inverted, dictionary, {{"detectInvertedMarker", OptionValue(true)}}).ok);
}

TEST(ApplyDetectorParameters, SetsEveryFieldThenTheGivenKeys) {
  cv::aruco::DetectorParameters p;
  // Start from values unlike every default, so a field left alone shows.
  p.adaptiveThreshWinSizeMin = p.adaptiveThreshWinSizeMax = p.adaptiveThreshWinSizeStep = -1;
  p.adaptiveThreshConstant = p.minMarkerPerimeterRate = p.maxMarkerPerimeterRate = -1;
  p.polygonalApproxAccuracyRate = p.minCornerDistanceRate = p.minMarkerDistanceRate = -1;
  p.minDistanceToBorder = p.cornerRefinementMethod = p.cornerRefinementWinSize = -1;
  p.cornerRefinementMaxIterations = p.markerBorderBits = p.perspectiveRemovePixelPerCell = -1;
  p.cornerRefinementMinAccuracy = p.perspectiveRemoveIgnoredMarginPerCell = -1;
  p.maxErroneousBitsInBorderRate = p.minOtsuStdDev = p.errorCorrectionRate = -1;
  p.aprilTagQuadDecimate = p.aprilTagQuadSigma = p.aprilTagCriticalRad = p.aprilTagMaxLineFitMse =
      -1;
  p.aprilTagMinClusterPixels = p.aprilTagMaxNmaxima = p.aprilTagMinWhiteBlackDiff = -1;
  p.aprilTagDeglitch = p.minSideLengthCanonicalImg = -1;
  p.minMarkerLengthRatioOriginalImg = -1;
  // For a bool the value unlike the default is true, as both fields are expected to end up false.
  p.detectInvertedMarker = p.useAruco3Detection = true;

  // Three keys match a field exactly. The last two match none, one because of its capital letter
  // and one because there is no such field, and the call has to take them without an error.
  libQuorvel::applyDetectorParameters(p, {{"minDistanceToBorder", OptionValue(10)},
                                          {"adaptiveThreshConstant", OptionValue(7)},
                                          {"aprilTagCriticalRad", OptionValue(0.5)},
                                          {"MinMarkerDistanceRate", OptionValue(0.5)},
                                          {"relMarkerSize", OptionValue(0.5)}});
  // These defaults are the application's own and not simply OpenCV's: maxMarkerPerimeterRate is
  // 0.4 here and 4.0 there, errorCorrectionRate 0.1 here and 0.6 there. Leaving a field to the
  // OpenCV constructor would therefore change the detection.
  EXPECT_EQ(p.adaptiveThreshWinSizeMin, 3);
  EXPECT_EQ(p.adaptiveThreshWinSizeMax, 23);
  EXPECT_EQ(p.adaptiveThreshWinSizeStep, 10);
  EXPECT_EQ(p.adaptiveThreshConstant, 7.0);  // an integer read as a double
  EXPECT_EQ(p.minMarkerPerimeterRate, 0.03);
  EXPECT_EQ(p.maxMarkerPerimeterRate, 0.4);
  EXPECT_EQ(p.polygonalApproxAccuracyRate, 0.03);
  EXPECT_EQ(p.minCornerDistanceRate, 0.05);
  EXPECT_EQ(p.minDistanceToBorder, 10);
  EXPECT_EQ(p.minMarkerDistanceRate, 0.03);  // the key differs in case: ignored
  EXPECT_EQ(p.cornerRefinementMethod, 0);
  EXPECT_EQ(p.cornerRefinementWinSize, 20);
  EXPECT_EQ(p.cornerRefinementMaxIterations, 30);
  EXPECT_EQ(p.cornerRefinementMinAccuracy, 1.0);
  EXPECT_EQ(p.markerBorderBits, 1);
  EXPECT_EQ(p.perspectiveRemovePixelPerCell, 4);
  EXPECT_EQ(p.perspectiveRemoveIgnoredMarginPerCell, 0.13);
  EXPECT_EQ(p.maxErroneousBitsInBorderRate, 0.0);
  EXPECT_EQ(p.minOtsuStdDev, 5.0);
  EXPECT_EQ(p.errorCorrectionRate, 0.1);
  EXPECT_EQ(p.aprilTagQuadDecimate, 0.0f);
  EXPECT_EQ(p.aprilTagQuadSigma, 0.0f);
  EXPECT_EQ(p.aprilTagMinClusterPixels, 5);
  EXPECT_EQ(p.aprilTagMaxNmaxima, 10);
  EXPECT_EQ(p.aprilTagCriticalRad, 0.5f);
  EXPECT_EQ(p.aprilTagMaxLineFitMse, 10.0f);
  EXPECT_EQ(p.aprilTagMinWhiteBlackDiff, 5);
  EXPECT_EQ(p.aprilTagDeglitch, 0);
  EXPECT_FALSE(p.detectInvertedMarker);
  EXPECT_FALSE(p.useAruco3Detection);
  EXPECT_EQ(p.minSideLengthCanonicalImg, 32);
  EXPECT_EQ(p.minMarkerLengthRatioOriginalImg, 0.0f);

  // Without keys the earlier settings must not survive: the radius goes back from 0.5 and the
  // border distance from 10 to 3. Each call starts from the defaults, whatever p held before.
  libQuorvel::applyDetectorParameters(p, {});
  // The f suffix matters: the field is a float, and the double 0.17453292 would not compare equal
  // to it.
  EXPECT_EQ(p.aprilTagCriticalRad, 0.17453292f);
  EXPECT_EQ(p.minDistanceToBorder, 3);
}
