// The "Kalibr" target: a grid of 36h11 tags, rows x columns, whose four
// outer corners each are features. Corner ids run row-major over the
// 2 rows x 2 columns grid of tag corners.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "detection/DetectionTypes.h"

namespace libQuorvel {

// Finds the grid whose tag at row r, column c has the 36h11 id
// startId + r * stride + c (stride = columns when tagIdStride <= 0). When tags
// are missing the detector runs again on reduced copies of the image. False
// for invalid grid or id parameters, fewer than max(1, minTags) tags, a tag
// id seen twice, or (with the edge check) fewer than four corners left.
// The edge check drops the two corners of every tag side whose edge is not a
// clean dark-to-light step. Outputs are ordered by tag, corners 0 to 3.
bool detectTagGrid(const GreyImage& image, const GridSize& gridSize, PointList& points, IdList& ids,
                   int startId, int tagIdStride, int minTags, bool checkTagEdges);

// True when the side from a to b shows a clean rise of intensity towards the
// outside of the tag whose centre is given, along its middle 80 %.
// gradientX and gradientY are single-channel single-precision images.
bool checkTagEdge(const cv::Mat& gradientX, const cv::Mat& gradientY, const cv::Point2f& a,
                  const cv::Point2f& b, const cv::Point2f& centre);

// Bilinear sample of a single-precision image; not a number unless
// 0 <= x < columns - 1 and 0 <= y < rows - 1.
float sampleBilinear(const cv::Mat& image, float x, float y);

// Target points of the corner ids, in id order. tagSpacing is the gap width
// divided by the tag size.
std::vector<Point3> tagGridTargetPoints(std::uint32_t rows, std::uint32_t columns, double tagSize,
                                        double tagSpacing);

}  // namespace libQuorvel
