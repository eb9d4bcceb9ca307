/*
 * Draws 36h11 tags and grids of them as patterns, and lists the matching corners. Tag codes become
 * bit matrices, each tag becomes a pattern over its own square, and the grid pattern picks the one
 * tag that can cover a point. Grid row 0 lies at the largest v, so the pattern and the corner list
 * both measure rows down from the layout's height and must keep doing so together.
 */
#include "support/RenderTags.h"

#include <algorithm>
#include <cmath>

#include "detection/apriltag/TagFamily.h"

namespace quorvel::test {

namespace {
constexpr int kTagDimension = 6;
constexpr int kTagBorderCells = 2;
constexpr int kTagCells = kTagDimension + 2 * kTagBorderCells;
}  // namespace

cv::Mat tagBits36h11(int id) {
  const std::uint64_t code = AprilTags::tagCodes36h11().at(static_cast<std::size_t>(id));
  cv::Mat bits(kTagDimension, kTagDimension, CV_8U);
  for (int r = 0; r < kTagDimension; ++r) {
    for (int c = 0; c < kTagDimension; ++c) {
      // The first cell is the highest bit: (0, 0) reads bit 35, (1, 2) reads bit 27 and (5, 5)
      // reads bit 0.
      const int bit = kTagDimension * kTagDimension - 1 - (r * kTagDimension + c);
      bits.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>((code >> bit) & 1u);
    }
  }
  return bits;
}

Pattern tagPattern(const cv::Mat& bits, double u0, double v0, double side) {
  const double cell = side / kTagCells;
  const cv::Mat b = bits.clone();
  return [=](double u, double v) {
    if (u < u0 || v < v0 || u >= u0 + side || v >= v0 + side) return -1.0;
    // Subtracting the frame makes data cells start at 0. With side 10 a cell is 1 wide, so an
    // offset of 1.5 gives -1, which is frame, and 2.5 gives data column 0. Bit row 0 lies at the
    // smallest v of the tag.
    const int c = std::min(kTagCells - 1, static_cast<int>((u - u0) / cell)) - kTagBorderCells;
    const int r = std::min(kTagCells - 1, static_cast<int>((v - v0) / cell)) - kTagBorderCells;
    if (r < 0 || c < 0 || r >= kTagDimension || c >= kTagDimension) return 0.0;
    return b.at<std::uint8_t>(r, c) ? 1.0 : 0.0;
  };
}

Pattern tagGridPattern(const TagGridLayout& layout, const std::vector<int>& missing) {
  // The spacing is a fraction of the tag size: size 1 and spacing 0.3 put tags 1.3 apart.
  const double pitch = layout.tagSize * (1.0 + layout.tagSpacing);
  const double height = layout.height(), width = layout.width();
  std::vector<Pattern> tags(static_cast<std::size_t>(layout.rows) * layout.columns);
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.columns; ++c) {
      const int id = layout.idOf(r, c);
      // A skipped tag leaves an empty function in its slot, which the lookup below draws as white.
      if (std::find(missing.begin(), missing.end(), id) != missing.end()) continue;
      tags[static_cast<std::size_t>(r) * layout.columns + c] = tagPattern(
          tagBits36h11(id), c * pitch, height - r * pitch - layout.tagSize, layout.tagSize);
    }
  }
  return [=](double u, double v) {
    if (u < 0 || v < 0 || u >= width || v >= height) return -1.0;
    const int c = std::min(layout.columns - 1, static_cast<int>(u / pitch));
    // A slot holds a tag and the gap after it, so a point in the gap finds that tag, gets a
    // negative value and turns white.
    const int r = std::min(layout.rows - 1, static_cast<int>((height - v) / pitch));
    const Pattern& tag = tags[static_cast<std::size_t>(r) * layout.columns + c];
    const double value = tag ? tag(u, v) : -1.0;
    return value < 0.0 ? 1.0 : value;
  };
}

std::vector<cv::Point2d> tagGridCornerLayout(const TagGridLayout& layout) {
  const double pitch = layout.tagSize * (1.0 + layout.tagSpacing);
  std::vector<cv::Point2d> corners;
  for (int i = 0; i < 2 * layout.rows; ++i) {
    for (int j = 0; j < 2 * layout.columns; ++j) {
      // Dividing by 2 picks the tag and the remainder picks its near or far edge. For size 1 and
      // pitch 1.3, j = 3 gives 1.3 + 1 = 2.3. The order thus runs along whole grid lines across
      // tags, not tag by tag.
      const double x = (j / 2) * pitch + (j % 2) * layout.tagSize;
      const double y = (i / 2) * pitch + (i % 2) * layout.tagSize;
      corners.emplace_back(x, layout.height() - y);
    }
  }
  return corners;
}

std::vector<libQuorvel::Point2> tagGridCornerPixels(const TagGridLayout& layout,
                                                    const cv::Matx33d& H) {
  std::vector<libQuorvel::Point2> pixels;
  for (const cv::Point2d& p : tagGridCornerLayout(layout))
    pixels.push_back(applyHomography(H, p.x, p.y));
  return pixels;
}

}  // namespace quorvel::test
