// Every detector entry over bad images and absurd grid sizes. Each case is a
// test of its own and the test harness ends any that runs past its limit
// (CTest's TIMEOUT of this suite), so a detector that stalls or crashes fails
// its case; the cases themselves only say what must come back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardMarker.h"
#include "detection/DetectionLimits.h"
#include "detection/SubpixelRefinement.h"
#include "detection/TargetDetectors.h"
#include "detection/circles/CircleGrid.h"
#include "support/Render.h"

using namespace libQuorvel;

namespace {

GreyImage fromMat(const cv::Mat& m) { return quorvel::test::toGreyImage(m); }

// A binary checkerboard of squares of `square` pixels whose first square
// starts at pixel (origin, origin); its inner corners lie half a pixel before
// the square edges' first pixels.
cv::Mat binaryBoard(int width, int height, int square, int origin) {
  cv::Mat m(height, width, CV_8UC1, cv::Scalar(255));
  for (int y = origin; y < height - origin; ++y) {
    for (int x = origin; x < width - origin; ++x) {
      if (((x - origin) / square + (y - origin) / square) % 2 == 0) m.at<std::uint8_t>(y, x) = 0;
    }
  }
  return m;
}

struct NamedImage {
  const char* name;
  std::function<GreyImage()> make;
};

const NamedImage kImages[] = {
    {"Empty", [] { return GreyImage(); }},
    {"OnePixel", [] { return GreyImage(1, 1, 0); }},
    {"OneColumn", [] { return GreyImage(1, 2000, 40); }},
    {"OneRow", [] { return GreyImage(2000, 1, 200); }},
    {"ThreeByThree", [] { return GreyImage(3, 3, 0); }},
    // More pixels than the decoder reads, as a header would say: refused
    // before any pixel is touched (it has none).
    {"Huge",
     [] {
       GreyImage huge;
       huge.size = {40000, 30000};
       return huge;
     }},
    {"Noise",
     [] {
       cv::Mat m(480, 640, CV_8UC1);
       cv::RNG rng(11);
       rng.fill(m, cv::RNG::UNIFORM, 0, 256);
       return fromMat(m);
     }},
    {"Stripes",
     [] {
       cv::Mat m(480, 640, CV_8UC1);
       for (int x = 0; x < m.cols; ++x) m.col(x).setTo((x / 3) % 2 ? 255 : 0);
       return fromMat(m);
     }},
    // Dark blobs in a grid: what the circle-grid finder crashed on for a
    // grid of one circle.
    {"Blobs",
     [] {
       cv::Mat m(480, 640, CV_8UC1, cv::Scalar(255));
       for (int r = 0; r < 5; ++r) {
         for (int c = 0; c < 7; ++c)
           cv::circle(m, {80 + 70 * c, 80 + 70 * r}, 18, cv::Scalar(0), cv::FILLED);
       }
       return fromMat(m);
     }},
    {"Board", [] { return fromMat(binaryBoard(640, 480, 40, 60)); }},
};

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMax31 = std::numeric_limits<std::int32_t>::max();

// Sizes no image of the table can show, or no finder takes, or no
// dictionary holds.
const GridSize kAbsurdGrids[] = {
    {0, 0},        {1, 1},        {1, 7},           {7, 1},           {300, 300},  {999, 999},
    {10000000, 3}, {3, 10000000}, {kMax31, kMax31}, {kMax64, kMax64}, {kMax64, 2},
};

struct Case {
  TargetType type;
  const NamedImage* image;
};

std::string caseText(const Case& c) {
  std::string name;
  for (const char letter : nameOf(TargetTypeNames, c.type)) {
    if (std::isalnum(static_cast<unsigned char>(letter))) name += letter;
  }
  return name + "_" + c.image->name;
}

std::string caseName(const testing::TestParamInfo<Case>& info) { return caseText(info.param); }

// Test names without the parameter's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << caseText(c); }

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const TargetDetector& entry : TargetDetectors) {
    for (const NamedImage& image : kImages) cases.push_back({entry.type, &image});
  }
  return cases;
}

class DetectorBounds : public testing::TestWithParam<Case> {};

}  // namespace

