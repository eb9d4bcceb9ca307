#include "detection/apriltag/Gradients.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <optional>

#include <opencv2/core/utility.hpp>

#include "detection/apriltag/Line2.h"
#include "model/Geometry.h"

namespace AprilTags {

namespace {

constexpr float kPi = static_cast<float>(libQuorvel::kPi);
constexpr float kTwoPi = static_cast<float>(2.0 * libQuorvel::kPi);
constexpr float kInverseTwoPi = static_cast<float>(0.5 / libQuorvel::kPi);

constexpr float kSmoothingSigma = 0.8f;
constexpr int kSmoothingTaps = 3;
// Squared gradient magnitude below which a pixel takes no part in clusters.
constexpr float kMinMagnitude = 0.004f;
// Largest direction difference of two linked pixels (a twelfth turn).
constexpr float kMaxLinkAngle = 0.5235988f;
constexpr int kMaxLinkCost = 100;
// Slack of the direction and magnitude spreads allowed when merging, divided
// by the size of the merged cluster.
constexpr float kDirectionSlack = 100.0f;
constexpr float kMagnitudeSlack = 1200.0f;
constexpr int kMinClusterPixels = 4;
constexpr float kMinSegmentLength = 4.0f;
// Rows handled together by one task of the parallel link passes.
constexpr int kRowsPerBand = 16;

std::atomic<bool> evenFilterWarned{false};

void warnIfEvenLength(const std::vector<float>& f) {
  if (f.size() % 2 == 0 && !evenFilterWarned.exchange(true)) {
    std::cout << "convolveSymmetricCentered Warning: filter is not odd length\n";
  }
}

// Rows [p0, p1) of the image as filterSeparable leaves it, computed from
// the rows they depend on only, so that callers working band by band never
// hold a whole filtered copy. The vertical pass forms the same sums as
// convolveSymmetricCentered down every column, but reads whole rows.
std::vector<float> filteredRows(const IntensityImage& image, const std::vector<float>& horizontal,
                                const std::vector<float>& vertical, int p0, int p1) {
  const int w = image.width, h = image.height;
  const int n = static_cast<int>(vertical.size());
  const int k0 = std::clamp(p0 + n / 2 - (n - 1), 0, h - 1);
  const int k1 = std::clamp(p1 - 1 + n / 2, 0, h - 1);
  std::vector<float> work(static_cast<std::size_t>(k1 - k0 + 1) * w);
  for (int k = k0; k <= k1; ++k) {
    convolveSymmetricCentered(image.pixels.data(), static_cast<std::size_t>(k) * w, w, horizontal,
                              work.data(), static_cast<std::size_t>(k - k0) * w);
  }
  std::vector<float> result(static_cast<std::size_t>(p1 - p0) * w);
  std::vector<double> sums(static_cast<std::size_t>(w));
  for (int p = p0; p < p1; ++p) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int j = 0; j < n; ++j) {
      const int k = std::clamp(p + n / 2 - j, 0, h - 1);
      const float* row = work.data() + static_cast<std::size_t>(k - k0) * w;
      const float tap = vertical[j];
      for (int x = 0; x < w; ++x) sums[x] += tap * row[x];
    }
    float* out = result.data() + static_cast<std::size_t>(p - p0) * w;
    for (int x = 0; x < w; ++x) out[x] = static_cast<float>(sums[x]);
  }
  return result;
}

struct PixelLink {
  int a;  // compact index of the pixel whose neighbours are examined
  int b;
};

bool isEdgePixel(const IntensityImage& magnitude, int x, int y) {
  return magnitude.at(x, y) >= kMinMagnitude;
}

// Compact numbering of the pixels strong enough to take part in links, in
// row-by-row order, so that the cluster bookkeeping grows with the edges
// found, not with the image. Only each row's first number is stored; a scan
// along the rows counts its way to the others.
struct EdgePixels {
  std::vector<int>
      rowStart;  // compact index of each row's first edge pixel; one more entry for the end
  int count = 0;
};

