// The per-image detection table and its helpers, without a worker: which
// entry a type text selects, the object points of each layout against
// hand-computed coordinates, the board checks, the records, the radius cut.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <unistd.h>

#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardDetection.h"
#include "detection/TargetDetectors.h"
#include "support/Render.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// Points run row by row, so the point at row i, column j has index i * columns + j, with x growing
// along the columns and y along the rows. grid(2, 3, 0.5) puts index 4, which is row 1, column 1,
// at (0.5, 0.5, 0). Tests below rely on this when they turn an id back into a position.
std::vector<Point3> grid(int rows, int columns, double spacing) {
  std::vector<Point3> points;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) points.push_back({j * spacing, i * spacing, 0.0});
  }
  return points;
}

// Compares in order, so a layout with the right points in another sequence fails. x and y allow
// the few units in the last place that DOUBLE_EQ grants, because spacings such as sqrt(2) /
// sqrt(2) are rounded; z must be exactly zero.
void expectPoints(const std::vector<Point3>& actual, const std::vector<Point3>& expected,
                  const std::string& what) {
  // A fatal assertion returns from this helper only, so the loop never indexes past a shorter list
  // while the calling test goes on to its next case.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(actual[i].x, expected[i].x) << what << " point " << i;
    EXPECT_DOUBLE_EQ(actual[i].y, expected[i].y) << what << " point " << i;
    EXPECT_EQ(actual[i].z, 0.0) << what << " point " << i;
  }
}

}  // namespace

TEST(TargetDetectors, TypeTextSelectsItsEntry) {
  // For rows with found == false the type is only a filler; it is compared only when an entry came
  // back.
  struct Case {
    const char* text;
    bool found;
    TargetType type;
  };
  const Case cases[] = {
      {"Checkerboard", true, TargetType::Checkerboard},
      {"Checkerboard Marker", true, TargetType::CheckerboardMarker},
      {"ChAruCo", true, TargetType::ChAruCo},
      {"Kalibr", true, TargetType::Kalibr},
      {"Symmetric Circles", true, TargetType::SymmetricCircles},
      {"Asymmetric Circles", true, TargetType::AsymmetricCircles},
      {"AruCo Targets", true, TargetType::ArucoTargets},
      {"AruCo Markers", true, TargetType::ArucoMarkers},
      // ChArUco anywhere in the text; the others only by equality.
      {"Two ChAruCo boards", true, TargetType::ChAruCo},
      {"Checkerboard ChAruCo", true, TargetType::ChAruCo},
      {"checkerboard", false, {}},
      {"Checkerboard ", false, {}},
      {"Big Checkerboard", false, {}},
      {"Charuco", false, {}},
      {"AruCo", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    const TargetDetector* entry = targetDetectorFor(c.text);
    ASSERT_EQ(entry != nullptr, c.found) << '"' << c.text << '"';
    if (entry) {
      EXPECT_EQ(entry->type, c.type) << '"' << c.text << '"';
    }
  }
  EXPECT_TRUE(isArucoType("AruCo Targets"));
  EXPECT_TRUE(isArucoType("AruCo Markers"));
  EXPECT_FALSE(isArucoType("AruCo"));
  // "ChAruCo" ends in "AruCo", so this fails if the check ever becomes a search for that
  // substring.
  EXPECT_FALSE(isArucoType("ChAruCo"));
}

TEST(TargetDetectors, ObjectPointsOfEveryLayout) {
  // Used as the spacing of the asymmetric circles, so that the pitch spacing / sqrt(2) comes out
  // as 1 and the expected coordinates are whole numbers.
  const double s2 = std::sqrt(2.0);
  OptionalSettings halfGap;
  halfGap["tagSpacing"] = OptionValue(0.5);
  struct Case {
    const char* type;
    int rows, columns;
    double spacing;
    OptionalSettings options;
    std::vector<Point3> expected;
  };
  // The order of the points matters as much as their values. Kalibr corners go along a whole line
  // of corners across all tags, not tag by tag: 1 x 2 tags give two lines of four. A single marker
  // instead goes around its square, and its rows and columns do not count: 5 x 5 and 0 x 0 both
  // give four corners. "Two ChAruCo boards" selects a detector in the test above, yet has no
  // object points here, since this lookup wants the exact text.
  const Case cases[] = {
      {"Checkerboard", 2, 3, 0.5, {}, grid(2, 3, 0.5)},
      {"Checkerboard Marker", 3, 2, 2.0, {}, grid(3, 2, 2.0)},
      {"ChAruCo", 2, 2, 0.04, {}, grid(2, 2, 0.04)},
      {"Symmetric Circles", 2, 3, 1.5, {}, grid(2, 3, 1.5)},
      // Any text holding "Checkerboard" takes the grid.
      {"Big Checkerboard", 1, 2, 1.0, {}, grid(1, 2, 1.0)},
      // Tags of size 1 with a gap of half a tag: corners at 0, 1, 1.5, 2.5.
      {"Kalibr",
       1,
       2,
       1.0,
       halfGap,
       {{0, 0, 0},
        {1, 0, 0},
        {1.5, 0, 0},
        {2.5, 0, 0},
        {0, 1, 0},
        {1, 1, 0},
        {1.5, 1, 0},
        {2.5, 1, 0}}},
      // Default gap 0.3 of the tag size 2.
      {"Kalibr", 1, 1, 2.0, {}, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}},
      // Staggered rows at pitch spacing / sqrt(2) = 1.
      {"Asymmetric Circles", 2, 2, s2, {}, {{0, 0, 0}, {0, 2, 0}, {1, 1, 0}, {1, 3, 0}}},
      {"AruCo Targets", 5, 5, 0.1, {}, {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}, {0, 0.1, 0}}},
      {"AruCo Markers", 0, 0, 3.0, {}, {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}},
      {"Two ChAruCo boards", 2, 2, 1.0, {}, {}},
      {"kalibr", 2, 2, 1.0, {}, {}},
  };
  for (const Case& c : cases) {
    expectPoints(targetObjectPoints(c.type, c.rows, c.columns, c.spacing, c.options), c.expected,
                 c.type);
  }
  // Without the option the gap falls back to 0.3 of the tag size; with it, the given ratio is
  // returned.
  EXPECT_DOUBLE_EQ(kalibrTagSpacing({}), 0.3);
  EXPECT_DOUBLE_EQ(kalibrTagSpacing(halfGap), 0.5);
}

