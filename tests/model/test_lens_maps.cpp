// The shared pinhole initialisation and lens-map sweeps.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OpenCvReference.h"
#include "model/CameraModelCostFunction.h"
#include "model/CameraModels.h"

using namespace libQuorvel;
using quorvel_test::cameraMatrix;
using quorvel_test::distortionVector;
using quorvel_test::OpenCvIndex;
using quorvel_test::randomOpenCvParameters;

namespace {

// The 1280 by 1024 grid puts the image centre at (639.5, 511.5), because pixel centres sit on
// whole numbers. The initialisation test relies on those two values.
constexpr ImageSize kImage{1280, 1024};

// A pinhole camera that sees only the half-space x >= 0 and unprojects only
// pixels right of its principal point, writing nothing where it fails.
class HalfPlanePinhole : public CameraModelCRT<HalfPlanePinhole> {
 public:
  static constexpr int kParameterCount = 4;
  static constexpr const char* kModelName = "Half-plane pinhole";
  // The order of this table fixes the parameter indices: projectPoint and unprojectPoint read p[0]
  // as f, p[1] as ar, p[2] as cx and p[3] as cy. Reordering the entries means changing both
  // methods and the constructor's start values.
  static const std::array<ParameterInfo, kParameterCount>& parameterTable() {
    static const std::array<ParameterInfo, kParameterCount> table = {
        {{"f", true, true}, {"ar", false, true}, {"cx", false, true}, {"cy", false, true}}};
    return table;
  }

  // The start values follow the table order: f 100, ar 1, cx 10, cy 5. In the 20 by 10 image used
  // below, columns 0 to 9 therefore lie left of cx and fail to unproject.
  explicit HalfPlanePinhole(const ImageSize& size)
      : CameraModelCRT(size), store(parameterTable(), {100.0, 1.0, 10.0, 5.0}) {}

  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* p) const {
    // Returning before u and v are assigned leaves the caller's old values in place, so a sweep
    // that ignored the result would repeat the previous cell. A point with x exactly 0 passes and
    // lands on cx.
    if (x < 0.0) return false;
    u = p[0] * x / z + p[2];
    v = p[0] * p[1] * y / z + p[3];
    return true;
  }
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* p) const {
    // The comparison is strict, so a pixel exactly on cx succeeds with x = 0. With cx = 10, column
    // 10 is the first valid one.
    if (u < p[2]) return false;
    x = (u - p[2]) / p[0];
    y = (v - p[3]) / (p[0] * p[1]);
    // Scaling all three components keeps the ray's direction. For u = 20 the ray has x = 0.1 * 2 =
    // 0.2 and z = 2, so a map that skipped the division would hold 0.2 instead of 0.1.
    z = 2.0;  // not normalised: the maps divide by z
    x *= z;
    y *= z;
    return true;
  }

  ParameterStore<kParameterCount> store;
};

// --- initializeParameters -------------------------------------------------

constexpr ParameterState F = ParameterState::Free;
constexpr ParameterState X = ParameterState::Fixed;
constexpr ParameterState D = ParameterState::Disabled;
// This value equals none of the three states above. The test expects it to behave like Fixed: the
// value stays and the state is not rewritten.
constexpr auto kOther = static_cast<ParameterState>(7);

