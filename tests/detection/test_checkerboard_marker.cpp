// "Checkerboard Marker" detection on rendered boards: every visible corner
// with the id of the physical corner at any rotation, under tilt and partial
// occlusion; ambiguous or missing markers and non-boards are rejected.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardMarker.h"
#include "support/Render.h"
#include "support/RenderCheckerboardMarker.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// Rows and columns count inner corners, not squares: 7 x 10 corners lie on a board of 8 x 11
// squares, and ids run from 0 to 69.
constexpr int kRows = 7;
constexpr int kCols = 10;
// Integer division gives row 4 and column 5. The same two values go to the pattern and, as
// defaults, to the detector; if they differed, every id would be offset.
constexpr int kMarkerRow = (kRows + 1) / 2;
constexpr int kMarkerColumn = (kCols + 1) / 2;
// Side of a square in target units, not pixels; the homography sets its size in the image.
constexpr double kSquare = 30.0;
// Corners this close to the image border or an occluder need not be found.
constexpr double kVisibleMargin = 20.0;
constexpr double kMaxCornerError = 0.3;  // pixels

// Filled by position, with roll ahead of the tilts, whereas viewHomography takes it after them.
// Angles are in radians. The shift is relative to the view, not in pixels: 0.28 is enough to push
// part of the board out of the image.
struct View {
  const char* name;
  double roll;
  double tiltX;
  double tiltY;
  cv::Point2d shift = {0.0, 0.0};
  double fill = 0.7;
  // Occluder in target coordinates (empty: none).
  cv::Rect2d occluder = {};
};

// The target extent is one square more than the corner count each way, here 330 x 240 units. The
// 1024 x 768 image size must match the bounds used in expectCorrectIds.
cv::Matx33d homographyOf(const View& v) {
  return viewHomography((kCols + 1) * kSquare, (kRows + 1) * kSquare, {1024, 768}, v.tiltX, v.tiltY,
                        v.roll, v.fill, v.shift);
}

// Lays a mid-grey patch over the board, or returns the board unchanged for the default empty
// rectangle. The patch comes first in the overlay so that it covers the board.
Pattern withOccluder(const Pattern& board, const cv::Rect2d& occluder) {
  if (occluder.area() <= 0) return board;
  // Captures the rectangle by value, because the pattern is evaluated after this call's arguments
  // may be gone. The negative value outside it lets the board show through.
  const Pattern patch = [occluder](double X, double Y) {
    return occluder.contains({X, Y}) ? 0.5 : -1.0;
  };
  return overlay({patch, board});
}

cv::Mat render(const Pattern& pattern, const cv::Matx33d& H, double noise = 1.0) {
  RenderSettings settings;
  settings.supersampling = 6;
  settings.noiseSigma = noise;
  settings.blurSigma = 0.7;
  return renderPlane(pattern, H, settings);
}

struct Result {
  bool found = false;
  PointList points;
  IdList ids;
};

// The defaults describe the board as rendered, so a test overrides only the argument it wants to
// be wrong.
Result detect(const cv::Mat& image, GridSize size = {kRows, kCols}, int markerRow = kMarkerRow,
              int markerColumn = kMarkerColumn) {
  Result r;
  r.found =
      detectCheckerboardMarker(toGreyImage(image), size, markerRow, markerColumn, r.points, r.ids);
  return r;
}

