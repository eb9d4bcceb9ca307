// The dependence and normality tests against independent O(n²) evaluations
// of their published formulas, the chi-square function against Boost.Math,
// and both p-values under their null hypotheses.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>
#include <random>

#include "engine/DependenceTest.h"
#include "engine/NormalityTest.h"

using namespace libQuorvel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Squared distance covariance from the n x n distance matrices: U-centred
// (unbiased) or double-centred (biased).
double doubleSumCovariance(const Eigen::VectorXd& x, const Eigen::VectorXd& y, bool unbiased) {
  const Eigen::Index n = x.size();
  // Builds the matrix of |v_i - v_j| and centres it by row, column and total sums. Biased example
  // for v = (0, 2): both row sums are 2 and the total is 4, so the diagonal becomes 0 - 1 - 1 + 1
  // = -1 and the other entries 2 - 1 - 1 + 1 = 1.
  auto centred = [&](const Eigen::VectorXd& v) {
    Eigen::MatrixXd d(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
      for (Eigen::Index j = 0; j < n; ++j) d(i, j) = std::abs(v[i] - v[j]);
    const double nd = static_cast<double>(n);
    // The distance matrix is symmetric, so the row sums serve as column sums too.
    const Eigen::VectorXd rows = d.rowwise().sum();
    const double total = d.sum();
    Eigen::MatrixXd c(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < n; ++j) {
        c(i, j) = unbiased ? d(i, j) - rows[i] / (nd - 2) - rows[j] / (nd - 2) +
                                 total / ((nd - 1) * (nd - 2))
                           : d(i, j) - rows[i] / nd - rows[j] / nd + total / (nd * nd);
      }
      // U-centring defines the diagonal as zero. The formula above gives other values there, and
      // their products would otherwise enter the sum.
      if (unbiased) c(i, i) = 0.0;
    }
    return c;
  };
  const double nd = static_cast<double>(n);
  const double sum = centred(x).cwiseProduct(centred(y)).sum();
  // The unbiased divisor n (n - 3) is zero for three samples, so this reference needs at least
  // four.
  return unbiased ? sum / (nd * (nd - 3)) : sum / (nd * nd);
}

// Standard normal matrix filled row by row from one seeded stream. The same seed and shape repeat
// the same matrix; the same seed with another column count puts the same stream into different
// rows.
Eigen::MatrixXd gaussian(int rows, int cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = normal(generator);
  return m;
}

// Henze-Zirkler from pairwise differences, biased covariance, as published.
double referenceHenzeZirkler(const Eigen::MatrixXd& X) {
  const double n = static_cast<double>(X.rows()), p = static_cast<double>(X.cols());
  const Eigen::RowVectorXd mean = X.colwise().mean();
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(X.cols(), X.cols());
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    const Eigen::RowVectorXd d = X.row(i) - mean;
    S += d.transpose() * d / n;
  }
  // Needs a covariance of full rank, so the singular samples are tested against fixed values and
  // not against this reference.
  const Eigen::MatrixXd inverse = S.inverse();
  // For n = 100 and p = 2 the base is 100 * 5 / 4 = 125, its sixth root is sqrt(5), and b2 becomes
  // 5 / 2 = 2.5.
  const double beta = std::pow((n * (2 * p + 1)) / 4.0, 1.0 / (p + 4)) / std::sqrt(2.0);
  const double b2 = beta * beta;
  double pairs = 0.0, singles = 0.0;
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    // The pairs with i = j belong to the sum and add exp(0) = 1 each.
    for (Eigen::Index j = 0; j < X.rows(); ++j) {
      const Eigen::RowVectorXd d = X.row(i) - X.row(j);
      pairs += std::exp(-b2 / 2 * (d * inverse * d.transpose())(0, 0));
    }
    const Eigen::RowVectorXd d = X.row(i) - mean;
    singles += std::exp(-b2 / (2 * (1 + b2)) * (d * inverse * d.transpose())(0, 0));
  }
  // p is a double, so -p / 2 is -1.5 for three columns and not a truncated integer. With n = 100,
  // p = 2 and b2 = 2.5 the factors are 2 / 3.5 on the singles and 100 / 6 for the last term.
  return pairs / n - 2 * std::pow(1 + b2, -p / 2) * singles + n * std::pow(1 + 2 * b2, -p / 2);
}

}  // namespace