EdgePixels numberEdgePixels(const IntensityImage& magnitude) {
  const int w = magnitude.width, h = magnitude.height;
  EdgePixels edges;
  edges.rowStart.assign(static_cast<std::size_t>(h) + 1, 0);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      int n = 0;
      for (int x = 0; x < w; ++x) n += isEdgePixel(magnitude, x, y);
      edges.rowStart[y + 1] = n;
    }
  });
  for (int y = 0; y < h; ++y) edges.rowStart[y + 1] += edges.rowStart[y];
  edges.count = edges.rowStart[h];
  return edges;
}

// Scans rows y0 to y1 - 1 and calls visit(a, b, cost) for every link, where
// a and b are compact indices, in the order of the row-by-row scan and of
// the neighbours (x + 1, y), (x, y + 1), (x + 1, y + 1), (x - 1, y + 1).
template <typename Visit>
void scanLinks(const IntensityImage& direction, const IntensityImage& magnitude,
               const EdgePixels& edges, int y0, int y1, Visit&& visit) {
  const int w = direction.width;
  for (int y = y0; y < y1; ++y) {
    int a = edges.rowStart[y];          // compact index of the next edge pixel in row y
    int below = edges.rowStart[y + 1];  // the same for row y + 1 from column x - 1 on
    for (int x = 0; x + 1 < w; ++x) {
      if (x >= 2) below += isEdgePixel(magnitude, x - 2, y + 1);
      if (!isEdgePixel(magnitude, x, y)) continue;
      const bool leftBelow = x > 0 && isEdgePixel(magnitude, x - 1, y + 1);
      const bool centreBelow = isEdgePixel(magnitude, x, y + 1);
      const float theta = direction.at(x, y);
      const auto test = [&](int nx, int ny, int b) {
        const int cost = linkCost(theta, direction.at(nx, ny), magnitude.at(nx, ny));
        if (cost >= 0) visit(a, b, cost);
      };
      // A linked neighbour is an edge pixel, so the counts give its index.
      test(x + 1, y, a + 1);
      test(x, y + 1, below + leftBelow);
      test(x + 1, y + 1, below + leftBelow + centreBelow);
      if (x > 0) test(x - 1, y + 1, below);
      ++a;
    }
  }
}

// All links sorted by increasing cost, equal costs in the order in which the
// row-by-row scan meets them. Costs are small integers, so the links are
// counted per cost first and then written straight to their sorted places:
// no storage beyond the links themselves.
std::vector<PixelLink> sortedLinks(const IntensityImage& direction, const IntensityImage& magnitude,
                                   const EdgePixels& edges) {
  const int h = direction.height;
  using Counts = std::array<std::size_t, kMaxLinkCost + 1>;
  const int bands = (h - 1 + kRowsPerBand - 1) / kRowsPerBand;
  std::vector<Counts> counts(static_cast<std::size_t>(std::max(bands, 0)), Counts{});
  const auto bandRows = [&](int band) {
    return std::pair{band * kRowsPerBand, std::min((band + 1) * kRowsPerBand, h - 1)};
  };

  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const auto [y0, y1] = bandRows(band);
      scanLinks(direction, magnitude, edges, y0, y1,
                [&](int, int, int cost) { ++counts[band][cost]; });
    }
  });

  // Turn the counts into the first sorted position of every (band, cost).
  std::size_t total = 0;
  for (int cost = 0; cost <= kMaxLinkCost; ++cost) {
    for (Counts& band : counts) {
      const std::size_t n = band[cost];
      band[cost] = total;
      total += n;
    }
  }
  std::vector<PixelLink> links(total);
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const auto [y0, y1] = bandRows(band);
      Counts& next = counts[band];
      scanLinks(direction, magnitude, edges, y0, y1, [&](int a, int b, int cost) {
        links[next[cost]++] = {a, b};
      });
    }
  });
  return links;
}

