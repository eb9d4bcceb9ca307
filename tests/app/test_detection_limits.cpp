// The detection job against grid sizes no detector can take and images too
// large for the detectors: refused with a message before any detector runs,
// and the job ends as it always does.
#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include "WorkerFixture.h"
#include "detection/DetectionLimits.h"

using namespace quorvel::test;

namespace {

std::string writeImage(const QTemporaryDir& dir, const std::string& name, const cv::Mat& image) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  cv::imwrite(path, image);
  return path;
}

cv::Mat plainBoard(int width, int height, int square) {
  cv::Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      m.at<std::uint8_t>(y, x) = ((x / square + y / square) % 2) ? 255 : 0;
  }
  return m;
}

}  // namespace

// Sizes that once allocated their target points by the billion, ran a finder
// for minutes or never ended: the job names the limit and ends at once.
TEST(DetectionLimits, AbsurdGridsEndTheJobWithTheReason) {
  struct Case {
    const char* type;
    const char* rows;
    const char* columns;
    const char* startId;
    const char* says;
  };
  const Case cases[] = {
      {"Symmetric Circles", "10000000", "3", "0", "has more than the 10000 the grid finder takes"},
      {"Checkerboard", "3000", "3000", "0",
       "cannot be shown in an image of 5792 x 5792 pixels, at 4 pixels per feature."},
      {"Asymmetric Circles", "1", "1", "0", "needs at least 2 circles per side"},
      {"ChAruCo", "999", "999", "0",
       "needs 500000 markers from start id 0, but DICT_4X4 holds 1000."},
      {"ChAruCo", "5", "7", "0,990", "from start id 990"},
      {"Checkerboard", "2147483647", "2147483647", "0", "cannot be shown"},
      {"Checkerboard Marker", "18446744073709551615", "18446744073709551615", "0",
       "cannot be shown"},
      {"Kalibr", "100", "100", "0", "36h11 family's 587"},
  };
  QTemporaryDir dir;
  const std::string image = writeImage(dir, "board.png", plainBoard(640, 480, 40));
  for (const Case& c : cases) {
    setTargetSettings(c.type, 3, 3, 10.0, {}, "Polynomial", c.startId);
    {
      QSettings settings;
      settings.setValue("detectFeatures/rows", c.rows);
      settings.setValue("detectFeatures/columns", c.columns);
    }
    WorkerHarness harness;
    // The largest image that fits into this memory is 5792 x 5792.
    harness.worker()->setDetectionMemoryLimit(libQuorvel::detectionMemoryEstimate({5792, 5792}));
    harness.invokeDetect({{{image, 0, true}}, {{image, 0, true}}});
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; })) << c.type;
    EXPECT_EQ(harness.events, (std::vector<std::string>{"detectionDone"}))
        << c.type << " " << c.rows;
    EXPECT_TRUE(harness.logContains(c.says))
        << c.type << " " << c.rows << ": " << harness.logLines().join("\n").toStdString();
  }
}

// A grid the largest image could show but this one cannot, and an image
// whose detection needs more memory than there is: each image is skipped
// with the reason, the others are detected.
TEST(DetectionLimits, ImagesThatCannotHoldTheGridAreSkippedWithTheReason) {
  QTemporaryDir dir;
  const std::string small = writeImage(dir, "small.png", plainBoard(32, 24, 4));
  const std::string huge =
      writeImage(dir, "huge.png", cv::Mat(4097, 8193, CV_8UC1, cv::Scalar(128)));
  const std::string board = writeImage(dir, "board.png", plainBoard(640, 480, 40));
  setTargetSettings("Checkerboard", 11, 15, 10.0);
  WorkerHarness harness;
  harness.worker()->setDetectionMemoryLimit(std::uint64_t{1} << 30);
  harness.invokeDetect({{{small, 0, true}}, {{huge, 0, true}}, {{board, 0, true}}});
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
  ASSERT_EQ(harness.detectionResults.size(), 3u);
  EXPECT_TRUE(harness.detectionResults[0].detections.empty());
  EXPECT_TRUE(harness.detectionResults[1].detections.empty());
  ASSERT_EQ(harness.detectionResults[2].detections.size(), 1u);
  EXPECT_EQ(harness.detectionResults[2].detections[0].featurePoints.size(), 11u * 15u);
  EXPECT_TRUE(harness.logContains(
      "A Checkerboard grid of 11 x 15 corners cannot be shown in an image of 32 x 24 pixels"));
  EXPECT_TRUE(harness.logContains(
      "The image of 8193 x 4097 pixels needs about 2.6 GB of memory for feature detection, more "
      "than the 1.0 GB available. Skipped: " +
      QDir::toNativeSeparators(QString::fromStdString(huge))))
      << harness.logLines().join("\n").toStdString();
}

// Images above 32 megapixels, as 45 to 61 megapixel cameras take them, are
// detected where the memory holds them, at the board's corners.
TEST(DetectionLimits, ImagesAbove32MegapixelsAreDetected) {
  QTemporaryDir dir;
  constexpr int kWidth = 8400, kHeight = 4200, kSquare = 420;
  const std::string large = writeImage(dir, "large.png", plainBoard(kWidth, kHeight, kSquare));
  setTargetSettings("Checkerboard", kHeight / kSquare - 1, kWidth / kSquare - 1, 10.0);
  WorkerHarness harness;
  harness.worker()->setDetectionMemoryLimit(std::uint64_t{6} << 30);
  harness.invokeDetect({{{large, 0, true}}});
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
  ASSERT_EQ(harness.detectionResults.size(), 1u);
  ASSERT_EQ(harness.detectionResults[0].detections.size(), 1u)
      << harness.logLines().join("\n").toStdString();
  const auto& features = harness.detectionResults[0].detections[0].featurePoints;
  ASSERT_EQ(features.size(), 9u * 19u);
  // Inner corners lie half a pixel before the first pixel of each square.
  for (const auto& f : features) {
    const double x = f.point.x + 0.5, y = f.point.y + 0.5;
    EXPECT_NEAR(x, kSquare * std::round(x / kSquare), 0.5) << f.id;
    EXPECT_NEAR(y, kSquare * std::round(y / kSquare), 0.5) << f.id;
  }
}

// The pool works on no more images at once than half the free memory holds
// at the detectors' peak per image, and never on none.
TEST(DetectionLimits, PoolKeepsWithinMemory) {
  constexpr std::uint64_t GB = std::uint64_t{1} << 30;
  struct Case {
    int threads, maxInFlight;
    std::uint64_t available, perImage;
    std::size_t expected;
  };
  const Case cases[] = {
      {16, 8, 64 * GB, GB / 4, 8},  // threads and the cap bound it
      {4, 8, 64 * GB, GB / 4, 4},
      {16, 8, 8 * GB, 2 * GB, 2},  // memory bounds it
      {16, 8, 3 * GB, 2 * GB, 1},  // one image even when it does not fit
      {16, 8, 0, 2 * GB, 8},       // memory unknown
      {0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imagesInFlight(c.threads, c.maxInFlight, c.available, c.perImage), c.expected)
        << c.threads << " " << c.maxInFlight << " " << c.available << " " << c.perImage;
  }
}
