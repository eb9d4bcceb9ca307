// The detection job runs several images at once on a thread pool: every
// detector and refinement must be reentrant. Each runs here on two different
// images from four threads at once, and must give exactly what it gives one
// image after the other.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/CheckerboardDetection.h"
#include "detection/CheckerboardMarker.h"
#include "detection/FeatureCovariance.h"
#include "detection/SubpixelRefinement.h"
#include "detection/TagGrid.h"
#include "detection/circles/CircleGrid.h"
#include "support/Render.h"
#include "support/RenderCheckerboardMarker.h"
#include "support/RenderCircles.h"
#include "support/RenderTags.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// Even-numbered threads run the first image and odd-numbered ones the second, so with four threads
// two calls share each image while two others work on the other one. With a single thread the
// second image would never run alongside the first.
constexpr int kThreads = 4;
constexpr int kRepeats = 2;
const cv::Size kImage(640, 480);

// A detector's outputs, flattened: found flag, then coordinates and ids.
struct Result {
  bool found = false;
  std::vector<double> values;

  // The comparison is exact, with no tolerance, because the same input must take the same path
  // whatever else is running. A NaN in the values would make a result unequal even to its own
  // copy.
  bool operator==(const Result& other) const {
    return found == other.found && values == other.values;
  }
};

// Points go in as the detector ordered them, so the same points in another order count as a
// different result.
void append(Result& o, const PointList& points) {
  for (const Point2& p : points) o.values.insert(o.values.end(), {p.x, p.y});
}

// Ids become doubles, which is exact up to 2^53; beyond that two neighbouring ids could compare
// equal.
void append(Result& o, const IdList& ids) {
  for (const std::uint64_t id : ids) o.values.push_back(static_cast<double>(id));
}

using Run = std::function<Result(const GreyImage&)>;

// All threads of a case call the same run object, so the callable must not keep state that changes
// between calls.
struct Case {
  const char* name;
  Run run;
  GreyImage first, second;  // two views of the detector's target
};

// Only tiltX and roll differ between the two views of a target; size, blur, noise level and the
// fixed 0.1 stay the same.
GreyImage view(const Pattern& pattern, double width, double height, double tiltX, double roll) {
  RenderSettings settings;
  settings.width = kImage.width;
  settings.height = kImage.height;
  settings.supersampling = 4;
  settings.blurSigma = 0.6;
  settings.noiseSigma = 1.0;
  return toGreyImage(
      renderPlane(pattern, viewHomography(width, height, kImage, tiltX, 0.1, roll), settings));
}

// The found flag ends up true only if the detection and all four refinements succeed. The
// covariances do not touch the flag, but their values are compared like the rest.
Result checkerboard(const GreyImage& image) {
  Result o;
  PointList points;
  o.found = detectCheckerboard(image, {6, 9}, points);
  append(o, points);
  // The per-image step refines what the detector found, with every method.
  const std::vector<Point3> target = checkerboardCorners(6, 9, 1.0);
  for (const SubpixelMethod method :
       {SubpixelMethod::ForstnerOperator, SubpixelMethod::EdgeCrossing, SubpixelMethod::Polynomial,
        SubpixelMethod::HomographySymmetry}) {
    // Each method starts from the detected points, not from the output of the method before it.
    PointList refined = points;
    // The call stands left of && so that it runs even after an earlier failure; the other way
    // round it would be skipped.
    o.found = refineFeatures(image, method, target, refined, 0.25) && o.found;
    append(o, refined);
  }
  std::vector<PixelCovariance> covariances;
  computeFeatureCovariance(image, points, covariances);
  for (const PixelCovariance& c : covariances) o.values.insert(o.values.end(), {c.xx, c.yy, c.xy});
  return o;
}

Result checkerboardMarker(const GreyImage& image) {
  Result o;
  PointList points;
  IdList ids;
  o.found = detectCheckerboardMarker(image, {7, 10}, 4, 5, points, ids);
  append(o, points);
  append(o, ids);
  return o;
}

// The grid counts inner corners: the board drawn in cases() has 8 by 6 squares, hence 7 by 5
// corners. Start id 0 and marker size 0.7 must match that board too.
Result charuco(const GreyImage& image) {
  Result o;
  PointList points;
  IdList ids;
  o.found = detectCharucoBoard(image, {5, 7}, points, ids, MarkerDictionary::DICT_4X4, 0, 0.7, {});
  append(o, points);
  append(o, ids);
  return o;
}