// The per-image step of every type (detector, checks and refinement) with an
// absurd grid and with a plain one: nothing is found in an image without the
// target, nothing is found for a grid no image can hold, and nothing throws.
TEST_P(DetectorBounds, BadImagesAndAbsurdGridsFindNothing) {
  const Case& c = GetParam();
  const GreyImage image = c.image->make();
  const TargetDetector* entry = nullptr;
  for (const TargetDetector& e : TargetDetectors) {
    if (e.type == c.type) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  const bool arucoType = c.type == TargetType::ArucoMarkers || c.type == TargetType::ArucoTargets;
  const bool circles =
      c.type == TargetType::SymmetricCircles || c.type == TargetType::AsymmetricCircles;
  const std::string imageName = c.image->name;
  const bool mayHoldTarget = imageName == "Board" || imageName == "Blobs";

  std::vector<GridSize> grids(std::begin(kAbsurdGrids), std::end(kAbsurdGrids));
  grids.push_back({6, 9});
  for (const GridSize& grid : grids) {
    DetectionInputs inputs;
    inputs.grid = grid;
    inputs.method = circles ? SubpixelMethod::EllipseFit : SubpixelMethod::Polynomial;
    inputs.startIds = {0};
    std::vector<Point3> objectPoints;
    if (grid.rows <= 100 && grid.columns <= 100) {
      objectPoints =
          targetObjectPoints(nameOf(TargetTypeNames, c.type), grid.rows, grid.columns, 1.0, {});
    }
    std::vector<Detection> detections;
    bool found = true;
    EXPECT_NO_THROW(found = entry->detect(image, objectPoints, inputs, detections))
        << grid.rows << " x " << grid.columns;
    const bool absurd = grid.rows != 6 || grid.columns != 9;
    if (arucoType ? !mayHoldTarget : (absurd || !mayHoldTarget)) {
      EXPECT_FALSE(found) << grid.rows << " x " << grid.columns;
      EXPECT_TRUE(detections.empty()) << grid.rows << " x " << grid.columns;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, DetectorBounds, testing::ValuesIn(allCases()), caseName);

// A grid of one circle on an image full of circles took the library's grid
// finder down (SIGSEGV); one row or column of circles is refused likewise.
TEST(DetectorBoundsCircles, OneCircleGridOnBlobsFindsNothing) {
  const GreyImage blobs = kImages[8].make();
  for (const GridSize grid : {GridSize{1, 1}, GridSize{1, 5}, GridSize{4, 1}}) {
    for (const bool asymmetric : {false, true}) {
      PointList points;
      std::vector<double> radii;
      EXPECT_FALSE(detectCircleGrid(blobs, grid, 0, points, radii, asymmetric))
          << grid.rows << " x " << grid.columns << (asymmetric ? " staggered" : "");
    }
  }
  // The grid that is there is still found.
  PointList points;
  std::vector<double> radii;
  EXPECT_TRUE(detectSymmetricCircles(blobs, {5, 7}, 0, points, radii));
  EXPECT_EQ(points.size(), 35u);
}

// A 10 x 10 grid asked for in a field of 40 x 40 dots (a larger printed grid,
// a dotted texture): the finder's search without clustering took minutes on
// that many blobs. Nothing in the field says which 10 x 10 part is meant.
TEST(DetectorBoundsCircles, GridInALargerDotFieldFindsNothing) {
  cv::Mat field(820, 820, CV_8UC1, cv::Scalar(255));
  for (int r = 1; r <= 40; ++r) {
    for (int c = 1; c <= 40; ++c) cv::circle(field, {20 * c, 20 * r}, 5, cv::Scalar(0), cv::FILLED);
  }
  const GreyImage image = fromMat(field);
  for (const bool asymmetric : {false, true}) {
    PointList points;
    std::vector<double> radii;
    EXPECT_FALSE(detectCircleGrid(image, {10, 10}, 0, points, radii, asymmetric)) << asymmetric;
  }
}

// "Polynomial" with a window as large as the features are apart (ChArUco's
// relWinSize 1.0) on a 2000 x 2000 board of 3 x 3 corners 400 pixels apart:
// the fit's cost grew with the fourth power of the half window (200 here,
// minutes). Bounded, it still brings every corner onto its truth.
TEST(DetectorBoundsRefinement, PolynomialWithAFeatureWideWindowOnALargeImage) {
  constexpr int kSquare = 400, kOrigin = 200;
  const GreyImage image = fromMat(binaryBoard(2000, 2000, kSquare, kOrigin));
  PointList truth, points;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) {
      truth.push_back({kOrigin + c * kSquare - 0.5, kOrigin + r * kSquare - 0.5});
      points.push_back({truth.back().x + 1.3, truth.back().y - 0.8});
    }
  }
  EXPECT_TRUE(refineFeatures(image, SubpixelMethod::Polynomial, {}, points, 1.0));
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(points[i].x, truth[i].x, 0.05) << i;
    EXPECT_NEAR(points[i].y, truth[i].y, 0.05) << i;
  }
}

