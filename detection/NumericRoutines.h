// Small stateless numeric routines shared by the detectors, the calibration
// engine and the result views.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "model/Numerics.h"  // median, with the other small routines
#include "model/PlaneFit.h"  // fitPlaneToPoints
#include "model/Types.h"

namespace libQuorvel {

// Bilinear sample of a single-channel float image at (x = column, y = row),
// the border replicated outside the image. An empty image gives 0.
double sampleBilinearReplicate(const cv::Mat& image, const cv::Point2d& position);

// Maps each point through H: (H00 x + H01 y + H02, H10 x + H11 y + H12) / (H20 x + H21 y + H22),
// numerators and denominator formed in single precision.
std::vector<Point2> applyHomography(const cv::Matx33d& H, const std::vector<Point2>& points);

}  // namespace libQuorvel
