// Triangulation from normalised observations and the sample covariances of
// the error estimates, against exact points, first-order optimality and
// Eigen's covariance of the same samples.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/ErrorEstimation.h"
#include "engine/Triangulation.h"
#include "model/Geometry.h"

namespace {

using namespace libQuorvel;

// Packs [R | t] row by row with no camera matrix, so a projection through it gives normalised
// coordinates, not pixels. The translation is applied after the rotation, which puts the camera
// centre at -R^T t.
ProjectionMatrix view(const Point3& rotation, const Point3& translation) {
  const std::array<Point3, 3> r = rotationMatrixFromAxisAngle(rotation);
  ProjectionMatrix p;
  p << r[0].x, r[0].y, r[0].z, translation.x, r[1].x, r[1].y, r[1].z, translation.y, r[2].x, r[2].y,
      r[2].z, translation.z;
  return p;
}

// Divides by the depth in the camera frame, which must not be zero. Through the unrotated centre
// view, (0.05, -0.02, 0.8) gives (0.0625, -0.025).
Point2 observe(const ProjectionMatrix& p, const Point3& x) {
  const Eigen::Vector3d m = p * Eigen::Vector4d(x.x, x.y, x.z, 1.0);
  return {m(0) / m(2), m(1) / m(2)};
}

// Sums squared residuals in normalised units. obs[i] belongs to ps[i], so obs needs at least as
// many entries as there are views.
double reprojectionCost(const std::vector<Point2>& obs, const std::vector<ProjectionMatrix>& ps,
                        const Point3& x) {
  double cost = 0.0;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const Point2 d = observe(ps[i], x) - obs[i];
    cost += d.x * d.x + d.y * d.y;
  }
  return cost;
}

struct RigCase {
  // Becomes the suffix of the test name, so it must be unique among the cases and hold no spaces
  // or punctuation.
  std::string name;
  std::vector<ProjectionMatrix> views;
  Point3 point;
};

// The order matters: TriangulateLinear picks the three-view case by its index, 2.
std::vector<RigCase> rigCases() {
  const ProjectionMatrix centre = view({0, 0, 0}, {0, 0, 0});
  // The negative x translation places this camera's centre about 0.1 along +x from the first one,
  // which gives the pair its baseline.
  const ProjectionMatrix right = view({0, -0.05, 0}, {-0.1, 0, 0});
  const ProjectionMatrix above = view({0.04, 0.02, 0.01}, {0.02, -0.15, 0.03});
  return {{"TwoViewsNear", {centre, right}, {0.05, -0.02, 0.8}},
          {"TwoViewsFar", {centre, right}, {-0.4, 0.3, 6.0}},
          {"ThreeViews", {centre, right, above}, {0.1, 0.1, 1.5}}};
}

class Triangulation : public ::testing::TestWithParam<RigCase> {};

TEST_P(Triangulation, NoiseFreeObservationsGiveThePoint) {
  const RigCase& rig = GetParam();
  std::vector<Point2> obs;
  for (const ProjectionMatrix& p : rig.views) obs.push_back(observe(p, rig.point));
  const Point3 refined = triangulatePoint(obs, rig.views);
  // Scales with depth: 8e-10 for the point at 0.8 and 6e-9 for the one at 6.0.
  const double tolerance = 1e-9 * rig.point.z;
  EXPECT_NEAR(refined.x, rig.point.x, tolerance);
  EXPECT_NEAR(refined.y, rig.point.y, tolerance);
  EXPECT_NEAR(refined.z, rig.point.z, tolerance);
}