// "Checkerboard Marker" on a plain board of 100 x 100 squares at 2000 x 2000:
// the board growth walked the whole board per proposal (80 s); it grows the
// board and, seeing no marker on it, returns false within seconds.
TEST(DetectorBoundsCheckerboardMarker, DenseBoardWithoutMarker) {
  const GreyImage image = fromMat(binaryBoard(2000, 2000, 20, 0));
  PointList points;
  IdList ids;
  EXPECT_FALSE(detectCheckerboardMarker(image, {99, 99}, 50, 50, points, ids));
}

// "Checkerboard Marker" on dense boards the limits of the image accept: a
// board of 200 x 200 squares on 3000 x 3000 pixels took 63 s and one of
// 300 x 300 on 5792 x 5792 over 400 s, most of it in the board search, whose
// time grows with the square of the corners. Asked for, such a grid is
// refused before any work; asked for a small board, the image's corners are
// counted and too many refuse it, saying so.
TEST(DetectorBoundsCheckerboardMarker, DenseBoardsAreRefusedWithTheReason) {
  struct Row {
    int side, squares;
    GridSize grid;
    const char* says;
  };
  const Row rows[] = {
      {3000, 200, {199, 199}, "has more than the 8000 the board search takes"},
      {3000, 200, {12, 12}, "checkerboard corners, more than the 8000 the board search takes"},
      {5792, 300, {10, 15}, "checkerboard corners, more than the 8000 the board search takes"},
  };
  const TargetDetector* entry = nullptr;
  for (const TargetDetector& e : TargetDetectors) {
    if (e.type == TargetType::CheckerboardMarker) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.squares << " squares on " << row.side << " pixels, "
                                    << row.grid.rows << " x " << row.grid.columns);
    const int square = row.side / (row.squares + 1);
    const GreyImage image = fromMat(binaryBoard(row.side, row.side, square, square / 2));
    DetectionInputs inputs;
    inputs.grid = row.grid;
    std::string refusal;
    inputs.refusal = &refusal;
    const std::vector<Point3> objectPoints =
        targetObjectPoints("Checkerboard Marker", row.grid.rows, row.grid.columns, 1.0, {});
    std::vector<Detection> detections;
    EXPECT_FALSE(entry->detect(image, objectPoints, inputs, detections));
    const std::string reason =
        refusal.empty() ? gridSizeRefusal(TargetType::CheckerboardMarker, row.grid, {}) : refusal;
    EXPECT_NE(reason.find(row.says), std::string::npos) << reason;
  }
}

