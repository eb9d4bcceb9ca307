// A symmetric circle grid of 1000 circles on the largest square image the
// limits accept (5792 x 5792) ran for over 400 s. The grid is found, every
// centre where it was drawn, within the suite's time limit (the harness
// ends a case that runs past it); a smaller grid asked for on it ends too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/TargetDetectors.h"
#include "support/Render.h"

using namespace libQuorvel;

namespace {

TEST(CircleGridBounds, ThousandCirclesOnTheLargestSquareImage) {
  constexpr int kSide = 5792;
  constexpr int kRows = 25;
  constexpr int kColumns = 40;
  constexpr double kPitch = 140.0;
  constexpr int kRadius = 40;
  // Centres on a 1/16-pixel grid, drawn with sub-pixel precision.
  constexpr int kShift = 4;
  cv::Mat m(kSide, kSide, CV_8UC1, cv::Scalar(255));
  std::vector<cv::Point2d> truth;
  const double x0 = (kSide - (kColumns - 1) * kPitch) / 2.0 + 0.3125;
  const double y0 = (kSide - (kRows - 1) * kPitch) / 2.0 + 0.6875;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const cv::Point2d centre(x0 + c * kPitch, y0 + r * kPitch);
      truth.push_back(centre);
      cv::circle(m,
                 cv::Point(static_cast<int>(std::lround(centre.x * (1 << kShift))),
                           static_cast<int>(std::lround(centre.y * (1 << kShift)))),
                 kRadius << kShift, cv::Scalar(0), cv::FILLED, cv::LINE_AA, kShift);
    }
  }
  const GreyImage image = quorvel::test::toGreyImage(m);

  const TargetDetector* entry = nullptr;
  for (const TargetDetector& e : TargetDetectors) {
    if (e.type == TargetType::SymmetricCircles) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  struct Refinement {
    SubpixelMethod method;
    bool biasCorrection;
  };
  for (const Refinement refinement :
       {Refinement{SubpixelMethod::None, false}, Refinement{SubpixelMethod::EllipseFit, false},
        Refinement{SubpixelMethod::EllipseFit, true}}) {
    SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(refinement.method)
                                    << ", bias correction " << refinement.biasCorrection);
    DetectionInputs inputs;
    inputs.grid = {kRows, kColumns};
    inputs.method = refinement.method;
    inputs.perspectiveBiasCorrection = refinement.biasCorrection;
    std::string refusal;
    inputs.refusal = &refusal;
    const std::vector<Point3> objectPoints =
        targetObjectPoints("Symmetric Circles", kRows, kColumns, 1.0, {});
    std::vector<Detection> detections;
    ASSERT_TRUE(entry->detect(image, objectPoints, inputs, detections)) << refusal;
    ASSERT_EQ(detections.size(), 1u);
    const std::vector<FeaturePoint>& found = detections[0].featurePoints;
    ASSERT_EQ(found.size(), truth.size());
    // Each centre lies on one drawn circle, every circle found once.
    std::vector<int> hits(truth.size(), 0);
    for (const FeaturePoint& f : found) {
      std::size_t nearest = 0;
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < truth.size(); ++i) {
        const double d = std::hypot(f.point.x - truth[i].x, f.point.y - truth[i].y);
        if (d < best) {
          best = d;
          nearest = i;
        }
      }
      EXPECT_LT(best, 0.1) << "feature " << f.id;
      ++hits[nearest];
    }
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], 1) << "circle " << i;
  }

  // Asked for a smaller grid, the finder sees 1000 blobs, none of them a
  // 10 x 10 grid alone: nothing is found, in time.
  DetectionInputs smaller;
  smaller.grid = {10, 10};
  smaller.method = SubpixelMethod::EllipseFit;
  std::vector<Detection> none;
  EXPECT_FALSE(entry->detect(image, targetObjectPoints("Symmetric Circles", 10, 10, 1.0, {}),
                             smaller, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
