// Entry of the AprilTag detector: segments, quads, decoding of the tag cells
// against a family, and removal of repeated detections.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "detection/apriltag/DetectedTag.h"
#include "detection/apriltag/TagFamily.h"

namespace AprilTags {

// Least-squares intensity model v(x, y) = a x + b y + c x y + d over
// unit-square coordinates, fitted lazily on the first lookup after samples.
class GrayModel {
 public:
  void addSample(float x, float y, float value);
  void compute();
  float valueAt(float x, float y);

 private:
  Eigen::Matrix4d normal_ = Eigen::Matrix4d::Zero();  // upper triangle accumulated
  Eigen::Vector4d solution_ = Eigen::Vector4d::Zero();
  Eigen::Vector4d rightHandSide_ = Eigen::Vector4d::Zero();
  int observations_ = 0;
  bool dirty_ = false;
};

// The good detections of the family's tags in an 8-bit single-channel image;
// any other image gives an empty list.
std::vector<DetectedTag> detectTags(const TagFamily& family, const cv::Mat& image);

// Keeps, of detections of one id that overlap, the one with the smaller
// Hamming distance, then the larger observed perimeter, then the earlier.
std::vector<DetectedTag> removeRepeatedDetections(const std::vector<DetectedTag>& raw);

}  // namespace AprilTags