TEST(TargetDetectors, BoardAcceptance) {
  const std::vector<Point3> board = grid(3, 4, 1.0);  // ids r * 4 + c
  // The image points form a proper square, so the collinear cases that use them can be refused
  // only for where their ids lie on the board.
  const PointList four = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case {
    const char* name;
    PointList points;
    IdList ids;
    bool accepted;
  };
  // The board has 12 corners, so 11 is the last valid id and 12 the first invalid one. Ids 0 to 3
  // are all of row 0; 1, 5 and 9 are column 1, with 5 repeated to reach four entries.
  const Case cases[] = {
      {"square of corners", four, {0, 1, 5, 4}, true},
      {"spread over the board", {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 2}}, {0, 3, 8, 11, 6}, true},
      {"three points", {{0, 0}, {1, 0}, {1, 1}}, {0, 1, 5}, false},
      {"one row: collinear", four, {0, 1, 2, 3}, false},
      {"one column: collinear", four, {1, 5, 9, 5}, false},
      {"id beyond the board", four, {0, 1, 5, 12}, false},
      {"fewer ids than points", four, {0, 1, 5}, false},
  };
  for (const Case& c : cases) {
    std::vector<Point3> targetPoints;
    EXPECT_EQ(acceptBoard(board, c.points, c.ids, targetPoints), c.accepted) << c.name;
    if (c.accepted) {
      ASSERT_EQ(targetPoints.size(), c.ids.size()) << c.name;
      for (std::size_t i = 0; i < c.ids.size(); ++i) {
        // Undoes the numbering r * 4 + c: id 6 gives x = 6 % 4 = 2 and, by integer division, y = 6
        // / 4 = 1.
        EXPECT_EQ(targetPoints[i].x, static_cast<double>(c.ids[i] % 4)) << c.name;
        EXPECT_EQ(targetPoints[i].y, static_cast<double>(c.ids[i] / 4)) << c.name;
      }
    }
  }
  std::vector<Point3> out;
  // One id outside the board fails the whole lookup, even though id 0 is valid.
  EXPECT_FALSE(targetPointsOf(board, {0, 12}, out));
  EXPECT_TRUE(targetPointsOf(board, {11, 0}, out));
  // The same vector went through the failed call above, so a size of 2 also shows that nothing
  // from that call remains. The points follow the order of the ids: 11 comes first, at column 3,
  // row 2.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x, 3.0);
  EXPECT_EQ(out[0].y, 2.0);
}