TEST(DistanceCovariance, UnivariateEqualsDoubleSum) {
  struct Case {
    const char* name;
    int n;
    bool ties;
  };
  const Case cases[] = {{"n4", 4, false},       {"n5", 5, false},        {"n17", 17, false},
                        {"n64", 64, false},     {"n200", 200, false},    {"n4 ties", 4, true},
                        {"n33 ties", 33, true}, {"n200 ties", 200, true}};
  for (const Case& c : cases) {
    const Eigen::MatrixXd m = gaussian(c.n, 2, static_cast<unsigned>(c.n) + (c.ties ? 100u : 0u));
    Eigen::VectorXd x = m.col(0), y = m.col(1);
    if (c.ties) {  // a few distinct values on both axes, ties within and across
      x = (x * 2).array().round();
      y = (y * 2).array().round();
    }
    for (bool unbiased : {true, false}) {
      const double expected = doubleSumCovariance(x, y, unbiased);
      const double actual = univariateDistanceCovariance(x, y, unbiased);
      // The unbiased covariance can be negative or close to zero, hence the absolute value and the
      // floor that keeps the tolerance positive.
      EXPECT_NEAR(actual, expected, 1e-10 * std::max(std::abs(expected), 1e-12))
          << c.name << (unbiased ? " unbiased" : " biased");
      // A sample against itself gives the distance variance, where every tie in one argument is
      // also a tie in the other.
      EXPECT_NEAR(univariateDistanceCovariance(x, x, unbiased), doubleSumCovariance(x, x, unbiased),
                  1e-10 * std::abs(doubleSumCovariance(x, x, unbiased)))
          << c.name << " variance";
    }
  }
  EXPECT_TRUE(std::isnan(
      univariateDistanceCovariance(Eigen::VectorXd::Ones(3), Eigen::VectorXd::Ones(3), true)));
}

TEST(DistanceCovariance, ProjectedFormIsTheMeanOverTheSameDirections) {
  struct Case {
    int p, q;
    double constantP, constantQ;
  };
  // C_1 = 1, C_2 = pi / 2, C_3 = 2.
  for (const Case& c :
       {Case{2, 2, M_PI / 2, M_PI / 2}, Case{3, 2, 2.0, M_PI / 2}, Case{1, 2, 1.0, M_PI / 2}}) {
    // Y reuses the seed of X. For p = q = 2 the added term is half of X itself, so the rows are
    // truly dependent; for other widths the shared values mostly land in different rows.
    const Eigen::MatrixXd X = gaussian(60, c.p, 11),
                          Y = gaussian(60, c.q, 12) + 0.5 * gaussian(60, c.q, 11);
    EXPECT_DOUBLE_EQ(projectionConstant(c.p), c.constantP);
    // Has to replay the library's directions draw for draw: the same seed, one distribution object
    // for all draws, and u before v in each round. Any other order gives different directions, and
    // the 1e-10 comparison below fails.
    std::mt19937 generator(5489u);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto direction = [&](int d) {
      Eigen::VectorXd u(d);
      for (int i = 0; i < d; ++i) u[i] = normal(generator);
      // The explicit vector forces evaluation. The bare quotient is an Eigen expression that
      // refers to the local u, which is gone after the return.
      return Eigen::VectorXd(u / u.norm());
    };
    double sum = 0.0;
    for (int k = 0; k < 10; ++k) {
      const Eigen::VectorXd u = direction(c.p), v = direction(c.q);
      sum += doubleSumCovariance(X * u, Y * v, true);
    }
    // The mean over the ten direction pairs, scaled by both constants; for p = q = 2 the factor is
    // (pi / 2)^2, about 2.47.
    const double expected = sum / 10 * c.constantP * c.constantQ;
    EXPECT_NEAR(squaredDistanceCovariance(X, Y, 10), expected, 1e-10 * std::abs(expected))
        << "p " << c.p << " q " << c.q;
  }
  // Each constant follows from the one two dimensions lower: pi / 2 * 3 / 2 = 3 pi / 4 and 2 * 4 /
  // 3 = 8 / 3.
  EXPECT_DOUBLE_EQ(projectionConstant(4), 3 * M_PI / 4);
  EXPECT_DOUBLE_EQ(projectionConstant(5), 8.0 / 3.0);
}

