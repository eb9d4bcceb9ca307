/*
 * Turns a grey image into a likelihood of checkerboard corners and picks its local peaks as
 * candidates. Each template radius is first reduced to a plan of weighted row runs, then tiles of
 * the padded image are filtered in parallel and each pixel keeps its strongest response over the
 * radii and both angle sets. Peaks are searched block by block on a grid and appended as corners
 * holding only an integer position; directions and score keep their defaults. The plans and the
 * padded image are only read while tiles run, and each tile writes its own rectangle, so no
 * locking is needed.
 */
#include "detection/cbdetect/CornerLikelihood.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "model/Geometry.h"

namespace libQuorvel::cbdetect {

namespace {

// Pixels closer than this to either edge line belong to no quadrant.
constexpr double kLineBand = 0.1;

// Order within a set is a1, a2, b1, b2, where a1 faces a2 and b1 faces b2 across the centre. The
// plane offsets passed to junctionResponse rely on it.
constexpr int kTemplatesPerSet = 4;
constexpr int kSetCount = static_cast<int>(kTemplateAnglePairs.size());
constexpr int kTemplateCount = kSetCount * kTemplatesPerSet;

// Work tiles of the likelihood: small enough that one tile's buffers stay in
// cache, large enough that the rows read above and below a strip are cheap.
constexpr int kStripRows = 64;
constexpr int kTileColumns = 256;

// One template row reduced to a weighted sum over a run of column offsets:
// T(v, u) = weight * g(|u|) for u = lo .. hi, where g is the column factor of
// the separable Gaussian.
struct TemplateRun {
  // Offsets are relative to the template centre, and both lo and hi are inclusive.
  int v = 0;
  int lo = 0;
  int hi = 0;
  double weight = 0.0;
};

// The template sets of one radius, rewritten as runs over shared row sums.
struct RadiusPlan {
  int radius = 0;
  std::vector<double> g;  // g[t] = exp(-t^2 / (2 sigma^2)), t = 0 .. radius
  std::array<std::vector<TemplateRun>, kTemplateCount> runs;
};

// Works because exp(-(u^2 + v^2) / (2 sigma^2)) splits into a row factor and a column factor, so
// within one template row the values differ from g only by a constant. The radius must be at least
// 2, since radius / 2 is an integer division and sigma is a divisor.
RadiusPlan planRadius(int radius) {
  RadiusPlan plan;
  plan.radius = radius;
  const double sigma = static_cast<double>(radius / 2);
  for (int t = 0; t <= radius; ++t) plan.g.push_back(std::exp(-(t * t) / (2 * sigma * sigma)));
  std::vector<cv::Mat> templates;
  for (int set = 0; set < kSetCount; ++set) {
    makeCornerTemplates(kTemplateAnglePairs[set][0], kTemplateAnglePairs[set][1], radius,
                        templates);
    for (int t = 0; t < kTemplatesPerSet; ++t) {
      const cv::Mat& tpl = templates[t];
      auto& runs = plan.runs[set * kTemplatesPerSet + t];
      for (int row = 0; row < tpl.rows; ++row) {
        const double* values = tpl.ptr<double>(row);
        for (int col = 0; col < tpl.cols;) {
          // Zero marks a pixel outside the quadrant. Inside it the Gaussian cannot vanish: for an
          // even radius the farthest template corner still has exp(-4) before scaling.
          if (values[col] == 0.0) {
            ++col;
            continue;
          }
          TemplateRun run;
          run.v = row - radius;
          run.lo = col - radius;
          while (col < tpl.cols && values[col] != 0.0) ++col;
          run.hi = col - 1 - radius;
          // Take the weight where g is largest, for the best conditioning.
          const int nearest = run.lo > 0 ? run.lo : (run.hi < 0 ? run.hi : 0);
          // For a run from 2 to 4 the weight is T(v, 2) / g[2]; for one from -2 to 2 it is T(v, 0)
          // / g[0], and g[0] is 1.
          run.weight = values[nearest + radius] / plan.g[std::abs(nearest)];
          runs.push_back(run);
        }
      }
    }
  }
  return plan;
}

// Fills one tile of the likelihood. Per input row it builds the one-sided
// weighted row sums left[k](x) = sum_{u=0..k} g(u) I(x - u) and
// right[k](x) = sum_{t=0..k} g(t) I(x + t), from which every template row of
// every set is two or three lookups; the responses accumulate per output row.
class LikelihoodTiles : public cv::ParallelLoopBody {
 public:
  // Keeps references only, so the arguments must outlive the object. pad must be at least the
  // largest plan radius, or fillTile would read outside the padded image.
  LikelihoodTiles(const cv::Mat& padded, int pad, const std::vector<RadiusPlan>& plans,
                  cv::Mat& likelihood)
      : padded_(padded), pad_(pad), plans_(plans), likelihood_(likelihood) {
    // Rounds up so that a narrower last tile covers the rest: 600 columns give 3 tiles, the last
    // 88 wide.
    tilesPerRow_ = (likelihood.cols + kTileColumns - 1) / kTileColumns;
  }

