// The OpenCV model against calib3d: projection, unprojection, its domain
// checks and the monotonic radius.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OpenCvReference.h"
#include "model/models/CameraModelOpenCV.h"

using namespace libQuorvel;
using quorvel_test::cameraMatrix;
using quorvel_test::distortionVector;
using quorvel_test::OpenCvIndex;
using quorvel_test::randomOpenCvParameters;

namespace {

constexpr ImageSize kImage{1280, 1024};
// In pixels; tight enough that a wrong or missing distortion term shows up, yet above rounding
// noise.
constexpr double kPixelTolerance = 1e-9;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The array follows the model's parameter order, the one OpenCvIndex indexes, so the same p can
// feed both the model and the OpenCV reference.
CameraModelOpenCV modelWith(const std::array<double, 18>& p) {
  CameraModelOpenCV model(kImage);
  model.setParameters(std::vector<double>(p.begin(), p.end()));
  return model;
}

// Points in front of the camera, up to about 31 degrees off the axis.
std::vector<cv::Point3d> randomPoints(std::mt19937& random, int count) {
  std::uniform_real_distribution<double> lateral(-0.6, 0.6);
  std::uniform_real_distribution<double> depth(0.5, 5.0);
  std::vector<cv::Point3d> points;
  for (int i = 0; i < count; ++i) {
    const double z = depth(random);
    // Scaling by depth makes x / z and y / z fall within -0.6 to 0.6 whatever z is drawn.
    points.emplace_back(lateral(random) * z, lateral(random) * z, z);
  }
  return points;
}

// Names the coefficients that take part in a case; an empty list means a plain pinhole.
struct CoefficientCase {
  std::string name;
  std::vector<int> active;
};

const std::vector<CoefficientCase>& coefficientCases() {
  using I = OpenCvIndex;
  // Groups of terms are tested apart first, so a failure names the term at fault, and then
  // together, where their interplay counts.
  static const std::vector<CoefficientCase> cases = {
      {"pinhole", {}},
      {"polynomial radial", {I::k1, I::k2, I::k3}},
      {"rational radial", {I::k1, I::k2, I::k3, I::k4, I::k5, I::k6}},
      {"tangential", {I::k1, I::p1, I::p2}},
      {"thin prism", {I::s1, I::s2, I::s3, I::s4}},
      {"tilt", {I::k1, I::tauX, I::tauY}},
      {"tilt about x only", {I::tauX}},
      {"everything",
       {I::k1, I::k2, I::k3, I::k4, I::k5, I::k6, I::p1, I::p2, I::s1, I::s2, I::s3, I::s4, I::tauX,
        I::tauY}},
  };
  return cases;
}

constexpr int kDrawsPerCase = 40;
constexpr int kPointsPerDraw = 50;

TEST(OpenCvModel, ProjectionEqualsProjectPoints) {
  // The fixed seed makes runs repeatable, but one generator serves the whole loop: inserting a
  // case changes the draws of those after it.
  std::mt19937 random(20240611);
  for (const CoefficientCase& c : coefficientCases()) {
    SCOPED_TRACE(c.name);
    double worst = 0.0;
    for (int draw = 0; draw < kDrawsPerCase; ++draw) {
      const auto p = randomOpenCvParameters(random, c.active);
      const CameraModelOpenCV model = modelWith(p);
      const std::vector<cv::Point3d> points = randomPoints(random, kPointsPerDraw);
      std::vector<cv::Point2d> reference;
      // Zero rotation and translation make the world frame the camera frame, leaving just the
      // intrinsics and distortion to compare.
      cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix(p.data()),
                        distortionVector(p.data()), reference);
      for (size_t i = 0; i < points.size(); ++i) {
        double u = 0.0, v = 0.0;
        ASSERT_TRUE(model.project(points[i].x, points[i].y, points[i].z, u, v));
        // Keeps the largest error of the 40 * 50 points, so a broken term gives one failure per
        // case and not thousands.
        worst = std::max({worst, std::abs(u - reference[i].x), std::abs(v - reference[i].y)});
      }
    }
    EXPECT_LE(worst, kPixelTolerance);
  }
}