TEST(DependenceTest, EdgeCases) {
  double statistic = 0, p = 0;
  // Three rows make the unbiased divisor n (n - 3) zero. The outputs start at 0, so the NaN check
  // shows that a refused call still writes them.
  EXPECT_FALSE(dependenceWithPValue(gaussian(3, 2, 1), gaussian(3, 2, 2), statistic, p, 10));
  EXPECT_TRUE(std::isnan(statistic) && std::isnan(p));
  // The samples are paired row by row, so different row counts are refused as well.
  EXPECT_FALSE(dependenceWithPValue(gaussian(10, 2, 1), gaussian(9, 2, 2), statistic, p, 10));
  EXPECT_TRUE(std::isnan(statistic) && std::isnan(p));

  const Eigen::MatrixXd x = gaussian(50, 1, 3);
  ASSERT_TRUE(dependenceWithPValue(x, x, statistic, p, 10));
  // The covariance equals both variances here, so the ratio is 1. The p-value is then the
  // chi-square tail at 50 * 1 + 1 = 51, about 1e-12.
  EXPECT_NEAR(statistic, 1.0, 1e-12);
  EXPECT_LT(p, 1e-10);

  // Constant sample: both variances 0, statistic 0, p = 1 - F(1) for one degree.
  ASSERT_TRUE(
      dependenceWithPValue(Eigen::MatrixXd::Ones(20, 2), gaussian(20, 2, 4), statistic, p, 10));
  // With a zero variance the plain ratio would be 0 / 0; the result must be exactly 0 and not NaN.
  EXPECT_EQ(statistic, 0.0);
  EXPECT_NEAR(p, 0.31731050786291415, 1e-12);

  // Same data, same result (fixed directions), also 3 columns against 2.
  const Eigen::MatrixXd target = gaussian(200, 3, 5), residuals = gaussian(200, 2, 6);
  double s1, p1, s2, p2;
  dependenceWithPValue(target, residuals, s1, p1, 10);
  dependenceWithPValue(target, residuals, s2, p2, 10);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(p1, p2);

  // A non-linear dependence without correlation is found.
  const Eigen::MatrixXd points = gaussian(500, 2, 7);
  Eigen::MatrixXd dependent = 0.1 * gaussian(500, 2, 8);
  // The square of a symmetric variable has zero covariance with it, so a linear correlation would
  // miss this link. The call to matrix() is needed because Eigen does not add an array expression
  // to a matrix column.
  dependent.col(0) += points.col(0).array().square().matrix();
  ASSERT_TRUE(dependenceWithPValue(points, dependent, statistic, p, 10));
  EXPECT_GT(statistic, 0.2);
  EXPECT_LT(p, 1e-6);
}

// Independent samples: the chi-square approximation of n * ratio + 1 is
// conservative, so at most the nominal share of small p-values, and not
// vanishingly few.
TEST(DependenceTest, PValuesUnderIndependence) {
  int small = 0, notNumbers = 0;
  const int seeds = 200;
  for (int seed = 0; seed < seeds; ++seed) {
    double statistic, p;
    // The seeds 2 s + 1 and 2 s + 2 cover 1 to 400 without repeats, so no sample is used twice.
    dependenceWithPValue(gaussian(1000, 2, 2 * seed + 1), gaussian(1000, 2, 2 * seed + 2),
                         statistic, p, 10);
    // NaN < 0.05 is false, so NaN results would pass as large p-values if they were not counted
    // separately.
    if (std::isnan(p)) ++notNumbers;
    if (p < 0.05) ++small;
  }
  EXPECT_EQ(notNumbers, 0);
  const double share = static_cast<double>(small) / seeds;
  // In counts, between 1 and 16 of the 200 runs, where the nominal 5 percent would be 10.
  EXPECT_GE(share, 0.005);
  EXPECT_LE(share, 0.08);
}

TEST(ChiSquare, AgainstBoostMath) {
  struct Case {
    double x, k;
  };
  const Case cases[] = {{1e-12, 1}, {1e-3, 1},  {0.5, 1},  {1.0, 1},   {3.84, 1},
                        {51.0, 1},  {200.0, 1}, {0.3, 2},  {2.0, 3},   {10.0, 3},
                        {5.0, 10},  {30.0, 10}, {0.5, 40}, {150.0, 40}};
  for (const Case& c : cases) {
    const boost::math::chi_squared distribution(c.k);
    const double lower = boost::math::cdf(distribution, c.x);
    // The complement computes the upper tail directly. At x = 200 and k = 1 it is around 1e-45,
    // which 1 - cdf would round to 0.
    const double upper = boost::math::cdf(boost::math::complement(distribution, c.x));
    // The tolerance is relative, so tiny tails are checked to as many digits as large ones; 1e-300
    // only keeps it above zero.
    EXPECT_NEAR(chiSquareCdf(c.x, c.k, true), lower, 1e-13 * lower + 1e-300) << c.x << " k " << c.k;
    EXPECT_NEAR(chiSquareCdf(c.x, c.k, false), upper, 1e-12 * upper + 1e-300)
        << c.x << " k " << c.k;
  }
  EXPECT_EQ(chiSquareCdf(0.0, 1, true), 0.0);
  EXPECT_EQ(chiSquareCdf(0.0, 1, false), 1.0);
  EXPECT_EQ(chiSquareCdf(std::numeric_limits<double>::infinity(), 2, false), 0.0);
  // Negative x, degrees of freedom of zero or less, and NaN in either argument must give NaN. x =
  // 0 is still valid, as checked above.
  for (double bad : {chiSquareCdf(-1.0, 1, true), chiSquareCdf(-1.0, 1, false),
                     chiSquareCdf(1.0, 0, true), chiSquareCdf(1.0, -2, false),
                     chiSquareCdf(kNaN, 1, true), chiSquareCdf(1.0, kNaN, false)}) {
    EXPECT_TRUE(std::isnan(bad));
  }
}