TEST_P(Triangulation, NoisyObservationsReachTheReprojectionOptimum) {
  const RigCase& rig = GetParam();
  // Seeded afresh for each rig, so a rig's noise does not depend on which other cases run.
  std::mt19937 generator(5);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<Point2> obs;
  for (const ProjectionMatrix& p : rig.views) {
    const Point2 exact = observe(p, rig.point);
    obs.push_back({exact.x + noise(generator), exact.y + noise(generator)});
  }
  const Point3 linear = triangulateLinear(obs, rig.views);
  const Point3 refined = triangulatePoint(obs, rig.views);
  // Equality is allowed because refinement may have nothing left to gain over the linear start.
  EXPECT_LE(reprojectionCost(obs, rig.views, refined), reprojectionCost(obs, rig.views, linear));
  // Central-difference gradient of the cost vanishes at the refined point.
  const double h = 1e-6 * rig.point.z;
  const double scale = reprojectionCost(obs, rig.views, refined) / h;
  for (int axis = 0; axis < 3; ++axis) {
    Point3 plus = refined, minus = refined;
    (axis == 0 ? plus.x : axis == 1 ? plus.y : plus.z) += h;
    (axis == 0 ? minus.x : axis == 1 ? minus.y : minus.z) -= h;
    const double gradient =
        (reprojectionCost(obs, rig.views, plus) - reprojectionCost(obs, rig.views, minus)) /
        (2 * h);
    // Multiplied out, the bound is a thousandth of the cost: moving by h along an axis may change
    // the cost, to first order, by no more than that. The 1e-18 keeps the bound above zero when
    // the cost itself is close to zero.
    EXPECT_LT(std::abs(gradient) * h, 1e-3 * scale * h + 1e-18) << "axis " << axis;
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, Triangulation, ::testing::ValuesIn(rigCases()),
                         [](const auto& test) { return test.param.name; });

TEST(TriangulateLinear, DigitsBelowSinglePrecisionDoNotMoveTheStart) {
  // Taken by value, since the vector is a temporary and a reference to its element would dangle.
  const RigCase rig = rigCases()[2];
  std::vector<Point2> obs, nudged;
  for (const ProjectionMatrix& p : rig.views) {
    const Point2 exact = observe(p, rig.point);
    obs.push_back({static_cast<float>(exact.x), static_cast<float>(exact.y)});
    // obs already holds exact float values, and a relative change of 1e-12 is far below float's
    // half-step of about 6e-8, so the nudged value rounds back to the same float. Starting from
    // unrounded values, one near a rounding midpoint could flip.
    nudged.push_back({obs.back().x * (1.0 + 1e-12), obs.back().y * (1.0 - 1e-12)});
    ASSERT_EQ(static_cast<float>(nudged.back().x), static_cast<float>(obs.back().x));
  }
  const Point3 a = triangulateLinear(obs, rig.views);
  const Point3 b = triangulateLinear(nudged, rig.views);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
}

TEST(SampleCovariances, EqualEigenPopulationCovariance) {
  std::mt19937 generator(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::array<Point2, kProjectionErrorDraws> pixels;
  Eigen::MatrixXd p(kProjectionErrorDraws, 2);
  for (int i = 0; i < kProjectionErrorDraws; ++i) {
    pixels[i] = {1.0 + normal(generator), -2.0 + 0.5 * normal(generator) + 0.3 * pixels[i].x};
    p.row(i) << pixels[i].x, pixels[i].y;
  }
  std::array<Point3, kTriangulationErrorDraws> points;
  Eigen::MatrixXd q(kTriangulationErrorDraws, 3);
  for (int i = 0; i < kTriangulationErrorDraws; ++i) {
    const double a = normal(generator), b = normal(generator), c = normal(generator);
    // Sharing a between x and y, and b between y and z, gives the off-diagonal terms something to
    // measure: the underlying covariances are 0.5 for xy, 0.2 for yz and 0 for xz.
    points[i] = {a, 0.5 * a + b, 3.0 - c + 0.2 * b};
    q.row(i) << points[i].x, points[i].y, points[i].z;
  }
  // Divides by the number of rows N, not N - 1; the other convention would differ by a factor N /
  // (N - 1), far more than 1e-12 allows.
  const auto population = [](const Eigen::MatrixXd& m) {
    const Eigen::MatrixXd centred = m.rowwise() - m.colwise().mean();
    // The explicit MatrixXd evaluates the product before centred goes out of scope; a returned
    // Eigen expression would still refer to it.
    return Eigen::MatrixXd(centred.transpose() * centred / static_cast<double>(m.rows()));
  };
  const Eigen::MatrixXd cp = population(p);
  const PixelCovariance pc = pixelErrorCovariance(pixels);
  EXPECT_NEAR(pc.xx, cp(0, 0), 1e-12);
  EXPECT_NEAR(pc.yy, cp(1, 1), 1e-12);
  EXPECT_NEAR(pc.xy, cp(0, 1), 1e-12);
  const Eigen::MatrixXd cq = population(q);
  const PointCovariance qc = pointErrorCovariance(points);
  // Must list the terms in the same order as want, because a failure prints only the index.
  const double got[] = {qc.xx, qc.yy, qc.zz, qc.xy, qc.xz, qc.yz};
  const double want[] = {cq(0, 0), cq(1, 1), cq(2, 2), cq(0, 1), cq(0, 2), cq(1, 2)};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;

  // Identical draws have no spread, but their computed mean may be off by rounding. An error of
  // 1e-16 squares to 1e-32 and passes, whereas subtracting the squared mean from the mean square
  // could leave about 1e-17 and fail.
  std::array<Point3, kTriangulationErrorDraws> same;
  same.fill({0.1, 0.2, 0.3});
  const PointCovariance zero = pointErrorCovariance(same);
  for (double v : {zero.xx, zero.yy, zero.zz, zero.xy, zero.xz, zero.yz})
    EXPECT_NEAR(v, 0.0, 1e-30);
}

}  // namespace