TEST(TargetDetectors, RecordsAndRadiusCut) {
  const PointList points = {{1, 2}, {3, 4}, {5, 6}};
  // With an empty id list the features are numbered by position; otherwise each takes the id at
  // its own index. The last argument becomes the target id, while camera and pose stay 0.
  const Detection numbered = makeDetection(points, {}, 7);
  const Detection labelled = makeDetection(points, {9, 4, 2}, 0);
  EXPECT_EQ(numbered.targetId, 7u);
  EXPECT_EQ(numbered.cameraId, 0u);
  EXPECT_EQ(numbered.poseId, 0u);
  ASSERT_EQ(numbered.featurePoints.size(), 3u);
  ASSERT_EQ(labelled.featurePoints.size(), 3u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(numbered.featurePoints[i].id, i);
    EXPECT_EQ(labelled.featurePoints[i].point.x, points[i].x);
    EXPECT_EQ(labelled.featurePoints[i].point.y, points[i].y);
  }
  EXPECT_EQ(labelled.featurePoints[0].id, 9u);
  EXPECT_EQ(labelled.featurePoints[2].id, 2u);

  // An 11 x 9 image has its centre at (5, 4); radius 3 keeps distances up to 3.
  std::vector<Detection> detections = {
      makeDetection({{5, 4}, {8, 4}, {5, 7.01}, {7.2, 6.2}, {2.9, 4}}, {}, 0)};
  // The distances are 0, 3, 3.01, about 3.11 and 2.1. The second lies exactly on the limit and
  // stays. The fourth is within 3 along x and along y separately, so only a true radial distance
  // drops it. Survivors keep their ids 0, 1 and 4 and are not renumbered.
  dropFeaturesBeyondRadius(detections, {11, 9}, 3.0);
  ASSERT_EQ(detections[0].featurePoints.size(), 3u);
  EXPECT_EQ(detections[0].featurePoints[0].id, 0u);
  EXPECT_EQ(detections[0].featurePoints[1].id, 1u);
  EXPECT_EQ(detections[0].featurePoints[2].id, 4u);
}

TEST(TargetDetectors, CheckerboardEntryOnARenderedBoard) {
  // A fronto-parallel 5 x 6 board: one detection of all 30 corners, ids in
  // the finder's row-by-row order, each on a true corner.
  const int rows = 5, columns = 6;
  // The grid counts inner corners, so the pattern is one square larger each way: 7 squares wide
  // and 6 high.
  const cv::Matx33d H = viewHomography(columns + 1, rows + 1, {800, 600}, 0.2, -0.1, 0.3, 0.7);
  const GreyImage image = toGreyImage(renderPlane(checkerboardPattern(rows, columns, 1.0), H, {}));
  DetectionInputs inputs;
  inputs.grid = {rows, columns};
  const TargetDetector* entry = targetDetectorFor("Checkerboard");
  ASSERT_NE(entry, nullptr);
  std::vector<Detection> detections;
  ASSERT_TRUE(entry->detect(image, grid(rows, columns, 1.0), inputs, detections));
  ASSERT_EQ(detections.size(), 1u);
  ASSERT_EQ(detections[0].featurePoints.size(), std::size_t(rows * columns));
  // Each feature is compared with its nearest true corner rather than the one of the same index,
  // so the check does not depend on the corner at which the finder starts.
  const std::vector<Point2> truth = applyHomography(H, checkerboardCorners(rows, columns, 1.0));
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_EQ(detections[0].featurePoints[i].id, i);
    double nearest = 1e9;
    for (const Point2& t : truth) {
      nearest = std::min(nearest, std::hypot(detections[0].featurePoints[i].point.x - t.x,
                                             detections[0].featurePoints[i].point.y - t.y));
    }
    EXPECT_LT(nearest, 0.2) << i;
  }

  // A blank image: nothing found, the entry's line is the warning.
  GreyImage blank(200, 100);
  std::fill(blank.pixels.begin(), blank.pixels.end(), std::uint8_t{128});
  // The vector still holds the board found above, which would make the emptiness check below fail.
  detections.clear();
  EXPECT_FALSE(entry->detect(blank, grid(rows, columns, 1.0), inputs, detections));
  EXPECT_TRUE(detections.empty());
  EXPECT_EQ(entry->failure.level, DetectionFailureMessage::Level::Warning);
  EXPECT_STREQ(entry->failure.text, "Could not detect checkerboard in ");
}

