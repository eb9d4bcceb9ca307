#include "detection/circles/CircleGrid.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/DetectionLimits.h"
#include "detection/circles/EllipseImageFit.h"
#include "detection/circles/SubpixelEdges.h"
#include "model/CvPoints.h"
#include "model/PlaneHomography.h"

namespace libQuorvel {

namespace {

// Blob detector settings for printed circle targets. The thresholds keep 30
// grey levels off a print's black and 15 off its white (the image library's
// own range): a contour cut just above the black, where a blurred edge
// flattens out, wanders with the noise and pulls the averaged centre.
constexpr float kBlobMinThreshold = 50;
constexpr float kBlobMaxThreshold = 220;
// A blob's centre is the mean of its outline centres over the thresholds;
// 29 thresholds (the image library's 18 at a step of 10) average the noise
// of the outlines down by a further tenth to a third.
constexpr float kBlobThresholdStep = 6;
constexpr unsigned char kDarkBlob = 0, kLightBlob = 255;
constexpr float kBlobMaxAreaFraction = 0.01f;  // of the image area
constexpr float kBlobMinCircularity = 0.25f;
constexpr float kBlobMinInertiaRatio = 0.12f;
constexpr float kBlobMinConvexity = 0.9f;
constexpr int kLightPolarity = 1;

// Edge detection and ellipse fitting around each circle. The gradient scale
// grows with the circles (one pixel per 4.5 pixels of radius, 1 to 3): the
// wider smoothing averages the noise along and across the edge, which the
// centre of a large circle gains from, while small or steeply seen circles
// keep a scale below their width and their neighbours' distance.
constexpr double kMinEdgeSigma = 1.0, kMaxEdgeSigma = 3.0;
constexpr double kEdgeSigmaPerRadius = 1.0 / 4.5;
constexpr int kEdgeLow = 20, kEdgeHigh = 40;
// An edge point belongs to the circle when its gradient runs within 60
// degrees of the line from the centre (outwards for dark circles, inwards
// for light ones); the facing arcs of neighbours run the other way.
constexpr double kMinRadialCosine = 0.5;
// Directions around a centre in which its nearest edge point votes for the
// way the circle's gradients run.
constexpr std::size_t kPolaritySectors = 72;
constexpr double kWindowRadii = 1.75;
constexpr double kEdgeInlierRatio = 0.6;
// Half-axis window of a plausible ellipse, in blob radii (the blob radius is
// the median distance of its outline from its centre, so it lies between the
// half axes). Wide enough for circles seen at up to about 70 degrees of tilt,
// the elongation the blob detector's inertia filter still admits.
constexpr double kMinHalfAxisRadii = 0.5, kMaxHalfAxisRadii = 2.0;
constexpr std::size_t kMinEdgePixels = 5;
// Circles whose edge bands the grey-value fit of a circle keeps clear of:
// those nearer than this many of the two radii (blob radii, which stay
// within a factor of two of the half axes).
constexpr double kNeighbourReachRadii = 4;
constexpr double kMinConicNorm2 = 0.01;
// How far a refined centre may move from the detected one, squared pixels,
// with or without the bias correction. The bias itself passes a pixel for
// circles of 40 pixels radius seen at 40 degrees, so a tighter bound for the
// corrected centre would keep exactly the centres that need it most at their
// biased blob position.
constexpr double kMaxCentreShift2 = 100;

// Limits of a plausible grid order (gridOrderDeviation). True grids of 3 x 3
// to 11 x 4 circles tilted by up to 70 degrees, or seen near the rim of a
// 190-degree fisheye, stay below them (bend 0.20, split 0.31, cross-ratio
// 0.16 at worst); the misordered grids the finder returns there join a
// centre to a row it does not belong to, which puts a middle centre at an
// end of its span (split 0.5) and breaks the cross-ratio.
constexpr double kMaxGridBend = 0.3;
constexpr double kMaxGridSplit = 0.38;
constexpr double kMaxGridCrossRatio = 0.35;

// The most blobs the grid finder is given. Its cost grows steeply with the
// blobs beyond the grid's own: the clustering search takes about 1 s for
// 3600 blobs around a 10 x 10 grid and over a minute for 10,000 around a 50 x 50
// one; the search without clustering 2 s (staggered) for 225 blobs around a
// 10 x 10 grid, 9 s to 36 s for 900. So the clustering search runs on at most
// kMaxClusteringBlobs (or the grid's circles and an eighth more), the search
// without it on at most kMaxSearchBlobs.
constexpr std::uint64_t kMaxClusteringBlobs = 2500;
constexpr std::uint64_t kMaxSearchBlobs = 300;

// Homography estimation for the bias correction: plain least squares.

cv::Ptr<cv::SimpleBlobDetector> circleBlobDetector(const cv::Size& size, int polarity) {
  cv::SimpleBlobDetector::Params params;
  params.minThreshold = kBlobMinThreshold;
  params.maxThreshold = kBlobMaxThreshold;
  params.thresholdStep = kBlobThresholdStep;
  params.filterByColor = true;
  params.blobColor = polarity == kLightPolarity ? kLightBlob : kDarkBlob;
  params.filterByArea = true;
  params.maxArea =
      static_cast<float>(size.width) * kBlobMaxAreaFraction * static_cast<float>(size.height);
  params.filterByCircularity = true;
  params.minCircularity = kBlobMinCircularity;
  params.filterByInertia = true;
  params.minInertiaRatio = kBlobMinInertiaRatio;
  params.filterByConvexity = true;
  params.minConvexity = kBlobMinConvexity;
  return cv::SimpleBlobDetector::create(params);
}

void writeBlobImage(const std::string& folder, const cv::Mat& grey,
                    const std::vector<cv::KeyPoint>& blobs) {
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  cv::drawKeypoints(
      colour, blobs, colour, cv::Scalar(0, 0, 255),
      cv::DrawMatchesFlags::DRAW_OVER_OUTIMG | cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS);
  cv::imwrite((std::filesystem::path(folder) / kCircleDebugImageName).string(), colour);
}

// Each centre gets the radius of the blob nearest to it, provided the centre
// lies within that blob's diameter. False when a centre has no such blob.
bool radiiOfCentres(const std::vector<cv::Point2f>& centres, const std::vector<cv::KeyPoint>& blobs,
                    std::vector<double>& radii) {
  radii.clear();
  for (const cv::Point2f& centre : centres) {
    double nearest2 = HUGE_VAL;
    const cv::KeyPoint* nearest = nullptr;
    for (const cv::KeyPoint& blob : blobs) {
      const float ex = blob.pt.x - centre.x, ey = blob.pt.y - centre.y;
      const double d2 = static_cast<double>(ex) * ex + static_cast<double>(ey) * ey;
      if (d2 < nearest2) nearest2 = d2, nearest = &blob;
    }
    if (!nearest || !(static_cast<double>(nearest->size) * nearest->size > nearest2)) return false;
    radii.push_back(nearest->size / 2.0);
  }
  return true;
}

double edgeSigma(const std::vector<double>& radii) {
  std::vector<double> sorted = radii;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double sigma = kEdgeSigmaPerRadius * sorted[sorted.size() / 2];
  return std::isfinite(sigma) ? std::clamp(sigma, kMinEdgeSigma, kMaxEdgeSigma) : kMinEdgeSigma;
}

// The sub-pixel edge points that can lie on the circle around centre: those
// whose quadratic fit placed them inside their own pixel (a pixel beside the
// edge keeps its integer position, up to 0.7 pixels off) and whose gradient
// runs along the line from the centre the way the circle's own edge runs.
// That way is read from the edge points nearest to the centre in each
// direction: the centre lies inside its circle, so the first edge along any
// ray from it is the circle's own. (A vote of all points would follow the
// neighbours where their facing arcs, which run the other way, outnumber
// the circle's outline in the window: four neighbours closer than half a
// radius to a large circle.)
std::vector<Point2> circleEdgePoints(const std::vector<cv::Point>& pixels,
                                     const std::vector<Point2>& positions, const cv::Mat& dx,
                                     const cv::Mat& dy, const Point2& centre) {
  std::vector<double> cosines(pixels.size(), 0.0);
  std::array<double, kPolaritySectors> nearest2, nearestCosine{};
  nearest2.fill(HUGE_VAL);
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const double gx = dx.at<short>(pixels[k]), gy = dy.at<short>(pixels[k]);
    const double rx = positions[k].x - centre.x, ry = positions[k].y - centre.y;
    const double norm = std::hypot(gx, gy) * std::hypot(rx, ry);
    if (!(norm > 0)) continue;
    cosines[k] = (gx * rx + gy * ry) / norm;
    const double turns = (std::atan2(ry, rx) + CV_PI) / (2 * CV_PI);
    const auto sector = std::min<std::size_t>(kPolaritySectors - 1,
                                              static_cast<std::size_t>(turns * kPolaritySectors));
    const double distance2 = rx * rx + ry * ry;
    if (distance2 < nearest2[sector])
      nearest2[sector] = distance2, nearestCosine[sector] = cosines[k];
  }
  double sum = 0;
  for (const double c : nearestCosine) sum += c;
  const double polarity = sum < 0 ? -1.0 : 1.0;
  std::vector<Point2> out;
  out.reserve(pixels.size());
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const bool moved = positions[k].x != pixels[k].x || positions[k].y != pixels[k].y;
    if (moved && polarity * cosines[k] >= kMinRadialCosine) out.push_back(positions[k]);
  }
  return out;
}

