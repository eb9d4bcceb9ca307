#include "engine/ParameterSampling.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <string>

#include "engine/Covariance.h"
#include "model/CameraModelBase.h"
#include "model/LensMaps.h"

namespace libQuorvel {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
// Below this the logarithm of the polar method is taken of a rescaled value.
constexpr double kSmallRadiusSquared = 1e-4;

// ln s for 0 < s, with s brought near 1 by an even power of two first, so
// that the logarithm of a tiny s keeps its full relative precision.
double logOfRadiusSquared(double s) {
  if (s > kSmallRadiusSquared) return std::log(s);
  int exponent = 0;
  std::frexp(s, &exponent);
  const int quarters = exponent / 2;  // s = s' * 4^quarters
  const double rescaled = std::ldexp(s, -2 * quarters);
  return std::log(rescaled) + quarters * std::log(4.0);
}

using MatrixRef = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>>;

}  // namespace

Image<double> covarianceSquareRoot(const Image<double>& covariance) {
  const int n = covariance.size.width;
  Image<double> root(n, n, 0.0);
  if (n <= 0 || covariance.size.height != n) return root;
  // The matrix is symmetric; column-major reading of pixel a + b n gives (a, b).
  const MatrixRef c(covariance.pixels.data(), n, n);
  const Eigen::LDLT<Eigen::MatrixXd, Eigen::Lower> ldlt(c);
  const Eigen::MatrixXd l = ldlt.matrixL();
  const Eigen::MatrixXd m = ldlt.transpositionsP().transpose() * l;
  const Eigen::VectorXd d = ldlt.vectorD();
  for (int j = 0; j < n; ++j) {
    const double scale = std::sqrt(d(j));
    for (int i = 0; i < n; ++i) {
      const double w = m(i, j) * scale;
      // W[i][j] at pixel (column j, row i).
      root.at(j, i) = std::isfinite(w) ? w : 0.0;
    }
  }
  return root;
}

ParameterSampler::ParameterSampler() {
  std::seed_seq seed{1};
  generator_.seed(seed);
}

double ParameterSampler::uniform() {
  const double a = static_cast<double>(generator_());
  const double b = static_cast<double>(generator_());
  return (a + b * kTwoTo32) / kTwoTo64;
}

double ParameterSampler::normal() {
  if (hasPending_) {
    hasPending_ = false;
    return pending_;
  }
  double p = 0.0;
  double q = 0.0;
  double s = 0.0;
  do {
    p = 2.0 * uniform() - 1.0;
    q = 2.0 * uniform() - 1.0;
    s = p * p + q * q;
  } while (!(s < 1.0 && p != 0.0 && q != 0.0));
  const double f = std::sqrt(-2.0 * logOfRadiusSquared(s) / s);
  pending_ = f * q;
  hasPending_ = true;
  return f * p;
}

std::vector<double> ParameterSampler::normals(std::size_t n) {
  std::vector<double> values(n);
  for (double& v : values) v = normal();
  return values;
}

std::vector<double> ParameterSampler::offsets(const Image<double>& squareRoot) {
  const std::vector<double> z =
      normals(static_cast<std::size_t>(std::max(0, squareRoot.size.width)));
  return offsetsFromDeviates(squareRoot, z.data());
}

std::vector<double> offsetsFromDeviates(const Image<double>& squareRoot, const double* z) {
  const int n = std::max(0, squareRoot.size.width);
  std::vector<double> delta(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) delta[j] += z[i] * squareRoot.at(i, j);
  }
  return delta;
}

void forEachDraw(ParameterSampler& sampler, int draws, std::size_t perDraw,
                 const std::function<void(int, const double*)>& body) {
  if (draws <= 0) return;
  // About kChunks chunks: enough for the stream to run ahead, few enough to
  // keep every thread of a parallel loop busy.
  constexpr int kChunks = 10;
  const int chunk = std::max(1, (draws + kChunks - 1) / kChunks);
  const auto drawChunk = [&sampler, perDraw](int count) {
    return sampler.normals(perDraw * static_cast<std::size_t>(count));
  };
  std::future<std::vector<double>> next =
      std::async(std::launch::async, drawChunk, std::min(chunk, draws));
  for (int start = 0; start < draws; start += chunk) {
    const int count = std::min(chunk, draws - start);
    const std::vector<double> deviates = next.get();
    // The sampler is touched by one task at a time, in chunk order.
    if (start + count < draws)
      next = std::async(std::launch::async, drawChunk, std::min(chunk, draws - start - count));
    forEachRowInParallel(count, [&](int i) { body(start + i, deviates.data() + i * perDraw); });
  }
}

std::vector<Camera> Calibration::perturbCameras(const std::vector<CovarianceLabel>& labels,
                                                const std::vector<double>& offsets) const {
  std::vector<Camera> copy = cameras;
  for (std::size_t i = 0; i < labels.size() && i < offsets.size(); ++i) {
    const auto& [c, name, k] = labels[i];
    const double delta = offsets[i];
    if (k >= 0) {
      copy[c].model->setParameter(k, cameras[c].model->parameter(k) + delta);
      continue;
    }
    RotoTranslation& t = copy[c].transform;
    double* const targets[6] = {&t.rotation.rx,   &t.rotation.ry,   &t.rotation.rz,
                                &t.translation.x, &t.translation.y, &t.translation.z};
    bool known = false;
    for (int v = 0; v < 6; ++v) {
      if (name == kExtrinsicLabelNames[v]) {
        *targets[v] += delta;
        known = true;
      }
    }
    if (!known) std::cerr << kUnknownCovarianceLabel << std::endl;
  }
  return copy;
}

}  // namespace libQuorvel
