#include "engine/ParameterSampling.h"

namespace libQuorvel {

Image<double> covarianceSquareRoot(const Image<double>& covariance) { return covariance; }

ParameterSampler::ParameterSampler() {}
double ParameterSampler::uniform() { return 0.0; }
double ParameterSampler::normal() { return 0.0; }
std::vector<double> ParameterSampler::normals(std::size_t n) { return std::vector<double>(n); }
std::vector<double> ParameterSampler::offsets(const Image<double>& w) {
  return std::vector<double>(w.size.width);
}
std::vector<double> offsetsFromDeviates(const Image<double>& w, const double*) {
  return std::vector<double>(w.size.width);
}

std::vector<Camera> Calibration::perturbCameras(const std::vector<CovarianceLabel>&,
                                                const std::vector<double>&) const {
  return cameras;
}

}  // namespace libQuorvel
