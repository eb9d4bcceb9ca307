// Every detector on images without a target and on bad arguments: false,
// never an exception or a crash.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/CheckerboardDetection.h"
#include "detection/CheckerboardMarker.h"
#include "detection/FeatureCovariance.h"
#include "detection/HomographySymmetry.h"
#include "detection/SubpixelRefinement.h"
#include "detection/TagGrid.h"
#include "detection/circles/CircleGrid.h"
#include "support/Render.h"

using libQuorvel::GreyImage;
using libQuorvel::IdList;
using libQuorvel::MarkerDictionary;
using libQuorvel::MarkerList;
using libQuorvel::OptionalSettings;
using libQuorvel::OptionValue;
using libQuorvel::Point3;
using libQuorvel::PointList;
using libQuorvel::SubpixelMethod;

namespace {

using Detector = std::function<bool(const GreyImage&)>;

// Pairs a detector with the name shown when a check fails. The factories below bind grid, ids and
// settings into a callable that takes just the image, so that one loop can run very different
// detectors. Each call uses fresh output lists and drops them: only the returned flag and the
// absence of exceptions count.
struct NamedDetector {
  const char* name;
  Detector run;
};

// The capture is by value, here and in the other factories, because the returned callable outlives
// the factory's arguments.
Detector checkerboard(libQuorvel::GridSize grid) {
  return [=](const GreyImage& image) {
    PointList points;
    return libQuorvel::detectCheckerboard(image, grid, points);
  };
}

Detector markers(MarkerDictionary dictionary, OptionalSettings settings = {}) {
  return [=](const GreyImage& image) {
    MarkerList m;
    IdList ids;
    return libQuorvel::detectArucoMarkers(image, dictionary, settings, m, ids);
  };
}

Detector targets(MarkerDictionary dictionary, OptionalSettings settings = {}) {
  return [=](const GreyImage& image) {
    MarkerList m;
    IdList ids;
    return libQuorvel::detectArucoTargets(image, dictionary, settings, m, ids);
  };
}

// The dictionary comes last, unlike in markers() and targets(), so that most cases can leave it at
// DICT_4X4.
Detector charuco(libQuorvel::GridSize grid, int startId, double relMarkerSize,
                 OptionalSettings settings = {},
                 MarkerDictionary dictionary = MarkerDictionary::DICT_4X4) {
  return [=](const GreyImage& image) {
    PointList points;
    IdList ids;
    return libQuorvel::detectCharucoBoard(image, grid, points, ids, dictionary, startId,
                                          relMarkerSize, settings);
  };
}

// The marker position is passed on unchecked, so a case can place it outside the grid.
Detector checkerboardMarker(libQuorvel::GridSize grid, int markerRow, int markerColumn) {
  return [=](const GreyImage& image) {
    PointList points;
    IdList ids;
    return libQuorvel::detectCheckerboardMarker(image, grid, markerRow, markerColumn, points, ids);
  };
}

Detector tagGrid(libQuorvel::GridSize grid, int startId, int stride, int minTags, bool checkEdges) {
  return [=](const GreyImage& image) {
    PointList points;
    IdList ids;
    return libQuorvel::detectTagGrid(image, grid, points, ids, startId, stride, minTags,
                                     checkEdges);
  };
}

// The asymmetric flag picks the detector when the callable runs; both take the same grid and
// polarity.
Detector circles(libQuorvel::GridSize grid, int polarity, bool asymmetric) {
  return [=](const GreyImage& image) {
    PointList points;
    std::vector<double> radii;
    return asymmetric ? libQuorvel::detectAsymmetricCircles(image, grid, polarity, points, radii)
                      : libQuorvel::detectSymmetricCircles(image, grid, polarity, points, radii);
  };
}

// The fixed seed gives the same noise on every run, so a failure can be repeated. The upper bound
// 256 is exclusive, which covers the full range 0 to 255.
GreyImage noiseImage(int width, int height, unsigned seed) {
  cv::Mat noise(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  return quorvel::test::toGreyImage(noise);
}

struct NamedImage {
  const char* name;
  GreyImage image;
};

// Empty, tiny, constant, noise and malformed images.
std::vector<NamedImage> imagesWithoutTarget() {
  // The size still promises 64 * 64 = 4096 pixels while 100 remain, so code that trusts width and
  // height alone would read past the end of the buffer.
  GreyImage malformed(64, 64, 128);
  malformed.pixels.resize(100);  // fewer pixels than its size says
  return {
      {"empty", GreyImage()},
      {"negative size", GreyImage(-5, 10)},
      {"1x1", GreyImage(1, 1, 0)},
      {"3x2", GreyImage(3, 2, 255)},
      {"1x500", GreyImage(1, 500, 30)},
      {"constant black", GreyImage(640, 480, 0)},
      {"constant grey", GreyImage(640, 480, 128)},
      {"noise", noiseImage(640, 480, 3)},
      {"noise small", noiseImage(23, 17, 4)},
      {"malformed", malformed},
  };
}

}  // namespace

TEST(DetectorRobustness, NoTargetNoDetectionNoException) {
  const std::vector<NamedImage> images = imagesWithoutTarget();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Plain configurations stand next to impossible ones. The huge grids have 100000 * 100000 =
  // 10^10 features, more than a 32-bit int holds, so they exercise both the size arithmetic and
  // any allocation based on it. The 16h5 board of 9 by 9 inner corners has 10 by 10 squares and
  // needs 50 markers, but that family has only 30 codes. NaN is included because ordinary range
  // comparisons with it are false, so a check written as "too small or too large" lets it through.
  const NamedDetector detectors[] = {
      {"checkerboard", checkerboard({6, 9})},
      {"checkerboard 1x1", checkerboard({1, 1})},
      {"markers", markers(MarkerDictionary::DICT_4X4)},
      {"markers 16h5", markers(MarkerDictionary::DICT_APRILTAG_16h5)},
      {"targets", targets(MarkerDictionary::DICT_ARUCO_ORIGINAL)},
      {"charuco", charuco({5, 7}, 0, 7.0 / 9.0)},
      {"charuco current layout",
       charuco({6, 7}, 0, 7.0 / 9.0, {{"legacyPattern", OptionValue(false)}})},
      {"charuco minMarkers 0", charuco({6, 7}, 3, 0.5, {{"minMarkers", OptionValue(0)}})},
      {"charuco huge grid", charuco({100000, 100000}, 0, 0.7)},
      {"charuco marker too large", charuco({5, 5}, 0, 1.5)},
      {"charuco marker NaN", charuco({5, 5}, 0, nan)},
      {"charuco zero grid", charuco({0, 0}, 0, 0.7)},
      {"charuco negative start", charuco({5, 5}, -1, 0.7)},
      {"charuco start past the dictionary", charuco({5, 5}, 1000, 0.7)},
      {"charuco dictionary end", charuco({5, 5}, 990, 0.7)},
      {"charuco 16h5 too small", charuco({9, 9}, 0, 0.7, {}, MarkerDictionary::DICT_APRILTAG_16h5)},
      {"charuco bad dictionary", charuco({5, 5}, 0, 0.7, {}, static_cast<MarkerDictionary>(77))},
      {"markers bad parameters",
       markers(MarkerDictionary::DICT_5X5, {{"adaptiveThreshWinSizeMin", OptionValue(-4)},
                                            {"adaptiveThreshWinSizeStep", OptionValue(0)},
                                            {"markerBorderBits", OptionValue(0)}})},
      {"markers bad refinement",
       markers(MarkerDictionary::DICT_5X5, {{"cornerRefinementMethod", OptionValue(3)},
                                            {"cornerRefinementWinSize", OptionValue(-1)}})},
      {"targets perimeter NaN",
       targets(MarkerDictionary::DICT_5X5, {{"minMarkerPerimeterRate", OptionValue(nan)}})},
      {"checkerboard marker", checkerboardMarker({7, 10}, 4, 5)},
      {"checkerboard marker outside the board", checkerboardMarker({7, 10}, -3, 1000)},
      {"checkerboard marker zero grid", checkerboardMarker({0, 0}, 1, 1)},
      {"checkerboard marker huge grid", checkerboardMarker({100000, 100000}, 50000, 50000)},
      {"tag grid", tagGrid({6, 6}, 0, 0, 4, false)},
      {"tag grid edge check", tagGrid({6, 6}, 0, 0, 1, true)},
      {"tag grid minTags 0", tagGrid({2, 3}, 5, 7, 0, false)},
      {"tag grid zero grid", tagGrid({0, 0}, 0, 0, 4, false)},
      {"tag grid huge grid", tagGrid({100000, 100000}, 0, 0, 4, false)},
      {"tag grid negative start", tagGrid({6, 6}, -1, 0, 4, false)},
      {"tag grid start past the family", tagGrid({6, 6}, 580, 0, 4, false)},
      {"symmetric circles", circles({4, 5}, 0, false)},
      {"symmetric circles light", circles({4, 5}, 1, false)},
      {"asymmetric circles", circles({4, 11}, 0, true)},
      {"circles zero grid", circles({0, 0}, 0, false)},
      {"circles huge grid", circles({100000, 100000}, 0, true)},
  };
  for (const NamedDetector& d : detectors) {
    for (const auto& image : images) {
      // Starting from true makes the second check fail as well if the detector throws before it
      // returns a value.
      bool found = true;
      EXPECT_NO_THROW(found = d.run(image.image)) << d.name << " on " << image.name;
      EXPECT_FALSE(found) << d.name << " on " << image.name;
    }
  }
}

TEST(DetectorRobustness, BadParametersOnATargetImage) {
  using namespace quorvel::test;
  const auto dictionary = libQuorvel::selectDictionary(MarkerDictionary::DICT_4X4);
  // A real board gives the detectors candidates to work on, so a bad setting can reach the later
  // stages. Its 8 by 6 squares, start id 0 and marker size 0.7 match the charuco({5, 7}, 0, 0.7,
  // ...) calls below.
  const cv::Mat board = renderPlane(charucoPattern(8, 6, 1.0, 0.7, dictionary, 0, true),
                                    viewHomography(8, 6, {640, 480}, 0.2, 0.1, 0.3), {});
  const GreyImage image = toGreyImage(board);
  // Some sets hold two settings because one matters only together with the other: a corner window
  // size of 0, for example, has no effect until a refinement that uses the window is switched on.
  const OptionalSettings bad[] = {
      {{"adaptiveThreshWinSizeStep", OptionValue(0)}},
      {{"adaptiveThreshWinSizeMin", OptionValue(-4)},
       {"adaptiveThreshWinSizeMax", OptionValue(-2)}},
      {{"markerBorderBits", OptionValue(0)}},
      {{"perspectiveRemovePixelPerCell", OptionValue(0)}},
      {{"cornerRefinementMethod", OptionValue(1)}, {"cornerRefinementWinSize", OptionValue(0)}},
      {{"cornerRefinementMethod", OptionValue(2)},
       {"cornerRefinementMaxIterations", OptionValue(-1)}},
      {{"minMarkers", OptionValue(-3)}},
      {{"maxMarkerPerimeterRate", OptionValue(1e300)}, {"minMarkerPerimeterRate", OptionValue(-1)}},
  };
  // The detectors read the caller's pixels in place: they must leave them as they were.
  const GreyImage before = image;
  // These valid settings must find the board, which shows that the image is usable before the bad
  // settings run on it.
  const auto sharpCorners = charuco({5, 7}, 0, 0.7, {{"cornerRefinementMethod", OptionValue(1)}});
  EXPECT_TRUE(sharpCorners(image));
  EXPECT_TRUE(
      markers(MarkerDictionary::DICT_4X4, {{"cornerRefinementMethod", OptionValue(2)}})(image));
  // The answer is ignored; the call is here only for the pixel comparison that follows.
  checkerboard({5, 7})(image);
  // A const image does not rule out a change, since a cv::Mat header laid over its pixels can
  // still write to them.
  EXPECT_EQ(image.pixels, before.pixels);

  for (const OptionalSettings& settings : bad) {
    // One key is enough to label the set in a failure message; every set must hold at least one
    // setting for begin() to be valid.
    const std::string what = settings.begin()->first;
    // The returned flag is not checked in this loop: with a bad setting the detector may find the
    // board or not, as long as it does not throw.
    EXPECT_NO_THROW(markers(MarkerDictionary::DICT_4X4, settings)(image)) << what;
    EXPECT_NO_THROW(targets(MarkerDictionary::DICT_4X4, settings)(image)) << what;
    EXPECT_NO_THROW(charuco({5, 7}, 0, 0.7, settings)(image)) << what;
  }
}

// The refinements and the covariance run on whatever the detectors hand them;
// on the same images, with points inside, outside and off any image, they
// report false or leave the points alone, but never throw.
TEST(DetectorRobustness, RefinementsAndCovarianceOnBadImagesNeverThrow) {
  const std::vector<NamedImage> images = imagesWithoutTarget();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first four points lie inside the large images, but in the 23 by 17 noise image only (10,
  // 10) does, and in the 1x1 image none. The last three are negative, far too large and NaN, so
  // they are outside every image.
  const PointList corners = {{10, 10}, {30, 10}, {10, 30}, {30, 30}, {-50, 5}, {5, 1e6}, {nan, 3}};
  // Entries pair with corners by index. The first four fit exactly, pixel = 10 + 20 * target, so
  // (1, 0) maps to (30, 10); the last three do not follow that mapping and act as outliers.
  const std::vector<Point3> target = {{0, 0, 0},  {1, 0, 0},   {0, 1, 0}, {1, 1, 0},
                                      {-3, 0, 0}, {0, 5e4, 0}, {2, 2, 0}};
  // The length is taken from corners so that there is one radius per point.
  const std::vector<double> radii(corners.size(), 4.0);
  // Each method runs on the same points whatever feature it is meant for, including None.
  const SubpixelMethod methods[] = {
      SubpixelMethod::ForstnerOperator,   SubpixelMethod::EdgeCrossing, SubpixelMethod::Polynomial,
      SubpixelMethod::HomographySymmetry, SubpixelMethod::EllipseFit,   SubpixelMethod::None};
  for (const auto& image : images) {
    for (const SubpixelMethod method : methods) {
      // The second factor is far beyond the range of int, so a window size computed from it must
      // be limited before it is converted.
      for (const double factor : {0.25, 1e12}) {
        // The refinement changes points in place, so each call gets a fresh copy; otherwise one
        // method's output would become the next one's input.
        PointList points = corners;
        EXPECT_NO_THROW(libQuorvel::refineFeatures(image.image, method, target, points, factor))
            << libQuorvel::nameOf(libQuorvel::SubpixelMethodNames, method) << " with factor "
            << factor << " on " << image.name;
        // Points that cannot be refined must stay in the list, because points and target are
        // matched by index and a dropped entry would shift all that follow.
        EXPECT_EQ(points.size(), corners.size());
      }
    }
    // The next calls go straight to single refinements with fixed arguments, without the choices
    // refineFeatures makes first.
    PointList points = corners;
    EXPECT_NO_THROW(libQuorvel::saddlePointPolynomialFit(image.image, 5, points, 10)) << image.name;
    points = corners;
    EXPECT_NO_THROW(libQuorvel::refineCornersSymmetry(image.image, 5, target, points, 10))
        << image.name;
    for (const bool correction : {false, true}) {
      // Both passes start from the same points, so the second does not depend on what the first
      // left behind.
      points = corners;
      EXPECT_NO_THROW(
          libQuorvel::refineCircleCentersEllipse(image.image, target, points, radii, correction))
          << image.name << (correction ? " with" : " without") << " bias correction";
    }
    // A new list for each image makes the size check below count only what this call wrote.
    std::vector<libQuorvel::PixelCovariance> covariances;
    EXPECT_NO_THROW(libQuorvel::computeFeatureCovariance(image.image, corners, covariances))
        << image.name;
    // Even points off the image or with a NaN coordinate need an entry, so that covariance i still
    // belongs to point i.
    EXPECT_EQ(covariances.size(), corners.size()) << image.name;
  }
}