cv::Point2d conicCentre(const Conic& q) {
  const auto& [a, b, c, d, e, f] = q;
  (void)f;
  const double det = a * c - b * b / 4;
  return {-(d / 2 * c - e / 2 * b / 2) / det, -(e / 2 * a - d / 2 * b / 2) / det};
}

// The image of the circle's centre: the pole, with respect to the ellipse, of
// the image of the target plane's line at infinity.
cv::Point2d projectedCircleCentre(const Conic& q, const cv::Matx33d& inverseHomography) {
  const auto& [a, b, c, d, e, f] = q;
  const cv::Matx33d conic(a, b / 2, d / 2, b / 2, c, e / 2, d / 2, e / 2, f);
  const cv::Vec3d vanishingLine = inverseHomography.t() * cv::Vec3d(0, 0, 1);
  const cv::Vec3d v = conic.inv(cv::DECOMP_LU) * vanishingLine;
  return {v[0] / v[2], v[1] / v[2]};
}

double squaredNorm(const Conic& q) {
  double sum = 0;
  for (const double v : q) sum += v * v;
  return sum;
}

double squaredDistance(const Point2& p, const cv::Point2d& q) {
  return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
}

double cross(const Point2& a, const Point2& b) { return a.x * b.y - a.y * b.x; }
Point2 minus(const Point2& a, const Point2& b) { return {a.x - b.x, a.y - b.y}; }