// Each case gives the five parameters a known value and state and then passes in estimates. A Free
// parameter must take its estimate, a Disabled one its neutral value, and one in another state
// must keep what it had. The states themselves must come out unchanged.
TEST(InitializeParameters, StateRuleOverFArCxCyK1) {
  const char* names[5] = {"f", "ar", "cx", "cy", "k1"};
  const double before[5] = {7.0, 0.7, 70.0, 80.0, 0.07};
  const double estimate[5] = {900.0, 1.01, 650.0, 500.0, -0.2};
  // The neutral centre is (size - 1) / 2, so (1280 - 1) / 2 = 639.5 and (1024 - 1) / 2 = 511.5. It
  // differs from both the earlier value and the estimate, so the three outcomes cannot be
  // confused.
  const double neutral[5] = {1.0, 1.0, 639.5, 511.5, 0.0};  // 1280 x 1024
  struct Case {
    const char* name;
    ParameterState states[5];
  };
  const Case cases[] = {
      {"all free", {F, F, F, F, F}},
      {"all fixed", {X, X, X, X, X}},
      {"all disabled", {D, D, D, D, D}},
      {"mixed", {F, D, X, D, F}},
      {"mixed, other way", {X, F, D, F, D}},
      {"unknown state keeps the value", {kOther, F, kOther, D, kOther}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraModelOpenCV model(kImage);
    for (int k = 0; k < 5; ++k) {
      model.setParameter(names[k], before[k]);
      model.setParameterState(names[k], c.states[k]);
    }
    // These two lie outside the five that the call takes, and hold recognisable values so that a
    // stray write to them would show.
    model.setParameter("k2", 0.25);
    model.setParameter("tauY", 0.01);
    model.initializeParameters(estimate[0], estimate[1], estimate[2], estimate[3], estimate[4]);
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(names[k]);
      // In the "mixed" case, for example, f is Free and expects 900, ar is Disabled and expects 1,
      // and cx is Fixed and expects 70. The comparison is exact because values should be taken
      // over without arithmetic.
      const double expected = c.states[k] == F   ? estimate[k]
                              : c.states[k] == D ? neutral[k]
                                                 : before[k];
      EXPECT_EQ(model.parameter(names[k]), expected);
      EXPECT_EQ(model.parameterState(names[k]), c.states[k]);
    }
    EXPECT_EQ(model.parameter("k2"), 0.25);  // not one of the five
    EXPECT_EQ(model.parameter("tauY"), 0.01);
  }
}

TEST(InitializeParameters, ModelsWithoutSomeNames) {
  // No "k1": the fifth estimate changes nothing.
  CameraModelDoubleSphere sphere(kImage);
  // The expectation starts from a snapshot, so the entries after the first four are checked to be
  // untouched without naming them.
  const std::vector<double> before = sphere.getParameters();
  sphere.initializeParameters(500.0, 1.0, 600.0, 400.0, -0.3);
  std::vector<double> expected = before;
  expected[0] = 500.0;  // f free
  expected[1] = 1.0;    // ar disabled: neutral
  expected[2] = 600.0;
  expected[3] = 400.0;
  EXPECT_EQ(sphere.getParameters(), expected);

  // The fisheye model's free f replaces its initial 0.
  CameraModelOpenCVFisheye fisheye(kImage);
  fisheye.initializeParameters(450.0, 1.0, 630.0, 500.0, 0.0);
  EXPECT_EQ(fisheye.parameter("f"), 450.0);
}

// --- computeUndistortMaps ---------------------------------------------------

// Cells where |ours - reference| exceeds one float rounding of the reference.
int cellsBeyondFloatRounding(const Image<float>& ours, const cv::Mat& reference) {
  int count = 0;
  for (int i = 0; i < reference.rows; ++i) {
    for (int j = 0; j < reference.cols; ++j) {
      const float expected = reference.at<float>(i, j);
      // The bound is relative for large values and absolute below 1. At 640 it is about 7.6e-5
      // while neighbouring floats are about 6.1e-5 apart, so a difference of one step passes and
      // two steps fail.
      const float tolerance =
          std::numeric_limits<float>::epsilon() * std::max(1.0f, std::abs(expected));
      // The negated test also counts a NaN, for which every comparison is false. Image::at takes
      // column then row, whereas cv::Mat::at takes row then column.
      count += !(std::abs(ours.at(j, i) - expected) <= tolerance);
    }
  }
  return count;
}

