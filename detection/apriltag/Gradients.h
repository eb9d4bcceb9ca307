// First stage of the tag detector: intensity image, smoothing, gradient
// direction and magnitude, clustering of pixels whose gradients agree, and
// one oriented line segment per large enough cluster.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

namespace AprilTags {

// Single-precision image, pixel (x, y) at y * width + x; built filled with 0.
struct IntensityImage {
  IntensityImage() = default;
  IntensityImage(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0.0f) {}

  float& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  float at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  int width = 0;
  int height = 0;
  std::vector<float> pixels;
};

// Union by size with path compression; one entry per element.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t count);
  int find(int i);
  // Root of the merged set; on equal sizes the root of b's set wins.
  int join(int a, int b);
  int setSize(int root) const { return size_[root]; }

 private:
  std::vector<int> parent_;
  std::vector<int> size_;
};

// An edge piece. The dark side lies consistently on one side of the
// direction from start to end; children are the indices of the segments
// that can follow it around a dark square (filled by the quad search).
struct GradientSegment {
  cv::Point2f start;
  cv::Point2f end;
  float theta = 0.0f;
  float length = 0.0f;
  std::vector<int> children;
};

// n taps of a normalised Gaussian; sigma 0 gives a unit impulse at n / 2.
std::vector<float> gaussianKernel(float sigma, int n);

// Convolves the l samples of a from index i0 with the odd-length filter f,
// repeating the end samples outwards; writes l results into r from index i1.
void convolveSymmetricCentered(const float* a, std::size_t i0, std::size_t l,
                               const std::vector<float>& f, float* r, std::size_t i1);

// Filters in place, rows first, then columns.
void filterSeparable(IntensityImage& image, const std::vector<float>& horizontal,
                     const std::vector<float>& vertical);

// Brings an angle difference into about [-pi, pi].
float wrapAngle(float v);

// Cost 0 to 100 of linking two pixels of directions theta0 and theta1; -1
// when the second pixel's squared magnitude m1 is too small or the
// directions differ by more than a twelfth turn.
int linkCost(float theta0, float theta1, float m1);

struct GradientStage {
  IntensityImage intensity;  // unsmoothed, values 0 to 1, sampled when decoding
  IntensityImage direction;  // gradient angle of the smoothed image
  IntensityImage magnitude;  // squared gradient magnitude of the smoothed image
  std::vector<GradientSegment> segments;
};

// The whole stage for an 8-bit image stored row after row without gaps.
// Images with fewer than 3 rows or columns give no segments.
GradientStage extractSegments(const std::uint8_t* pixels, int width, int height);

}  // namespace AprilTags