// Direction and magnitude intervals of every cluster, valid at its root.
struct ClusterStatistics {
  explicit ClusterStatistics(std::size_t n)
      : minTheta(n), maxTheta(n), minMagnitude(n), maxMagnitude(n) {}
  std::vector<float> minTheta, maxTheta, minMagnitude, maxMagnitude;
};

void mergeClusters(const std::vector<PixelLink>& links, DisjointSets& sets, ClusterStatistics& s) {
  for (const PixelLink& link : links) {
    const int ra = sets.find(link.a), rb = sets.find(link.b);
    if (ra == rb) continue;
    const int sa = sets.setSize(ra), sb = sets.setSize(rb);

    const float centreA = (s.minTheta[ra] + s.maxTheta[ra]) * 0.5f;
    const float centreB = (s.minTheta[rb] + s.maxTheta[rb]) * 0.5f;
    const float costA = s.maxTheta[ra] - s.minTheta[ra];
    const float costB = s.maxTheta[rb] - s.minTheta[rb];
    // The multiple of 2 pi that puts b's direction interval next to a's.
    const float shift = (wrapAngle(centreB - centreA) + centreA) - centreB;

    const float shiftedMax = s.maxTheta[rb] + shift, shiftedMin = s.minTheta[rb] + shift;
    const float maxTheta = shiftedMax > s.maxTheta[ra] ? shiftedMax : s.maxTheta[ra];
    const float minTheta = shiftedMin < s.minTheta[ra] ? shiftedMin : s.minTheta[ra];
    const float maxThetaCapped = maxTheta - minTheta > kTwoPi ? minTheta + kTwoPi : maxTheta;
    const float minMagnitude = std::min(s.minMagnitude[ra], s.minMagnitude[rb]);
    const float maxMagnitude = std::max(s.maxMagnitude[ra], s.maxMagnitude[rb]);

    const float merged = static_cast<float>(sa + sb);
    const bool directionsAgree =
        maxThetaCapped - minTheta <= std::min(costA, costB) + kDirectionSlack / merged;
    const bool magnitudesAgree =
        maxMagnitude - minMagnitude <=
        std::min(s.maxMagnitude[ra] - s.minMagnitude[ra], s.maxMagnitude[rb] - s.minMagnitude[rb]) +
            kMagnitudeSlack / merged;
    if (!directionsAgree || !magnitudesAgree) continue;

    const int r = sets.join(ra, rb);
    s.minTheta[r] = minTheta;
    s.maxTheta[r] = maxThetaCapped;
    s.minMagnitude[r] = minMagnitude;
    s.maxMagnitude[r] = maxMagnitude;
  }
}

// The pixels of every cluster of at least kMinClusterPixels, clusters in
// increasing root order, points in row-by-row order.
struct Clusters {
  std::vector<WeightedPoint> points;
  std::vector<std::size_t> start;  // cluster c holds points [start[c], start[c + 1])
};

Clusters gatherClusters(const IntensityImage& magnitude, DisjointSets& sets, int edgeCount) {
  const int w = magnitude.width, h = magnitude.height;
  Clusters clusters;
  std::vector<int> clusterOfRoot(static_cast<std::size_t>(edgeCount), -1);
  std::size_t total = 0;
  for (int k = 0; k < edgeCount; ++k) {
    if (sets.find(k) == k && sets.setSize(k) >= kMinClusterPixels) {
      clusterOfRoot[k] = static_cast<int>(clusters.start.size());
      clusters.start.push_back(total);
      total += static_cast<std::size_t>(sets.setSize(k));
    }
  }
  std::vector<std::size_t> next = clusters.start;
  clusters.start.push_back(total);
  clusters.points.resize(total);
  int k = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float m = magnitude.at(x, y);
      if (m < kMinMagnitude) continue;
      const int cluster = clusterOfRoot[sets.find(k++)];
      if (cluster >= 0)
        clusters.points[next[cluster]++] = {static_cast<float>(x), static_cast<float>(y), m};
    }
  }
  return clusters;
}

