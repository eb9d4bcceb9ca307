// Corner score: how well the image around a refined corner matches an ideal
// X-junction with exactly its two edge directions, as the product of a
// gradient agreement (strong gradients along the edge lines) and an intensity
// contrast (opposite quadrants alike, adjacent ones different).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/cbdetect/Corner.h"

namespace libQuorvel::cbdetect {

// Sets the score of every corner to its best score over the radii whose
// window fits strictly inside the image (0 when none fits).
void rateCorners(const cv::Mat& image, const cv::Mat& weight, CornerList& corners,
                 const std::vector<int>& radii);

// Score of one corner on square (2r + 1) windows of the normalised image and
// of the gradient weight; standardises weightWindow in place.
double cornerScore(const cv::Mat& imageWindow, cv::Mat& weightWindow, const Corner& corner);

}  // namespace libQuorvel::cbdetect
