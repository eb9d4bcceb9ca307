/*
 * Finds a grid of square tags in a grey or colour image and turns every tag corner into a feature
 * with a fixed id. detectTagGrid checks the parameters, builds a tag family from just the codes of
 * the grid and runs the detector on the full image, then on reduced copies while tags are missing.
 * The surviving tags are sorted by id, and checkTagEdge can then reject sides by sampling two
 * gradient images through sampleBilinear. tagGridTargetPoints lists the matching board positions
 * in the same corner numbering, so a corner id is an index into its result.
 */
#include "detection/TagGrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include <opencv2/imgproc.hpp>

#include "detection/DetectionLimits.h"
#include "detection/apriltag/TagDetector.h"
#include "detection/apriltag/TagFamily.h"

namespace libQuorvel {

namespace {

// Printed tags of the grid have a black frame two cells wide.
constexpr int kTagBlackBorder = 2;
// Corners closer than this to the image border are not trusted.
constexpr float kBorderMargin = 4.0f;
// Reduced copies searched while tags are missing, as long as their shorter
// side keeps kMinReducedSide pixels.
constexpr std::array<double, 3> kReducedScales{0.75, 0.5, 0.25};
// With a shorter side of 480 pixels the copies at 0.75 (360) and 0.5 (240) are searched, and the
// one at 0.25 (120) is not.
constexpr double kMinReducedSide = 240.0;

constexpr double kEdgeSmoothingSigma = 1.0;
// A 3 x 3 Sobel kernel answers a ramp of one grey level per pixel with 8, so this factor makes the
// gradients, and with them kMinRise, grey levels per pixel.
constexpr double kSobelScale = 0.125;
// Sampling of a tag side: its middle 80 %, one sample per pixel, and probes
// up to 3 pixels across it in quarter-pixel steps.
constexpr float kEdgeMargin = 0.1f;
constexpr float kMinEdgeLength = 8.0f;
// The count, step and reach belong together: 2 * 3 / 0.25 + 1 = 25 probes run from -3 to +3.
// Change one and the others must follow.
constexpr int kAcrossProbes = 25;
constexpr float kAcrossStep = 0.25f;
constexpr float kAcrossReach = 3.0f;
constexpr float kMinAlignment = 0.707f;    // cosine of about 45 degrees
constexpr float kMinPeakFraction = 0.5f;   // of the strongest rise across the side
constexpr float kQuartileFraction = 0.5f;  // of the side's upper-quartile rise
constexpr float kMinRise = 1.0f;
constexpr int kPassNumerator = 4, kPassDenominator = 5;

using AprilTags::DetectedTag;

// A coordinate that is not a number fails these comparisons, so such a corner counts as outside.
bool insideMargins(const cv::Point2f& p, int width, int height) {
  return p.x >= kBorderMargin && p.y >= kBorderMargin && p.x <= width - kBorderMargin &&
         p.y <= height - kBorderMargin;
}

bool allInside(const DetectedTag& tag, int width, int height) {
  return std::all_of(tag.corners.begin(), tag.corners.end(),
                     [&](const cv::Point2f& p) { return insideMargins(p, width, height); });
}

bool hasKept(const std::vector<DetectedTag>& kept, int id) {
  return std::any_of(kept.begin(), kept.end(), [&](const DetectedTag& t) { return t.id == id; });
}

// Adds the tags found in a reduced copy that the full image missed.
void addReducedPass(const std::vector<DetectedTag>& found, double scale, int tagCount, int width,
                    int height, std::vector<DetectedTag>& kept) {
  // Counts every detection of the copy, even those the loop below skips, so that an id seen twice
  // here is ambiguous and none of its tags is taken.
  std::map<int, int> seen;
  for (const DetectedTag& tag : found) ++seen[tag.id];
  for (DetectedTag tag : found) {
    if (!tag.good || tag.id < 0 || tag.id >= tagCount) continue;
    if (seen[tag.id] > 1 || hasKept(kept, tag.id)) continue;
    for (cv::Point2f& p : tag.corners) {
      // Pixel centres lie at whole coordinates, hence the half-pixel shifts. At scale 0.5 the
      // reduced pixel 0 covers the full pixels 0 and 1 and maps to (0 + 0.5) / 0.5 - 0.5 = 0.5,
      // the middle of the two.
      p.x = static_cast<float>((p.x + 0.5f) / scale - 0.5);
      p.y = static_cast<float>((p.y + 0.5f) / scale - 0.5);
    }
    if (allInside(tag, width, height)) kept.push_back(tag);
  }
}

}  // namespace

float sampleBilinear(const cv::Mat& image, float x, float y) {
  // The condition is written as a negation so that a NaN coordinate ends up here too. The strict
  // upper limits keep x0 + 1 and y0 + 1 inside the image.
  if (!(x >= 0.0f && x < image.cols - 1 && y >= 0.0f && y < image.rows - 1)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  const float* r0 = image.ptr<float>(y0);
  const float* r1 = image.ptr<float>(y0 + 1);
  return ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) * (1 - fy) +
         ((1 - fx) * r1[x0] + fx * r1[x0 + 1]) * fy;
}

bool checkTagEdge(const cv::Mat& gradientX, const cv::Mat& gradientY, const cv::Point2f& a,
                  const cv::Point2f& b, const cv::Point2f& centre) {
  const cv::Point2f d = b - a;
  const float length = std::hypot(d.x, d.y);
  if (!std::isfinite(length) || length < kMinEdgeLength) return false;
  const cv::Point2f u = d / length;
  cv::Point2f normal(-u.y, u.x);
  // Turns the normal away from the tag centre, so that a positive rise means brighter towards the
  // outside whichever way the corners run.
  if (normal.dot((a + b) * 0.5f - centre) < 0.0f) normal = -normal;

  const auto across = [&](const cv::Point2f& p) {
    return normal.x * sampleBilinear(gradientX, p.x, p.y) +
           normal.y * sampleBilinear(gradientY, p.x, p.y);
  };
  std::vector<float> values;
  std::vector<bool> passes;
  // The shortest accepted side, 8 pixels, is sampled from 0.8 to 6.8, which gives 7 samples.
  for (float s = kEdgeMargin * length; s <= (1.0f - kEdgeMargin) * length; s += 1.0f) {
    const cv::Point2f e = a + s * u;
    const float gx = sampleBilinear(gradientX, e.x, e.y), gy = sampleBilinear(gradientY, e.x, e.y);
    const float rise = normal.x * gx + normal.y * gy;
    const float magnitude = std::hypot(gx, gy);
    float peak = 0.0f;
    for (int i = 0; i < kAcrossProbes; ++i) {
      const float probe = across(e + (-kAcrossReach + i * kAcrossStep) * normal);
      // Probes beyond the image are NaN and are left out; the peak then comes from the remaining
      // ones.
      if (!std::isnan(probe)) peak = std::max(peak, probe);
    }
    // NaN and falling samples are stored as 0, because a NaN would break the ordering std::sort
    // relies on.
    values.push_back(std::isfinite(rise) && rise > 0.0f ? rise : 0.0f);
    passes.push_back(std::isfinite(magnitude) && rise >= kMinAlignment * magnitude &&
                     rise >= kMinPeakFraction * peak);
  }
  const std::size_t n = values.size();
  if (n == 0) return false;
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // The threshold follows the contrast of the side itself: an upper-quartile rise of 30 asks for
  // 15 per sample. The floor keeps a flat side, whose quartile is near 0, from passing.
  const float threshold = std::max(kQuartileFraction * sorted[3 * n / 4], kMinRise);
  std::size_t held = 0;
  for (std::size_t i = 0; i < n; ++i) held += passes[i] && values[i] >= threshold;
  // Whole-number form of held / n >= 4 / 5. Of 7 samples 6 are enough (30 >= 28) and 5 are not (25
  // < 28).
  return kPassDenominator * held >= kPassNumerator * n;
}

bool detectTagGrid(const GreyImage& image, const GridSize& gridSize, PointList& points, IdList& ids,
                   int startId, int tagIdStride, int minTags, bool checkTagEdges) {
  cv::Mat grey = imageToMatrix(image);
  if (grey.empty()) return false;
  const int width = grey.cols, height = grey.rows;
  constexpr std::uint64_t kLargest =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // The upper bounds keep the 64-bit casts and the product with the stride below from overflowing.
  if (gridSize.rows < 1 || gridSize.columns < 1 || gridSize.rows > kLargest ||
      gridSize.columns > kLargest ||
      !detectorMayRun(TargetType::Kalibr, image, gridSize,
                      {MarkerDictionary::DICT_4X4, startId, tagIdStride, {}})) {
    return false;
  }
  const std::int64_t rows = static_cast<std::int64_t>(gridSize.rows);
  const std::int64_t columns = static_cast<std::int64_t>(gridSize.columns);
  const std::int64_t stride = tagIdStride > 0 ? tagIdStride : columns;
  const std::size_t minimum = static_cast<std::size_t>(std::max(1, minTags));
  // The sum tested below is one past the highest id: 6 rows of 6 with stride 6 and start 0 give 36
  // for ids 0 to 35. A stride below the column count would give neighbouring rows the same codes.
  const std::int64_t codeCount = static_cast<std::int64_t>(AprilTags::kTagCodes36h11Count);
  // The largest id used must stay inside the 36h11 list.
  if (stride < columns || startId < 0 || (rows - 1) * stride + columns + startId > codeCount)
    return false;

  // Only the grid's own codes, so that a detection's id is its grid index.
  AprilTags::TagCodeTable table;
  table.bits = AprilTags::kTagBits36h11;
  table.minimumHammingDistance = AprilTags::kTagMinimumHamming36h11;
  const auto& all = AprilTags::tagCodes36h11();
  for (std::int64_t r = 0; r < rows; ++r) {
    // With start 10, stride 8 and 6 columns, the tag at row 1, column 2 uses code 20 and gets
    // index 8.
    for (std::int64_t c = 0; c < columns; ++c) table.codes.push_back(all[startId + r * stride + c]);
  }
  const AprilTags::TagFamily family(table, kTagBlackBorder);
  const int tagCount = static_cast<int>(rows * columns);

  if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);