TEST(OpenCvModel, UnprojectionEqualsUndistortPointsWithTenIterations) {
  std::mt19937 random(7);
  // COUNT alone turns off the epsilon stop, so OpenCV runs exactly as many iterations as the
  // model. Both results may be unconverged and must still agree.
  const cv::TermCriteria tenIterations(cv::TermCriteria::COUNT,
                                       CameraModelOpenCV::kUndistortIterations, 0.0);
  std::uniform_real_distribution<double> column(0.0, kImage.width - 1.0);
  std::uniform_real_distribution<double> row(0.0, kImage.height - 1.0);
  for (const CoefficientCase& c : coefficientCases()) {
    SCOPED_TRACE(c.name);
    double worst = 0.0;
    for (int draw = 0; draw < kDrawsPerCase; ++draw) {
      const auto p = randomOpenCvParameters(random, c.active);
      const CameraModelOpenCV model = modelWith(p);
      std::vector<cv::Point2d> pixels;
      for (int i = 0; i < kPointsPerDraw; ++i) pixels.emplace_back(column(random), row(random));
      std::vector<cv::Point2d> reference;
      // With no rectification and no new camera matrix, the output stays in normalized
      // coordinates, directly comparable with x and y at z = 1.
      cv::undistortPoints(pixels, reference, cameraMatrix(p.data()), distortionVector(p.data()),
                          cv::noArray(), cv::noArray(), tenIterations);
      for (size_t i = 0; i < pixels.size(); ++i) {
        double x = 0.0, y = 0.0, z = 0.0;
        // The return value is not asserted, since unproject can report failure and still write a
        // ray; the coordinates are compared either way.
        model.unproject(pixels[i].x, pixels[i].y, x, y, z);
        EXPECT_EQ(z, 1.0);
        worst = std::max({worst, std::abs(x - reference[i].x), std::abs(y - reference[i].y)});
      }
    }
    EXPECT_LE(worst, 1e-11);  // about 1e-8 px: the two evaluation orders drift apart
  }
}

TEST(OpenCvModel, UnprojectionInvertsProjection) {
  std::mt19937 random(11);
  using I = OpenCvIndex;
  for (int draw = 0; draw < kDrawsPerCase; ++draw) {
    auto p = randomOpenCvParameters(random,
                                    {I::k1, I::k2, I::p1, I::p2, I::s1, I::s3, I::tauX, I::tauY});
    p[I::k1] *= 0.3;  // moderate distortion: ten steps converge
    const CameraModelOpenCV model = modelWith(p);
    for (const cv::Point3d& point : randomPoints(random, kPointsPerDraw)) {
      double u = 0.0, v = 0.0, x = 0.0, y = 0.0, z = 0.0;
      ASSERT_TRUE(model.project(point.x, point.y, point.z, u, v));
      ASSERT_TRUE(model.unproject(u, v, x, y, z));
      // Looser than the comparison with OpenCV because a fixed number of iterations leaves some
      // error against the true ray.
      EXPECT_NEAR(x, point.x / point.z, 1e-6);
      EXPECT_NEAR(y, point.y / point.z, 1e-6);
      EXPECT_EQ(z, 1.0);
    }
  }
}

TEST(OpenCvModel, PinholeAndOpticalAxis) {
  std::mt19937 random(3);
  // An empty list of active coefficients leaves a pinhole whose result can be written in closed
  // form.
  const auto pinhole = randomOpenCvParameters(random, {});
  const CameraModelOpenCV model = modelWith(pinhole);
  double u = 0.0, v = 0.0, x = 0.0, y = 0.0, z = 0.0;
  ASSERT_TRUE(model.project(0.3, -0.2, 2.0, u, v));
  // 0.3 / 2 = 0.15 and -0.2 / 2 = -0.1; the vertical focal length is f * ar.
  EXPECT_DOUBLE_EQ(u, pinhole[OpenCvIndex::f] * 0.15 + pinhole[OpenCvIndex::cx]);
  EXPECT_DOUBLE_EQ(
      v, pinhole[OpenCvIndex::f] * pinhole[OpenCvIndex::ar] * -0.1 + pinhole[OpenCvIndex::cy]);
  ASSERT_TRUE(model.unproject(100.0, 900.0, x, y, z));
  EXPECT_DOUBLE_EQ(x, (100.0 - pinhole[OpenCvIndex::cx]) / pinhole[OpenCvIndex::f]);
  EXPECT_DOUBLE_EQ(
      y, (900.0 - pinhole[OpenCvIndex::cy]) / (pinhole[OpenCvIndex::f] * pinhole[OpenCvIndex::ar]));

  // Any distortion but the tilt leaves the optical axis at the principal point.
  using I = OpenCvIndex;
  const auto distorted = randomOpenCvParameters(
      random, {I::k1, I::k2, I::k3, I::k4, I::k5, I::k6, I::p1, I::p2, I::s1, I::s2, I::s3, I::s4});
  // On the axis both normalized coordinates are 0, so radial, tangential and prism terms all
  // multiply or add zeros and the equality can be exact.
  ASSERT_TRUE(modelWith(distorted).project(0.0, 0.0, 3.0, u, v));
  EXPECT_EQ(u, distorted[I::cx]);
  EXPECT_EQ(v, distorted[I::cy]);
}