TEST(HenzeZirkler, EqualsPublishedFormula) {
  struct Case {
    const char* name;
    Eigen::MatrixXd X;
  };
  Eigen::MatrixXd shifted = gaussian(150, 2, 21);
  // A shift leaves the statistic unchanged in exact arithmetic, but products of uncentred values
  // near 800 are about 640000 against a variance of 1, so rounding would show.
  shifted.col(0).array() += 800.0;  // image-like coordinates far from the origin
  Eigen::MatrixXd correlated = gaussian(120, 3, 22);
  // Gives the covariance off-diagonal terms, so scaling each column on its own would not match the
  // reference.
  correlated.col(2) += 0.8 * correlated.col(0);
  const Case cases[] = {{"2D n100", gaussian(100, 2, 20)},
                        {"2D shifted", shifted},
                        {"3D correlated", correlated},
                        {"1D", gaussian(90, 1, 23)}};
  for (const Case& c : cases) {
    double hz, p;
    ASSERT_TRUE(henzeZirklerTest(c.X, hz, p, true));
    const double expected = referenceHenzeZirkler(c.X);
    EXPECT_NEAR(hz, expected, 1e-10 * std::abs(expected)) << c.name;
    EXPECT_GT(p, 0.0) << c.name;
    EXPECT_LE(p, 1.0) << c.name;
    // Row order does not matter.
    Eigen::MatrixXd reversed = c.X.colwise().reverse();
    double hz2, p2;
    henzeZirklerTest(reversed, hz2, p2, true);
    // The reversed sums round differently, so the results agree closely but need not be identical.
    EXPECT_NEAR(hz2, hz, 1e-12 * hz) << c.name;
    EXPECT_NEAR(p2, p, 1e-12) << c.name;
  }
}

TEST(HenzeZirkler, SingularCovarianceAndTooFewRows) {
  Eigen::MatrixXd line(50, 2);
  line.col(0) = gaussian(50, 1, 30);
  // The covariance has the form v * [[1, 2], [2, 4]] with determinant 0, so it has no inverse.
  line.col(1) = 2.0 * line.col(0);
  double hz, p;
  ASSERT_TRUE(henzeZirklerTest(line, hz, p, true));
  // For a singular covariance the statistic is four times the row count: 4 * 50 = 200 here and 4 *
  // 2 = 8 below.
  EXPECT_EQ(hz, 200.0);
  EXPECT_LT(p, 1e-6);
  ASSERT_TRUE(henzeZirklerTest(gaussian(2, 3, 31), hz, p, true));  // fewer rows than columns
  EXPECT_EQ(hz, 8.0);
  ASSERT_TRUE(henzeZirklerTest(gaussian(1, 2, 32), hz, p, true));
  // A single row has no spread to test. The call still returns true, so callers have to look for
  // NaN and not only at the return value.
  EXPECT_TRUE(std::isnan(hz) && std::isnan(p));
}

TEST(HenzeZirkler, PValuesUnderNormalityAndHeavyTails) {
  int small = 0;
  const int seeds = 200;
  for (int seed = 0; seed < seeds; ++seed) {
    double hz, p;
    henzeZirklerTest(gaussian(200, 2, 1000 + seed), hz, p, true);
    if (p < 0.05) ++small;
  }
  // The nominal 5 percent of 200 runs is 10; the bounds leave room for chance and for the
  // approximation of the p-value.
  EXPECT_GE(small, 2);
  EXPECT_LE(small, 20);

  Eigen::MatrixXd outliers = gaussian(300, 2, 40);
  // Scales 6 of 300 rows, 2 percent, away from the origin. Such a small share of far points must
  // already lead to a clear rejection.
  for (int i = 0; i < 6; ++i) outliers.row(i) *= 25.0;
  double hz, p;
  henzeZirklerTest(outliers, hz, p, true);
  EXPECT_LT(p, 1e-3);
}
