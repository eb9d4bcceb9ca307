// Focal-length search for equidistant lenses. A straight target row images to
// a curve close to a circle; two such circles cross at the images of the
// rows' vanishing points, which lie f * pi apart under image radius f * theta.
#include <cmath>
#include <exception>
#include <limits>
#include <opencv2/calib3d.hpp>

#include "engine/FisheyeSearch.h"
#include "model/Geometry.h"
#include "model/models/CameraModelOpenCVFisheye.h"

namespace libQuorvel {
namespace {

// The search stops after the first searched view at whose end the best mean
// distance is below this (pixels).
constexpr double kGoodEnoughDistance = 2.0;
// Caps the searched views only roughly, because the step between them is rounded down: 65 views
// give step 3 and 22 searched views, while 39 views give step 1 and all 39.
constexpr std::size_t kSearchedViews = 20;
// Three points are the fewest that determine a circle, so shorter rows are dropped.
constexpr std::size_t kMinimumRowLength = 3;
// Below this half-chord length the two crossings are returned as one tangent point, which the
// search cannot measure a distance from.
constexpr double kTangentHeight = 1e-10;
// Rays closer to 90 degrees from the axis than this (as z of a unit ray)
// cannot be divided by z; they are left out of the pose step.
constexpr double kMinimumRayZ = 1e-6;
// Counted after rays too close to the image plane have been left out, not on the raw number of
// detections.
constexpr std::size_t kMinimumPosePoints = 4;

// Both directions of the search, unprojecting for the pose and projecting for the score, build
// their camera here, so a candidate is scored with the same model that produced its poses. The
// aspect ratio is fixed at 1 because the circle geometry yields a single focal length.
CameraModelOpenCVFisheye makeModel(double focal, double cx, double cy) {
  CameraModelOpenCVFisheye model;
  model.setParameter("f", focal);
  model.setParameter("ar", 1.0);
  model.setParameter("cx", cx);
  model.setParameter("cy", cy);
  return model;
}

// Circles through the rows of equal target y of one view, in row order.
std::vector<Circle> rowCircles(const std::vector<Point3>& objectPoints,
                               const std::vector<Point2>& imagePoints) {
  // Object and image points are paired by index; a surplus on either side is ignored.
  const std::size_t m = std::min(objectPoints.size(), imagePoints.size());
  std::vector<bool> taken(m, false);
  std::vector<Circle> circles;
  // The last point cannot start a row, as nothing follows it. Writing the bound as o + 1 < m also
  // avoids the unsigned wrap that m - 1 would have for an empty view.
  for (std::size_t o = 0; o + 1 < m; ++o) {
    if (taken[o]) continue;
    taken[o] = true;
    std::vector<Point2> row{imagePoints[o]};
    for (std::size_t i = o + 1; i < m; ++i) {
      // Rows are matched by exact equality, so the points of a row must carry identical y values.
      // Coordinates that differ by rounding fall into separate rows and may end up too short to be
      // fitted.
      if (objectPoints[i].y == objectPoints[o].y) {
        row.push_back(imagePoints[i]);
        taken[i] = true;
      }
    }
    if (row.size() >= kMinimumRowLength) circles.push_back(leastSquaresCircle(row));
  }
  // Circles may hold non-finite values when a row images to a straight line; the search filters
  // out what follows from them.
  return circles;
}

}  // namespace

Circle leastSquaresCircle(const std::vector<Point2>& points) {
  // Power sums up to third order are all the fit needs, so the centre comes from one pass without
  // iteration.
  double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0, Sxxx = 0, Sxxy = 0, Sxyy = 0, Syyy = 0;
  for (const Point2& p : points) {
    const double x = p.x, y = p.y;
    Sx += x;
    Sy += y;
    Sxx += x * x;
    Sxy += x * y;
    Syy += y * y;
    Sxxx += x * x * x;
    Sxxy += x * x * y;
    Sxyy += x * y * y;
    Syyy += y * y * y;
  }
  const double N = static_cast<double>(points.size());
  // A to E form the 2x2 normal equations A*x + B*y = D and B*x + C*y = E for the centre, solved
  // below by Cramer's rule. For (0,0), (2,0), (0,2): A = C = 8, B = -4, D = E = 4, the denominator
  // is 48 and the centre is (1, 1).
  const double A = N * Sxx - Sx * Sx;
  const double B = N * Sxy - Sx * Sy;
  const double C = N * Syy - Sy * Sy;
  const double D = 0.5 * (N * Sxyy - Sx * Syy + N * Sxxx - Sx * Sxx);
  const double E = 0.5 * (N * Sxxy - Sy * Sxx + N * Syyy - Sy * Syy);
  const double denominator = A * C - B * B;
  Circle circle;
  circle.x = (D * C - B * E) / denominator;
  circle.y = (A * E - B * D) / denominator;
  // The radius is the mean distance of the points from the fitted centre, which needs the centre
  // first and hence a second pass.
  double sum = 0.0;
  for (const Point2& p : points) sum += std::hypot(p.x - circle.x, p.y - circle.y);
  circle.radius = sum / N;
  return circle;
}

std::vector<Point2> circlePairIntersections(const Circle& c0, const Circle& c1) {
  const double dx = c1.x - c0.x, dy = c1.y - c0.y;
  const double d = std::hypot(dx, dy);
  // Circles too far apart, or one lying inside the other, have no crossing. A NaN makes both
  // comparisons false, so non-finite circles get past this test and produce NaN points.
  if (d > c0.radius + c1.radius || d < std::abs(c0.radius - c1.radius)) return {};
  // a is the signed distance from the first centre to the common chord, h half the chord's length.
  // Two circles of radius 5 with centres (0,0) and (8,0) give a = 4 and h = 3, so they cross at
  // (4,-3) and (4,3).
  const double a = (c0.radius * c0.radius - c1.radius * c1.radius + d * d) / (2.0 * d);
  const double h = std::sqrt(c0.radius * c0.radius - a * a);
  const Point2 base{c0.x + a * dx / d, c0.y + a * dy / d};
  if (h < kTangentHeight) return {base};
  return {Point2{base.x + h * dy / d, base.y - h * dx / d},
          Point2{base.x - h * dy / d, base.y + h * dx / d}};
}

bool fisheyeViewPose(double focal, double cx, double cy, const std::vector<Point3>& objectPoints,
                     const std::vector<Point2>& imagePoints, Rotation& rotation,
                     Translation& translation) {
  const CameraModelOpenCVFisheye model = makeModel(focal, cx, cy);
  const std::size_t m = std::min(objectPoints.size(), imagePoints.size());
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2f> normalised;
  object.reserve(m);
  normalised.reserve(m);
  for (std::size_t j = 0; j < m; ++j) {
    // Dividing the ray by its z turns the fisheye pixel into an ideal pinhole coordinate. That is
    // why the solver below gets an identity camera matrix and no distortion.
    double x = 0.0, y = 0.0, z = 0.0;
    model.unproject(imagePoints[j].x, imagePoints[j].y, x, y, z);
    const double length = std::sqrt(x * x + y * y + z * z);
    // Comparing against the ray's length makes the threshold independent of how the ray is scaled.
    // The negated form also drops NaN rays. Object and image points are appended together after
    // this test, so they stay paired.
    if (!(z > kMinimumRayZ * length)) continue;
    object.emplace_back(objectPoints[j].x, objectPoints[j].y, objectPoints[j].z);
    normalised.emplace_back(static_cast<float>(x / z), static_cast<float>(y / z));
  }
  if (object.size() < kMinimumPosePoints) return false;
  cv::Mat rvec, tvec;
  // A solver exception counts as a refused view, so the caller moves on to the next focal length
  // instead of aborting the calibration.
  try {
    cv::solvePnP(object, normalised, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_ITERATIVE);
  } catch (const std::exception&) {
    return false;
  }
  if (rvec.total() != 3 || tvec.total() != 3) return false;
  // Converted to double before the typed reads below, since at<double> requires that element type.
  rvec.convertTo(rvec, CV_64F);
  tvec.convertTo(tvec, CV_64F);
  rotation = {rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2)};
  translation = {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)};
  return true;
}