TEST(OpenCvModel, PointsNotInFrontOfTheCameraAreNotProjected) {
  CameraModelOpenCV model(kImage);
  model.setParameter("f", 800.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double x, y, z;
  };
  // NaN makes each ordered comparison false, so a check written as z <= 0 would let it through.
  // The lateral NaN has a good depth and must be caught separately.
  for (const Case& c : {Case{"behind", 0.1, 0.1, -1.0}, Case{"in the camera plane", 0.1, 0.1, 0.0},
                        Case{"on the centre", 0.0, 0.0, 0.0}, Case{"NaN depth", 0.1, 0.1, nan},
                        Case{"NaN lateral", nan, 0.1, 1.0}}) {
    SCOPED_TRACE(c.name);
    // Arbitrary marker values: a refused projection has to leave the outputs as the caller set
    // them.
    double u = -7.0, v = -8.0;
    EXPECT_FALSE(model.project(c.x, c.y, c.z, u, v));
    EXPECT_EQ(u, -7.0);
    EXPECT_EQ(v, -8.0);
    EXPECT_FALSE(model.projectsToImage(c.x, c.y, c.z));
  }
  // A radial denominator of 0 gives an infinite pixel: not projected either.
  model.setParameter("k4", -1.0);
  double u = -7.0, v = -8.0;
  EXPECT_FALSE(model.project(1.0, 0.0, 1.0, u, v));
  EXPECT_EQ(u, -7.0);
}

TEST(OpenCvModel, NegativeInverseRadialFactorGivesThePinholeRay) {
  // The result must be the same with and without tilt: the fallback ray ignores the tilt too.
  for (const double tilt : {0.0, 0.05}) {
    SCOPED_TRACE(tilt);
    CameraModelOpenCV model(kImage);
    model.setParameter("f", 500.0);
    model.setParameter("ar", 1.1);
    model.setParameter("k1", -1.0);
    model.setParameter("tauX", tilt);
    model.setParameter("tauY", -tilt);
    const double u = 639.5 + 2.0 * 500.0;  // x0 = 2: 1 + k1 r2 < 0
    // y0 = 550 / (500 * 1.1) = 1, so r2 = 4 + 1 = 5 and 1 + k1 r2 = -4.
    const double v = 511.5 + 550.0;
    double x = 0.0, y = 0.0, z = 0.0;
    // Unlike a refused project, this failure still writes its outputs, and callers can read the
    // undistorted pinhole ray from them.
    EXPECT_FALSE(model.unproject(u, v, x, y, z));
    EXPECT_EQ(x, (u - 639.5) / 500.0);
    EXPECT_EQ(y, (v - 511.5) / (500.0 * 1.1));
    EXPECT_EQ(z, 1.0);
  }
}

// Sign of the trace of the distortion's Jacobian by central differences.
double numericTrace(const double* p, double xn, double yn) {
  const double h = 1e-6;
  double xa, ya, xb, yb, xc, yc, xd, yd;
  CameraModelOpenCV::distortPoint(xn + h, yn, xa, ya, p);
  CameraModelOpenCV::distortPoint(xn - h, yn, xb, yb, p);
  CameraModelOpenCV::distortPoint(xn, yn + h, xc, yc, p);
  CameraModelOpenCV::distortPoint(xn, yn - h, xd, yd, p);
  // The trace needs just the two diagonal entries, x by x and y by y; the cross derivatives are
  // not formed.
  return (xa - xb) / (2 * h) + (yc - yd) / (2 * h);
}

