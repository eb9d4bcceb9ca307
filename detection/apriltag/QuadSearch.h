// Second stage of the tag detector: links every segment to those that can
// follow it around a dark square, and searches the links for closed chains
// of four segments that pass a winding test and size tests.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "detection/apriltag/Gradients.h"

namespace AprilTags {

// Spatial index of segments by their start points, in square cells.
class SegmentGrid {
 public:
  SegmentGrid(float x0, float y0, float width, float height, float cellSize);

  // Puts the segment in front of its cell; points outside the grid are not
  // indexed (coordinates between -cellSize and 0 still fall into cell 0).
  void insert(float x, float y, int segment);

  // Visits the segments of every cell overlapping the square of half-side
  // range around (x, y): cells row by row, in a cell the newest first.
  void query(float x, float y, float range, const std::function<void(int)>& visit) const;

 private:
  int cellOf(float v, float origin, int cells) const;

  float x0_, y0_, cellSize_;
  int columns_, rows_;
  std::vector<int> head_;  // per cell the newest segment, -1 when empty
  std::vector<int> next_;  // per segment the one inserted before it in its cell
};

// Maps the tag frame (-1 to 1 across) onto a quad; fitted on first use.
class QuadHomography {
 public:
  QuadHomography() = default;
  QuadHomography(const cv::Point2f& offset, const std::array<cv::Point2f, 4>& destination);

  // False when the fit gave no matrix; the quad cannot then be used.
  bool valid();
  // The fitted matrix (image coordinates minus the offset); valid() first.
  const cv::Matx33d& matrix();
  const cv::Point2f& offset() const { return offset_; }
  cv::Point2f project(float x, float y);

 private:
  void fit();

  cv::Point2f offset_;
  std::array<cv::Point2f, 4> destination_{};
  cv::Matx33d h_;
  bool fitted_ = false;
  bool valid_ = false;
};

struct QuadCandidate {
  std::array<cv::Point2f, 4> corners{};  // in chain order
  std::array<int, 5> segments{};         // the chain; the fifth is the first again
  float observedPerimeter = 0.0f;        // summed length of the four segments
  QuadHomography homography;

  // (0, 0) lands on corner 0, (1, 0) on corner 1, (1, 1) on 2, (0, 1) on 3.
  cv::Point2f unitToImage(float x, float y) {
    return homography.project(2.0f * x - 1.0f, 2.0f * y - 1.0f);
  }
};

// Fills the children of every segment of an image of the given size.
void linkSegments(std::vector<GradientSegment>& segments, int width, int height);

// Calls found(quad) for every quad whose chain starts at segment `first`,
// depth first in children order. The quad search is this call for every
// segment in list order.
void searchQuads(const std::vector<GradientSegment>& segments, int first, int width, int height,
                 const std::function<void(QuadCandidate&)>& found);

}  // namespace AprilTags
