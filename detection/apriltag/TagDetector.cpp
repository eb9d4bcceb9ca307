#include "detection/apriltag/TagDetector.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include <Eigen/LU>
#include <opencv2/core/utility.hpp>

#include "detection/apriltag/Gradients.h"
#include "detection/apriltag/Line2.h"
#include "detection/apriltag/QuadSearch.h"
#include "model/Geometry.h"

namespace AprilTags {

namespace {

constexpr float kPi = static_cast<float>(libQuorvel::kPi);
// Below this |determinant| the grey model falls back to the mean value.
constexpr double kSingularDeterminant = 1e-12;
constexpr int kMinModelSamples = 6;
constexpr float kOverlapFraction = 0.0625f;

float perimeterOf(const std::array<cv::Point2f, 4>& corners) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) sum += pointDistance(corners[i], corners[(i + 1) % 4]);
  return sum;
}

// Nearest-pixel sample of the unsmoothed image at a unit-square point of
// the quad; nothing when the pixel lies outside the image.
std::optional<float> sampleQuad(QuadCandidate& quad, const IntensityImage& image, float x,
                                float y) {
  const cv::Point2f q = quad.unitToImage(x, y);
  const double sx = q.x + 0.5, sy = q.y + 0.5;
  // Truncation toward zero lands inside the image exactly for these ranges;
  // the test also keeps non-finite values away from the conversion.
  if (!(sx > -1.0 && sx < image.width && sy > -1.0 && sy < image.height)) return std::nullopt;
  return image.at(static_cast<int>(sx), static_cast<int>(sy));
}

// Decodes one quad; nothing unless the cells give a good match.
std::optional<DetectedTag> decodeQuad(const TagFamily& family, QuadCandidate& quad,
                                      const IntensityImage& image) {
  // A quad whose corners give no homography cannot be sampled.
  if (!quad.homography.valid()) return std::nullopt;
  const int border = family.blackBorder(), d = family.dimension();
  const int cells = d + 2 * border;
  const float across = static_cast<float>(cells);

  // White ring just outside the tag, black outermost ring of the frame.
  GrayModel white, black;
  for (int iy = -1; iy <= cells; ++iy) {
    const float y = (iy + 0.5f) / across;
    for (int ix = -1; ix <= cells; ++ix) {
      const float x = (ix + 0.5f) / across;
      const bool outside = iy == -1 || iy == cells || ix == -1 || ix == cells;
      const bool frame = iy == 0 || iy == cells - 1 || ix == 0 || ix == cells - 1;
      if (!outside && !frame) continue;
      const std::optional<float> v = sampleQuad(quad, image, x, y);
      if (!v) continue;
      (outside ? white : black).addSample(x, y, *v);
    }
  }

  std::uint64_t code = 0;
  bool bad = false;
  for (int iy = d - 1; iy >= 0; --iy) {
    const float y = (border + iy + 0.5f) / across;
    for (int ix = 0; ix < d; ++ix) {
      const float x = (border + ix + 0.5f) / across;
      const std::optional<float> v = sampleQuad(quad, image, x, y);
      if (!v) {
        bad = true;
        continue;
      }
      const float threshold = (white.valueAt(x, y) + black.valueAt(x, y)) * 0.5f;
      code = code * 2 + (*v > threshold ? 1 : 0);
    }
  }
  if (bad) return std::nullopt;

  DetectedTag tag;
  family.matchCode(code, tag);
  if (!tag.good) return std::nullopt;

  const float angle = static_cast<float>(tag.rotation) * kPi * 0.5f;
  const float c = std::cos(angle), s = std::sin(angle);
  const cv::Matx33d turn(c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0);
  tag.homography = quad.homography.matrix() * turn;
  tag.homographyOffset = quad.homography.offset();

  const cv::Point2f first = tag.tagToImage(-1.0f, -1.0f);
  float bestDistance = std::numeric_limits<float>::max();
  int bestIndex = -1;
  for (int i = 0; i < 4; ++i) {
    const float dist = pointDistance(first, quad.corners[i]);
    if (dist < bestDistance) {
      bestDistance = dist;
      bestIndex = i;
    }
  }
  // A non-finite projection matches no corner: the detection is unusable.
  if (bestIndex < 0) return std::nullopt;
  for (int j = 0; j < 4; ++j) tag.corners[j] = quad.corners[(bestIndex + j) % 4];
  tag.centre = quad.unitToImage(0.5f, 0.5f);
  tag.observedPerimeter = quad.observedPerimeter;
  return tag;
}

}  // namespace