TEST(OpenCvModel, ProjectsToImageFollowsTheJacobianTrace) {
  std::mt19937 random(5);
  using I = OpenCvIndex;
  std::uniform_real_distribution<double> lateral(-2.0, 2.0);
  int checked = 0, invalid = 0;
  for (int draw = 0; draw < 200; ++draw) {
    auto p = randomOpenCvParameters(
        random, {I::k1, I::k2, I::k4, I::p1, I::p2, I::s1, I::s2, I::s3, I::s4});
    // Enlarged tangential and prism terms make the trace depend on the direction as well as the
    // radius, so a check on the radius alone would not pass.
    for (const int index : {I::p1, I::p2, I::s1, I::s2, I::s3, I::s4}) p[index] *= 30.0;
    const CameraModelOpenCV model = modelWith(p);
    for (int i = 0; i < 20; ++i) {
      const double xn = lateral(random), yn = lateral(random);
      const double trace = numericTrace(p.data(), xn, yn);
      // Near zero the error of the differences could flip the sign of the reference.
      if (std::abs(trace) < 1e-4) continue;  // too close to call
      ++checked;
      invalid += trace < 0.0;
      // The depth of 2 cancels in the division, so the model sees the same xn and yn as the
      // reference.
      EXPECT_EQ(model.projectsToImage(2.0 * xn, 2.0 * yn, 2.0), trace > 0.0)
          << "xn " << xn << " yn " << yn;
    }
  }
  // At most 200 * 20 = 4000 points are checked; this guards against the skip above swallowing too
  // many.
  EXPECT_GT(checked, 3000);
  EXPECT_GT(invalid, 100);  // both answers occur
}

TEST(OpenCvModel, ProjectsToImageUsesTheMonotonicRadius) {
  CameraModelOpenCV model(kImage);
  model.setParameter("k1", -0.1);
  // The radius r (1 + k1 r^2) stops growing where 1 + 3 k1 s = 0 with s = r^2, here s = 10/3.
  const double limit = -1.0 / (3.0 * -0.1);
  EXPECT_EQ(maxMonotonicRadiusSquared(-0.1, 0.0, 0.0), limit);
  const double radius = std::sqrt(limit);
  // One part in 1e9 either side of the limit pins the boundary itself, not just its rough place.
  EXPECT_TRUE(model.projectsToImage(radius * (1 - 1e-9), 0.0, 1.0));
  EXPECT_FALSE(model.projectsToImage(radius * (1 + 1e-9), 0.0, 1.0));
  // The same boundary along y and at another depth: 3 radius / (3 - 1e-9) is just above radius.
  EXPECT_FALSE(model.projectsToImage(0.0, 3.0 * radius, 3.0 - 1e-9));

  // The tilt takes no part.
  model.setParameter("tauX", 0.2);
  model.setParameter("tauY", -0.1);
  EXPECT_TRUE(model.projectsToImage(radius * (1 - 1e-9), 0.0, 1.0));
  EXPECT_FALSE(model.projectsToImage(radius * (1 + 1e-9), 0.0, 1.0));

  // Non-negative polynomial coefficients: valid everywhere in front.
  CameraModelOpenCV barrelFree(kImage);
  barrelFree.setParameter("k1", 0.2);
  barrelFree.setParameter("k3", 0.01);
  // The normalized coordinates are a million here, so no hidden cap on the field of view may
  // apply.
  EXPECT_TRUE(barrelFree.projectsToImage(1e3, -1e3, 1e-3));
}

// Coefficients (k1, k2, k3) of the polynomial -(s - r0)(s - r1)(s - r2) /
// (r0 r1 r2), whose constant term is 1: 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3.
std::array<double, 3> coefficientsWithRoots(double r0, double r1, double r2) {
  // Chosen so that -c r0 r1 r2 = 1. Matching powers of s then gives 3 k1, 5 k2 and 7 k3. Roots 2,
  // -1 and -3 give c = -1/6, k1 = 5/18, k2 = -1/15 and k3 = -1/42.
  const double c = -1.0 / (r0 * r1 * r2);
  return {c * (r0 * r1 + r0 * r2 + r1 * r2) / 3.0, -c * (r0 + r1 + r2) / 5.0, c / 7.0};
}

// Coefficients with c = 0 whose quadratic has the roots r0 and r1.
std::array<double, 3> coefficientsWithRoots(double r0, double r1) {
  // The same matching for b (s - r0)(s - r1): roots 0.8 and 3 give b = 1/2.4, so k1 is about
  // -0.528 and k2 about 0.083.
  const double b = 1.0 / (r0 * r1);
  return {-b * (r0 + r1) / 3.0, b / 5.0, 0.0};
}