  std::vector<DetectedTag> kept;
  for (const DetectedTag& tag : AprilTags::detectTags(family, grey)) {
    // Duplicates are kept here on purpose, so that the check after sorting sees them; the reduced
    // passes add no id that is already kept.
    if (tag.good && tag.id < tagCount && allInside(tag, width, height)) kept.push_back(tag);
  }
  for (const double scale : kReducedScales) {
    if (kept.size() >= static_cast<std::size_t>(tagCount) ||
        std::min(width, height) * scale < kMinReducedSide)
      break;
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(), scale, scale, cv::INTER_AREA);
    addReducedPass(AprilTags::detectTags(family, reduced), scale, tagCount, width, height, kept);
  }
  if (kept.size() < minimum) return false;

  std::sort(kept.begin(), kept.end(),
            [](const DetectedTag& a, const DetectedTag& b) { return a.id < b.id; });
  // A tag seen twice makes the image unusable.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].id == kept[i - 1].id) return false;
  }

  // Failures up to here leave the caller's lists untouched. The last check of the function can
  // return false with up to three corners in them.
  points.clear();
  ids.clear();
  cv::Mat gradientX, gradientY;
  if (checkTagEdges) {
    cv::Mat smooth;
    grey.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), kEdgeSmoothingSigma, kEdgeSmoothingSigma,
                     cv::BORDER_REFLECT_101);
    cv::Sobel(smooth, gradientX, CV_32F, 1, 0, 3, kSobelScale, 0.0, cv::BORDER_REFLECT_101);
    cv::Sobel(smooth, gradientY, CV_32F, 0, 1, 3, kSobelScale, 0.0, cv::BORDER_REFLECT_101);
  }
  const std::uint64_t cornerColumns = 2 * static_cast<std::uint64_t>(columns);
  for (const DetectedTag& tag : kept) {
    const std::uint64_t r = static_cast<std::uint64_t>(tag.id / columns);
    const std::uint64_t c = static_cast<std::uint64_t>(tag.id % columns);
    // With 6 columns there are 12 corners per row, so tag 8 (row 1, column 2) has base 28 and the
    // ids 28, 29, 41, 40, going round the tag as its corners do.
    const std::uint64_t base = 2 * cornerColumns * r + 2 * c;
    const std::array<std::uint64_t, 4> cornerIds{base, base + 1, base + cornerColumns + 1,
                                                 base + cornerColumns};
    std::array<bool, 4> valid{true, true, true, true};
    if (checkTagEdges) {
      cv::Point2f centre(0.0f, 0.0f);
      for (const cv::Point2f& p : tag.corners) centre += p * 0.25f;
      for (int s = 0; s < 4; ++s) {
        const int t = (s + 1) % 4;
        // Each corner belongs to two sides, so one failed side leaves two corners of the tag and
        // two opposite failed sides leave none.
        if (!checkTagEdge(gradientX, gradientY, tag.corners[s], tag.corners[t], centre))
          valid[s] = valid[t] = false;
      }
    }
    for (int j = 0; j < 4; ++j) {
      if (!valid[j]) continue;
      points.push_back({tag.corners[j].x, tag.corners[j].y});
      ids.push_back(cornerIds[j]);
    }
  }
  return !(checkTagEdges && points.size() < 4);
}

// Even indices are the near side of a tag and odd ones its far side: with tag size 1 and spacing
// 0.3 the columns lie at 0, 1, 1.3 and 2.3. The row-major order must stay the same as that of the
// corner ids in detectTagGrid.
std::vector<Point3> tagGridTargetPoints(std::uint32_t rows, std::uint32_t columns, double tagSize,
                                        double tagSpacing) {
  std::vector<Point3> points;
  points.reserve(4 * static_cast<std::size_t>(rows) * columns);
  for (std::uint32_t i = 0; i < 2 * rows; ++i) {
    for (std::uint32_t j = 0; j < 2 * columns; ++j) {
      const double x = ((j / 2) * (1.0 + tagSpacing)) * tagSize + (j % 2) * tagSize;
      const double y = ((i / 2) * (1.0 + tagSpacing)) * tagSize + (i % 2) * tagSize;
      points.push_back({x, y, 0.0});
    }
  }
  return points;
}

}  // namespace libQuorvel
