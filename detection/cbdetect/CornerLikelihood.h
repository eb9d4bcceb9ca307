// Corner likelihood and candidate extraction: the normalised image is
// correlated with corner prototypes (four Gaussian-weighted quadrants that an
// X-junction fills alternately bright and dark) at every template radius and
// both angle pairs; local maxima of the best response become candidates.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/cbdetect/Corner.h"

namespace libQuorvel::cbdetect {

// Replaces templates with the four (2 radius + 1)^2 prototypes A1, A2, B1, B2
// for the edge lines at angle1 and angle2; each sums to 1. A1/A2 are the
// opposite quadrants on one diagonal of the junction, B1/B2 the other two.
void makeCornerTemplates(float angle1, float angle2, int radius, std::vector<cv::Mat>& templates);

// Corner response of one template set from its four responses: the larger of
// "A quadrants bright, B dark" and "A dark, B bright".
double junctionResponse(double a1, double a2, double b1, double b2);

// Best corner response over all template sets at every pixel of a CV_64FC1
// image, before the floor is applied. Equals filtering with each flipped
// template (reflected border) and combining the four responses per set, up to
// rounding; the four filterings of a set share their row sums.
cv::Mat cornerLikelihood(const cv::Mat& image, const std::vector<int>& radii);

// Appends integer-positioned candidates (zero directions, score 0) found on
// the normalised image (CV_64FC1, values in [0, 1]).
void findCornerCandidates(const cv::Mat& image, CornerList& corners, const std::vector<int>& radii,
                          double threshold);

// Block-wise non-maximum suppression of the likelihood map; candidates come
// out block column by block column, top to bottom.
void suppressNonMaxima(const cv::Mat& likelihood, CornerList& corners, double threshold, int margin,
                       int blockSize);

}  // namespace libQuorvel::cbdetect
