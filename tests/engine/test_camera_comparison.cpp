// Camera comparison on distortion-free pinhole models, where the projection
// difference has a closed form: a principal-point shift moves every pixel by
// the shift, a focal-length change scales its offset from the principal point.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/CameraComparison.h"
#include "engine/ResidualMaps.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using quorvel::test::makeOpenCvCamera;

namespace {

std::shared_ptr<const CameraModelBase> pinhole(ImageSize size, double f, double dcx = 0.0) {
  const Point2 centre = imageCentre(size);
  return makeOpenCvCamera(size, f, 0.0, 0.0, centre.x + dcx, centre.y).model->clone();
}

}  // namespace

TEST(CameraComparison, ClosedFormDifferences) {
  const ImageSize size{64, 40};
  const int D = 10;  // min(40, 64) / 4: legend rows 30..39, columns 0..9
  struct Case {
    const char* name;
    std::shared_ptr<const CameraModelBase> second;
    double focalRatio;  // second focal length over the first
    double shiftX;      // second principal point minus the first
  };
  const Case cases[] = {{"same model", pinhole(size, 300.0), 1.0, 0.0},
                        {"principal point +2 px", pinhole(size, 300.0, 2.0), 1.0, 2.0},
                        {"focal length +5 %", pinhole(size, 315.0), 1.05, 0.0}};
  const Point2 centre = imageCentre(size);
  for (const Case& c : cases) {
    const CameraComparison result = compareCameras(pinhole(size, 300.0), c.second);
    EXPECT_TRUE(result.success) << c.name;
    EXPECT_EQ(result.message, "Success") << c.name;
    ASSERT_EQ(result.magnitude.size.width, 64);
    ASSERT_EQ(result.directions.size.height, 40);
    double sum = 0.0, max = 0.0;
    for (int i = 0; i < size.height; ++i) {
      for (int j = 0; j < size.width; ++j) {
        const double dx = (c.focalRatio - 1.0) * (j - centre.x) + c.shiftX;
        const double dy = (c.focalRatio - 1.0) * (i - centre.y);
        const double length = std::hypot(dx, dy);
        sum += length * length;
        max = std::max(max, length);
        if (j < D && i >= size.height - D) continue;
        ASSERT_NEAR(result.magnitude.at(j, i), length, 1e-4) << c.name << " " << j << "," << i;
        if (length > 1e-3) {
          const cv::Vec3b bgr =
              hueColour(static_cast<int>(std::floor(std::atan2(dy, dx) / M_PI * 90 + 90)));
          ASSERT_EQ(result.directions.at(j, i),
                    (std::array<std::uint8_t, 3>{bgr[0], bgr[1], bgr[2]}))
              << c.name << " " << j << "," << i;
        }
      }
    }
    EXPECT_NEAR(result.rms, std::sqrt(sum / (size.width * size.height)), 1e-6) << c.name;
    EXPECT_NEAR(result.max, max, 1e-6) << c.name;
    // Legend: centre 0, rim the maximum, colour pointing right at the right edge.
    EXPECT_NEAR(result.magnitude.at(5, size.height - D + 5), 0.0, 1e-9) << c.name;
    EXPECT_NEAR(result.magnitude.at(0, size.height - D + 5), result.max, 1e-5) << c.name;
    const cv::Vec3b right = hueColour(90);
    EXPECT_EQ(result.directions.at(9, size.height - D + 5),
              (std::array<std::uint8_t, 3>{right[0], right[1], right[2]}));
  }
  // A shift of (2, 0) everywhere: hue 90 and RMS = max = 2.
  const CameraComparison shifted = compareCameras(pinhole(size, 300.0), pinhole(size, 300.0, 2.0));
  EXPECT_NEAR(shifted.rms, 2.0, 1e-9);
  EXPECT_NEAR(shifted.max, 2.0, 1e-9);
  const cv::Vec3b cyan = hueColour(90);
  EXPECT_EQ(shifted.directions.at(40, 10),
            (std::array<std::uint8_t, 3>{cyan[0], cyan[1], cyan[2]}));
}

TEST(CameraComparison, SizeMismatchAndLegendPlacement) {
  const CameraComparison mismatch =
      compareCameras(pinhole({640, 480}, 500.0), pinhole({800, 600}, 500.0));
  EXPECT_FALSE(mismatch.success);
  EXPECT_EQ(mismatch.message, "Camera image sizes do not match");
  EXPECT_EQ(mismatch.magnitude.size.width, 640);
  EXPECT_EQ(mismatch.magnitude.size.height, 480);
  EXPECT_GT(mismatch.rms, 0.0);  // the principal points differ by (80, 60)

  // 100 x 60: the disc's square covers rows 45 .. 59 and columns 0 .. 14.
  const CameraComparison small =
      compareCameras(pinhole({100, 60}, 200.0), pinhole({100, 60}, 200.0, 1.0));
  // Local (row, column) at distance d from the centre (7.5, 7.5) shows d / 7.5 * max.
  for (const auto& [row, column] :
       {std::pair{7, 7}, std::pair{1, 7}, std::pair{5, 3}, std::pair{14, 10}}) {
    EXPECT_NEAR(small.magnitude.at(column, 45 + row), std::hypot(row - 7.5, column - 7.5) / 7.5,
                1e-5)
        << row << "," << column;
  }
  EXPECT_NEAR(small.magnitude.at(0, 45), 1.0, 1e-9);   // corner outside the disc: the map
  EXPECT_NEAR(small.magnitude.at(7, 44), 1.0, 1e-9);   // above the square: the map
  EXPECT_NEAR(small.magnitude.at(15, 52), 1.0, 1e-9);  // right of the square: the map
}

// A calibration compared with itself on an image far larger than the field
// its lens model describes: where the unprojection does not converge, the
// pixel has no difference, and everywhere else the difference is zero. The
// rays of the corners of a 4000 x 4000 image lie far beyond the radius at
// which this distortion folds back.
TEST(CameraComparison, SelfComparisonBeyondTheLensFieldIsZero) {
  const ImageSize size{4000, 4000};
  const Point2 centre = imageCentre(size);
  const std::shared_ptr<const CameraModelBase> model =
      makeOpenCvCamera(size, 1000.0, -0.3, 0.0, centre.x, centre.y).model->clone();
  const CameraComparison result = compareCameras(model, model->clone());
  EXPECT_TRUE(result.success);
  EXPECT_LT(result.max, 1e-6);
  EXPECT_LT(result.rms, 1e-6);
  // The centre lies inside the field and is compared; a corner is not.
  const std::array<std::uint8_t, 3> black{0, 0, 0};
  EXPECT_EQ(result.magnitude.at(2000, 2000), 0.0f);
  EXPECT_NE(result.directions.at(2000, 2000), black);
  EXPECT_EQ(result.directions.at(10, 10), black);
}
