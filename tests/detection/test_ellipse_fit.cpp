/*
 * Checks the ellipse fits by building points from a known ellipse, fitting a conic, and converting
 * the conic back to centre, axis lengths and direction. Both the fitted conic and OpenCV's rotated
 * rectangle are reduced to the same Shape, so one set of comparisons serves both. Ground truth is
 * kept as half axes and Shape as full lengths, which is where the factors of 2 in the expectations
 * come from. The robust tests add an axis window and outliers, and the last test covers the
 * distance and rank helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "detection/circles/EllipseFit.h"

using namespace libQuorvel;

namespace {

struct Ellipse {
  cv::Point2d centre;
  double a, b;   // half axes, a along the direction angle
  double angle;  // radians
};

// Samples the ellipse at equal steps of its parameter, not of arc length. The end of the arc is
// excluded, so a full turn does not repeat its first point. The 0.1 offset keeps the samples off
// the ends of the axes at t = 0.
std::vector<Point2> pointsOn(const Ellipse& e, int count, double arc = 2 * CV_PI) {
  std::vector<Point2> out;
  const double c = std::cos(e.angle), s = std::sin(e.angle);
  for (int i = 0; i < count; ++i) {
    const double t = arc * i / count + 0.1;
    const double u = e.a * std::cos(t), v = e.b * std::sin(t);
    out.push_back({e.centre.x + c * u - s * v, e.centre.y + s * u + c * v});
  }
  return out;
}

struct Shape {
  cv::Point2d centre;
  double major, minor;  // full axis lengths
  double majorAngle;    // radians, modulo pi
};

// Recovers the geometry of ax^2 + bxy + cy^2 + dx + ey + f = 0. A conic has no fixed scale or
// sign, so nothing here may depend on either. The input must be an ellipse: det and both
// eigenvalue quotients are used unchecked.
Shape shapeOf(const Conic& q) {
  const auto& [a, b, c, d, e, f] = q;
  // The centre is where the gradient vanishes: 2ax + by + d = 0 and bx + 2cy + e = 0, solved by
  // Cramer's rule with this determinant.
  const double det = a * c - b * b / 4;
  const cv::Point2d centre(-(d / 2 * c - e / 2 * b / 2) / det, -(e / 2 * a - d / 2 * b / 2) / det);
  // Flipping by the sign of the trace makes the quadratic form positive definite, so both square
  // roots below get positive arguments.
  const double sign = a + c > 0 ? 1 : -1;
  const cv::Matx22d m(sign * a, sign * b / 2, sign * b / 2, sign * c);
  cv::Matx21d values;
  cv::Matx22d vectors;
  // cv::eigen sorts eigenvalues in descending order and stores eigenvectors as rows. Index 1 is
  // therefore the smallest eigenvalue, which belongs to the longest axis.
  cv::eigen(m, values, vectors);
  // The value of the conic at the centre scales the quadratic form.
  const double k = -sign * (a * centre.x * centre.x + b * centre.x * centre.y +
                            c * centre.y * centre.y + d * centre.x + e * centre.y + f);
  // A half axis is sqrt(k / eigenvalue). For {1, 0, 1, -20, 0, 75} the centre is (10, 0), the
  // conic there is -25, k is 25, and both full lengths come out as 10.
  const double major = 2 * std::sqrt(k / values(1)), minor = 2 * std::sqrt(k / values(0));
  // An eigenvector may point either way along the axis, so the angle is folded into one half turn.
  const double angle = std::fmod(std::atan2(vectors(1, 1), vectors(1, 0)) + 2 * CV_PI, CV_PI);
  return {centre, major, minor, angle};
}

Shape shapeOf(const cv::RotatedRect& r) {
  // The rectangle's angle belongs to its width side. If the height is longer, the major axis lies
  // a quarter turn further: 40 wide by 80 high at 30 degrees gives 120 degrees.
  const double angle = r.angle * CV_PI / 180 + (r.size.width >= r.size.height ? 0 : CV_PI / 2);
  return {cv::Point2d(r.center), std::max(r.size.width, r.size.height),
          std::min(r.size.width, r.size.height), std::fmod(angle + 2 * CV_PI, CV_PI)};
}

// Directions wrap at pi, so 0.01 and pi - 0.01 differ by 0.02, not by nearly pi.
double angleDifference(double a, double b) {
  const double d = std::fmod(std::abs(a - b), CV_PI);
  return std::min(d, CV_PI - d);
}

}  // namespace

// On clean points the fit is the library's direct ellipse fit, elongated and
// rotated ellipses and partial arcs included.
TEST(EllipseFit, MatchesFitEllipseDirect) {
  const struct {
    const char* name;
    Ellipse ellipse;
    double arc;
  } cases[] = {
      {"circle", {{320.5, 240.25}, 15, 15, 0}, 2 * CV_PI},
      {"mild, rotated", {{100, 80}, 20, 14, 0.4}, 2 * CV_PI},
      {"elongated 5:1", {{512, 384}, 40, 8, 1.1}, 2 * CV_PI},
      {"elongated 10:1, steep", {{700.3, 90.7}, 60, 6, 2.2}, 2 * CV_PI},
      {"elongated 20:1, along x", {{50, 50}, 40, 2, 0}, 2 * CV_PI},
      {"rotated, half arc", {{300, 200}, 25, 10, -0.7}, CV_PI},
  };
  for (const auto& c : cases) {
    const std::vector<Point2> points = pointsOn(c.ellipse, 64, c.arc);
    Conic conic{};
    EllipseAxes axes{};
    ASSERT_TRUE(fitEllipse(points, conic, axes)) << c.name;
    std::vector<cv::Point2f> cvPoints;
    for (const Point2& p : points)
      cvPoints.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    // The two results get different tolerances: for a half axis of 40, the centre may differ by
    // 0.4 from OpenCV's but only by 4e-5 from the true one.
    const Shape ours = shapeOf(conic), reference = shapeOf(cv::fitEllipseDirect(cvPoints));
    // The library's fit is about 1e-3 of the axis off the exact ellipse on
    // strongly elongated ones.
    const double referenceTolerance = 1e-2 * c.ellipse.a, tolerance = 1e-6 * c.ellipse.a;
    EXPECT_NEAR(ours.centre.x, reference.centre.x, referenceTolerance) << c.name;
    EXPECT_NEAR(ours.centre.y, reference.centre.y, referenceTolerance) << c.name;
    EXPECT_NEAR(ours.major, reference.major, 2 * referenceTolerance) << c.name;
    EXPECT_NEAR(ours.minor, reference.minor, 2 * referenceTolerance) << c.name;
    // A circle has no major direction, so its angle would be arbitrary.
    if (c.ellipse.a != c.ellipse.b) {
      EXPECT_LT(angleDifference(ours.majorAngle, reference.majorAngle), 1e-3) << c.name;
    }
    // Ours is the true ellipse, and the reported axes are its full lengths.
    EXPECT_NEAR(ours.centre.x, c.ellipse.centre.x, tolerance) << c.name;
    EXPECT_NEAR(ours.centre.y, c.ellipse.centre.y, tolerance) << c.name;
    EXPECT_NEAR(ours.major, 2 * c.ellipse.a, 2 * tolerance) << c.name;
    EXPECT_NEAR(ours.minor, 2 * c.ellipse.b, 2 * tolerance) << c.name;
    // The order of the two reported axes is not assumed, hence max and min.
    EXPECT_NEAR(std::max(axes[0], axes[1]), 2 * c.ellipse.a, 2 * tolerance) << c.name;
    EXPECT_NEAR(std::min(axes[0], axes[1]), 2 * c.ellipse.b, 2 * tolerance) << c.name;
  }
}

// Five points are the fewest that determine a conic, so the robust fit has none to spare and must
// keep them all.
TEST(EllipseFit, FivePointsOnACircle) {
  const double r = 10, cx = 30, cy = -20;
  const std::vector<Point2> points = pointsOn({{cx, cy}, r, r, 0}, 5);
  Conic conic{};
  EllipseAxes axes{};
  std::vector<Point2> inliers;
  ASSERT_TRUE(fitEllipseRobust(points, conic, axes, inliers, 0.6, 0.8 * r, 1.3 * r));
  EXPECT_EQ(inliers.size(), 5u);
  // Proportional to (x - cx)^2 + (y - cy)^2 - r^2.
  const Conic expected = {1, 0, 1, -2 * cx, -2 * cy, cx * cx + cy * cy - r * r};
  // Dividing by the first coefficient removes the free scale, giving 1, 0, 1, -60, 40, 1200. The
  // added 1 keeps the tolerance usable for the coefficient that is zero.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(conic[i] / conic[0], expected[i], 1e-6 * (1 + std::abs(expected[i])));
}

TEST(EllipseFit, PointsOnALineAreRefused) {
  std::vector<Point2> line;
  for (int i = 0; i < 10; ++i) line.push_back({1.0 + 2 * i, 3.0 - i});
  // Starts with recognisable values so that the check below can tell that a refused fit left the
  // leading coefficient alone.
  Conic conic = {1, 2, 3, 4, 5, 6};
  EllipseAxes axes{};
  EXPECT_FALSE(fitEllipse(line, conic, axes));
  EXPECT_EQ(conic[0], 1.0);
  EXPECT_FALSE(fitEllipse({}, conic, axes));
}

TEST(EllipseFit, RobustFitRejectsAnEllipseOutsideTheAxisWindow) {
  const double r = 8;
  const std::vector<Point2> points = pointsOn({{50, 60}, 2 * r, 2 * r, 0}, 40);
  Conic conic{};
  EllipseAxes axes{};
  std::vector<Point2> inliers;
  EXPECT_FALSE(fitEllipseRobust(points, conic, axes, inliers, 0.6, 0.8 * r, 1.3 * r));
  EXPECT_TRUE(inliers.empty());
  // A window that admits it: the refit holds the circle.
  ASSERT_TRUE(fitEllipseRobust(points, conic, axes, inliers, 0.6, 1.8 * r, 2.2 * r));
  EXPECT_NEAR(shapeOf(conic).major, 4 * r, 1e-6);
  EXPECT_NEAR(shapeOf(conic).centre.x, 50, 1e-6);
}

// 60 % of the points on a noisy ellipse, 40 % scattered: the inliers are the
// ellipse's points, the fit is close to it, and a second call repeats it.
TEST(EllipseFit, RobustFitSurvivesFortyPercentOutliers) {
  const Ellipse truth{{200, 150}, 24, 15, 0.6};
  std::vector<Point2> points = pointsOn(truth, 90);
  // The fixed seed gives the same noise, scatter and shuffle on each run with a given standard
  // library.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.05);
  for (Point2& p : points) p.x += noise(rng), p.y += noise(rng);
  std::uniform_real_distribution<double> scatter(-60, 60);
  while (points.size() < 150) {
    const Point2 p{200 + scatter(rng), 150 + scatter(rng)};
    Conic exact{};
    EllipseAxes unused{};
    fitEllipse(pointsOn(truth, 90), exact, unused);
    // Scattered points within 3 of the noise-free ellipse are drawn again. Otherwise some could
    // count as inliers and the exact count of 90 below would not hold.
    if (conicDistance(exact, p) > 3) points.push_back(p);
  }
  // Mixes the two groups so that the fit cannot profit from the ellipse's points coming first.
  std::shuffle(points.begin(), points.end(), rng);

  Conic conic{};
  EllipseAxes axes{};
  std::vector<Point2> inliers;
  ASSERT_TRUE(fitEllipseRobust(points, conic, axes, inliers, 0.6, 12, 30));
  EXPECT_EQ(inliers.size(), 90u);
  const Shape shape = shapeOf(conic);
  EXPECT_NEAR(shape.centre.x, 200, 0.05);
  EXPECT_NEAR(shape.centre.y, 150, 0.05);
  EXPECT_NEAR(shape.major, 48, 0.1);
  EXPECT_NEAR(shape.minor, 30, 0.1);

  Conic again{};
  std::vector<Point2> inliersAgain;
  fitEllipseRobust(points, again, axes, inliersAgain, 0.6, 12, 30);
  // Compares for exact equality, so any random sampling inside the robust fit has to start from
  // the same state on each call.
  EXPECT_EQ(again, conic);
}

// The tolerances leave room for a first-order distance, value over gradient length: (10, 5.2)
// gives 2.04 / 10.4 = 0.196 and (5.3, 0) gives 2.91 / 9.4 = 0.310. The second point lies inside
// the circle, so the distance must be unsigned.
TEST(EllipseFit, ConicDistanceIsTheDistanceToACircle) {
  const Conic circle = {1, 0, 1, -20, 0, 100 - 25};  // centre (10, 0), radius 5
  EXPECT_NEAR(conicDistance(circle, {15.0, 0.0}), 0.0, 1e-12);
  EXPECT_NEAR(conicDistance(circle, {10.0, 5.2}), 0.2, 0.01);
  EXPECT_NEAR(conicDistance(circle, {10.0 - 4.7, 0.0}), 0.3, 0.02);
  EXPECT_EQ(matrixRank(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 0)), 2);
}
