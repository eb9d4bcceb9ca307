// Per-feature position covariance from the local image gradients.
#pragma once

#include <string>
#include <vector>

#include "detection/DetectionTypes.h"

namespace libQuorvel {

// The covariance of every point: the inverse of the structure tensor (Sobel
// gradient products smoothed by an 11 x 11 Gaussian) at the point. A clear
// corner gives a small covariance, an edge one that is long along the edge,
// more contrast a smaller one. The output is resized to one entry per point,
// in order. Where the tensor is singular (a flat patch, a perfect straight
// edge) the position is undetermined: xx = yy = +infinity, xy = 0, never NaN.
// With a non-empty debugFolder the covariances are also drawn as ellipses into
// "covars.png" in that folder (replaced; a failed write is ignored); otherwise
// nothing is written. Never throws.
void computeFeatureCovariance(const GreyImage& image, const PointList& points,
                              std::vector<PixelCovariance>& covariances,
                              const std::string& debugFolder = {});

}  // namespace libQuorvel
