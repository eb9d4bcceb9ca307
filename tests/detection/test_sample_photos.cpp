// "Checkerboard" on real photos: the 9 x 6 chessboard pictures among
// OpenCV's samples (Debian's opencv-doc package, which the install script
// adds). Every board one of the library's own finders gives, ours gives too,
// at the same corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardDetection.h"
#include "detection/TargetDetectors.h"
#include "support/FeatureChecks.h"

using namespace quorvel::test;
using libQuorvel::GridSize;
using libQuorvel::PointList;

namespace {

const std::filesystem::path kSampleFolder = "/usr/share/doc/opencv-doc/examples/data";
const GridSize kBoard{6, 9};

// left01 ... left14 and right01 ... right14 (there is no 10).
std::vector<std::filesystem::path> samplePhotos() {
  std::vector<std::filesystem::path> photos;
  for (const char* side : {"left", "right"}) {
    for (int i = 1; i <= 14; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%02d.jpg", side, i);
      if (std::filesystem::exists(kSampleFolder / name)) photos.push_back(kSampleFolder / name);
    }
  }
  return photos;
}

struct Agreement {
  double largest = 0.0;
  double median = 0.0;
};

// Corner distances to the library's corners, in the better of the given and
// the half-turn order (a plain board cannot tell them apart).
Agreement agreement(const PointList& ours, const std::vector<cv::Point2f>& theirs) {
  std::vector<double> direct, reversed;
  const std::size_t n = std::min(theirs.size(), ours.size());
  for (std::size_t i = 0; i < n; ++i) {
    direct.push_back(pointDistance(ours[i], {theirs[i].x, theirs[i].y}));
    reversed.push_back(pointDistance(ours[i], {theirs[n - 1 - i].x, theirs[n - 1 - i].y}));
  }
  const auto largest = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  std::vector<double>& better = largest(direct) <= largest(reversed) ? direct : reversed;
  Agreement a;
  a.largest = largest(better);
  if (!better.empty()) {
    std::nth_element(better.begin(), better.begin() + better.size() / 2, better.end());
    a.median = better[better.size() / 2];
  }
  return a;
}

// The finders agree to a fraction of a pixel on most corners of these
// blurred photos and differ by up to 2 pixels on a few; a corner of the
// wrong id would lie a square (over 20 pixels) away.
constexpr double kMedianTolerance = 0.4;
constexpr double kLargestTolerance = 3.0;

void expectSameCorners(const PointList& ours, const std::vector<cv::Point2f>& theirs) {
  const Agreement a = agreement(ours, theirs);
  EXPECT_LT(a.median, kMedianTolerance);
  EXPECT_LT(a.largest, kLargestTolerance);
}

}  // namespace

TEST(SamplePhotos, EveryBoardTheLibraryFindsWeFindAtItsCorners) {
  const std::vector<std::filesystem::path> photos = samplePhotos();
  if (photos.empty()) GTEST_SKIP() << "opencv-doc is not installed (scripts/install-deps.sh)";
  ASSERT_EQ(photos.size(), 26u);
  const cv::Size pattern(static_cast<int>(kBoard.columns), static_cast<int>(kBoard.rows));
  int ours = 0, classic = 0, sectors = 0;
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.filename().string());
    libQuorvel::GreyImage image;
    ASSERT_TRUE(libQuorvel::readGreyImage(photo.string(), image));
    PointList points;
    const bool found = libQuorvel::detectCheckerboard(image, kBoard, points);
    const cv::Mat grey = cv::imread(photo.string(), cv::IMREAD_GRAYSCALE);
    std::vector<cv::Point2f> classicCorners, sectorCorners;
    const bool classicFound = cv::findChessboardCorners(grey, pattern, classicCorners);
    const bool sectorFound = cv::findChessboardCornersSB(grey, pattern, sectorCorners);
    ours += found, classic += classicFound, sectors += sectorFound;
    if (classicFound || sectorFound) {
      ASSERT_TRUE(found);
      ASSERT_EQ(points.size(), 54u);
    }
    // The classic finder's corners are rough until refined, as the library's
    // calibration sample refines them.
    if (classicFound) {
      cv::cornerSubPix(grey, classicCorners, cv::Size(5, 5), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
      expectSameCorners(points, classicCorners);
    }
    if (sectorFound) expectSameCorners(points, sectorCorners);
  }
  EXPECT_GE(ours, std::max(classic, sectors));
  std::printf("boards in %zu photos: ours %d, classic finder %d, sector finder %d\n", photos.size(),
              ours, classic, sectors);
}

// Asked for 5 x 8 corners on the 6 x 9 board of left01.jpg, the finder
// returns a grid of every second corner, partly on the board's outer border;
// the per-image step refuses it and says why, naming the size. The right
// size on the same photo is still a detection of all 54 corners.
TEST(SamplePhotos, WrongBoardSizeIsRefusedRightSizeAccepted) {
  const std::filesystem::path photo = kSampleFolder / "left01.jpg";
  if (!std::filesystem::exists(photo)) {
    GTEST_SKIP() << photo << " is absent (opencv-doc, scripts/install-deps.sh)";
  }
  libQuorvel::GreyImage image;
  ASSERT_TRUE(libQuorvel::readGreyImage(photo.string(), image));
  const libQuorvel::TargetDetector* entry = libQuorvel::targetDetectorFor("Checkerboard");
  ASSERT_NE(entry, nullptr);
  const auto objectPoints = [](const GridSize& size) {
    return libQuorvel::targetObjectPoints("Checkerboard", size.rows, size.columns, 1.0, {});
  };

  const GridSize wrong{5, 8};
  PointList finderGrid;
  ASSERT_TRUE(libQuorvel::detectCheckerboard(image, wrong, finderGrid));
  ASSERT_EQ(finderGrid.size(), 40u);
  libQuorvel::DetectionInputs inputs;
  inputs.grid = wrong;
  std::string refusal;
  inputs.refusal = &refusal;
  std::vector<libQuorvel::Detection> detections;
  EXPECT_FALSE(entry->detect(image, objectPoints(wrong), inputs, detections));
  EXPECT_TRUE(detections.empty());
  EXPECT_NE(refusal.find("5 x 8"), std::string::npos) << refusal;

  inputs.grid = kBoard;
  refusal.clear();
  ASSERT_TRUE(entry->detect(image, objectPoints(kBoard), inputs, detections)) << refusal;
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].featurePoints.size(), 54u);
}
