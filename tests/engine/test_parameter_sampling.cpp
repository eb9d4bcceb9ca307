// Sampling from a covariance: the deviate stream against values worked out by
// hand-written seed-sequence, Mersenne-twister and polar-method code (outside
// this project), the square-root factor against W Wᵀ = C, and the perturbed
// copy of the cameras.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/ParameterSampling.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

// Checks drawing parameter offsets from a covariance, from random words up to perturbed cameras.
// ParameterSampler supplies standard normal deviates, covarianceSquareRoot turns a covariance into
// a factor W, offsets multiplies W by the next deviates, and perturbCameras adds such offsets to a
// copy of the cameras. Default-constructed samplers all start at the same point of the same
// stream, so several tests use a second sampler as reference. That works only while both have
// handed out the same number of deviates.
TEST(ParameterSampler, ReproducesTheWrittenDownStream) {
  // MT19937 through seed_seq{1}: first words 853323747, 2396352728, ...;
  // uniforms (a + b 2^32) / 2^64; polar pairs returned first value first.
  const double expected[] = {0.5396563556837796,  1.817472556476721,  0.3778454968456078,
                             -0.3408321959792001, -1.153038254154389, 0.18440370746348714,
                             0.42151332926248214, 2.5335088846908533, -0.5297659431029029,
                             -0.8124295017865623};
  ParameterSampler sampler;
  for (double value : expected) EXPECT_DOUBLE_EQ(sampler.normal(), value);

  // A bare engine seeded the same way pins the two words that one uniform consumes. The first word
  // is the low half and the second the high half, so the quotient is about 0.5579; swapped halves
  // would fail.
  std::seed_seq seed{1};
  std::mt19937 words(seed);
  EXPECT_EQ(words(), 853323747u);
  EXPECT_EQ(words(), 2396352728u);
  // A fresh sampler is needed, since the ten deviates above have already moved the first one along
  // the stream.
  ParameterSampler uniformSource;
  EXPECT_DOUBLE_EQ(uniformSource.uniform(),
                   (853323747.0 + 2396352728.0 * 4294967296.0) / 18446744073709551616.0);
}

// The moments of a standard normal are 0, 1 and 3. With 200000 samples their standard errors are
// about 0.002, 0.003 and 0.02, so the tolerances leave some room, and the fixed seed makes the
// outcome repeatable.
TEST(ParameterSampler, FollowsTheStandardNormalDistribution) {
  ParameterSampler sampler;
  const std::vector<double> z = sampler.normals(200000);
  double mean = 0.0, square = 0.0, fourth = 0.0;
  for (double v : z) {
    mean += v / z.size();
    square += v * v / z.size();
    fourth += v * v * v * v / z.size();
  }
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(square, 1.0, 0.01);
  EXPECT_NEAR(fourth, 3.0, 0.06);
}

// Image takes width before height and column before row, the reverse of Eigen. Mixing them up
// would go unnoticed for a symmetric covariance but would transpose W.
Image<double> imageOf(const Eigen::MatrixXd& m) {
  Image<double> image(static_cast<int>(m.cols()), static_cast<int>(m.rows()));
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) image.at(c, r) = m(r, c);
  return image;
}

Eigen::MatrixXd matrixOf(const Image<double>& image) {
  Eigen::MatrixXd m(image.size.height, image.size.width);
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) m(r, c) = image.at(c, r);
  return m;
}

struct RootCase {
  std::string name;
  Eigen::MatrixXd covariance;
  Eigen::MatrixXd expected;  // W Wᵀ
};

// The matrix is static because Random gives new values on each call, while a case calls this once
// for the input and once for the expected product. Adding the identity keeps every eigenvalue at 1
// or more, up to rounding.
Eigen::MatrixXd positiveDefinite() {
  static const Eigen::MatrixXd a = Eigen::MatrixXd::Random(5, 5);
  return a * a.transpose() + Eigen::MatrixXd::Identity(5, 5);
}

// Row and column are cleared together, so the matrix stays symmetric and positive semidefinite: a
// parameter without variance or correlation.
Eigen::MatrixXd withZeroRow() {
  Eigen::MatrixXd c = positiveDefinite();
  c.row(2).setZero();
  c.col(2).setZero();
  return c;
}

// The entry -1e-18 stands for a variance that rounding pushed just below zero. Its plain square
// root would be NaN; the expected product has 0 there.
Eigen::MatrixXd slightlyIndefinite() {
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(3, 3);
  c.diagonal() << 4.0, -1e-18, 1.0;
  return c;
}

class SquareRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(SquareRoot, ReproducesTheCovariance) {
  const RootCase& test = GetParam();
  const Eigen::MatrixXd w = matrixOf(covarianceSquareRoot(imageOf(test.covariance)));
  ASSERT_TRUE(w.allFinite());
  // W is not unique, since W times any rotation gives the same product, so the product is compared
  // and not W itself.
  EXPECT_TRUE((w * w.transpose()).isApprox(test.expected, 1e-12)) << w * w.transpose();
  // Offsets drawn through the factor never touch a zero row.
  ParameterSampler sampler;
  for (int draw = 0; draw < 20; ++draw) {
    const std::vector<double> delta = sampler.offsets(imageOf(w));
    for (int i = 0; i < test.covariance.rows(); ++i) {
      ASSERT_TRUE(std::isfinite(delta[i]));
      // The comparison with zero is exact: a fixed parameter must not move even by rounding, which
      // holds when its whole row of W is exactly zero.
      if (test.expected(i, i) == 0.0) {
        ASSERT_EQ(delta[i], 0.0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, SquareRoot,
    ::testing::Values(RootCase{"PositiveDefinite", positiveDefinite(), positiveDefinite()},
                      RootCase{"FixedParameter", withZeroRow(), withZeroRow()},
                      RootCase{"SlightlyIndefinite", slightlyIndefinite(),
                               Eigen::Vector3d(4.0, 0.0, 1.0).asDiagonal().toDenseMatrix()}),
    [](const auto& test) { return test.param.name; });

TEST(ParameterSampler, OffsetsAreTheFactorTimesTheStream) {
  const Eigen::MatrixXd c = positiveDefinite();
  const Image<double> w = covarianceSquareRoot(imageOf(c));
  ParameterSampler a;
  ParameterSampler b;
  const std::vector<double> delta = a.offsets(w);
  // Five is odd, so the polar method leaves one deviate pending in both samplers, and the final
  // comparison also covers that state.
  const std::vector<double> z = b.normals(5);
  const Eigen::VectorXd expected = matrixOf(w) * Eigen::Map<const Eigen::VectorXd>(z.data(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(delta[i], expected(i), 1e-12);
  // The next draw continues the same stream.
  EXPECT_EQ(a.normal(), b.normal());
}

// The parallel draws see exactly the deviates of one normal() call after
// the other, for odd and even counts, a pending deviate at the start, and
// the stream goes on where those calls would leave it.
TEST(ForEachDraw, HandsEachDrawItsSliceOfTheSerialStream) {
  struct Case {
    int draws;
    std::size_t perDraw;
    int warmUp;  // normal() calls before: odd leaves a pending deviate
  };
  // The second case starts with one pending deviate and needs 700, so it ends with one pending
  // again. The last needs 65 after three warm-up calls: the pending one and 32 whole pairs.
  for (const Case& test : {Case{1000, 90, 0}, Case{100, 7, 1}, Case{3, 1, 0}, Case{13, 5, 3}}) {
    ParameterSampler serial;
    ParameterSampler parallel;
    for (int i = 0; i < test.warmUp; ++i) ASSERT_EQ(serial.normal(), parallel.normal());
    const std::vector<double> expected = serial.normals(test.draws * test.perDraw);
    // Sized beforehand because draws may run at the same time. Each writes only its own slice,
    // e.g. draw 3 of 7 deviates fills 21 to 27, so no lock is needed.
    std::vector<double> seen(expected.size(), 0.0);
    forEachDraw(parallel, test.draws, test.perDraw, [&](int draw, const double* z) {
      for (std::size_t k = 0; k < test.perDraw; ++k) seen[draw * test.perDraw + k] = z[k];
    });
    EXPECT_EQ(seen, expected) << test.draws << " x " << test.perDraw;
    // Two calls are compared because the first may merely hand out a pending deviate; the second
    // then shows that the engine itself stands at the same word.
    EXPECT_EQ(parallel.normal(), serial.normal()) << test.draws << " x " << test.perDraw;
    EXPECT_EQ(parallel.normal(), serial.normal());
  }
}

TEST(PerturbCameras, EachLabelMovesOnlyItsValue) {
  const Calibration calibration =
      makeSyntheticRig([] {
        SyntheticRigSettings s;
        s.cameras = sideBySideRig(2, makeOpenCvCamera({640, 480}, 500.0));
        s.targets = {planarTarget(4, 5, 0.03)};
        s.poses = 2;
        return s;
      }())
          .truth;
  // Labels and offsets pair up by position. The last label value is the index of an intrinsic, 2
  // for cx, and -1 for a value of the camera transform.
  const std::vector<CovarianceLabel> labels = {{0, "cx", 2}, {1, "ry", -1}, {1, "z", -1}};
  const std::vector<Camera> copy = calibration.perturbCameras(labels, {0.5, 0.01, -0.2});
  EXPECT_EQ(copy[0].model->parameter(2), calibration.cameras[0].model->parameter(2) + 0.5);
  for (int k = 0; k < 18; ++k) {
    if (k != 2) {
      EXPECT_EQ(copy[0].model->parameter(k), calibration.cameras[0].model->parameter(k));
    }
    EXPECT_EQ(copy[1].model->parameter(k), calibration.cameras[1].model->parameter(k));
  }
  const RotoTranslation& before = calibration.cameras[1].transform;
  const RotoTranslation& after = copy[1].transform;
  EXPECT_EQ(after.rotation.rx, before.rotation.rx);
  EXPECT_EQ(after.rotation.ry, before.rotation.ry + 0.01);
  EXPECT_EQ(after.rotation.rz, before.rotation.rz);
  EXPECT_EQ(after.translation.x, before.translation.x);
  EXPECT_EQ(after.translation.z, before.translation.z - 0.2);
  // The copy owns its models.
  EXPECT_NE(copy[0].model.get(), calibration.cameras[0].model.get());

  ::testing::internal::CaptureStderr();
  // An unknown name is reported on the error stream and its offset dropped; the camera copy is
  // still returned.
  const std::vector<Camera> unknown = calibration.perturbCameras({{1, "yaw", -1}}, {1.0});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown covariance label.\n");
  EXPECT_EQ(unknown[1].transform.rotation.rx, before.rotation.rx);
}

}  // namespace
