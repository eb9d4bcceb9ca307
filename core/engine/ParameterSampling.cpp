#include "engine/ParameterSampling.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <opencv2/core.hpp>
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

ParameterSampler::PolarPair ParameterSampler::polarPair() {
  PolarPair pair;
  do {
    pair.p = 2.0 * uniform() - 1.0;
    pair.q = 2.0 * uniform() - 1.0;
    pair.s = pair.p * pair.p + pair.q * pair.q;
  } while (!(pair.s < 1.0 && pair.p != 0.0 && pair.q != 0.0));
  return pair;
}

void ParameterSampler::scale(const PolarPair& pair, double& first, double& second) {
  const double f = std::sqrt(-2.0 * logOfRadiusSquared(pair.s) / pair.s);
  first = f * pair.p;
  second = f * pair.q;
}

double ParameterSampler::normal() {
  if (hasPending_) {
    hasPending_ = false;
    return pending_;
  }
  double first = 0.0;
  scale(polarPair(), first, pending_);
  hasPending_ = true;
  return first;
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

SquareRootRows::SquareRootRows(const Image<double>& squareRoot)
    : size(std::max(0, squareRoot.size.width)) {
  rowStart.push_back(0);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      const double w = squareRoot.at(i, j);
      if (w == 0.0) continue;
      column.push_back(i);
      value.push_back(w);
    }
    rowStart.push_back(column.size());
  }
}

std::vector<double> offsetsFromDeviates(const SquareRootRows& squareRoot, const double* z) {
  std::vector<double> delta(squareRoot.size, 0.0);
  for (int j = 0; j < squareRoot.size; ++j) {
    double sum = 0.0;
    for (std::size_t k = squareRoot.rowStart[j]; k < squareRoot.rowStart[j + 1]; ++k)
      sum += z[squareRoot.column[k]] * squareRoot.value[k];
    delta[j] = sum;
  }
  return delta;
}

std::vector<double> offsetsFromDeviates(const Image<double>& squareRoot, const double* z) {
  return offsetsFromDeviates(SquareRootRows(squareRoot), z);
}

void forEachDraw(ParameterSampler& sampler, int draws, std::size_t perDraw,
                 const std::function<void(int, const double*)>& body) {
  if (draws <= 0) return;
  using PolarPair = ParameterSampler::PolarPair;
  // Value g of this run is the pending deviate (g < lead), or else the first
  // or the second deviate of polar pair (g - lead) / 2.
  const std::size_t lead = sampler.hasPending_ ? 1 : 0;
  const double pendingAtStart = sampler.pending_;
  const auto pairsThrough = [lead](std::size_t values) {
    return values <= lead ? std::size_t{0} : (values - lead + 1) / 2;
  };
  // About kChunks chunks, enough for the stream to run ahead; each a whole
  // number of rounds of the parallel loop's threads, so none waits idle for
  // the last draw of a chunk.
  constexpr int kChunks = 10;
  const int threads = std::max(1, cv::getNumThreads());
  const int chunk = ((draws + kChunks - 1) / kChunks + threads - 1) / threads * threads;
  const int chunkCount = (draws + chunk - 1) / chunk;
  // Pairs of chunk c, from pair index firstPair[c] on; the outer vector is
  // never resized while the workers read it.
  std::vector<std::vector<PolarPair>> pairs(chunkCount);
  std::vector<std::size_t> firstPair(chunkCount + 1, 0);
  const auto drawChunk = [&](int c) {
    const std::size_t endDraw = std::min<std::size_t>(draws, std::size_t(c + 1) * chunk);
    firstPair[c + 1] = std::max(firstPair[c], pairsThrough(endDraw * perDraw));
    pairs[c].resize(firstPair[c + 1] - firstPair[c]);
    for (PolarPair& pair : pairs[c]) pair = sampler.polarPair();
  };
  const auto pairAt = [&](int c, std::size_t index) -> const PolarPair& {
    // A chunk may begin with the second deviate of the previous chunk's last pair.
    while (index < firstPair[c]) --c;
    return pairs[c][index - firstPair[c]];
  };

  // One thread draws the chunks in order and reports each one ready; it alone
  // touches the generator until it has finished.
  std::vector<std::promise<void>> drawn(chunkCount);
  std::vector<std::future<void>> ready;
  for (std::promise<void>& promise : drawn) ready.push_back(promise.get_future());
  std::future<void> stream = std::async(std::launch::async, [&] {
    for (int c = 0; c < chunkCount; ++c) {
      drawChunk(c);
      drawn[c].set_value();
    }
  });
  for (int c = 0; c < chunkCount; ++c) {
    ready[c].wait();
    const int start = c * chunk;
    const int count = std::min(chunk, draws - start);
    forEachRowInParallel(count, [&](int i) {
      const int draw = start + i;
      std::vector<double> z(perDraw);
      for (std::size_t k = 0; k < perDraw; ++k) {
        const std::size_t g = static_cast<std::size_t>(draw) * perDraw + k;
        if (g < lead) {
          z[k] = pendingAtStart;
          continue;
        }
        double first = 0.0, second = 0.0;
        ParameterSampler::scale(pairAt(c, (g - lead) / 2), first, second);
        z[k] = (g - lead) % 2 == 0 ? first : second;
      }
      body(draw, z.data());
    });
  }
  stream.get();
  // Leave the sampler as that many normal() calls would.
  const std::size_t used = static_cast<std::size_t>(draws) * perDraw;
  const std::size_t pairCount = firstPair[chunkCount];
  if (pairCount > 0 && lead + 2 * pairCount > used) {
    double first = 0.0;
    ParameterSampler::scale(pairAt(chunkCount - 1, pairCount - 1), first, sampler.pending_);
    sampler.hasPending_ = true;
  } else {
    sampler.hasPending_ = used < lead;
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
    double* const components[6] = {&t.rotation.rx,   &t.rotation.ry,   &t.rotation.rz,
                                   &t.translation.x, &t.translation.y, &t.translation.z};
    bool known = false;
    for (int v = 0; v < 6; ++v) {
      if (name == kExtrinsicLabelNames[v]) {
        *components[v] += delta;
        known = true;
      }
    }
    if (!known) std::cerr << kUnknownCovarianceLabel << std::endl;
  }
  return copy;
}

}  // namespace libQuorvel