std::optional<GradientSegment> fitSegment(const WeightedPoint* points, std::size_t count,
                                          const IntensityImage& direction,
                                          const IntensityImage& magnitude) {
  const auto [p1, p2] = fitWeightedSegment(points, count);
  GradientSegment segment;
  segment.length = std::sqrt((p1.y - p2.y) * (p1.y - p2.y) + (p1.x - p2.x) * (p1.x - p2.x));
  if (segment.length < kMinSegmentLength) return std::nullopt;
  float theta = std::atan2(p2.y - p1.y, p2.x - p1.x);

  // Orient the segment so that the gradients of its pixels point to its
  // right, that is the dark side lies consistently on one side.
  float keep = 0.0f, flip = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const int xi = static_cast<int>(points[i].x), yi = static_cast<int>(points[i].y);
    const float error = wrapAngle(direction.at(xi, yi) - theta);
    (error < 0.0f ? keep : flip) += magnitude.at(xi, yi);
  }
  if (flip > keep) theta += kPi;

  const float along = (p2.x - p1.x) * std::cos(theta) + (p2.y - p1.y) * std::sin(theta);
  segment.start = along > 0.0f ? p2 : p1;
  segment.end = along > 0.0f ? p1 : p2;
  segment.theta = theta;
  return segment;
}

}  // namespace

DisjointSets::DisjointSets(std::size_t count) : parent_(count), size_(count, 1) {
  for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<int>(i);
}

int DisjointSets::find(int i) {
  int root = i;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[i] != root) {
    const int next = parent_[i];
    parent_[i] = root;
    i = next;
  }
  return root;
}

int DisjointSets::join(int a, int b) {
  const int ra = find(a), rb = find(b);
  if (ra == rb) return ra;
  if (size_[rb] < size_[ra]) {
    parent_[rb] = ra;
    size_[ra] += size_[rb];
    return ra;
  }
  parent_[ra] = rb;
  size_[rb] += size_[ra];
  return rb;
}

std::vector<float> gaussianKernel(float sigma, int n) {
  std::vector<float> taps(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
  if (n <= 0) return taps;
  if (sigma == 0.0f) {
    taps[n / 2] = 1.0f;
    return taps;
  }
  const double c = 1.0 / static_cast<double>(2.0f * sigma * sigma);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const int j = i - n / 2;
    taps[i] = static_cast<float>(std::exp(-j * j * c));
    sum += taps[i];
  }
  for (float& tap : taps) tap /= sum;
  return taps;
}

void convolveSymmetricCentered(const float* a, std::size_t i0, std::size_t l,
                               const std::vector<float>& f, float* r, std::size_t i1) {
  warnIfEvenLength(f);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(f.size());
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(i0);
  const std::ptrdiff_t last = first + static_cast<std::ptrdiff_t>(l) - 1;
  for (std::size_t p = 0; p < l; ++p) {
    double sum = 0.0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const std::ptrdiff_t k =
          std::clamp(first + static_cast<std::ptrdiff_t>(p) + n / 2 - j, first, last);
      sum += f[j] * a[k];
    }
    r[i1 + p] = static_cast<float>(sum);
  }
}

void filterSeparable(IntensityImage& image, const std::vector<float>& horizontal,
                     const std::vector<float>& vertical) {
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return;
  warnIfEvenLength(vertical);
  std::vector<float> result(image.pixels.size());
  const int bands = (h + kRowsPerBand - 1) / kRowsPerBand;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int p0 = band * kRowsPerBand, p1 = std::min(p0 + kRowsPerBand, h);
      const std::vector<float> rows = filteredRows(image, horizontal, vertical, p0, p1);
      std::copy(rows.begin(), rows.end(), result.begin() + static_cast<std::ptrdiff_t>(p0) * w);
    }
  });
  image.pixels = std::move(result);
}

