// The object points the detection job defines must be the target's real
// geometry at the ids its detectors report: for every target type, the
// detected features mapped back onto the rendered target plane must be a
// rigid copy (rotation, translation, possibly a mirror) of the job's object
// points of the same ids. A wrong spacing, order or layout shows at once.
#include <gtest/gtest.h>

#include <cmath>

#include <QTemporaryDir>

#include <Eigen/SVD>
#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>

#include "WorkerFixture.h"
#include "support/Render.h"
#include "support/RenderCheckerboardMarker.h"
#include "support/RenderCircles.h"
#include "support/RenderTags.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

// One row of the test table. For the boards, rows and columns count inner corners: 6 x 9 corners
// 30 apart lie between 7 x 10 squares, hence the footprint of 300 x 210. The pattern has to be
// drawn with the same numbers, since it is the reference for the job's object points.
struct TargetCase {
  const char* type;
  int rows, columns;
  double spacing;  // the featureSpacing setting
  QString options, dictionary;
  Pattern pattern;
  double width, height;  // of the pattern's footprint
};

// Largest distance between the plane points and the best rigid (or mirrored)
// image of the object points.
double rigidMismatch(const std::vector<Eigen::Vector2d>& object,
                     const std::vector<Eigen::Vector2d>& plane) {
  // Subtracting the two centroids removes the translation, so only a rotation or mirror is left to
  // find. The lists must pair up by index and must not be empty, because the means divide by their
  // size.
  Eigen::Vector2d mo = Eigen::Vector2d::Zero(), mp = Eigen::Vector2d::Zero();
  for (std::size_t i = 0; i < object.size(); ++i) {
    mo += object[i];
    mp += plane[i];
  }
  mo /= object.size();
  mp /= plane.size();
  Eigen::Matrix2d M = Eigen::Matrix2d::Zero();
  for (std::size_t i = 0; i < object.size(); ++i)
    M += (plane[i] - mp) * (object[i] - mo).transpose();
  const Eigen::JacobiSVD<Eigen::Matrix2d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // The orthogonal Procrustes solution. The sign of the determinant is left as it comes, so R may
  // be a reflection. The singular values are dropped, so no scale is fitted and a wrong spacing
  // stays visible in the residual.
  const Eigen::Matrix2d R = svd.matrixU() * svd.matrixV().transpose();
  double worst = 0.0;
  for (std::size_t i = 0; i < object.size(); ++i) {
    worst = std::max(worst, (R * (object[i] - mo) - (plane[i] - mp)).norm());
  }
  return worst;
}

}  // namespace

TEST(DetectionGeometry, ObjectPointsMatchTheRenderedTarget) {
  const auto dict5 = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
  const auto dict4 = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_1000);
  CircleGridLayout symmetric;
  symmetric.rows = 4;
  symmetric.columns = 5;
  symmetric.spacing = 40.0;
  symmetric.radius = 10.0;
  symmetric.margin = 25.0;
  CircleGridLayout asymmetric = symmetric;
  asymmetric.rows = 5;
  asymmetric.columns = 4;
  asymmetric.spacing = 30.0;
  asymmetric.radius = 8.0;
  asymmetric.asymmetric = true;
  TagGridLayout tags;
  tags.rows = 3;
  tags.columns = 4;
  tags.tagSize = 40.0;
  tags.tagSpacing = 0.3;
  // Two markers of side 80 starting at x = 0 and x = 120 reach to 200, which gives the 200 x 80
  // footprint of the last case.
  const auto markers = overlay({markerPattern(markerBits(dict4, 3), 0, 0, 80),
                                markerPattern(markerBits(dict4, 11), 120, 0, 80)});

  const TargetCase cases[] = {
      {"Checkerboard", 6, 9, 30.0, {}, "DICT_4X4", checkerboardPattern(6, 9, 30.0), 300, 210},
      {"Checkerboard Marker",
       6,
       9,
       30.0,
       {},
       "DICT_4X4",
       checkerboardMarkerPattern(6, 9, 30.0, 3, 5),
       300,
       210},
      {"ChAruCo",
       4,
       6,
       40.0,
       {},
       "DICT_5X5",
       charucoPattern(7, 5, 40.0, 40.0 * 7 / 9, dict5, 0, true),
       280,
       200},
      {"Kalibr", 3, 4, 40.0, "tagSpacing=0.3\n", "DICT_4X4", tagGridPattern(tags), tags.width(),
       tags.height()},
      {"Symmetric Circles",
       4,
       5,
       40.0,
       {},
       "DICT_4X4",
       circleGridPattern(symmetric),
       circleGridExtent(symmetric).width,
       circleGridExtent(symmetric).height},
      // The setting is the distance between diagonal neighbours.
      {"Asymmetric Circles",
       5,
       4,
       30.0 * std::sqrt(2.0),
       {},
       "DICT_4X4",
       circleGridPattern(asymmetric),
       circleGridExtent(asymmetric).width,
       circleGridExtent(asymmetric).height},
      {"AruCo Markers", 0, 0, 80.0, {}, "DICT_4X4", markers, 200, 80},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.type);
    QTemporaryDir dir;
    RenderSettings settings;
    settings.width = 800;
    settings.height = 600;
    settings.blurSigma = 0.7;
    settings.noiseSigma = 1.0;
    const double fill = std::string(c.type) == "AruCo Markers" ? 0.3 : 0.75;
    const cv::Matx33d H = viewHomography(c.width, c.height, {800, 600}, 0.3, -0.2, 0.15, fill);
    const std::string path = dir.filePath("view.png").toStdString();
    cv::imwrite(path, renderPlane(c.pattern, H, settings));
    setTargetSettings(c.type, c.rows, c.columns, c.spacing, c.options, "None", "0", c.dictionary);

    WorkerHarness harness;
    harness.invokeDetect({{FileInfo{path, 0, true}}});
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
    ASSERT_EQ(harness.detectionResults.size(), 1u);
    const auto& detections = harness.detectionResults[0].detections;
    ASSERT_FALSE(detections.empty());
    const std::vector<Target>& targets = harness.targetDefinitions.at(0);
    // H takes target plane coordinates to pixels, so its inverse brings a detected pixel back to
    // the units of the object points.
    const cv::Matx33d Hinv = H.inv();
    for (const Detection& d : detections) {
      ASSERT_LT(d.targetId, targets.size());
      // A fit through very few points proves little: a single point always matches exactly, and
      // two points compare only one distance.
      ASSERT_GE(d.featurePoints.size(), 4u);
      std::vector<Eigen::Vector2d> object, plane;
      for (const FeaturePoint& f : d.featurePoints) {
        ASSERT_LT(f.id, targets[d.targetId].objectPoints.size());
        const Point3& o = targets[d.targetId].objectPoints[f.id];
        object.emplace_back(o.x, o.y);
        const Point2 p = applyHomography(Hinv, f.point.x, f.point.y);
        plane.emplace_back(p.x, p.y);
      }
      // The limit scales with the target: 0.9 for a spacing of 30. On the 6 x 9 board the
      // outermost corner is about 4.7 spacings from the centroid, so a spacing of 31 instead of 30
      // would already leave an error near 4.7.
      EXPECT_LT(rigidMismatch(object, plane), 0.03 * c.spacing);
    }
  }
}