TEST(UndistortMaps, EqualInitUndistortRectifyMap) {
  std::mt19937 random(9);
  using I = OpenCvIndex;
  for (const bool tilted : {false, true}) {
    SCOPED_TRACE(tilted ? "tilted" : "untilted");
    auto p = randomOpenCvParameters(random, {I::k1, I::k2, I::k3, I::k4, I::k5, I::k6, I::p1, I::p2,
                                             I::s1, I::s2, I::s3, I::s4, I::tauX, I::tauY});
    // Zeroing both angles gives the untilted round. The generator is shared by the two rounds, so
    // each one draws its own parameters, and the fixed seed makes them repeatable.
    if (!tilted) p[I::tauX] = p[I::tauY] = 0.0;
    CameraModelOpenCV model(kImage);
    model.setParameters(std::vector<double>(p.begin(), p.end()));

    Image<float> mapU, mapV;
    PinholeMatrix K;
    model.computeUndistortMaps(mapU, mapV, K);
    cv::Mat referenceU, referenceV;
    const cv::Matx33d pinhole = cameraMatrix(p.data());
    // The same pinhole matrix serves as the source and the new camera matrix, and the empty
    // rectification means no rotation. The reference map thus goes from an undistorted image with
    // the same intrinsics to the distorted one.
    cv::initUndistortRectifyMap(pinhole, distortionVector(p.data()), cv::noArray(), pinhole,
                                cv::Size(kImage.width, kImage.height), CV_32FC1, referenceU,
                                referenceV);
    // These stop the test on a wrong size, since the cell comparison indexes our maps by the
    // reference's rows and columns.
    ASSERT_EQ(mapU.size.width, kImage.width);
    ASSERT_EQ(mapU.size.height, kImage.height);
    ASSERT_EQ(mapU.pixels.size(), mapV.pixels.size());
    EXPECT_EQ(cellsBeyondFloatRounding(mapU, referenceU), 0);
    EXPECT_EQ(cellsBeyondFloatRounding(mapV, referenceV), 0);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(K(r, c), pinhole(r, c)) << r << c;
    }
  }
}

TEST(UndistortMaps, PrincipalPointAndMatrixLayout) {
  CameraModelOpenCV model(ImageSize{64, 48});
  model.setParameter("f", 50.0);
  model.setParameter("ar", 1.2);
  model.setParameter("cx", 30.0);
  model.setParameter("cy", 20.0);
  model.setParameter("k1", -0.2);
  model.setParameter("p1", 0.01);
  Image<float> mapU, mapV;
  PinholeMatrix K;
  model.computeUndistortMaps(mapU, mapV, K);
  // Pixel (30, 20) is the principal point, where the distortion terms vanish, so the map must
  // return the pixel itself despite the non-zero k1 and p1.
  EXPECT_EQ(mapU.at(30, 20), 30.0f);  // through the ray (0, 0, 1)
  EXPECT_EQ(mapV.at(30, 20), 20.0f);
  PinholeMatrix expected;
  // The comma initialiser fills row by row, which puts cx and cy in the last column. The second
  // focal entry is f * ar = 50 * 1.2 = 60.
  expected << 50.0, 0.0, 30.0, 0.0, 60.0, 20.0, 0.0, 0.0, 1.0;
  EXPECT_EQ(K, expected);
}

TEST(LensMaps, EmptyImage) {
  CameraModelOpenCV model(ImageSize{0, 0});
  model.setParameter("f", 10.0);
  // The maps start out with cells so that the test can tell clearing them from leaving them alone.
  Image<float> mapU(3, 3), mapV(3, 3), mapX(2, 2), mapY(2, 2);
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  model.computeUnprojectionMaps(mapX, mapY);
  for (const Image<float>* map : {&mapU, &mapV, &mapX, &mapY}) {
    EXPECT_TRUE(map->pixels.empty());
    EXPECT_EQ(map->size.width, 0);
  }
  EXPECT_EQ(K(0, 0), 10.0);
  // With a height of 0 the default centre is (0 - 1) / 2 = -0.5. The matrix must be filled in even
  // though there are no cells to compute.
  EXPECT_EQ(K(1, 2), -0.5);
  EXPECT_EQ(K(2, 2), 1.0);
}

