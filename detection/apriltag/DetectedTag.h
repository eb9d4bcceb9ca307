// One tag found by the tag detector.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

namespace AprilTags {

struct DetectedTag {
  bool good = false;  // Hamming distance within the family's error recovery bits
  std::uint64_t observedCode = 0;
  std::uint64_t matchedCode = 0;
  int id = 0;  // index of the matched code in the family; -1 for an empty family
  int hammingDistance = 0;
  int rotation = 0;  // quarter turns, 0 to 3
  // Corner j is the image position of the tag-frame point (-1, -1), (1, -1),
  // (1, 1), (-1, 1) for j = 0 to 3, whatever the tag's turn in the image.
  std::array<cv::Point2f, 4> corners{};
  cv::Point2f centre;
  float observedPerimeter = 0.0f;
  // Tag frame (-1 to 1 across, black frame included) to image coordinates
  // minus the offset.
  cv::Matx33d homography;
  cv::Point2f homographyOffset;

  cv::Point2f tagToImage(float x, float y) const;
  // Centres closer than a sixteenth of the two tags' summed perimeters.
  bool overlaps(const DetectedTag& other) const;
};

}  // namespace AprilTags
