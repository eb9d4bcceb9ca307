// The fisheye focal-length search on equidistant views of 100 to 180 degrees,
// without a focal guess; OpenCV's fisheye calibration on the same corners as
// the comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <opencv2/calib3d.hpp>

#include "engine/FisheyeSearch.h"
#include "engine/IntrinsicMethods.h"
#include "support/InitializationScenes.h"

namespace libQuorvel {
namespace {

constexpr int kViews = 8;

// OpenCV's fisheye calibration from the same corners, its own focal start,
// fixed skew; false when it throws or lands more than tolerance off.
bool openCvFisheyeFinds(const quorvel::test::FisheyeViews& views, double tolerance) {
  std::vector<std::vector<cv::Point3d>> object;
  std::vector<std::vector<cv::Point2d>> image;
  for (std::size_t k = 0; k < views.object.size(); ++k) {
    object.emplace_back();
    image.emplace_back();
    for (const Point3& p : views.object[k]) object.back().emplace_back(p.x, p.y, p.z);
    for (const Point2& p : views.image[k]) image.back().emplace_back(p.x, p.y);
  }
  cv::Matx33d K;
  cv::Vec4d D;
  std::vector<cv::Vec3d> rvecs, tvecs;
  try {
    cv::fisheye::calibrate(object, image, cv::Size(views.size.width, views.size.height), K, D,
                           rvecs, tvecs,
                           cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW);
  } catch (const cv::Exception&) {
    return false;
  }
  return std::isfinite(K(0, 0)) && std::abs(K(0, 0) / views.f - 1.0) < tolerance;
}

struct FieldOfViewCase {
  double degrees;
  double tolerance;  // relative focal-length error of the accepted candidate
};

// Narrower lenses see less of each row's arc, and the circles through it
// cross farther from the true vanishing points: about 3.5 % high at 100
// degrees on these views, within 2 % from 140 degrees on.
constexpr FieldOfViewCase kFieldsOfView[] = {
    {100.0, 0.04}, {120.0, 0.03}, {140.0, 0.02}, {160.0, 0.02}, {180.0, 0.02}};

TEST(FisheyeInitialization, FindsTheFocalLengthFrom100To180Degrees) {
  int oursFound = 0, openCvFailedWhereOursFound = 0, cases = 0;
  for (const FieldOfViewCase& c : kFieldsOfView) {
    for (const unsigned seed : {3u, 6u}) {
      const quorvel::test::FisheyeViews views =
          quorvel::test::makeFisheyeViews(c.degrees, kViews, seed);
      double f = 0, ar = 0, cx = 0, cy = 0;
      std::vector<Rotation> rotations;
      std::vector<Translation> translations;
      const bool found =
          initializationFisheye(views.object, views.image, views.size.width, views.size.height, f,
                                ar, cx, cy, rotations, translations);
      ++cases;
      EXPECT_TRUE(found) << c.degrees << " degrees, seed " << seed;
      EXPECT_NEAR(f / views.f, 1.0, c.tolerance) << c.degrees << " degrees, seed " << seed;
      EXPECT_EQ(ar, 1.0);
      EXPECT_EQ(cx, 511.5);
      if (found && std::abs(f / views.f - 1.0) < c.tolerance) {
        ++oursFound;
        if (!openCvFisheyeFinds(views, c.tolerance)) ++openCvFailedWhereOursFound;
      }
    }
  }
  std::cout << "fisheye initialisation: ours found f in " << oursFound << " of " << cases
            << " cases; cv::fisheye::calibrate failed in " << openCvFailedWhereOursFound
            << " of those\n";
}

TEST(FisheyeInitialization, PoseStepLeavesOutRaysBeyondNinetyDegrees) {
  // With the true focal length, pixels whose ray lies at or beyond 90 degrees
  // would flip when divided by z; left out, the pose stays exact.
  const quorvel::test::FisheyeViews views = quorvel::test::makeFisheyeViews(180.0, 1, 9);
  std::vector<Point3> object = views.object[0];
  std::vector<Point2> image = views.image[0];
  const double cx = 511.5, cy = 511.5;
  // Points 100 degrees off the axis: a radius of f * 100 degrees.
  const double r = views.f * 100.0 * CV_PI / 180.0;
  object.push_back({5.0, 5.0, 0.0});
  image.push_back({cx + r, cy});
  object.push_back({-5.0, 5.0, 0.0});
  image.push_back({cx, cy - r});
  Rotation rotation;
  Translation translation;
  ASSERT_TRUE(
      fisheyeViewPose(views.f, cx, cy, views.object[0], views.image[0], rotation, translation));
  const RotoTranslation clean{rotation, translation};
  ASSERT_TRUE(fisheyeViewPose(views.f, cx, cy, object, image, rotation, translation));
  EXPECT_LT(quorvel::test::rotationDifference({rotation, translation}, clean), 1e-12);
  EXPECT_LT(quorvel::test::rotationDifference(clean, views.poses[0]), 1e-4);
}

TEST(FisheyeInitialization, APoseSolverErrorMakesTheViewUnusable) {
  // Five points off one plane: the iterative solver refuses (it throws) for
  // fewer than six non-planar points.
  const std::vector<Point3> object = {
      {0, 0, 0}, {1, 0, 0.3}, {0, 1, -0.2}, {1, 1, 0.5}, {0.5, 0.2, 1}};
  const std::vector<Point2> image = {{500, 500}, {560, 505}, {498, 570}, {565, 560}, {530, 515}};
  Rotation rotation;
  Translation translation;
  EXPECT_FALSE(fisheyeViewPose(300.0, 511.5, 511.5, object, image, rotation, translation));
}

TEST(FisheyeInitialization, RowsOfTwoPointsGiveNoCandidate) {
  const quorvel::test::FisheyeViews views = quorvel::test::makeFisheyeViews(120.0, 3, 5);
  ObjectPointSets object;
  ImagePointSets image;
  for (std::size_t k = 0; k < views.object.size(); ++k) {
    object.emplace_back();
    image.emplace_back();
    for (std::size_t j = 0; j < views.object[k].size(); ++j) {
      Point3 p = views.object[k][j];
      p.y += 1e-3 * static_cast<double>(j / 2);  // every target y shared by two points at most
      object.back().push_back(p);
      image.back().push_back(views.image[k][j]);
    }
  }
  double f = 0, ar = 0, cx = 0, cy = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  EXPECT_FALSE(
      initializationFisheye(object, image, 1024, 1024, f, ar, cx, cy, rotations, translations));
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(ar, 1.0);
  EXPECT_EQ(cx, 511.5);
}

// The search written out plainly from its pieces: every candidate of every
// searched view fully scored, the first strictly smaller score kept. The
// parallel, pruned search must give exactly its answer, also when gross
// outliers keep the mean distance above the early end so every view is
// searched.
TEST(FisheyeInitialization, ParallelPrunedSearchEqualsThePlainSearch) {
  for (const double outlierShare : {0.0, 0.05}) {
    SCOPED_TRACE(outlierShare);
    quorvel::test::FisheyeViews views = quorvel::test::makeFisheyeViews(160.0, 8, 4);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> chance(0.0, 1.0), offset(-40.0, 40.0);
    for (auto& image : views.image) {
      for (Point2& p : image) {
        if (chance(random) < outlierShare) p = {p.x + offset(random), p.y + offset(random)};
      }
    }
    const unsigned w = views.size.width, h = views.size.height;
    const double cx = w * 0.5 - 0.5, cy = h * 0.5 - 0.5;
    double plainF = 0.0, best = std::numeric_limits<double>::max();
    std::vector<Rotation> plainRotations;
    std::vector<Translation> plainTranslations;
    const std::size_t n = views.object.size();
    for (std::size_t d = 0; d < n; ++d) {
      std::vector<Circle> circles;
      std::vector<bool> taken(views.object[d].size(), false);
      for (std::size_t o = 0; o + 1 < views.object[d].size(); ++o) {
        if (taken[o]) continue;
        std::vector<Point2> row{views.image[d][o]};
        for (std::size_t i = o + 1; i < views.object[d].size(); ++i) {
          if (views.object[d][i].y != views.object[d][o].y) continue;
          row.push_back(views.image[d][i]);
          taken[i] = true;
        }
        if (row.size() >= 3) circles.push_back(leastSquaresCircle(row));
      }
      for (std::size_t a = 0; a < circles.size(); ++a) {
        for (std::size_t b = a + 1; b < circles.size(); ++b) {
          const std::vector<Point2> x = circlePairIntersections(circles[a], circles[b]);
          if (x.size() != 2) continue;
          const double g = std::hypot(x[0].x - x[1].x, x[0].y - x[1].y) / CV_PI;
          std::vector<Rotation> r(n);
          std::vector<Translation> t(n);
          bool usable = true;
          for (std::size_t k = 0; k < n && usable; ++k)
            usable = fisheyeViewPose(g, cx, cy, views.object[k], views.image[k], r[k], t[k]);
          if (!usable) continue;
          const double score = meanReprojectionDistance(g, cx, cy, views.object, views.image, r, t);
          if (score < best) {
            best = score;
            plainF = g;
            plainRotations = r;
            plainTranslations = t;
          }
        }
      }
      if (best < 2.0) break;
    }
    double f = 0, ar = 0, foundCx = 0, foundCy = 0;
    std::vector<Rotation> rotations;
    std::vector<Translation> translations;
    ASSERT_TRUE(initializationFisheye(views.object, views.image, w, h, f, ar, foundCx, foundCy,
                                      rotations, translations));
    EXPECT_EQ(f, plainF);
    ASSERT_EQ(rotations.size(), plainRotations.size());
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(rotations[k].rx, plainRotations[k].rx);
      EXPECT_EQ(translations[k].z, plainTranslations[k].z);
    }
  }
}

}  // namespace
}  // namespace libQuorvel
