// "ChAruCo" on rendered boards in both layouts: ids and corners against
// ground truth, partial views, several boards in one image.
#include <gtest/gtest.h>

#include <set>

#include "detection/ArucoAdapter.h"
#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "support/FeatureChecks.h"
#include "support/Render.h"

using namespace quorvel::test;
using libQuorvel::GridSize;
using libQuorvel::IdList;
using libQuorvel::MarkerDictionary;
using libQuorvel::OptionalSettings;
using libQuorvel::OptionValue;
using libQuorvel::Point2;
using libQuorvel::PointList;

namespace {

// Corner error on sharp renders, pixel centres at integer coordinates.
constexpr double sharpTolerance = 0.4;
// Measured in square sides, the unit of the rendered boards. The same value goes to the renderer
// and to the detector, so the two cannot drift apart.
constexpr double markerSide = 7.0 / 9.0;
constexpr MarkerDictionary dictionary = MarkerDictionary::DICT_6X6;

// Result of one board detection: ids[i] is the number of the chessboard corner at points[i], not a
// marker id.
struct Found {
  bool ok = false;
  PointList points;
  IdList ids;
};

// startId is the dictionary id of the board's first marker. Corner ids do not depend on it and
// start from 0 on each board.
Found detect(const cv::Mat& image, const GridSize& grid, int startId,
             const OptionalSettings& settings = {}) {
  Found f;
  f.ok = libQuorvel::detectCharucoBoard(toGreyImage(image), grid, f.points, f.ids, dictionary,
                                        startId, markerSide, settings);
  return f;
}

// Every id is a corner of the board and lies at its true position.
void expectTrueCorners(const Found& found, const std::vector<Point2>& truth, double tolerance,
                       const std::string& what) {
  // Judges only what was found, so an empty result passes; callers that expect corners check ok or
  // the count themselves.
  ASSERT_EQ(found.points.size(), found.ids.size()) << what;
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < found.ids.size(); ++i) {
    // The assert protects the access to truth[id] below. An id beyond the board ends the helper
    // here.
    ASSERT_LT(found.ids[i], truth.size()) << what;
    // insert reports false in second when the id is already in the set.
    EXPECT_TRUE(seen.insert(found.ids[i]).second) << what << ": id twice " << found.ids[i];
    EXPECT_LT(pointDistance(found.points[i], truth[found.ids[i]]), tolerance)
        << what << ": id " << found.ids[i];
  }
}

cv::Ptr<cv::aruco::Dictionary> library() { return libQuorvel::selectDictionary(dictionary); }

}  // namespace

TEST(DetectCharucoBoard, BothLayoutsWithOddAndEvenRowCounts) {
  struct Case {
    int rows, cols;  // inner corners
    bool legacy;
  };
  // A board with r rows of inner corners has r + 1 rows of squares. Five and seven give an even
  // number, where the layouts differ; six gives seven square rows, where both layouts are the same
  // and either setting has to work.
  const Case cases[] = {{5, 7, true}, {6, 7, true}, {5, 7, false}, {6, 7, false}, {7, 4, true}};
  struct View {
    double tiltX, tiltY, roll;
  };
  // One frontal view and two tilted ones. The roll of -2.4 turns the board almost upside down, so
  // the ids must follow the markers and not the image position.
  const View views[] = {{0.0, 0.0, 0.0}, {0.5, -0.3, 0.7}, {-0.3, 0.5, -2.4}};
  for (const Case& c : cases) {
    const int sx = c.cols + 1, sy = c.rows + 1;
    const Pattern board = charucoLayoutPattern(sx, sy, markerSide, library(), 0, c.legacy);
    for (const View& v : views) {
      const cv::Matx33d H = viewHomography(sx, sy, {1024, 768}, v.tiltX, v.tiltY, v.roll);
      const cv::Mat image = renderPlane(board, H, {});
      const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols) +
                               (c.legacy ? " legacy" : " current") + " roll " +
                               std::to_string(v.roll);
      // The casts are needed because braces forbid narrowing a run-time int. The constant rows and
      // cols of the tests below need none.
      const Found found = detect(image, {std::uint64_t(c.rows), std::uint64_t(c.cols)}, 0,
                                 {{"legacyPattern", OptionValue(c.legacy)}});
      ASSERT_TRUE(found.ok) << what;
      EXPECT_EQ(found.ids.size(), std::size_t(c.rows * c.cols)) << what;
      // With a square side of 1 the corners are in the same unit as the pattern, so the H of the
      // render maps them to pixels.
      expectTrueCorners(found, applyHomography(H, charucoCorners(sx, sy, 1.0)), sharpTolerance,
                        what);
    }
  }
}

