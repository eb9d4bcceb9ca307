// The homography between two point lists on planes, as every initialiser
// and detector estimates it.
#pragma once

#include <opencv2/core.hpp>

namespace libQuorvel {

// How the plane homography is fitted.
enum class HomographyFit { AllPoints, Ransac };

// OpenCV's findHomography from source to destination (point vectors of two
// coordinates, or three for homogeneous source points) by least squares over
// all points, or by RANSAC with a 3-pixel reprojection threshold; 2000
// iterations, confidence 0.995. False, H untouched, when the library throws or
// finds no 3 x 3 matrix.
bool findPlaneHomography(cv::InputArray source, cv::InputArray destination, HomographyFit fit,
                         cv::Matx33d& H);

}  // namespace libQuorvel