// The lines of a grid in point indices: its rows and its columns; in the
// staggered layout a column joins every other row.
std::vector<std::vector<std::size_t>> gridLines(const GridSize& grid, bool asymmetric) {
  const std::size_t rows = grid.rows, columns = grid.columns;
  std::vector<std::vector<std::size_t>> lines;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::size_t> line;
    for (std::size_t c = 0; c < columns; ++c) line.push_back(r * columns + c);
    lines.push_back(line);
  }
  const std::size_t step = asymmetric ? 2 : 1;
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t first = 0; first < step && first < rows; ++first) {
      std::vector<std::size_t> line;
      for (std::size_t r = first; r < rows; r += step) line.push_back(r * columns + c);
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

GridOrderDeviation gridOrderDeviation(const PointList& points, const GridSize& grid,
                                      bool asymmetric) {
  GridOrderDeviation d;
  if (grid.rows == 0 || grid.columns == 0 || points.size() != grid.rows * grid.columns) {
    d.cellsAgree = false;
    return d;
  }
  for (const std::vector<std::size_t>& line : gridLines(grid, asymmetric)) {
    for (std::size_t k = 0; k + 2 < line.size(); ++k) {
      const Point2 &a = points[line[k]], &b = points[line[k + 1]], &c = points[line[k + 2]];
      const Point2 span = minus(c, a), toMiddle = minus(b, a);
      const double span2 = span.x * span.x + span.y * span.y;
      if (!(span2 > 0.0)) {
        d.bend = HUGE_VAL;
        continue;
      }
      d.bend = std::max(d.bend, std::abs(cross(span, toMiddle)) / span2);
      const double t = (span.x * toMiddle.x + span.y * toMiddle.y) / span2;
      d.split = std::max(d.split, std::abs(t - 0.5));
    }
    for (std::size_t k = 0; k + 3 < line.size(); ++k) {
      // Positions along the chord from the first to the fourth centre.
      const Point2& a = points[line[k]];
      const Point2 chord = minus(points[line[k + 3]], a);
      const double length2 = chord.x * chord.x + chord.y * chord.y;
      if (!(length2 > 0.0)) {
        d.crossRatio = HUGE_VAL;
        continue;
      }
      double s[4];
      for (int i = 0; i < 4; ++i) {
        const Point2 v = minus(points[line[k + i]], a);
        s[i] = (v.x * chord.x + v.y * chord.y) / length2;
      }
      const double ratio = ((s[2] - s[0]) * (s[3] - s[1])) / ((s[2] - s[1]) * (s[3] - s[0]));
      const double deviation = std::abs(ratio / (4.0 / 3.0) - 1.0);
      d.crossRatio = std::max(d.crossRatio, std::isfinite(deviation) ? deviation : HUGE_VAL);
    }
  }
  if (!asymmetric) {
    int sign = 0;
    for (std::size_t r = 0; r + 1 < grid.rows; ++r) {
      for (std::size_t c = 0; c + 1 < grid.columns; ++c) {
        const Point2& p = points[r * grid.columns + c];
        const double turn = cross(minus(points[r * grid.columns + c + 1], p),
                                  minus(points[(r + 1) * grid.columns + c], p));
        const int s = turn > 0 ? 1 : (turn < 0 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) d.cellsAgree = false;
        sign = s;
      }
    }
  }
  return d;
}

bool isPlausibleGridOrder(const PointList& points, const GridSize& grid, bool asymmetric) {
  const GridOrderDeviation d = gridOrderDeviation(points, grid, asymmetric);
  return d.cellsAgree && d.bend <= kMaxGridBend && d.split <= kMaxGridSplit &&
         d.crossRatio <= kMaxGridCrossRatio;
}

bool detectCircleGrid(const GreyImage& image, const GridSize& gridSize, int polarity,
                      PointList& points, std::vector<double>& radii, bool asymmetric,
                      const std::string& debugFolder) {
  radii.clear();
  const TargetType type = asymmetric ? TargetType::AsymmetricCircles : TargetType::SymmetricCircles;
  if (gridSize.rows == 0 || gridSize.columns == 0 || gridSize.rows > INT_MAX ||
      gridSize.columns > INT_MAX || !detectorMayRun(type, image, gridSize)) {
    return false;
  }
  const cv::Mat grey = imageView(image);
  if (grey.empty()) return false;
  const cv::Size patternSize(static_cast<int>(gridSize.columns), static_cast<int>(gridSize.rows));
  try {
    const cv::Ptr<cv::SimpleBlobDetector> detector = circleBlobDetector(grey.size(), polarity);
    std::vector<cv::KeyPoint> blobs;
    detector->detect(grey, blobs);
    if (!debugFolder.empty()) writeBlobImage(debugFolder, grey, blobs);
    // Without a blob per circle the finder cannot succeed; images full of
    // blobs (noise, texture, dot fields) would hold it for minutes.
    const std::uint64_t circles = gridSize.rows * gridSize.columns;
    if (blobs.size() < circles ||
        blobs.size() > std::max(kMaxClusteringBlobs, circles + circles / 8)) {
      points.clear();
      return false;
    }

    cv::CirclesGridFinderParameters parameters;
    parameters.gridType = asymmetric ? cv::CirclesGridFinderParameters::ASYMMETRIC_GRID
                                     : cv::CirclesGridFinderParameters::SYMMETRIC_GRID;
    const int layout = asymmetric ? cv::CALIB_CB_ASYMMETRIC_GRID : cv::CALIB_CB_SYMMETRIC_GRID;
    // The finder takes the blob centres directly (no detector), so the image
    // is not searched for blobs a second and third time.
    std::vector<cv::Point2f> candidates;
    for (const cv::KeyPoint& blob : blobs) candidates.push_back(blob.pt);
    const cv::Ptr<cv::FeatureDetector> noDetector;
    std::vector<cv::Point2f> centres;
    // A misordered grid would pair image points with the wrong target points,
    // worse than no detection: the finder's result counts only in a plausible
    // order, and a misordered one gets the second finder its chance.
    const auto find = [&](int flags) {
      centres.clear();
      const bool ok =
          cv::findCirclesGrid(candidates, patternSize, centres, flags, noDetector, parameters);
      points.clear();
      for (const cv::Point2f& c : centres) points.push_back({c.x, c.y});
      return ok && isPlausibleGridOrder(points, gridSize, asymmetric);
    };
    bool found = find(layout | cv::CALIB_CB_CLUSTERING);
    if (!found && blobs.size() <= kMaxSearchBlobs) found = find(layout);

    if (blobs.size() < centres.size()) return false;
    return radiiOfCentres(centres, blobs, radii) && found;
  } catch (const cv::Exception&) {
    return false;
  }
}

bool detectSymmetricCircles(const GreyImage& image, const GridSize& gridSize, int polarity,
                            PointList& points, std::vector<double>& radii,
                            const std::string& debugFolder) {
  return detectCircleGrid(image, gridSize, polarity, points, radii, false, debugFolder);
}

bool detectAsymmetricCircles(const GreyImage& image, const GridSize& gridSize, int polarity,
                             PointList& points, std::vector<double>& radii,
                             const std::string& debugFolder) {
  return detectCircleGrid(image, gridSize, polarity, points, radii, true, debugFolder);
}

std::vector<Conic> detectEllipses(const cv::Mat& grey, const PointList& points,
                                  const std::vector<double>& radii) {
  std::vector<Conic> conics(points.size(), Conic{});
  if (grey.empty() || radii.size() != points.size() || radii.empty()) return conics;
  cv::Mat edges, dx, dy;
  detectEdges(grey, edgeSigma(radii), kEdgeLow, kEdgeHigh, edges, dx, dy);

  const auto fitOne = [&](std::size_t i) {
    const Point2& p = points[i];
    const double r = radii[i];
    const double u = kWindowRadii * r;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(r > 0) || !std::isfinite(u)) return;
    // Clamped in double first, so the conversion toward zero cannot overflow.
    const auto span = [](double from, double to, int size) {
      const int begin =
          std::max(0, static_cast<int>(std::clamp(from, -1.0, static_cast<double>(size))));
      const int end =
          std::min(size, static_cast<int>(std::clamp(to, -1.0, static_cast<double>(size))));
      return cv::Range(begin, std::max(begin, end));
    };
    const cv::Range rows = span(p.y - u, p.y + u, grey.rows),
                    cols = span(p.x - u, p.x + u, grey.cols);
    if (rows.empty() || cols.empty()) return;

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges(rows, cols), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE,
                     cv::Point(cols.start, rows.start));
    std::vector<cv::Point> edgePixels;
    for (const auto& contour : contours)
      edgePixels.insert(edgePixels.end(), contour.begin(), contour.end());
    // The contour of an open edge fragment (a neighbour's arc cut by the
    // window) runs over its pixels twice; counted once, such outliers stay
    // below the share the robust fit's sample count allows for.
    std::sort(edgePixels.begin(), edgePixels.end(), [](const cv::Point& a, const cv::Point& b) {
      return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    edgePixels.erase(std::unique(edgePixels.begin(), edgePixels.end()), edgePixels.end());
    if (edgePixels.size() < kMinEdgePixels) return;

    std::vector<Point2> positions, inliers;
    std::vector<double> angles, strengths;
    subpixelEdgePoints(edgePixels, dx, dy, positions, angles, strengths);
    positions = circleEdgePoints(edgePixels, positions, dx, dy, p);
    if (positions.size() < kMinEdgePixels) return;
    EllipseAxes axes{};
    // The conic is kept even when the final axis test fails.
    fitEllipseRobust(positions, conics[i], axes, inliers, kEdgeInlierRatio, kMinHalfAxisRadii * r,
                     kMaxHalfAxisRadii * r);
  };
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) fitOne(static_cast<std::size_t>(i));
  });

  // The edge points' ellipse refined on the grey values of its edge band. The
  // neighbours keep their edge-point ellipses (or, without one, the circle of
  // their blob), so every refinement starts from the same picture.
  std::vector<Conic> outlines = conics;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    if (squaredNorm(outlines[i]) >= kMinConicNorm2) continue;
    const Point2& p = points[i];
    const double r = radii[i];
    if (std::isfinite(p.x) && std::isfinite(p.y) && r > 0 && std::isfinite(r)) {
      outlines[i] = {1, 0, 1, -2 * p.x, -2 * p.y, p.x * p.x + p.y * p.y - r * r};
    }
  }
  std::vector<Conic> refined = conics;
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      if (squaredNorm(conics[i]) < kMinConicNorm2) continue;
      std::vector<Conic> neighbours;
      for (std::size_t j = 0; j < outlines.size(); ++j) {
        const double reach = kNeighbourReachRadii * (radii[i] + radii[j]);
        if (j != static_cast<std::size_t>(i) &&
            squaredDistance(points[i], {points[j].x, points[j].y}) < reach * reach)
          neighbours.push_back(outlines[j]);
      }
      fitEllipseToImage(grey, refined[i], neighbours);
    }
  });
  return refined;
}

bool refineCircleCentersEllipse(const GreyImage& image, const std::vector<Point3>& targetPoints,
                                PointList& points, const std::vector<double>& radii,
                                bool perspectiveBiasCorrection) {
  if (radii.size() != points.size()) return false;
  if (perspectiveBiasCorrection && targetPoints.size() != points.size()) return false;

  cv::Matx33d inverseHomography;
  if (perspectiveBiasCorrection) {
    cv::Matx33d g;
    if (!findPlaneHomography(toCvPlanePoints(targetPoints), toCvPoints(points),
                             HomographyFit::AllPoints, g)) {
      return false;
    }
    inverseHomography = g.inv(cv::DECOMP_LU);
  }

  const std::vector<Conic> conics = detectEllipses(imageView(image), points, radii);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (squaredNorm(conics[i]) < kMinConicNorm2) continue;
    const cv::Point2d centre = perspectiveBiasCorrection
                                   ? projectedCircleCentre(conics[i], inverseHomography)
                                   : conicCentre(conics[i]);
    if (squaredDistance(points[i], centre) < kMaxCentreShift2) points[i] = {centre.x, centre.y};
  }
  return true;
}

}  // namespace libQuorvel