// Failed cells, the very first one included, are marked rather than copied
// from a neighbour: outside the image for remapping, NaN for the rays.
TEST(LensMaps, FailedCellsAreMarkedInvalid) {
  const ImageSize size{20, 10};
  const HalfPlanePinhole model(size);  // cx = 10
  Image<float> mapU, mapV, mapX, mapY;
  PinholeMatrix K;
  model.computeUndistortMaps(mapU, mapV, K);
  model.computeUnprojectionMaps(mapX, mapY);
  for (int i = 0; i < size.height; ++i) {
    for (int j = 0; j < size.width; ++j) {
      SCOPED_TRACE(std::to_string(j) + ", " + std::to_string(i));
      if (j < 10) {
        // The marker has to lie more than a full image size outside, so that no neighbour used by
        // the interpolation in cv::remap falls on a real pixel.
        EXPECT_LT(mapU.at(j, i), -static_cast<float>(size.width));
        EXPECT_LT(mapV.at(j, i), -static_cast<float>(size.height));
        EXPECT_TRUE(std::isnan(mapX.at(j, i)));
        EXPECT_TRUE(std::isnan(mapY.at(j, i)));
      } else {
        // This model has no distortion, so a valid cell maps to its own column and row. The rays
        // are the pixel offsets over f, for example (19 - 10) / 100 = 0.09 in the last column.
        EXPECT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(j));
        EXPECT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(i));
        EXPECT_FLOAT_EQ(mapX.at(j, i), (j - 10.0f) / 100.0f);
        EXPECT_FLOAT_EQ(mapY.at(j, i), (i - 5.0f) / 100.0f);
      }
    }
  }
  // Remapping fills the border where the model sees nothing.
  const cv::Mat image(size.height, size.width, CV_8UC1, cv::Scalar(200));
  // These headers share the maps' pixels without copying them, so mapU and mapV must stay alive
  // and keep their size until the remap is done.
  const cv::Mat u(size.height, size.width, CV_32FC1, mapU.pixels.data());
  const cv::Mat v(size.height, size.width, CV_32FC1, mapV.pixels.data());
  cv::Mat remapped;
  cv::remap(image, remapped, u, v, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  EXPECT_EQ(cv::countNonZero(remapped.colRange(0, 10)), 0);
  // The comparison gives a mask that is non-zero where a pixel differs from 200, so a count of 0
  // means the whole right half was copied from the source.
  EXPECT_EQ(cv::countNonZero(remapped.colRange(10, 20) != 200), 0);
}

TEST(UnprojectionMaps, EqualTheModelsRays) {
  std::mt19937 random(13);
  using I = OpenCvIndex;
  const auto p = randomOpenCvParameters(random, {I::k1, I::k2, I::p1, I::p2, I::tauX});
  CameraModelOpenCV model(kImage);
  model.setParameters(std::vector<double>(p.begin(), p.end()));
  Image<float> mapX, mapY;
  model.computeUnprojectionMaps(mapX, mapY);
  ASSERT_EQ(mapX.pixels.size(), static_cast<size_t>(kImage.width) * kImage.height);
  // Every 37th pixel against calib3d's ten-step undistortion.
  std::vector<cv::Point2d> pixels;
  // The step of 37 does not divide the width of 1280, so the sampled columns shift from row to
  // row: the first sample in row 1 is k = 1295, at column 15.
  for (size_t k = 0; k < mapX.pixels.size(); k += 37) {
    pixels.emplace_back(static_cast<double>(k % kImage.width),
                        static_cast<double>(k / kImage.width));
  }
  std::vector<cv::Point2d> reference;
  // With no rectification and no new camera matrix, the output is in normalised coordinates, x / z
  // and y / z, just as the maps hold them. A COUNT criterion alone runs all ten steps with no
  // early stop.
  cv::undistortPoints(pixels, reference, cameraMatrix(p.data()), distortionVector(p.data()),
                      cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0.0));
  for (size_t k = 0; k < pixels.size(); ++k) {
    const int j = static_cast<int>(pixels[k].x), i = static_cast<int>(pixels[k].y);
    const float x = static_cast<float>(reference[k].x), y = static_cast<float>(reference[k].y);
    // The tolerance shrinks with the value, so a reference of exactly 0 demands an exact 0. The
    // reference is narrowed to float first because the map stores floats.
    ASSERT_NEAR(mapX.at(j, i), x, std::numeric_limits<float>::epsilon() * std::abs(x))
        << j << ", " << i;
    ASSERT_NEAR(mapY.at(j, i), y, std::numeric_limits<float>::epsilon() * std::abs(y))
        << j << ", " << i;
  }
}

}  // namespace