// Every id must name the physical corner at its point; every visible corner
// must be there.
void expectCorrectIds(const Result& r, const cv::Matx33d& H, const View& v) {
  // A failed ASSERT leaves only this function, so the caller still goes on to its remaining views.
  ASSERT_TRUE(r.found) << v.name;
  ASSERT_EQ(r.points.size(), r.ids.size());
  const std::vector<Point3> target = checkerboardCorners(kRows, kCols, kSquare);
  const std::vector<Point2> truth = applyHomography(H, target);
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < r.ids.size(); ++i) {
    // Must stay an ASSERT ahead of the lookup below, since the id is used directly as an index
    // into truth.
    ASSERT_LT(r.ids[i], static_cast<std::uint64_t>(kRows * kCols)) << v.name;
    EXPECT_TRUE(seen.insert(r.ids[i]).second) << v.name << ": id " << r.ids[i] << " twice";
    const Point2& t = truth[r.ids[i]];
    EXPECT_LT(std::hypot(t.x - r.points[i].x, t.y - r.points[i].y), kMaxCornerError)
        << v.name << ": id " << r.ids[i];
  }
  // Grows the occluder by one square on each side, as a corner needs its surrounding squares to be
  // seen. {0, 180, 110, 60} becomes x from -30 to 140 and y from 150 to 270 in target units.
  const cv::Rect2d occluded(v.occluder.x - kSquare, v.occluder.y - kSquare,
                            v.occluder.width + 2 * kSquare, v.occluder.height + 2 * kSquare);
  for (std::size_t id = 0; id < truth.size(); ++id) {
    const Point2& t = truth[id];
    const bool inside = t.x >= kVisibleMargin && t.y >= kVisibleMargin &&
                        t.x < 1024 - kVisibleMargin && t.y < 768 - kVisibleMargin;
    // Tested in target coordinates, while the border test above uses pixels. Corners excused here
    // may still be reported, and then had to pass the id and position checks in the first loop.
    const bool hidden = v.occluder.area() > 0 && occluded.contains({target[id].x, target[id].y});
    if (inside && !hidden) {
      EXPECT_TRUE(seen.count(id)) << v.name << ": visible corner " << id << " missing";
    }
  }
}

}  // namespace

TEST(CheckerboardMarker, EveryVisibleCornerWithItsPhysicalId) {
  const double q = CV_PI / 2;
  // The rolls reach all four quadrants, so ids taken from the corners' order in the image would
  // fail; only the marker tells the turns apart.
  const std::vector<View> views = {
      {"upright", 0.0, 0.1, 0.1},
      {"quarter turn", q, 0.1, -0.1},
      {"half turn", 2 * q, -0.1, 0.1},
      {"three quarter turn", 3 * q, 0.1, 0.1},
      {"odd roll, 60 degree tilt", 0.6, CV_PI / 3, 0.0},
      {"odd roll, tilt about both axes", 3.9, 0.7, 0.75, {0.0, 0.0}, 0.95},
      {"60 degree tilt about the other axis", 5.2, 0.0, CV_PI / 3, {0.0, 0.0}, 0.9},
      {"right part outside the image", 0.0, 0.2, 0.0, {0.28, 0.0}, 0.9},
      {"turned, lower part outside", 2 * q + 0.2, 0.3, 0.0, {0.0, 0.27}, 0.9},
      {"occluded corner of the board", 1.0, 0.3, 0.2, {0, 0}, 0.7, {0, 180, 110, 60}},
      {"occluded, turned and tilted", 4.4, 0.0, 0.9, {0, 0}, 0.7, {230, 0, 100, 80}},
  };
  for (const View& v : views) {
    // One homography both renders the view and projects the truth, so any distance between them is
    // the detector's error.
    const cv::Matx33d H = homographyOf(v);
    const Pattern board =
        checkerboardMarkerPattern(kRows, kCols, kSquare, kMarkerRow, kMarkerColumn);
    expectCorrectIds(detect(render(withOccluder(board, v.occluder), H)), H, v);
  }
}

TEST(CheckerboardMarker, RejectsMissingAndAmbiguousMarkers) {
  // The name stays empty because homographyOf does not read it.
  const cv::Matx33d H = homographyOf({"", 0.3, 0.2, 0.1});
  const Pattern marked =
      checkerboardMarkerPattern(kRows, kCols, kSquare, kMarkerRow, kMarkerColumn);
  // Square (2, 3) is light and (2, 2) dark on this board.
  const std::vector<std::pair<const char*, Pattern>> cases = {
      {"plain checkerboard", checkerboardPattern(kRows, kCols, kSquare)},
      {"a second dark circle", overlay({squareCircle(2, 3, kSquare, 0.0), marked})},
      {"a third light circle", overlay({squareCircle(2, 2, kSquare, 1.0), marked})},
  };
  for (const auto& [name, pattern] : cases) {
    const Result r = detect(render(pattern, H));
    EXPECT_FALSE(r.found) << name;
    EXPECT_TRUE(r.points.empty() && r.ids.empty()) << name;
  }
}

