// Sampling of calibrations from a parameter covariance: the square-root factor
// of the covariance, the deterministic source of normal deviates, and the
// perturbed copy of the cameras (Calibration::perturbCameras, model/Types.h).
// The projection-error and triangulation-error estimates share exactly this
// set-up, so that a run gives the same numbers every time.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// W with W Wᵀ = covariance, from a diagonal-pivoting LDLᵀ decomposition:
// W = Pᵀ L sqrt(D). Entries that are not finite (a slightly negative pivot)
// are 0, so that direction is not sampled. Same size as the input.
Image<double> covarianceSquareRoot(const Image<double>& covariance);

// Standard normal deviates from a Mersenne twister seeded through
// std::seed_seq{1}: uniforms from two consecutive 32-bit words,
// (a + b 2^32) / 2^64, turned into normal pairs by the polar method (the
// first of a pair returned, the second kept for the next call). Not
// std::normal_distribution, whose pairs come out in the other order.
class ParameterSampler {
 public:
  ParameterSampler();

  double uniform();
  double normal();
  // n deviates, in draw order.
  std::vector<double> normals(std::size_t n);
  // δ = W z for n = W's side fresh deviates z taken in index order.
  std::vector<double> offsets(const Image<double>& squareRoot);

  // One accepted point of the polar method and the two deviates it gives:
  // normal() is scale() of polarPair(), the first value returned at once.
  struct PolarPair {
    double p = 0.0;
    double q = 0.0;
    double s = 0.0;  // p² + q², in (0, 1)
  };
  PolarPair polarPair();
  static void scale(const PolarPair& pair, double& first, double& second);

 private:
  friend void forEachDraw(ParameterSampler&, int, std::size_t,
                          const std::function<void(int, const double*)>&);

  std::mt19937 generator_;
  double pending_ = 0.0;
  bool hasPending_ = false;
};

// The entries of W that are not zero, row by row, for drawing many offsets:
// fixed parameters leave most of W zero.
struct SquareRootRows {
  explicit SquareRootRows(const Image<double>& squareRoot);
  int size = 0;
  std::vector<std::size_t> rowStart;  // size + 1 entries
  std::vector<int> column;
  std::vector<double> value;
};

// δ = W z, summed over z's index in increasing order for every row j (zero
// entries of W add exact zeros and are left out); the serial sampler and the
// parallel estimates share it so their sums match bit for bit. z holds W's
// side values.
std::vector<double> offsetsFromDeviates(const SquareRootRows& squareRoot, const double* z);
std::vector<double> offsetsFromDeviates(const Image<double>& squareRoot, const double* z);

// Runs body(draw, deviates) for every draw 0 .. draws - 1, where deviates
// points at the perDraw normal deviates of that draw: draw 0 takes the first
// perDraw values of the sampler's stream, draw 1 the next, and so on, and
// the sampler ends where as many normal() calls would leave it. Only the
// generator's words are taken in order (one chunk of draws ahead, on a
// thread of its own, while the previous chunk runs); the deviates are scaled
// and the draws evaluated in parallel, so the results are those of the
// serial order whatever the threads.
void forEachDraw(ParameterSampler& sampler, int draws, std::size_t perDraw,
                 const std::function<void(int, const double*)>& body);

// Message written to the standard error stream for an extrinsic label with a
// name other than "rx", "ry", "rz", "x", "y", "z".
inline constexpr const char* kUnknownCovarianceLabel = "Unknown covariance label.";

}  // namespace libQuorvel