TEST(DetectCharucoBoard, LegacyIsTheDefaultLayout) {
  const int rows = 5, cols = 6;  // six square rows: the layouts differ
  const Pattern legacy = charucoLayoutPattern(cols + 1, rows + 1, markerSide, library(), 0, true);
  const cv::Matx33d H = viewHomography(cols + 1, rows + 1, {1024, 768}, 0.2, 0.2, 0.3);
  const cv::Mat image = renderPlane(legacy, H, {});
  // No settings are passed, so the result rests on the default of "legacyPattern".
  const Found found = detect(image, {rows, cols}, 0);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.ids.size(), std::size_t(rows * cols));
  expectTrueCorners(found, applyHomography(H, charucoCorners(cols + 1, rows + 1, 1.0)),
                    sharpTolerance, "default");
}

TEST(DetectCharucoBoard, BlurredAndNoisyViews) {
  const int rows = 6, cols = 8;
  const Pattern board = charucoLayoutPattern(cols + 1, rows + 1, markerSide, library(), 0, true);
  RenderSettings settings;
  settings.blurSigma = 1.2;
  settings.noiseSigma = 4.0;
  const cv::Matx33d H = viewHomography(cols + 1, rows + 1, {1024, 768}, 0.6, 0.1, 1.1, 0.8);
  const Found found = detect(renderPlane(board, H, settings), {rows, cols}, 0);
  ASSERT_TRUE(found.ok);
  // Up to two of the 48 corners may be missing under blur and noise. Those found may be off by 0.5
  // pixels instead of sharpTolerance.
  EXPECT_GE(found.ids.size(), std::size_t(rows * cols - 2));
  expectTrueCorners(found, applyHomography(H, charucoCorners(cols + 1, rows + 1, 1.0)), 0.5,
                    "blurred");
}

TEST(DetectCharucoBoard, PartialViewsGiveTheVisibleCornersWithTheirIds) {
  const int rows = 7, cols = 9;
  const Pattern board = charucoLayoutPattern(cols + 1, rows + 1, markerSide, library(), 0, true);
  // Each shift pushes a different part of the board out of the image.
  const cv::Point2d shifts[] = {{0.4, 0.0}, {-0.3, 0.35}, {0.0, -0.45}};
  for (const cv::Point2d& shift : shifts) {
    const cv::Matx33d H =
        viewHomography(cols + 1, rows + 1, {1024, 768}, 0.2, -0.2, 0.4, 0.9, shift);
    const cv::Mat image = renderPlane(board, H, {});
    const auto truth = applyHomography(H, charucoCorners(cols + 1, rows + 1, 1.0));
    const std::string what = "shift " + std::to_string(shift.x) + "," + std::to_string(shift.y);
    // The first call uses the default number of markers per corner, the second lowers it to one.
    const Found two = detect(image, {rows, cols}, 0);
    const Found one = detect(image, {rows, cols}, 0, {{"minMarkers", OptionValue(1)}});
    ASSERT_TRUE(two.ok) << what;
    EXPECT_GT(two.ids.size(), 4u) << what;
    // Fewer than all 63 corners shows that the view really cuts the board; more than 4 shows that
    // a useful part is left.
    EXPECT_LT(two.ids.size(), std::size_t(rows * cols)) << what;
    // One adjacent marker is enough for corners next to a cut-off marker.
    EXPECT_GE(one.ids.size(), two.ids.size()) << what;
    expectTrueCorners(two, truth, sharpTolerance, what);
    expectTrueCorners(one, truth, sharpTolerance, what + " minMarkers 1");
  }
}

TEST(DetectCharucoBoard, TwoBoardsInOneImageByStartId) {
  const int rows = 3, cols = 4;  // 4 x 5 squares, legacy layout differs
  const GridSize grid{rows, cols};
  // 4 x 5 squares carry 20 / 2 = 10 markers. The first board uses ids 0 to 9 and the second 10 to
  // 19, so the ranges do not overlap.
  const int n = static_cast<int>(libQuorvel::charucoMarkerCount(grid));
  ASSERT_EQ(n, 10);
  // Five squares and a gap of one put the second board at X = 6.
  const double gap = 1.0, offset = cols + 1 + gap;
  const Pattern first = charucoLayoutPattern(cols + 1, rows + 1, markerSide, library(), 0, true);
  const Pattern second = charucoLayoutPattern(cols + 1, rows + 1, markerSide, library(), n, true);
  // Subtracting the offset moves the pattern to the right: X = 6 on the sheet reads X = 0 of the
  // second board.
  const Pattern both = overlay({first, [=](double X, double Y) { return second(X - offset, Y); }});
  const cv::Matx33d H =
      viewHomography(2 * (cols + 1) + gap, rows + 1, {1024, 768}, 0.3, 0.2, 0.2, 0.9);
  const cv::Mat image = renderPlane(both, H, {});

  const auto corners = charucoCorners(cols + 1, rows + 1, 1.0);
  // The truth for the second board keeps its order, so index 0 is that board's own first corner
  // even though its markers start at n.
  std::vector<libQuorvel::Point3> shifted = corners;
  for (auto& p : shifted) p.x += offset;

  const Found a = detect(image, grid, 0);
  const Found b = detect(image, grid, n);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.ids.size(), std::size_t(rows * cols));
  EXPECT_EQ(b.ids.size(), std::size_t(rows * cols));
  expectTrueCorners(a, applyHomography(H, corners), sharpTolerance, "start id 0");
  expectTrueCorners(b, applyHomography(H, shifted), sharpTolerance, "start id N");
  // Start id 20 asks for markers 20 to 29, and none of them are in the image.
  EXPECT_FALSE(detect(image, grid, 2 * n).ok);
  // Half a block off: the markers of both boards fall into the range, but
  // at other board positions; whatever is found must not take a wrong id.
  const Found off = detect(image, grid, n / 2);
  // With start id 5 the range 5 to 14 takes half its markers from each board. ok is left open
  // here; the loop only requires ids below 12.
  for (std::size_t i = 0; i < off.ids.size(); ++i) {
    SCOPED_TRACE("start id N/2");
    EXPECT_LT(off.ids[i], std::uint64_t(rows * cols));
  }
}

