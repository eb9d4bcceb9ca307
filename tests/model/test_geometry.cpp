/*
 * Checks rotation, rigid-transform, covariance, text and float-image functions against Eigen,
 * Ceres and OpenCV or against hand-worked values. Rotations travel as axis-angle vectors whose
 * direction is the axis and whose length is the angle in radians. Three tests draw on the same
 * fixed-seed set of rotations. Composed rotations are compared mainly as matrices, because near a
 * half turn two opposite vectors describe almost the same rotation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include <ceres/rotation.h>
#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>

#include "model/Geometry.h"

using namespace libQuorvel;

namespace {

// Splits the vector into length and unit axis. The zero vector has no axis, and dividing by its
// length would give NaN, so it returns the identity early.
Eigen::Matrix3d eigenRotation(const Point3& r) {
  const Eigen::Vector3d v(r.x, r.y, r.z);
  const double angle = v.norm();
  if (angle == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

Eigen::Matrix3d toEigen(const std::array<Point3, 3>& rows) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) m.row(i) << rows[i].x, rows[i].y, rows[i].z;
  return m;
}

// Random rotations with angles spread over (0, pi), a few close to pi.
std::vector<Point3> randomRotations() {
  std::mt19937 rng(1234);
  std::normal_distribution<double> axis(0.0, 1.0);
  std::uniform_real_distribution<double> angle(0.0, kPi);
  std::vector<Point3> out;
  for (int i = 0; i < 200; ++i) {
    Eigen::Vector3d a(axis(rng), axis(rng), axis(rng));
    a.normalize();
    // Every tenth angle sits just under pi: i = 0 gives pi - 1e-7 and i = 190 gives pi - 1.91e-5.
    // Staying below pi keeps the vector for each rotation unique, so tests can compare vectors
    // after a round trip.
    const double t = i % 10 == 0 ? kPi - 1e-7 * (i + 1) : angle(rng);
    out.push_back({a.x() * t, a.y() * t, a.z() * t});
  }
  return out;
}

// A tolerance of 0 demands equal values, though 0.0 and -0.0 still pass as equal.
void expectNear(const Point3& a, const Point3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(Geometry, PointArithmetic) {
  const Point3 a{1, -2, 3}, b{0.5, 0.5, 0.5};
  expectNear(a + b, {1.5, -1.5, 3.5}, 0);
  expectNear(a - b, {0.5, -2.5, 2.5}, 0);
  expectNear(a * 2.0, {2, -4, 6}, 0);
  const Point3 negZero = -Point3{0, 0, 0};
  // Needs signbit because -0.0 == 0.0 holds, so a plain comparison would miss a lost sign.
  EXPECT_TRUE(std::signbit(negZero.x));
  const Point2 p = Point2{3, 4} - Point2{1, 1};
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 3);
}

TEST(Geometry, RotationsAgreeWithEigenAndCeres) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> coord(-5, 5);
  for (const Point3& r : randomRotations()) {
    const Eigen::Matrix3d expected = eigenRotation(r);
    const Eigen::Matrix3d ours = toEigen(rotationMatrixFromAxisAngle(r));
    EXPECT_LT((ours - expected).cwiseAbs().maxCoeff(), 1e-12);

    // Ceres writes column-major by default; ask for row-major explicitly.
    const double aa[3] = {r.x, r.y, r.z};
    double ceresRowMajor[9];
    ceres::AngleAxisToRotationMatrix(aa, ceres::RowMajorAdapter3x3(ceresRowMajor));
    std::array<double, 9> rowMajor;
    for (int i = 0; i < 9; ++i) {
      rowMajor[i] = ceresRowMajor[i];
      // Row-major index: i = 5 is row 1, column 2.
      EXPECT_NEAR(ours(i / 3, i % 3), ceresRowMajor[i], 1e-12);
    }

    const Point3 back = angleAxisFromRotationMatrix(rowMajor);
    expectNear(back, r, 1e-6);  // ill-conditioned only right at pi
    double ceresBack[3];
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const double>(ceresRowMajor),
                                     ceresBack);
    // Both inverses start from the same nine numbers, so they must agree far more tightly than
    // either matches r, whose angle loses digits near pi.
    expectNear(back, {ceresBack[0], ceresBack[1], ceresBack[2]}, 1e-12);

    const Point3 p{coord(rng), coord(rng), coord(rng)};
    const Eigen::Vector3d rp = expected * Eigen::Vector3d(p.x, p.y, p.z);
    expectNear(rotatePoint(r, p), {rp.x(), rp.y(), rp.z()}, 1e-12);
    double cp[3];
    const double pp[3] = {p.x, p.y, p.z};
    ceres::AngleAxisRotatePoint(aa, pp, cp);
    expectNear(rotatePoint(r, p), {cp[0], cp[1], cp[2]}, 1e-12);
  }
}

TEST(Geometry, ComposeRotations) {
  const std::vector<Point3> rs = randomRotations();
  for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
    const Point3 c = composeRotations(rs[i], rs[i + 1]);
    // The product order means that the second argument acts on a point first.
    const Eigen::Matrix3d expected = eigenRotation(rs[i]) * eigenRotation(rs[i + 1]);
    EXPECT_LT((eigenRotation(c) - expected).cwiseAbs().maxCoeff(), 1e-9);
    expectNear(composeRotations(rs[i], -rs[i]), {0, 0, 0}, 1e-12);
    // Compared as vectors, so a rotation just under pi must not come back with its axis flipped.
    expectNear(composeRotations(rs[i], {0, 0, 0}), rs[i], 1e-9);
  }
}

// Rigid transforms as Eigen isometries: compose is the product, inverse the
// inverse, and a transform composed with its inverse is the identity.
TEST(Geometry, ComposeAndInverseTransformsAgreeWithEigen) {
  const std::vector<Point3> rs = randomRotations();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-3, 3);
  const auto isometry = [](const RotoTranslation& t) {
    Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
    m.linear() = eigenRotation(toPoint3(t.rotation));
    m.translation() << t.translation.x, t.translation.y, t.translation.z;
    return m;
  };
  const auto expectSame = [](const RotoTranslation& ours, const Eigen::Isometry3d& expected) {
    EXPECT_LT((eigenRotation(toPoint3(ours.rotation)) - expected.linear()).cwiseAbs().maxCoeff(),
              1e-9);
    EXPECT_NEAR(ours.translation.x, expected.translation().x(), 1e-12);
    EXPECT_NEAR(ours.translation.y, expected.translation().y(), 1e-12);
    EXPECT_NEAR(ours.translation.z, expected.translation().z(), 1e-12);
  };
  for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
    const RotoTranslation a{toRotation(rs[i]), {coord(rng), coord(rng), coord(rng)}};
    const RotoTranslation b{toRotation(rs[i + 1]), {coord(rng), coord(rng), coord(rng)}};
    expectSame(compose(a, b), isometry(a) * isometry(b));
    expectSame(inverse(a), isometry(a).inverse());
    expectSame(compose(a, inverse(a)), Eigen::Isometry3d::Identity());
    const Point3 p{coord(rng), coord(rng), coord(rng)};
    // Transforming by the composition equals applying b, then a.
    expectNear(transformPoint(compose(a, b), p), transformPoint(a, transformPoint(b, p)), 1e-12);
  }
}

TEST(Geometry, RotationBranchCases) {
  expectNear(rotatePoint(Point3{0, 0, 0}, {1, 2, 3}), {1, 2, 3}, 0);
  // A quarter turn about z takes x to y. The tolerance is not 0 because the cosine of the double
  // nearest pi/2 is about 6e-17.
  expectNear(rotatePoint(Point3{0, 0, kPi / 2}, {1, 0, 0}), {0, 1, 0}, 1e-15);

  // At 1e-9 radians the cosine, 1 - 5e-19, rounds to 1 and the sine rounds to the angle itself, so
  // exact entries can be expected.
  const auto small = rotationMatrixFromAxisAngle({0, 0, 1e-9});
  expectNear(small[0], {1, -1e-9, 0}, 0);
  expectNear(small[1], {1e-9, 1, 0}, 0);
  expectNear(small[2], {0, 0, 1}, 0);

  expectNear(angleAxisFromRotationMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), {0, 0, 0}, 0);
  const Point3 halfTurn = angleAxisFromRotationMatrix({1, 0, 0, 0, -1, 0, 0, 0, -1});
  // Turns of +pi and -pi about x are the same rotation, so either sign is accepted here.
  EXPECT_NEAR(std::abs(halfTurn.x), kPi, 1e-12);
  EXPECT_NEAR(halfTurn.y, 0, 1e-12);
  EXPECT_NEAR(halfTurn.z, 0, 1e-12);
  // A half turn about y and one about z take the other diagonal branches.
  expectNear(angleAxisFromRotationMatrix({-1, 0, 0, 0, 1, 0, 0, 0, -1}), {0, kPi, 0}, 1e-12);
  expectNear(angleAxisFromRotationMatrix({-1, 0, 0, 0, -1, 0, 0, 0, 1}), {0, 0, kPi}, 1e-12);
}

TEST(Geometry, CovarianceEigenvalues) {
  PointCovariance c;
  c.xx = 1;
  c.yy = 4;
  c.zz = 9;
  // The eigenvalues come back largest first, not in the order of the axes.
  expectNear(covarianceEigenvalues(c), {9, 4, 1}, 1e-12);
  // The fourth value is the xy term: the block 2, 1, 1, 2 has eigenvalues 2 + 1 and 2 - 1, and zz
  // adds another 3, which tests a repeated root.
  c = {2, 2, 3, 1, 0, 0};  // eigenvalues 3, 3, 1
  expectNear(covarianceEigenvalues(c), {3, 3, 1}, 1e-12);
}

TEST(Geometry, TransformText) {
  RotoTranslation t;
  EXPECT_EQ(transformToText(t), "(0, 0, 0)(0, 0, 0)");
  t.rotation.rx = 0.5;
  t.translation = {1, 2, 3};
  EXPECT_EQ(transformToText(t), "(0.5, 0, 0)(1, 2, 3)");
  t.translation.x = 1.0 / 3.0;
  // Numbers print with six significant digits, and the pose text ends its transform with a
  // newline.
  EXPECT_EQ(poseToText(Pose{t}), "(0.5, 0, 0)(0.333333, 2, 3)\n");
}

TEST(Geometry, FloatImageRoundTripsThroughExr) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_geometry_test";
  std::filesystem::create_directories(dir);
  Image<float> img(4, 3);
  // The ramp runs from -1 to 1.75 in steps of 0.25, which floats hold exactly. An 8-bit image
  // could not keep its negative or fractional values.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = 0.25f * i - 1.0f;
  const std::string path = (dir / "map.exr").string();
  ASSERT_TRUE(writeFloatImage(img, path));
  // Without this flag imread would convert the pixels to 8-bit colour.
  const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_32FC1);
  ASSERT_EQ(back.rows, 3);
  ASSERT_EQ(back.cols, 4);
  // OpenCV indexes by row then column, while Image takes x then y, so both sides name column 1 of
  // row 2.
  EXPECT_EQ(back.at<float>(2, 1), img.at(1, 2));

  EXPECT_FALSE(writeFloatImage(img, (dir / "no_such_dir" / "map.exr").string()));
  EXPECT_FALSE(writeFloatImage(img, (dir / "map.unknownext").string()));
  // The refused extension must also leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "map.unknownext"));
  EXPECT_FALSE(writeFloatImage(Image<float>(), (dir / "empty.exr").string()));
  std::filesystem::remove_all(dir);
}