float wrapAngle(float v) {
  const float a = std::fabs(v);
  const float r = a - std::trunc(a * kInverseTwoPi + 0.5f) * kTwoPi;
  return v < 0.0f ? -r : r;
}

int linkCost(float theta0, float theta1, float m1) {
  if (m1 < kMinMagnitude) return -1;
  const float e = std::fabs(wrapAngle(theta1 - theta0));
  if (e > kMaxLinkAngle) return -1;
  return static_cast<int>(e / kMaxLinkAngle * static_cast<float>(kMaxLinkCost));
}

GradientStage extractSegments(const std::uint8_t* pixels, int width, int height) {
  GradientStage stage;
  if (width <= 0 || height <= 0) return stage;
  const int w = width, h = height;
  stage.intensity = IntensityImage(w, h);
  for (std::size_t i = 0; i < stage.intensity.pixels.size(); ++i) {
    stage.intensity.pixels[i] = static_cast<float>(pixels[i] / 255.0);
  }
  stage.direction = IntensityImage(w, h);
  stage.magnitude = IntensityImage(w, h);
  if (w < 3 || h < 3) return stage;

  // Gradients of the smoothed image, band by band: the smoothed rows of a
  // band and the one above and below it are made only for that band.
  const std::vector<float> kernel = gaussianKernel(kSmoothingSigma, kSmoothingTaps);
  warnIfEvenLength(kernel);
  const int bands = (h + kRowsPerBand - 1) / kRowsPerBand;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int y0 = std::max(1, band * kRowsPerBand),
                y1 = std::min((band + 1) * kRowsPerBand, h - 1);
      if (y0 >= y1) continue;
      const std::vector<float> smoothed =
          filteredRows(stage.intensity, kernel, kernel, y0 - 1, y1 + 1);
      const auto at = [&](int x, int y) {
        return smoothed[static_cast<std::size_t>(y - (y0 - 1)) * w + x];
      };
      for (int y = y0; y < y1; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
          const float ix = at(x + 1, y) - at(x - 1, y);
          const float iy = at(x, y + 1) - at(x, y - 1);
          stage.magnitude.at(x, y) = ix * ix + iy * iy;
          stage.direction.at(x, y) = std::atan2(iy, ix);
        }
      }
    }
  });

  Clusters clusters;
  {
    const EdgePixels edges = numberEdgePixels(stage.magnitude);
    DisjointSets sets(static_cast<std::size_t>(edges.count));
    {
      ClusterStatistics statistics(static_cast<std::size_t>(edges.count));
      cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          int k = edges.rowStart[y];
          for (int x = 0; x < w; ++x) {
            const float m = stage.magnitude.at(x, y);
            if (m < kMinMagnitude) continue;
            statistics.minTheta[k] = statistics.maxTheta[k] = stage.direction.at(x, y);
            statistics.minMagnitude[k] = statistics.maxMagnitude[k] = m;
            ++k;
          }
        }
      });
      const std::vector<PixelLink> links = sortedLinks(stage.direction, stage.magnitude, edges);
      mergeClusters(links, sets, statistics);
    }
    clusters = gatherClusters(stage.magnitude, sets, edges.count);
  }

  const std::size_t clusterCount = clusters.start.size() - 1;
  std::vector<std::optional<GradientSegment>> fitted(clusterCount);
  cv::parallel_for_(cv::Range(0, static_cast<int>(clusterCount)), [&](const cv::Range& range) {
    for (int c = range.start; c < range.end; ++c) {
      const std::size_t first = clusters.start[c];
      fitted[c] = fitSegment(clusters.points.data() + first, clusters.start[c + 1] - first,
                             stage.direction, stage.magnitude);
    }
  });
  for (auto& segment : fitted) {
    if (segment) stage.segments.push_back(std::move(*segment));
  }
  return stage;
}

}  // namespace AprilTags