  int tileCount() const {
    return tilesPerRow_ * ((likelihood_.rows + kStripRows - 1) / kStripRows);
  }

  void operator()(const cv::Range& range) const override {
    for (int tile = range.start; tile < range.end; ++tile) fillTile(tile);
  }

 private:
  void fillTile(int tile) const {
    const int y0 = (tile / tilesPerRow_) * kStripRows;
    const int y1 = std::min(y0 + kStripRows, likelihood_.rows);
    const int x0 = (tile % tilesPerRow_) * kTileColumns;
    const int x1 = std::min(x0 + kTileColumns, likelihood_.cols);
    const int width = x1 - x0;
    const int height = y1 - y0;

    // Starting from 0 also clamps the result, so a pixel with only negative responses ends at 0.
    std::vector<double> best(static_cast<std::size_t>(width) * height, 0.0);
    std::vector<double> acc;
    std::vector<double> left;
    std::vector<double> right;
    const std::vector<double> zeros(width, 0.0);

    for (const RadiusPlan& plan : plans_) {
      const int r = plan.radius;
      acc.assign(static_cast<std::size_t>(kTemplateCount) * height * width, 0.0);
      left.resize(static_cast<std::size_t>(r + 1) * width);
      right.resize(static_cast<std::size_t>(r + 1) * width);
      // Input rows up to r above and below the tile still reach its output rows, hence the wider
      // range; the padding keeps these reads valid at the image border.
      for (int yIn = y0 - r; yIn < y1 + r; ++yIn) {
        const double* in = padded_.ptr<double>(yIn + pad_) + pad_ + x0;
        // The k = 0 sums must come first, as each later k extends the one before it. The buffers
        // are overwritten for every input row and need no clearing.
        for (int i = 0; i < width; ++i) left[i] = right[i] = plan.g[0] * in[i];
        for (int k = 1; k <= r; ++k) {
          double* l = &left[static_cast<std::size_t>(k) * width];
          double* rr = &right[static_cast<std::size_t>(k) * width];
          const double* lPrev = l - width;
          const double* rPrev = rr - width;
          const double gk = plan.g[k];
          for (int i = 0; i < width; ++i) {
            l[i] = lPrev[i] + gk * in[i - k];
            rr[i] = rPrev[i] + gk * in[i + k];
          }
        }
        for (int t = 0; t < kTemplateCount; ++t) {
          for (const TemplateRun& run : plan.runs[t]) {
            // This is a convolution: input (yIn, x - u) adds to output (yIn + v, x), so positive u
            // is served by left and negative u by right.
            const int y = yIn + run.v;
            if (y < y0 || y >= y1) continue;
            // Sum over u = lo .. hi as plus + plus2 - minus.
            const double* plus = zeros.data();
            const double* plus2 = zeros.data();
            const double* minus = zeros.data();
            // A run from 2 to 4 is left[4] - left[1]. A run starting at 0 has nothing to subtract
            // and leaves minus on the zeros.
            if (run.lo >= 0) {
              plus = &left[static_cast<std::size_t>(run.hi) * width];
              if (run.lo > 0) minus = &left[static_cast<std::size_t>(run.lo - 1) * width];
            } else if (run.hi <= 0) {
              // Mirrored case: a run from -3 to -1 is right[3] - right[0].
              plus = &right[static_cast<std::size_t>(-run.lo) * width];
              if (run.hi < 0) minus = &right[static_cast<std::size_t>(-run.hi - 1) * width];
            } else {
              plus = &left[static_cast<std::size_t>(run.hi) * width];
              plus2 = &right[static_cast<std::size_t>(-run.lo) * width];
              // Both sums contain the centre pixel, so it is taken off once: a run from -2 to 2 is
              // left[2] + right[2] - left[0]. The diagonal templates produce such runs.
              minus = left.data();
            }
            double* out = &acc[(static_cast<std::size_t>(t) * height + (y - y0)) * width];
            const double w = run.weight;
            for (int i = 0; i < width; ++i) out[i] += w * (plus[i] + plus2[i] - minus[i]);
          }
        }
      }
      const std::size_t plane = static_cast<std::size_t>(height) * width;
      for (std::size_t p = 0; p < plane; ++p) {
        for (int set = 0; set < kSetCount; ++set) {
          // acc holds one plane per template, so the four quadrant responses of a pixel lie one
          // plane apart.
          const double* a = &acc[static_cast<std::size_t>(set) * kTemplatesPerSet * plane + p];
          const double response = junctionResponse(a[0], a[plane], a[2 * plane], a[3 * plane]);
          best[p] = std::max(best[p], response);
        }
      }
    }
    for (int y = y0; y < y1; ++y) {
      std::copy_n(&best[static_cast<std::size_t>(y - y0) * width], width,
                  likelihood_.ptr<double>(y) + x0);
    }
  }

