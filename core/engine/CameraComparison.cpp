#include "engine/CameraComparison.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/ResidualMaps.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/MemoryBudget.h"

namespace libQuorvel {
namespace {

constexpr double kLegendShare = 0.25;
constexpr int kLegendMaxSize = 200;

// Round-off of the two models' round trip must not move a difference that
// lies on a hue boundary (a pure shift along x, say) to the hue below.
constexpr double kHueRoundOff = 1e-9;

std::uint8_t hueOf(double dx, double dy) {
  return static_cast<std::uint8_t>(
      std::floor(std::atan2(dy, dx) / kPi * 90.0 + 90.0 + kHueRoundOff));
}

// A ray whose projection by the first model misses its own pixel by more
// than this (an unprojection that did not converge, far outside the field the
// model describes) does not belong to the pixel: the pixel has no difference.
constexpr double kRoundTripTolerance = 0.1;  // pixels

// Bytes per pixel: the magnitude (float), the directions (3 bytes) and the
// hue buffer here, and the dialog's images of both maps.
constexpr std::uint64_t kComparisonBytesPerPixel = 16;

struct RowTotals {
  double squares = 0.0;
  double max = 0.0;
  long long counted = 0;
};

}  // namespace

CameraComparison compareCameras(const std::shared_ptr<const CameraModelBase>& first,
                                const std::shared_ptr<const CameraModelBase>& second) {
  CameraComparison result;
  if (!first || !second) {
    result.message = "No camera model to compare";
    return result;
  }
  const int W = std::max(first->imageSize.width, 0), H = std::max(first->imageSize.height, 0);
  const std::string shortfall = memoryShortfall(
      "The comparison of " + std::to_string(W) + " x " + std::to_string(H) + " pixels",
      bytesFor(static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H),
               kComparisonBytesPerPixel));
  if (!shortfall.empty()) {
    result.message = shortfall;
    return result;
  }
  const bool sameSize = second->imageSize.width == first->imageSize.width &&
                        second->imageSize.height == first->imageSize.height;
  result.success = sameSize;
  result.message = sameSize ? kComparisonSuccess : kComparisonSizeMismatch;
  result.magnitude = Image<float>(W, H, 0.0f);
  result.directions = Image3b(W, H, {0, 0, 0});
  if (W == 0 || H == 0) return result;

  // Hue per pixel, 255 where no difference exists; converted at the end.
  cv::Mat hues(H, W, CV_8U, cv::Scalar(255));
  std::vector<RowTotals> rows(static_cast<std::size_t>(H));
  cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      RowTotals& totals = rows[static_cast<std::size_t>(i)];
      auto* hueRow = hues.ptr<std::uint8_t>(i);
      for (int j = 0; j < W; ++j) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        double x = nan, y = nan, z = nan, u = nan, v = nan, u0 = nan, v0 = nan;
        first->unproject(static_cast<double>(j), static_cast<double>(i), x, y, z);
        first->project(x, y, z, u0, v0);
        second->project(x, y, z, u, v);
        // The difference is that of the two projections of one ray, so that
        // the round-off of the first model's unprojection does not count.
        const double dx = u - u0, dy = v - v0;
        const double length = std::sqrt(dx * dx + dy * dy);
        // A pixel that either model cannot map, or whose ray the first model
        // does not map back onto it, has no difference; it stays 0 and
        // black and is left out of the RMS and the maximum.
        if (!std::isfinite(length) || !(std::hypot(u0 - j, v0 - i) <= kRoundTripTolerance)) {
          continue;
        }
        result.magnitude.at(j, i) = static_cast<float>(length);
        totals.squares += length * length;
        totals.max = std::max(totals.max, length);
        ++totals.counted;
        hueRow[j] = hueOf(dx, dy);
      }
    }
  });
  double sum = 0.0;
  long long counted = 0;
  for (const RowTotals& totals : rows) {
    sum += totals.squares;
    result.max = std::max(result.max, totals.max);
    counted += totals.counted;
  }
  result.rms = counted > 0 ? std::sqrt(sum / static_cast<double>(counted)) : 0.0;

  // Legend disc: centre 0, rim the maximum, colours running round as the
  // directions do.
  const int D = std::min({static_cast<int>(std::floor(H * kLegendShare)),
                          static_cast<int>(std::floor(W * kLegendShare)), kLegendMaxSize});
  const double c = D * 0.5;
  for (int i = 0; i < D; ++i) {
    for (int j = 0; j < D; ++j) {
      const float dist = static_cast<float>(std::sqrt((i - c) * (i - c) + (j - c) * (j - c)));
      if (!(dist <= c)) continue;
      result.magnitude.at(j, H - D + i) = static_cast<float>(dist * result.max / c);
      hues.at<std::uint8_t>(H - D + i, j) = hueOf(j - c, i - c);
    }
  }
  cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const auto* hueRow = hues.ptr<std::uint8_t>(i);
      for (int j = 0; j < W; ++j) {
        if (hueRow[j] > 180) continue;
        const cv::Vec3b bgr = hueColour(hueRow[j]);
        result.directions.at(j, i) = {bgr[0], bgr[1], bgr[2]};
      }
    }
  });
  return result;
}

}  // namespace libQuorvel
