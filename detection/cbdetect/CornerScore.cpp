/*
 * Rates each refined corner by comparing its surroundings with a junction built from its own two
 * directions. For each radius whose window fits, the gradient weights are correlated with a mask
 * of the two edge lines, and the image with four quadrant templates; the product of both is the
 * score. The directions must already be refined, because mask and templates are derived from them.
 */
#include "detection/cbdetect/CornerScore.h"

#include <algorithm>
#include <cmath>

#include "detection/cbdetect/CornerLikelihood.h"

namespace libQuorvel::cbdetect {

namespace {

// Half-width of the gradient bands around the two edge lines.
constexpr double kEdgeBandHalfWidth = 1.5;

// Shifts and scales to mean 0 and standard deviation 1, so that the dot product of two such
// matrices measures correlation.
void standardise(cv::Mat& m) {
  cv::Scalar mean;
  cv::Scalar stddev;
  cv::meanStdDev(m, mean, stddev);
  m = (m - mean[0]) / stddev[0];
}

double responseOrZero(const cv::Mat& tpl, const cv::Mat& window) {
  const double r = tpl.dot(window);
  return std::isnan(r) ? 0.0 : r;
}

}  // namespace

// The window side must be 2c + 1, because the templates are built with radius c and have to match
// the image window in size.
double cornerScore(const cv::Mat& imageWindow, cv::Mat& weightWindow, const Corner& corner) {
  const int rows = imageWindow.rows;
  const int cols = imageWindow.cols;
  const int c = rows / 2;

  cv::Mat filter(rows, cols, CV_64F, cv::Scalar(-1.0));
  for (int x = 0; x < cols; ++x) {
    for (int y = 0; y < rows; ++y) {
      const cv::Point2d p(x - c, y - c);
      if (distanceFromLine(p, corner.dir1) <= kEdgeBandHalfWidth ||
          distanceFromLine(p, corner.dir2) <= kEdgeBandHalfWidth) {
        filter.at<double>(y, x) = 1.0;
      }
    }
  }
  standardise(weightWindow);
  standardise(filter);
  // With 0.0 as first argument, std::max also turns a NaN into 0, as the comparison 0.0 < NaN is
  // false. Negative correlation counts as 0 too.
  const double gradientScore = std::max(0.0, weightWindow.dot(filter) / (rows * cols - 1));

  std::vector<cv::Mat> templates;
  makeCornerTemplates(static_cast<float>(std::atan2(corner.dir1.y, corner.dir1.x)),
                      static_cast<float>(std::atan2(corner.dir2.y, corner.dir2.x)), c, templates);
  const double a1 = responseOrZero(templates[0], imageWindow);
  const double a2 = responseOrZero(templates[1], imageWindow);
  const double b1 = responseOrZero(templates[2], imageWindow);
  const double b2 = responseOrZero(templates[3], imageWindow);
  const double intensityScore = std::max(junctionResponse(a1, a2, b1, b2), 0.0);
  return gradientScore * intensityScore;
}

void rateCorners(const cv::Mat& image, const cv::Mat& weight, CornerList& corners,
                 const std::vector<int>& radii) {
  // Corners are scored independently of one another.
  cv::parallel_for_(cv::Range(0, static_cast<int>(corners.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      Corner& corner = corners[i];
      const double u = std::nearbyint(corner.point.x);  // halves to even
      const double v = std::nearbyint(corner.point.y);
      double best = 0.0;
      bool first = true;
      for (int r : radii) {
        double score = 0.0;
        // Both bounds are strict: with 100 columns and r = 4, u may run from 5 to 95.
        if (r < u && u < image.cols - r && r < v && v < image.rows - r) {
          const cv::Rect window(static_cast<int>(u) - r, static_cast<int>(v) - r, 2 * r + 1,
                                2 * r + 1);
          // The copy is needed because scoring overwrites its weight window, while other radii and
          // threads still read the shared map.
          cv::Mat weightWindow = weight(window).clone();
          score = cornerScore(image(window), weightWindow, corner);
        }
        if (first || score > best) best = score;
        first = false;
      }
      corner.score = best;
    }
  });
}

}  // namespace libQuorvel::cbdetect