  const cv::Mat& padded_;
  int pad_;
  const std::vector<RadiusPlan>& plans_;
  cv::Mat& likelihood_;
  int tilesPerRow_ = 1;
};

// Candidates of one block column of the suppression grid.
void suppressBlockColumn(const cv::Mat& L, int i, double threshold, int m, int n, CornerList& out) {
  const auto at = [&L](int row, int col) { return L.at<double>(row, col); };
  // Blocks are n + 1 pixels square and start at least n + m from the border, so the search of n
  // around any peak stays inside the image.
  for (int j = n + m; j < L.rows - n - m; j += n + 1) {
    double best = at(j, i);
    int bi = i;
    int bj = j;
    for (int i2 = i; i2 <= i + n; ++i2) {
      for (int j2 = j; j2 <= j + n; ++j2) {
        const double value = at(j2, i2);
        // A gain must exceed the tolerance, so among nearly equal values the first one scanned
        // stays: 0.5005 does not replace 0.5, but 0.502 does.
        if (value > best && value - best > kSuppressionTolerance) {
          best = value;
          bi = i2;
          bj = j2;
        }
      }
    }
    bool failed = false;
    const int iEnd = std::min(bi + n, L.cols - m);
    const int jEnd = std::min(bj + n, L.rows - m);
    // The peak must also hold against neighbours within n that lie outside its block. Those inside
    // were already compared above and are skipped.
    for (int i2 = bi - n; i2 <= iEnd && !failed; ++i2) {
      for (int j2 = bj - n; j2 <= jEnd; ++j2) {
        const bool outside = i2 < i || i2 > i + n || j2 < j || j2 > j + n;
        const double value = at(j2, i2);
        if (outside && value > best && value - best > kSuppressionTolerance) {
          failed = true;
          break;
        }
      }
    }
    // With a threshold of 0 or less, a flat block would yield a candidate at its first pixel; a
    // positive threshold rejects it.
    if (best >= threshold && !failed) {
      Corner corner;
      corner.point = cv::Point2d(bi, bj);
      out.push_back(corner);
    }
  }
}

}  // namespace

// The weaker quadrant of each pair decides, so all four must fit the pattern. Quadrants 1, 1, 0, 0
// have mean 0.5 and score 0.5; a straight edge 1, 0, 1, 0 scores -0.5, and a uniform area 0.
// Taking the larger of c1 and c2 accepts either polarity.
double junctionResponse(double a1, double a2, double b1, double b2) {
  const double mu = (a1 + a2 + b1 + b2) / 4;
  const double c1 = std::min(std::min(a1, a2) - mu, mu - std::max(b1, b2));
  const double c2 = std::min(mu - std::max(a1, a2), std::min(b1, b2) - mu);
  return std::max(c1, c2);
}

void makeCornerTemplates(float angle1, float angle2, int radius, std::vector<cv::Mat>& templates) {
  const int w = 2 * radius + 1;
  templates.assign(kTemplatesPerSet, cv::Mat());
  for (cv::Mat& t : templates) t = cv::Mat::zeros(w, w, CV_64F);
  cv::Mat& a1 = templates[0];
  cv::Mat& a2 = templates[1];
  cv::Mat& b1 = templates[2];
  cv::Mat& b2 = templates[3];

  // Unit normals of the two edge lines; the signs of the projections s1 and s2 on them tell the
  // quadrant.
  const cv::Point2d n1(static_cast<double>(-std::sin(angle1)),
                       static_cast<double>(std::cos(angle1)));
  const cv::Point2d n2(static_cast<double>(-std::sin(angle2)),
                       static_cast<double>(std::cos(angle2)));
  const double sigma = static_cast<double>(radius / 2);
  const double norm = std::sqrt(2 * kPi) * sigma;

  for (int u = -radius; u <= radius; ++u) {
    for (int v = -radius; v <= radius; ++v) {
      const double s1 = u * n1.x + v * n1.y;
      const double s2 = u * n2.x + v * n2.y;
      const double d = std::sqrt(static_cast<double>(u * u + v * v));
      const double g = std::exp(-d * d / (2 * sigma * sigma)) / norm;
      cv::Mat* target = nullptr;
      // For angles 0 and pi / 2 the centre row and centre column fall in the band and stay 0 in
      // all four templates.
      if (s1 <= -kLineBand && s2 <= -kLineBand) {
        target = &a1;
      } else if (s1 >= kLineBand && s2 >= kLineBand) {
        target = &a2;
      } else if (s1 <= -kLineBand && s2 >= kLineBand) {
        target = &b1;
      } else if (s1 >= kLineBand && s2 <= -kLineBand) {
        target = &b2;
      }
      if (target) target->at<double>(v + radius, u + radius) = g;
    }
  }
  // Scaling each template to sum 1 makes its response a weighted mean brightness, so quadrants
  // with different pixel counts compare fairly. It also cancels norm.
  for (cv::Mat& t : templates) t /= cv::sum(t)[0];
}

// The result has the size of the image and is all zero when there are no radii.
cv::Mat cornerLikelihood(const cv::Mat& image, const std::vector<int>& radii) {
  CV_Assert(image.type() == CV_64FC1);
  cv::Mat likelihood = cv::Mat::zeros(image.size(), CV_64F);
  if (image.empty() || radii.empty()) return likelihood;

  std::vector<RadiusPlan> plans;
  int pad = 0;
  for (int radius : radii) {
    plans.push_back(planRadius(radius));
    pad = std::max(pad, radius);
  }
  cv::Mat padded;
  // One border as wide as the largest radius serves every plan. Reflection avoids the artificial
  // edge that a constant border would create.
  cv::copyMakeBorder(image, padded, pad, pad, pad, pad, cv::BORDER_REFLECT);
  LikelihoodTiles tiles(padded, pad, plans, likelihood);
  cv::parallel_for_(cv::Range(0, tiles.tileCount()), tiles);
  return likelihood;
}

void findCornerCandidates(const cv::Mat& image, CornerList& corners, const std::vector<int>& radii,
                          double threshold) {
  // Without a single suppression block there can be no candidate.
  const int minSize = 2 * (kSuppressionBlockSize + kSuppressionMargin) + 1;
  // The first block starts at 15 and must lie below size - 15, so 31 pixels is the smallest side
  // that holds one.
  if (image.cols < minSize || image.rows < minSize) return;
  cv::Mat likelihood = cornerLikelihood(image, radii);
  cv::threshold(likelihood, likelihood, kLikelihoodFloor, 0, cv::THRESH_TOZERO);
  suppressNonMaxima(likelihood, corners, threshold, kSuppressionMargin, kSuppressionBlockSize);
}

// Appends to corners without clearing it, ordered by block column and then by block row.
void suppressNonMaxima(const cv::Mat& likelihood, CornerList& corners, double threshold, int margin,
                       int blockSize) {
  CV_Assert(likelihood.type() == CV_64FC1);
  const int n = blockSize;
  const int m = margin;
  std::vector<int> blockColumns;
  for (int i = n + m; i < likelihood.cols - n - m; i += n + 1) blockColumns.push_back(i);
  // One list per block column lets threads work without sharing. Joining them in column order
  // afterwards keeps corner indices independent of thread timing.
  std::vector<CornerList> found(blockColumns.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(blockColumns.size())),
                    [&](const cv::Range& range) {
                      for (int c = range.start; c < range.end; ++c) {
                        suppressBlockColumn(likelihood, blockColumns[c], threshold, m, n, found[c]);
                      }
                    });
  for (const CornerList& column : found)
    corners.insert(corners.end(), column.begin(), column.end());
}

}  // namespace libQuorvel::cbdetect