TEST(MaxMonotonicRadiusSquared, Cases) {
  struct Case {
    const char* name;
    std::array<double, 3> k;
    double expected;
  };
  // The expected value is the smallest positive root, or infinity if there is none. Negative roots
  // do not count, since s is a squared radius. For example 1 - s + s^2 has discriminant -3 and so
  // no limit.
  const Case cases[] = {
      {"no distortion", {0.0, 0.0, 0.0}, kInfinity},
      {"non-negative", {0.1, 0.2, 0.3}, kInfinity},
      {"linear", {-0.2, 0.0, 0.0}, -1.0 / (3.0 * -0.2)},
      {"pure quadratic", {0.0, -0.3, 0.0}, std::sqrt(-1.0 / (5.0 * -0.3))},
      {"quadratic, two positive roots", coefficientsWithRoots(0.8, 3.0), 0.8},
      {"quadratic without real roots", {-1.0 / 3.0, 1.0 / 5.0, 0.0}, kInfinity},
      {"cubic, one positive root of three", coefficientsWithRoots(2.0, -1.0, -3.0), 2.0},
      {"cubic, two positive roots", coefficientsWithRoots(0.5, 4.0, -2.0), 0.5},
      {"cubic, three positive roots", coefficientsWithRoots(1.5, 2.5, 6.0), 1.5},
      {"cubic, one real root", {0.0, 0.0, -0.1}, std::cbrt(1.0 / 0.7)},
      {"cubic, negative real root only", {0.0, 0.0, 0.1}, kInfinity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double s = maxMonotonicRadiusSquared(c.k[0], c.k[1], c.k[2]);
    // Infinity is compared with EXPECT_EQ because infinity minus infinity is NaN, which no
    // tolerance accepts.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(s, kInfinity);
    } else {
      EXPECT_NEAR(s, c.expected, 1e-12 * c.expected);
    }
  }
}

// The smallest positive root of 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3 by a sign scan
// over a logarithmic grid and bisection; +infinity when none lies below kFar.
constexpr double kFar = 1e8;
double smallestPositiveRoot(double k1, double k2, double k3) {
  const auto polynomial = [&](double s) {
    return 1.0 + s * (3.0 * k1 + s * (5.0 * k2 + s * 7.0 * k3));
  };
  // The polynomial is 1 at s = 0, so the scan starts on the positive side and the first value at
  // or below zero closes a bracket.
  double previous = 0.0;
  const int steps = 40000;
  for (int i = 0; i <= steps; ++i) {
    // Neighbouring grid points differ by about 0.08 percent over the whole range from 1e-6 to
    // kFar, so small and large roots are bracketed with the same relative precision.
    const double s = 1e-6 * std::pow(kFar / 1e-6, static_cast<double>(i) / steps);
    if (polynomial(s) <= 0.0) {
      // The polynomial stays positive at low and not positive at high; 200 halvings shrink the
      // bracket to the limit of double precision.
      double low = previous, high = s;
      for (int b = 0; b < 200; ++b) {
        const double middle = 0.5 * (low + high);
        (polynomial(middle) > 0.0 ? low : high) = middle;
      }
      return 0.5 * (low + high);
    }
    previous = s;
  }
  return kInfinity;
}

TEST(MaxMonotonicRadiusSquared, AgreesWithABruteForceRoot) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::bernoulli_distribution keep(0.75);
  int finite = 0;
  for (int draw = 0; draw < 3000; ++draw) {
    std::array<double, 3> k{};
    // Each coefficient is zero a quarter of the time, so the draws also reach the quadratic,
    // linear and constant forms.
    for (double& value : k) value = keep(random) ? unit(random) : 0.0;
    const double expected = smallestPositiveRoot(k[0], k[1], k[2]);
    const double s = maxMonotonicRadiusSquared(k[0], k[1], k[2]);
    if (std::isinf(expected)) {
      // Infinity from the scan means no root was found up to kFar; the function may rightly return
      // a finite root beyond it.
      EXPECT_GT(s, kFar) << k[0] << " " << k[1] << " " << k[2];
    } else {
      ++finite;
      EXPECT_NEAR(s, expected, 1e-7 * expected) << k[0] << " " << k[1] << " " << k[2];
    }
  }
  // Makes sure the finite branch was really exercised and the test did not pass on infinities
  // alone.
  EXPECT_GT(finite, 1000);
}

}  // namespace