TEST(TargetDetectors, CheckerboardOfAnotherSizeIsRefused) {
  // A board of 6 x 9 inner corners, asked for smaller sizes: the finder
  // returns grids for some of them (every second corner, corners on the
  // outer border, a part of the board); none may become a detection, and the
  // reason names the size asked for. The right size is still accepted.
  const int rows = 6, columns = 9;
  struct View {
    double tiltX, tiltY, roll, fill;
  };
  const View views[] = {{0.0, 0.0, 0.0, 0.6}, {0.3, -0.2, 0.1, 0.7}, {0.5, 0.1, -0.3, 0.5}};
  // Each size fits inside the 6 x 9 board, so the finder has real corners to build a wrong grid
  // from.
  const GridSize wrongSizes[] = {{5, 8}, {3, 4}, {4, 6}, {3, 8}, {5, 4}};
  const TargetDetector* entry = targetDetectorFor("Checkerboard");
  ASSERT_NE(entry, nullptr);
  // Counts the grids the bare finder returns for wrong sizes. The check after the loops needs at
  // least one; otherwise the entry's refusal would never have been exercised, only the finder's
  // own failure.
  int finderGrids = 0;
  for (const View& view : views) {
    RenderSettings settings;
    settings.width = 800;
    settings.height = 600;
    settings.blurSigma = 0.7;
    settings.noiseSigma = 2.0;
    const cv::Matx33d H = viewHomography(columns + 1, rows + 1, {800, 600}, view.tiltX, view.tiltY,
                                         view.roll, view.fill);
    const GreyImage image =
        toGreyImage(renderPlane(checkerboardPattern(rows, columns, 1.0), H, settings));
    for (const GridSize& size : wrongSizes) {
      // The subtraction yields the view's index, which works only because the loop variable is a
      // reference into the array.
      SCOPED_TRACE(testing::Message()
                   << "view " << &view - views << ", size " << size.rows << " x " << size.columns);
      PointList found;
      finderGrids += detectCheckerboard(image, size, found);
      DetectionInputs inputs;
      inputs.grid = size;
      std::string refusal;
      // The entry writes its reason through this pointer, so the string has to outlive the detect
      // call.
      inputs.refusal = &refusal;
      std::vector<Detection> detections;
      EXPECT_FALSE(
          entry->detect(image, grid(int(size.rows), int(size.columns), 1.0), inputs, detections));
      EXPECT_TRUE(detections.empty());
      const std::string named = std::to_string(size.rows) + " x " + std::to_string(size.columns);
      // A reason is expected only where the finder produced a grid to refuse.
      if (!found.empty()) {
        EXPECT_NE(refusal.find(named), std::string::npos) << refusal;
      }
    }
    // Same image, correct size: this shows that the refusals above come from the size and not from
    // a view too poor to detect.
    DetectionInputs inputs;
    inputs.grid = {rows, columns};
    std::vector<Detection> detections;
    EXPECT_TRUE(entry->detect(image, grid(rows, columns, 1.0), inputs, detections));
  }
  EXPECT_GT(finderGrids, 0);
}

