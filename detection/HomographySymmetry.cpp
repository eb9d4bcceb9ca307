/*
 * Refines checkerboard corners by adjusting a small homography per corner until grey values at
 * mirrored sample positions agree. refineCornersSymmetry fits one homography through all detected
 * corners, draws one sample pattern and makes one float copy of the image, then hands each corner
 * to refineCornerLm with a local homography derived from the global one. That routine carries the
 * samples into the pattern plane and runs a damped least-squares loop, asking CostFunction for the
 * normal equations at the current estimate and for the plain cost of each trial step. Both cost
 * methods fail as soon as a sample leaves the image, which ends that corner's refinement.
 */
#include "detection/HomographySymmetry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include "model/CvPoints.h"
#include "model/PlaneHomography.h"

namespace libQuorvel {

namespace {

constexpr int kMaxSamples = 100;
constexpr std::uint32_t kSampleSeed = 5489;  // std::mt19937's default seed
// Initial damping: a thousandth of the mean of the eight diagonal entries.
constexpr double kInitialDampingPerTrace = 1.25e-4;
constexpr int kDampingTries = 10;
constexpr double kDampingGrowth = 2.0;
// Squared translation step (pixels^2) below which the last update counts as converged.
constexpr double kConvergedStepSquared = 1e-4;

// A uniform double in [0, 1) from two 32-bit outputs, the first as the low
// half, as std::generate_canonical<double, 64> does, spelled out so that the
// pattern does not depend on the standard library.
double canonical(std::mt19937& generator) {
  constexpr double kTwoTo32 = 4294967296.0;
  const double low = static_cast<double>(generator());
  const double high = static_cast<double>(generator());
  const double u = (low + high * kTwoTo32) / (kTwoTo32 * kTwoTo32);
  // Near the top of the range the sum rounds up to 2^64 in double precision, so the quotient can
  // be exactly 1; the largest double below 1 keeps the interval half-open.
  return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

cv::Matx33f translation(float x, float y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

cv::Point2f mapPoint(const cv::Matx33f& H, float u, float v) {
  const float nx = H(0, 0) * u + H(0, 1) * v + H(0, 2);
  const float ny = H(1, 0) * u + H(1, 1) * v + H(1, 2);
  const float d = H(2, 0) * u + H(2, 1) * v + H(2, 2);
  // No check for d == 0: the infinity or NaN that results fails the range test in
  // sampleWithGradient.
  return {nx / d, ny / d};
}

// Bilinear value and gradient of F; false outside (0, width - 1) x (0, height - 1).
bool sampleWithGradient(const cv::Mat& F, const cv::Point2f& p, float& value, float& gx,
                        float& gy) {
  // Written as a negated conjunction so that NaN is refused too. The strict upper bounds keep the
  // right and lower neighbours inside: at width 640, x = 638.9 reads columns 638 and 639.
  if (!(p.x > 0.0f && p.x < F.cols - 1 && p.y > 0.0f && p.y < F.rows - 1)) return false;
  const int x0 = static_cast<int>(std::floor(p.x));
  const int y0 = static_cast<int>(std::floor(p.y));
  const float fx = p.x - x0;
  const float fy = p.y - y0;
  const float* upper = F.ptr<float>(y0) + x0;
  const float* lower = F.ptr<float>(y0 + 1) + x0;
  const float top = (1 - fx) * upper[0] + fx * upper[1];
  const float bottom = (1 - fx) * lower[0] + fx * lower[1];
  value = (1 - fy) * top + fy * bottom;
  // The exact derivative of the interpolated surface within this pixel cell, so it matches the
  // value above.
  gx = (1 - fy) * (upper[1] - upper[0]) + fy * (lower[1] - lower[0]);
  gy = bottom - top;
  return true;
}

// Derivative of the grey value at H(a, b) by the eight free entries of H.
Vector8f valueJacobian(const cv::Matx33f& H, float a, float b, float gx, float gy) {
  const float nx = H(0, 0) * a + H(0, 1) * b + H(0, 2);
  const float ny = H(1, 0) * a + H(1, 1) * b + H(1, 2);
  const float d = H(2, 0) * a + H(2, 1) * b + H(2, 2);
  // Quotient rule for the bottom row, which acts through the denominator. With H the identity, (a,
  // b) = (2, 3) and gradient (1, 0), this is 2 and the result is (2, 3, 1, 0, 0, 0, -4, -6).
  const float projective = (gx * nx + gy * ny) / (d * d);
  return {gx * a / d, gx * b / d, gx / d,          gy * a / d,
          gy * b / d, gy / d,     -a * projective, -b * projective};
}

}  // namespace

std::vector<cv::Point2f> symmetrySamplePattern(int halfWindow) {
  // Computed in 64 bits so that a large window cannot overflow before the cap. A half window of 3
  // gives 36 samples, 5 or more gives 100.
  const long long wanted = 4LL * halfWindow * halfWindow;
  const int n = static_cast<int>(std::min<long long>(wanted, kMaxSamples));
  std::mt19937 generator(kSampleSeed);
  std::vector<cv::Point2f> samples;
  samples.reserve(n);
  for (int i = 0; i < n; ++i) {
    // Separate statements fix the order of the draws; as call arguments their order would be
    // unspecified. The first draw becomes y, the second x.
    const double u1 = canonical(generator);
    const double u2 = canonical(generator);
    samples.emplace_back(static_cast<float>(2 * u2 - 1), static_cast<float>(2 * u1 - 1));
  }
  return samples;
}

bool CostFunction::ComputeCornerRefinementCost(const cv::Matx33f& H, float& cost) const {
  cost = 0.0f;
  for (const cv::Point2f& q : samples_) {
    float plus = 0, minus = 0, gx = 0, gy = 0;
    if (!sampleWithGradient(image_, mapPoint(H, q.x, q.y), plus, gx, gy) ||
        !sampleWithGradient(image_, mapPoint(H, -q.x, -q.y), minus, gx, gy)) {
      cost = std::numeric_limits<float>::infinity();
      return false;
    }
    const float r = plus - minus;
    cost += r * r;
  }
  return true;
}

bool CostFunction::ComputeCornerRefinementCostAndJacobian(const cv::Matx33f& H, float& cost,
                                                          Matrix8f& JtJ, Vector8f& Jtr) const {
  cost = 0.0f;
  JtJ = Matrix8f::zeros();
  Jtr = Vector8f::all(0.0f);
  for (const cv::Point2f& q : samples_) {
    float plus = 0, minus = 0, gxPlus = 0, gyPlus = 0, gxMinus = 0, gyMinus = 0;
    if (!sampleWithGradient(image_, mapPoint(H, q.x, q.y), plus, gxPlus, gyPlus) ||
        !sampleWithGradient(image_, mapPoint(H, -q.x, -q.y), minus, gxMinus, gyMinus)) {
      cost = std::numeric_limits<float>::infinity();
      return false;
    }
    const float r = plus - minus;
    // The residual is a difference of two grey values, so its derivative is the difference of
    // theirs, the second taken at the mirrored point.
    const Vector8f J =
        valueJacobian(H, q.x, q.y, gxPlus, gyPlus) - valueJacobian(H, -q.x, -q.y, gxMinus, gyMinus);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) JtJ(i, j) += J[i] * J[j];
      Jtr[i] += r * J[i];
    }
    cost += r * r;
  }
  return true;
}

bool refineCornerLm(int n, const std::vector<cv::Point2f>& samples, const cv::Mat& F, int w,
                    const cv::Point2f& start, const cv::Matx33f& localInverse,
                    const cv::Matx33f& local, cv::Point2f& result, float* cost, int maxIterations) {
  result = start;
  const int count = std::max(0, std::min(n, static_cast<int>(samples.size())));
  std::vector<cv::Point2f> pattern;
  pattern.reserve(count);
  // The samples are offsets in image pixels; the inverse carries them to the pattern plane, where
  // mirroring is a plain change of sign.
  for (int i = 0; i < count; ++i) {
    pattern.push_back(mapPoint(localInverse, w * samples[i].x, w * samples[i].y));
  }
  cv::Matx33f H = translation(start.x, start.y) * local;
  // Updates change the first eight entries and leave the ninth alone, so it must be 1 from here
  // on.
  H *= 1.0f / H(2, 2);
  if (maxIterations <= 0) return false;

  const CostFunction costFunction(pattern, F);
  double lambda = -1.0;  // unset until the first Jacobian
  Eigen::Matrix<double, 8, 1> delta = Eigen::Matrix<double, 8, 1>::Zero();
  for (int iteration = 0;;) {
    float currentCost = 0;
    Matrix8f JtJ;
    Vector8f Jtr;
    if (!costFunction.ComputeCornerRefinementCostAndJacobian(H, currentCost, JtJ, Jtr)) {
      return false;
    }
    if (cost != nullptr) *cost = currentCost;
    // Set once from the first Jacobian, then carried across iterations. A trace of 8000 gives 1.
    if (lambda < 0.0) lambda = kInitialDampingPerTrace * cv::trace(JtJ);

    Eigen::Matrix<double, 8, 8> normal;
    Eigen::Matrix<double, 8, 1> gradient;
    for (int i = 0; i < 8; ++i) {
      gradient(i) = Jtr[i];
      for (int j = 0; j < 8; ++j) normal(i, j) = JtJ(i, j);
    }
    bool accepted = false;
    float trialCost = 0;
    cv::Matx33f trial;
    // The normal equations stay fixed while the damping doubles after each rejected step, which
    // shortens the next one.
    for (int attempt = 0; attempt < kDampingTries && !accepted; ++attempt) {
      Eigen::Matrix<double, 8, 8> damped = normal;
      damped.diagonal().array() += lambda;
      delta = damped.ldlt().solve(gradient);
      trial = H;
      // Minus, because the system was solved for J^T r, which points uphill.
      for (int k = 0; k < 8; ++k) trial.val[k] = H.val[k] - static_cast<float>(delta(k));
      // A trial that leaves the image ends the refinement as failed; it is not retried with more
      // damping.
      if (!costFunction.ComputeCornerRefinementCost(trial, trialCost)) return false;
      if (trialCost < currentCost) {
        accepted = true;
      } else {
        lambda *= kDampingGrowth;
      }
    }
    // No damping improves the cost: at the minimum as far as it can be found.
    if (!accepted) return true;

    if (cost != nullptr) *cost = trialCost;
    H = trial;
    // With H(2, 2) = 1 the last column is the image of the pattern origin, the corner itself.
    result = {H(0, 2), H(1, 2)};
    // A corner that drifts a full half window along either axis from its start counts as lost.
    if (std::abs(start.x - result.x) >= w || std::abs(start.y - result.y) >= w) return false;
    ++iteration;
    lambda /= kDampingGrowth;
    if (iteration >= maxIterations) {
      // Out of iterations: success depends on the last translation step being under 0.01 pixel. A
      // step of (0.006, 0.006) gives 0.000072 and passes; (0.01, 0.005) gives 0.000125 and fails.
      return delta(2) * delta(2) + delta(5) * delta(5) < kConvergedStepSquared;
    }
  }
}

bool refineCornersSymmetry(const GreyImage& image, int halfWindow,
                           const std::vector<Point3>& targetPoints, PointList& points,
                           int maxIterations) {
  if (targetPoints.size() != points.size()) return false;
  const cv::Mat grey = imageView(image);
  const std::vector<cv::Point2f> target = toCvPlanePoints(targetPoints);
  std::vector<cv::Point2f> detected = toCvPoints(points);

  cv::Matx33d homography;
  if (!findPlaneHomography(target, detected, HomographyFit::AllPoints, homography)) return false;
  cv::Matx33f G;
  for (int k = 0; k < 9; ++k) G.val[k] = static_cast<float>(homography.val[k]);

  const std::vector<cv::Point2f> samples = symmetrySamplePattern(halfWindow);
  cv::Mat F;
  // sampleWithGradient reads rows through float pointers, so the element type must be CV_32F.
  grey.convertTo(F, CV_32F);

  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Point2f p = detected[i];
    const float X = static_cast<float>(target[i].x);
    const float Y = static_cast<float>(target[i].y);
    // Read right to left: pattern offset to target point, target to image, image to offset from
    // the detected corner.
    cv::Matx33f local = translation(-p.x, -p.y) * G * translation(X, Y);
    // Drops what the global fit misses at this corner, so that refinement starts exactly at the
    // detected position.
    local(0, 2) = 0.0f;
    local(1, 2) = 0.0f;
    cv::Point2f result;
    // Starts come from the copy made before the loop, so one corner's result does not influence
    // the next.
    if (refineCornerLm(static_cast<int>(samples.size()), samples, F, halfWindow, p, local.inv(),
                       local, result, nullptr, maxIterations)) {
      points[i] = {static_cast<double>(result.x), static_cast<double>(result.y)};
    }
  }
  return true;
}

}  // namespace libQuorvel