cv::Point2f DetectedTag::tagToImage(float x, float y) const {
  const cv::Matx33d& h = homography;
  const float z = static_cast<float>(h(2, 0) * x + h(2, 1) * y + h(2, 2));
  if (z == 0.0f) return {0.0f, 0.0f};
  return {static_cast<float>((h(0, 0) * x + h(0, 1) * y + h(0, 2)) / z + homographyOffset.x),
          static_cast<float>((h(1, 0) * x + h(1, 1) * y + h(1, 2)) / z + homographyOffset.y)};
}

bool DetectedTag::overlaps(const DetectedTag& other) const {
  const float radius = (perimeterOf(corners) + perimeterOf(other.corners)) * kOverlapFraction;
  return pointDistance(centre, other.centre) < radius;
}

void GrayModel::addSample(float x, float y, float value) {
  const float xy = x * y;
  normal_(0, 0) += x * x;
  normal_(0, 1) += x * y;
  normal_(0, 2) += x * xy;
  normal_(0, 3) += x;
  normal_(1, 1) += y * y;
  normal_(1, 2) += y * xy;
  normal_(1, 3) += y;
  normal_(2, 2) += xy * xy;
  normal_(2, 3) += xy;
  normal_(3, 3) += 1.0;
  rightHandSide_(0) += x * value;
  rightHandSide_(1) += y * value;
  rightHandSide_(2) += xy * value;
  rightHandSide_(3) += value;
  ++observations_;
  dirty_ = true;
}

void GrayModel::compute() {
  dirty_ = false;
  if (observations_ >= kMinModelSamples) {
    Eigen::Matrix4d a = normal_;
    for (int r = 1; r < 4; ++r) {
      for (int c = 0; c < r; ++c) a(r, c) = a(c, r);
    }
    const double det = a.determinant();
    if (std::fabs(det) > kSingularDeterminant) {
      solution_ = a.inverse() * rightHandSide_;
      return;
    }
    std::cerr << "AprilTags::GrayModel::compute() has underflow in matrix inverse\n";
  }
  solution_ = Eigen::Vector4d(0.0, 0.0, 0.0, rightHandSide_(3) / observations_);
}

float GrayModel::valueAt(float x, float y) {
  // A model without samples has no mean: its values are not a number.
  if (dirty_ || observations_ == 0) compute();
  return static_cast<float>(solution_(1) * y + solution_(0) * x + solution_(2) * x * y +
                            solution_(3));
}

std::vector<DetectedTag> removeRepeatedDetections(const std::vector<DetectedTag>& raw) {
  std::vector<DetectedTag> result;
  for (const DetectedTag& t : raw) {
    bool isNew = true;
    for (DetectedTag& o : result) {
      if (t.id != o.id || !t.overlaps(o)) continue;
      isNew = false;
      if (t.hammingDistance > o.hammingDistance) continue;
      if (t.hammingDistance < o.hammingDistance || t.observedPerimeter > o.observedPerimeter) o = t;
    }
    if (isNew) result.push_back(t);
  }
  return result;
}

std::vector<DetectedTag> detectTags(const TagFamily& family, const cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC1) return {};
  const cv::Mat pixels = image.isContinuous() ? image : image.clone();
  const int width = pixels.cols, height = pixels.rows;

  GradientStage stage = extractSegments(pixels.ptr<std::uint8_t>(), width, height);
  // The gradient images serve only the segment stage.
  stage.direction = IntensityImage();
  stage.magnitude = IntensityImage();
  linkSegments(stage.segments, width, height);

  // Quads are decoded as they are found, and the search runs per starting
  // segment in parallel; joining the per-segment lists in segment order
  // keeps the search order without holding all quads at once.
  const int segmentCount = static_cast<int>(stage.segments.size());
  std::vector<std::vector<DetectedTag>> perSegment(static_cast<std::size_t>(segmentCount));
  cv::parallel_for_(cv::Range(0, segmentCount), [&](const cv::Range& range) {
    for (int s = range.start; s < range.end; ++s) {
      searchQuads(stage.segments, s, width, height, [&](QuadCandidate& quad) {
        if (auto tag = decodeQuad(family, quad, stage.intensity)) perSegment[s].push_back(*tag);
      });
    }
  });
  std::vector<DetectedTag> raw;
  for (auto& tags : perSegment) raw.insert(raw.end(), tags.begin(), tags.end());
  return removeRepeatedDetections(raw);
}

}  // namespace AprilTags