Result arucoMarkers(const GreyImage& image) {
  Result o;
  MarkerList markers;
  IdList ids;
  o.found = detectArucoMarkers(image, MarkerDictionary::DICT_4X4, {}, markers, ids);
  for (const PointList& m : markers) append(o, m);
  append(o, ids);
  // Both detectors share these lists, so they are emptied to keep the markers of the first call
  // out of the second result.
  markers.clear();
  ids.clear();
  o.found = detectArucoTargets(image, MarkerDictionary::DICT_4X4, {}, markers, ids) && o.found;
  for (const PointList& m : markers) append(o, m);
  append(o, ids);
  return o;
}

Result tagGrid(const GreyImage& image) {
  Result o;
  PointList points;
  IdList ids;
  o.found = detectTagGrid(image, {4, 5}, points, ids, 0, 0, 4, true);
  append(o, points);
  append(o, ids);
  return o;
}

// The grid is fixed at {4, 5} while the layout keeps its default size, so the two have to agree,
// here and in cases().
Result circles(const GreyImage& image, bool asymmetric) {
  Result o;
  PointList points;
  std::vector<double> radii;
  o.found = asymmetric ? detectAsymmetricCircles(image, {4, 5}, 0, points, radii)
                       : detectSymmetricCircles(image, {4, 5}, 0, points, radii);
  append(o, points);
  o.values.insert(o.values.end(), radii.begin(), radii.end());
  CircleGridLayout layout;
  layout.asymmetric = asymmetric;
  // The refinement overwrites points, so they are stored once before it and once after.
  o.found =
      refineCircleCentersEllipse(image, circleGridCentres(layout), points, radii, true) && o.found;
  append(o, points);
  return o;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto twoViews = [&](const char* name, Run run, const Pattern& pattern, double width,
                            double height) {
    out.push_back({name, std::move(run), view(pattern, width, height, 0.2, 0.1),
                   view(pattern, width, height, -0.4, -0.3)});
  };
  // 6 by 9 inner corners bound 7 by 10 unit squares, so the extent is 10 wide and 7 high; the 7 by
  // 10 marker board below likewise spans 11 by 8.
  twoViews("checkerboard and refinements", checkerboard, checkerboardPattern(6, 9, 1.0), 10, 7);
  twoViews("checkerboard marker", checkerboardMarker, checkerboardMarkerPattern(7, 10, 1.0, 4, 5),
           11, 8);
  const auto dictionary = selectDictionary(MarkerDictionary::DICT_4X4);
  const Pattern board = charucoPattern(8, 6, 1.0, 0.7, dictionary, 0, true);
  twoViews("charuco", charuco, board, 8, 6);
  twoViews("aruco markers and targets", arucoMarkers, board, 8, 6);
  TagGridLayout tags;
  tags.rows = 4;
  tags.columns = 5;
  twoViews("tag grid", tagGrid, tagGridPattern(tags), tags.width(), tags.height());
  for (const bool asymmetric : {false, true}) {
    CircleGridLayout layout;
    layout.asymmetric = asymmetric;
    const cv::Size2d extent = circleGridExtent(layout);
    // The lambda copies the flag, because it is called long after this loop variable is gone.
    twoViews(
        asymmetric ? "asymmetric circles" : "symmetric circles",
        [asymmetric](const GreyImage& image) { return circles(image, asymmetric); },
        circleGridPattern(layout), extent.width, extent.height);
  }
  return out;
}

}  // namespace

TEST(DetectorConcurrency, TwoImagesAtOnceGiveTheResultsOfOneAfterTheOther) {
  for (const Case& c : cases()) {
    const Result first = c.run(c.first);
    const Result second = c.run(c.second);
    // Without this check two empty results would compare equal and the case would pass without
    // having tested a detection.
    EXPECT_TRUE(first.found && second.found) << c.name << ": the test images must show the target";

    // The outer vector gets its full size before any thread starts. Each thread then appends only
    // to its own inner vector, which needs no lock.
    std::vector<std::vector<Result>> concurrent(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by copy since the loop goes on changing t; the rest is
      // captured by reference and outlives the threads because they are joined below.
      threads.emplace_back([&, t] {
        for (int k = 0; k < kRepeats; ++k)
          concurrent[t].push_back(c.run(t % 2 == 0 ? c.first : c.second));
      });
    }
    // Results are read only after every thread has ended.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      for (const Result& o : concurrent[t]) {
        EXPECT_TRUE(o == (t % 2 == 0 ? first : second)) << c.name << ", thread " << t;
      }
    }
  }
}