TEST(TargetDetectors, ChArUcoCovarianceDebugImageOnlyInAGivenFolder) {
  // "withCovariance" draws the covariances into "covars.png" in the debug
  // folder given, and only there; without a folder nothing is written.
  // Parallel detections would overwrite one file in the working folder.
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
  RenderSettings settings;
  settings.width = 640;
  settings.height = 480;
  settings.blurSigma = 0.8;
  // 7 x 5 squares of side 40 span the 280 x 200 given to the homography and have 6 x 4 inner
  // corners, hence the 4 x 6 grid and 24 features below.
  const GreyImage image =
      toGreyImage(renderPlane(charucoPattern(7, 5, 40.0, 40.0 * 7 / 9, dictionary, 0, true),
                              viewHomography(280, 200, {640, 480}, 0.2, 0.1, 0.1), settings));
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("charuco-debug-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "given");
  const std::filesystem::path previous = std::filesystem::current_path();
  // A file written by relative path now lands in this folder, where the check after the loop would
  // find it.
  std::filesystem::current_path(folder);
  const TargetDetector* entry = targetDetectorFor("ChAruCo");
  ASSERT_NE(entry, nullptr);
  // The pass without a folder has to come first: once the other pass has written the file, it
  // would exist in both.
  for (const bool given : {false, true}) {
    DetectionInputs inputs;
    inputs.grid = {4, 6};
    inputs.dictionary = MarkerDictionary::DICT_5X5;
    inputs.options = {{"withCovariance", OptionValue(true)}};
    if (given) inputs.debugFolder = (folder / "given").string();
    std::vector<Detection> detections;
    ASSERT_TRUE(entry->detect(image, grid(4, 6, 1.0), inputs, detections));
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_GT(detections[0].featurePoints[0].covariance.xx, 0.0);
    EXPECT_EQ(std::filesystem::exists(folder / "given" / "covars.png"), given);
    if (!given) continue;
    // The debug image draws the covariances the detection carries: the grey
    // image with, around every feature, the red outline of the ellipse whose
    // axes are the eigenvalues scaled by 1e6 * sqrt(5.991), along the
    // eigenvectors.
    const cv::Mat drawn = cv::imread((folder / "given" / "covars.png").string(), cv::IMREAD_COLOR);
    // imread returns an empty image when it cannot read the file, which this size check catches.
    ASSERT_EQ(drawn.size(), cv::Size(640, 480));
    cv::Mat reference;
    // The matrix header wraps the pixel buffer without copying; the const_cast is needed by the
    // constructor, and cvtColor only reads from it.
    cv::cvtColor(cv::Mat(480, 640, CV_8UC1, const_cast<std::uint8_t*>(image.pixels.data())),
                 reference, cv::COLOR_GRAY2BGR);
    const double k = 1e6 * std::sqrt(5.991);
    for (const FeaturePoint& f : detections[0].featurePoints) {
      const PixelCovariance& c = f.covariance;
      // Eigenvalues of a symmetric 2 x 2 matrix, as mean plus or minus sqrt(mean² - determinant).
      // With xx = yy = 3 and xy = 1, m = 3 and r = sqrt(9 - 8) = 1, giving 4 and 2.
      const double m = (c.xx + c.yy) / 2, r = std::sqrt(m * m - (c.xx * c.yy - c.xy * c.xy));
      const double l1 = m + r, l2 = m - r;
      ASSERT_LT(k * l1, 640.0) << f.id;  // no ellipse larger than the image
      // (xy, l1 - xx) is an eigenvector for l1, so this is the slope of the long axis: 45 degrees
      // in the example above. The range of ±90 degrees is enough, as an ellipse maps onto itself
      // after a half turn.
      const double angle = std::atan2((l1 - c.xx) / c.xy, 1.0) * 180.0 / CV_PI;
      // RotatedRect takes full side lengths, so k * l1 is the whole axis and not half of it.
      // LINE_8 draws without blending, which keeps outline pixels pure red for the exact colour
      // comparison below.
      cv::ellipse(reference,
                  cv::RotatedRect(cv::Point2f(float(f.point.x), float(f.point.y)),
                                  cv::Size2f(float(k * l1), float(k * l2)), float(angle)),
                  cv::Scalar(0, 0, 255), 1, cv::LINE_8);
    }
    const cv::Vec3b red(0, 0, 255);
    int redReference = 0, redBoth = 0, redDrawn = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const bool a = reference.at<cv::Vec3b>(y, x) == red, b = drawn.at<cv::Vec3b>(y, x) == red;
        redReference += a;
        redDrawn += b;
        redBoth += a && b;
        // Away from both outlines the images must agree exactly, which works because PNG is
        // lossless. Pixels red in only one image are left to the ratios below.
        if (!a && !b) EXPECT_EQ(drawn.at<cv::Vec3b>(y, x), reference.at<cv::Vec3b>(y, x));
      }
    }
    // Asks for an average of 20 outline pixels for each of the 24 corners, so the two ratios below
    // cannot pass on empty or dot-sized ellipses.
    EXPECT_GT(redReference, 24 * 20);
    // The first ratio limits outline pixels missing from the written image, the second those it
    // has in excess.
    EXPECT_GE(redBoth, 0.95 * redReference);
    EXPECT_GE(redBoth, 0.95 * redDrawn);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "covars.png"));
  // Leave the folder before deleting it, so that the process is not left with a working directory
  // that no longer exists.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}