TEST(DetectCharucoBoard, MarkersWithoutInterpolableCornersGiveFalse) {
  // One marker of the board alone: every corner needs two adjacent markers.
  const Pattern lone = markerPattern(markerBits(library(), 0), 1.0, 1.0, 1.0);
  // The view covers 3 x 3 units with the marker in the middle one, which leaves it a white margin
  // on each side.
  const cv::Mat image = renderPlane(lone, viewHomography(3, 3, {640, 480}, 0.1, 0.1, 0.1, 0.5), {});
  libQuorvel::MarkerList markers;
  IdList ids;
  // The marker itself must be found first. Otherwise the false below could come from a missed
  // marker and not from the missing neighbours.
  ASSERT_TRUE(libQuorvel::detectArucoMarkers(toGreyImage(image), dictionary, {}, markers, ids));
  // The lists are filled beforehand and the library is called directly. detect() starts with empty
  // lists, where a cleared output would look the same as an untouched one.
  PointList points = {{1, 2}};
  IdList cornerIds = {99};
  EXPECT_FALSE(libQuorvel::detectCharucoBoard(toGreyImage(image), {5, 5}, points, cornerIds,
                                              dictionary, 0, markerSide, {}));
  // On false the outputs are untouched.
  EXPECT_EQ(points.size(), 1u);
  EXPECT_EQ(cornerIds, IdList{99});
}

TEST(CharucoBoardLayout, CurrentLayoutIsTheLibrarysAndLegacyShiftsEvenRowCounts) {
  // Half of the squares carry a marker: 6 x 6 / 2 = 18 and 6 x 5 / 2 = 15.
  EXPECT_EQ(libQuorvel::charucoMarkerCount({5, 5}), 18u);
  EXPECT_EQ(libQuorvel::charucoMarkerCount({5, 4}), 15u);
  // cv::Size is columns by rows, so Size(5, 6) has six rows and an even count, while Size(6, 5)
  // has an odd one.
  for (const cv::Size squares : {cv::Size(6, 5), cv::Size(5, 6), cv::Size(8, 8), cv::Size(2, 2)}) {
    const auto ours =
        libQuorvel::arucoAdapter::createCharucoBoard(squares, 1.0f, 0.7f, library(), false);
    const auto theirs =
        cv::aruco::CharucoBoard::create(squares.width, squares.height, 1.0f, 0.7f, library());
    ASSERT_TRUE(ours);
    // The floats are compared exactly, so the adapter has to compute the marker corners the way
    // the library does. A rearranged formula could fail here through rounding alone.
    EXPECT_EQ(ours->objPoints, theirs->objPoints) << squares;
    EXPECT_EQ(ours->ids, theirs->ids) << squares;
    EXPECT_EQ(ours->nearestMarkerIdx, theirs->nearestMarkerIdx) << squares;
    EXPECT_EQ(ours->nearestMarkerCorners, theirs->nearestMarkerCorners) << squares;
    const auto legacy =
        libQuorvel::arucoAdapter::createCharucoBoard(squares, 1.0f, 0.7f, library(), true);
    const auto first = libQuorvel::arucoAdapter::charucoMarkerSquares(squares, true).front();
    // Legacy: marker 0 on the top-left square when the row count is even.
    EXPECT_EQ(first, squares.height % 2 == 0 ? cv::Point(0, 0) : cv::Point(1, 0)) << squares;
    // For an odd number of rows the legacy board equals the library's; for an even number it must
    // differ.
    EXPECT_EQ(legacy->objPoints == theirs->objPoints, squares.height % 2 == 1) << squares;
  }
  // A board that cannot be built gives a null pointer: first with a single column of squares, then
  // with a marker of 1.2 in a square of 1.0.
  EXPECT_FALSE(libQuorvel::arucoAdapter::createCharucoBoard({1, 5}, 1.0f, 0.7f, library(), true));
  EXPECT_FALSE(libQuorvel::arucoAdapter::createCharucoBoard({5, 5}, 1.0f, 1.2f, library(), true));
}