// What the detection job and the per-image step say about a grid before any
// detector runs: the reason names the limit.
TEST(DetectorBoundsLimits, RefusalsNameTheLimit) {
  struct Row {
    TargetType type;
    GridSize grid;
    GridContext context;
    const char* says;  // empty: accepted
  };
  const Row rows[] = {
      {TargetType::SymmetricCircles, {1, 1}, {}, "at least 2 circles per side"},
      {TargetType::AsymmetricCircles, {4, 1}, {}, "at least 2 circles per side"},
      {TargetType::Checkerboard, {2, 9}, {}, "at least 3 corners per side"},
      {TargetType::Checkerboard, {6, 9}, {}, ""},
      {TargetType::Checkerboard,
       {999, 999},
       {MarkerDictionary::DICT_4X4, 0, 0, {640, 480}},
       "cannot be shown in an image of 640 x 480 pixels"},
      {TargetType::Checkerboard, {999, 999}, {}, ""},  // in the largest image taken
      {TargetType::SymmetricCircles,
       {10000000, 3},
       {},
       "has more than the 10000 the grid finder takes"},
      {TargetType::AsymmetricCircles, {kMax31, kMax31}, {}, "has more than the 10000"},
      {TargetType::SymmetricCircles, {100, 100}, {}, ""},
      {TargetType::SymmetricCircles,
       {100, 100},
       {MarkerDictionary::DICT_4X4, 0, 0, {640, 480}},
       "cannot be shown"},
      {TargetType::CheckerboardMarker, {kMax64, kMax64}, {}, "cannot be shown"},
      {TargetType::ChAruCo,
       {300, 300},
       {},
       "needs 45301 markers from start id 0, but DICT_4X4 holds 1000"},
      {TargetType::ChAruCo, {9, 9}, {MarkerDictionary::DICT_APRILTAG_16h5, 0, 0, {}}, "holds 30"},
      {TargetType::ChAruCo, {5, 7}, {MarkerDictionary::DICT_4X4, 980, 0, {}}, "start id 980"},
      {TargetType::ChAruCo, {5, 7}, {MarkerDictionary::DICT_4X4, 976, 0, {}}, ""},
      {TargetType::Kalibr, {25, 25}, {}, "36h11 family's 587"},
      {TargetType::Kalibr, {6, 6}, {MarkerDictionary::DICT_4X4, 0, 0, {}}, ""},
      {TargetType::ArucoMarkers, {kMax64, 0}, {}, ""},
  };
  for (const Row& row : rows) {
    const std::string refusal = gridSizeRefusal(row.type, row.grid, row.context);
    const std::string what = nameOf(TargetTypeNames, row.type) + " " +
                             std::to_string(row.grid.rows) + " x " +
                             std::to_string(row.grid.columns);
    if (*row.says == '\0') {
      EXPECT_EQ(refusal, "") << what;
    } else {
      EXPECT_NE(refusal.find(row.says), std::string::npos) << what << ": " << refusal;
    }
  }
  // Images of 45 to 61 megapixel cameras are taken; only the decoder's
  // limit refuses an image by its size alone.
  EXPECT_EQ(imageSizeRefusal({6000, 5000}), "");
  EXPECT_EQ(imageSizeRefusal({8193, 4097}), "");
  EXPECT_EQ(imageSizeRefusal({9504, 6336}), "");
  EXPECT_EQ(imageSizeRefusal({40000, 30000}),
            "The image of 40000 x 30000 pixels is larger than the 1024 megapixels feature "
            "detection takes.");
  EXPECT_NE(imageSizeRefusal({0, 0}), "");
}

// An image is refused when the detectors' working memory for it exceeds
// what the machine has available; the reason names both figures.
TEST(DetectorBoundsLimits, MemoryRefusalNamesBothFigures) {
  constexpr std::uint64_t GB = std::uint64_t{1} << 30;
  struct Row {
    ImageSize size;
    std::uint64_t available;
    const char* says;  // empty: taken
  };
  const Row rows[] = {
      {{9504, 6336}, 16 * GB, ""},
      {{9504, 6336}, 0, ""},  // not known: nothing refused
      {{9504, 6336},
       2 * GB,
       "The image of 9504 x 6336 pixels needs about 4.5 GB of memory for feature detection, "
       "more than the 2.0 GB available."},
      {{640, 480}, GB / 8, ""},
      {{640, 480},
       GB / 32,
       "needs about 87 MB of memory for feature detection, more than the 32 MB"},
  };
  for (const Row& row : rows) {
    const std::string refusal = imageMemoryRefusal(row.size, row.available);
    if (*row.says == '\0') {
      EXPECT_EQ(refusal, "") << row.size.width << " " << row.available;
    } else {
      EXPECT_NE(refusal.find(row.says), std::string::npos) << refusal;
    }
    EXPECT_EQ(refusal.empty(),
              row.available == 0 || detectionMemoryEstimate(row.size) <= row.available);
  }
  // What the system says it has left: no more than its physical memory and
  // no less than its free pages.
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t physical = page * static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES));
  const std::uint64_t free = page * static_cast<std::uint64_t>(sysconf(_SC_AVPHYS_PAGES));
  const std::uint64_t available = detectionMemoryAvailable();
  EXPECT_LE(available, physical);
  EXPECT_GE(available, free / 2);
}