std::vector<Point2> projectViewFisheye(double focal, double cx, double cy,
                                       const std::vector<Point3>& objectPoints,
                                       const Rotation& rotation, const Translation& translation) {
  const CameraModelOpenCVFisheye model = makeModel(focal, cx, cy);
  const RotoTranslation pose{rotation, translation};
  std::vector<Point2> projected(objectPoints.size());
  for (std::size_t j = 0; j < objectPoints.size(); ++j) {
    // The point has to be in camera coordinates before the model can project it.
    const Point3 p = transformPoint(pose, objectPoints[j]);
    model.project(p.x, p.y, p.z, projected[j].x, projected[j].y);
  }
  return projected;
}

double meanReprojectionDistance(double focal, double cx, double cy,
                                const ObjectPointSets& objectPoints,
                                const ImagePointSets& imagePoints,
                                const std::vector<Rotation>& rotations,
                                const std::vector<Translation>& translations) {
  double total = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < objectPoints.size(); ++i) {
    // Poses are looked up by view index, so both pose vectors need an entry for every set of
    // object points.
    const std::vector<Point2> projected =
        projectViewFisheye(focal, cx, cy, objectPoints[i], rotations[i], translations[i]);
    const std::size_t m = std::min(projected.size(), imagePoints[i].size());
    for (std::size_t j = 0; j < m; ++j) {
      total +=
          std::hypot(imagePoints[i][j].x - projected[j].x, imagePoints[i][j].y - projected[j].y);
    }
    count += imagePoints[i].size();
  }
  // With no image points at all the result is 0/0, a NaN, which can never beat the best score in
  // the search.
  return total / static_cast<double>(count);
}