TEST(CheckerboardMarker, IdsNeverLeaveTheTarget) {
  const cv::Matx33d H = homographyOf({"", 0.2, 0.1, 0.1});
  const cv::Mat image =
      render(checkerboardMarkerPattern(kRows, kCols, kSquare, kMarkerRow, kMarkerColumn), H);
  // The image never changes, only the arguments. Claiming marker column 10 instead of 5 moves
  // every id five columns right, so the board's last five columns would fall outside the target.
  struct Case {
    const char* name;
    GridSize size;
    int markerRow, markerColumn;
  };
  // The board passes the size check in each case, but some of its corners
  // would get ids beyond the target's rows or columns.
  for (const Case& c : std::vector<Case>{
           {"target turned", {kCols, kRows}, kMarkerRow, kMarkerColumn},
           {"marker column too far right", {kRows, kCols}, kMarkerRow, kCols},
           {"marker row beyond the target", {kRows, kCols}, kRows + 1, kMarkerColumn},
           {"board larger than the target", {kRows - 1, kCols}, kMarkerRow, kMarkerColumn}}) {
    const Result r = detect(image, c.size, c.markerRow, c.markerColumn);
    EXPECT_FALSE(r.found) << c.name;
    EXPECT_TRUE(r.ids.empty()) << c.name;
  }
}

TEST(CheckerboardMarker, MarkerPlaceMustLeaveIdsNonNegative) {
  // The marker's light square sits in the board's second cell row.
  const int markerRow = 2;
  // Row 2 is the smallest that works: claiming row 1 would put the board's first corner row at
  // index -1, and claiming column 0 would shift the ids five columns below their place.
  const int markerColumn = 5;
  const cv::Matx33d H = homographyOf({"", 0.0, 0.1, 0.1});
  const cv::Mat image =
      render(checkerboardMarkerPattern(kRows, kCols, kSquare, markerRow, markerColumn), H);
  const Result accepted = detect(image, {kRows, kCols}, markerRow, markerColumn);
  EXPECT_TRUE(accepted.found);
  // Nothing is hidden or cut off in this view, so all 70 corners are expected.
  EXPECT_EQ(accepted.ids.size(), static_cast<std::size_t>(kRows * kCols));
  EXPECT_FALSE(detect(image, {kRows, kCols}, markerRow - 1, markerColumn).found);
  EXPECT_FALSE(detect(image, {kRows, kCols}, markerRow, 0).found);
}

TEST(CheckerboardMarker, NonBoardsGiveFalse) {
  // The fixed seed lets a failing image be reproduced by running the test again.
  cv::RNG rng(11);
  cv::Mat noise(480, 640, CV_8U);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat clutter(480, 640, CV_8U, cv::Scalar(128));
  for (int i = 0; i < 400; ++i) {
    const cv::Point a(rng.uniform(0, 640), rng.uniform(0, 480));
    // End points may lie outside the image; OpenCV clips the shapes when drawing.
    const cv::Point b(a.x + rng.uniform(-60, 60), a.y + rng.uniform(-60, 60));
    const cv::Scalar grey(rng.uniform(0, 256));
    if (i % 3 == 0) cv::rectangle(clutter, a, b, grey, cv::FILLED);
    if (i % 3 == 1) cv::line(clutter, a, b, grey, rng.uniform(1, 6));
    if (i % 3 == 2) cv::circle(clutter, a, rng.uniform(3, 30), grey, cv::FILLED);
  }
  const std::vector<std::pair<const char*, cv::Mat>> cases = {
      {"random noise", noise}, {"constant", cv::Mat(480, 640, CV_8U, cv::Scalar(90))},
      {"clutter", clutter},    {"tiny", cv::Mat(20, 20, CV_8U, cv::Scalar(0))},
      {"empty", cv::Mat()},
  };
  for (const auto& [name, image] : cases) {
    // Fresh lists for each image, so the emptiness check below cannot trip over results of an
    // earlier case.
    PointList points;
    IdList ids;
    GreyImage grey;
    // The empty case skips the conversion and hands the detector a default-constructed image.
    if (!image.empty()) grey = toGreyImage(image);
    EXPECT_FALSE(
        detectCheckerboardMarker(grey, {kRows, kCols}, kMarkerRow, kMarkerColumn, points, ids))
        << name;
    EXPECT_TRUE(points.empty() && ids.empty()) << name;
  }
}