bool initializationFisheye(const ObjectPointSets& objectPoints, const ImagePointSets& imagePoints,
                           unsigned width, unsigned height, double& f, double& ar, double& cx,
                           double& cy, std::vector<Rotation>& rotations,
                           std::vector<Translation>& translations) {
  const std::size_t n = std::min(objectPoints.size(), imagePoints.size());
  // The principal point is fixed at the image centre and not searched. Pixel centres lie on
  // integers, so a width of 640 gives 319.5.
  cx = static_cast<double>(width) * 0.5 - 0.5;
  cy = static_cast<double>(height) * 0.5 - 0.5;
  f = 0.0;
  ar = 1.0;
  // The outputs get their defaults before the first return, so a failure leaves identity-sized
  // vectors of n entries rather than old values.
  rotations.assign(n, Rotation{});
  translations.assign(n, Translation{});
  if (n == 0) return false;
  double best = std::numeric_limits<double>::max();
  const std::size_t step = std::max<std::size_t>(1, n / kSearchedViews);
  // Every candidate overwrites these scratch poses; they are copied to the outputs only when the
  // candidate improves on the best score.
  std::vector<Rotation> candidateRotations(n);
  std::vector<Translation> candidateTranslations(n);
  for (std::size_t d = 0; d < n; d += step) {
    const std::vector<Circle> circles = rowCircles(objectPoints[d], imagePoints[d]);
    for (std::size_t a = 0; a < circles.size(); ++a) {
      // Each pair of row circles in the view proposes one focal length, so a view with 6 usable
      // rows proposes up to 15.
      for (std::size_t b = a + 1; b < circles.size(); ++b) {
        const std::vector<Point2> crossings = circlePairIntersections(circles[a], circles[b]);
        if (crossings.size() != 2) continue;
        // The two vanishing points are f * pi apart, so crossings 942.5 pixels apart propose f =
        // 300.
        const double candidate =
            std::hypot(crossings[0].x - crossings[1].x, crossings[0].y - crossings[1].y) / kPi;
        // Also rejects the NaN distances that come from rows without a finite circle.
        if (!(candidate > 0.0) || !std::isfinite(candidate)) continue;
        bool usable = true;
        // A candidate is taken from one view but must yield a pose in all n views, including those
        // the search steps over. The first refusal ends the loop and discards it.
        for (std::size_t k = 0; k < n && usable; ++k) {
          usable = fisheyeViewPose(candidate, cx, cy, objectPoints[k], imagePoints[k],
                                   candidateRotations[k], candidateTranslations[k]);
        }
        if (!usable) continue;
        const double score = meanReprojectionDistance(candidate, cx, cy, objectPoints, imagePoints,
                                                      candidateRotations, candidateTranslations);
        // Strictly smaller, so the earliest of equally good candidates is kept. Focal length and
        // poses are replaced together because the poses hold only for that focal length.
        if (score < best) {
          best = score;
          f = candidate;
          rotations = candidateRotations;
          translations = candidateTranslations;
        }
      }
    }
    if (best < kGoodEnoughDistance) break;
  }
  ar = 1.0;
  // Both values start in their failing state and change together at the first accepted candidate,
  // so this is false when no pair of circles gave a usable focal length.
  const bool accepted = f > 0.0 || best < std::numeric_limits<double>::max();
  return accepted && isFeasibleSolution(f, ar, cx, cy, rotations, translations);
}

}  // namespace libQuorvel
