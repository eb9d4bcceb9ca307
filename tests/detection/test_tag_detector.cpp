// The tag detector on rendered tags: decoding of every 36h11 code, corner
// order, agreement with the reference library, repeated detections.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include <opencv2/imgproc.hpp>

#include "detection/apriltag/TagDetector.h"
#include "support/ReferenceTags.h"
#include "support/Render.h"
#include "support/RenderTags.h"

namespace {

using namespace AprilTags;
using quorvel::test::applyHomography;
using quorvel::test::RenderSettings;

// Six code cells plus two border cells on either side make the ten cells of a side. The white ring
// lies outside these ten, so tag coordinates 0 to 10 are the outer edge of the black border.
constexpr double kTagSide = 10.0;  // one unit per cell

// The inner braces pick the vector's iterator-range constructor, because the iterators do not
// convert to 64-bit integers. The family holds its own table, so each test can build one
// independently.
TagFamily full36h11() {
  return TagFamily(TagCodeTable{36, 11, {tagCodes36h11().begin(), tagCodes36h11().end()}}, 2);
}

// Image positions of tag-frame corners (-1, -1), (1, -1), (1, 1), (-1, 1):
// bottom-left, bottom-right, top-right, top-left of the upright tag.
std::array<cv::Point2d, 4> trueCorners(const cv::Matx33d& H) {
  // v grows downwards like image rows, so the bottom-left corner is (0, 10) and the top-left is
  // (0, 0).
  const double uv[4][2] = {{0, kTagSide}, {kTagSide, kTagSide}, {kTagSide, 0}, {0, 0}};
  std::array<cv::Point2d, 4> out;
  for (int j = 0; j < 4; ++j) {
    const auto p = applyHomography(H, uv[j][0], uv[j][1]);
    out[j] = {p.x, p.y};
  }
  return out;
}

// Only the image size is set here; every other render setting keeps its default, so these images
// differ from each other only in bits, pose and size.
cv::Mat renderTag(const cv::Mat& bits, const cv::Matx33d& H, cv::Size size) {
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  return quorvel::test::renderPlane(quorvel::test::tagPattern(bits, 0, 0, kTagSide), H, settings);
}

// Corners are compared index by index and not with the nearest true corner. A perfect outline
// whose numbering is off by a quarter turn therefore fails: on an upright tag 84 pixels wide the
// error would be about 84 pixels.
double largestCornerError(const DetectedTag& tag, const std::array<cv::Point2d, 4>& truth) {
  double worst = 0;
  for (int j = 0; j < 4; ++j)
    worst = std::max(worst, cv::norm(cv::Point2d(tag.corners[j]) - truth[j]));
  return worst;
}

// Goes through the whole code table, one image per id, each with a new random tilt and roll. The
// fixed seed lets a given build repeat the same poses, so a failing id can be reproduced.
TEST(TagDetector, EveryCodeDecodesUnderRotationAndPerspective) {
  const TagFamily family = full36h11();
  const quorvel::test::ReferenceTagDetector reference;
  // A fill of 0.6 of 88 pixels makes an untilted, upright tag about 53 pixels wide, or some 5
  // pixels per cell.
  const cv::Size size(88, 88);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> tilt(-0.6, 0.6), roll(-M_PI, M_PI);
  int referenceFound = 0;
  for (int id = 0; id < static_cast<int>(kTagCodes36h11Count); ++id) {
    const cv::Matx33d H = quorvel::test::viewHomography(kTagSide, kTagSide, size, tilt(random),
                                                        tilt(random), roll(random), 0.6);
    const cv::Mat image = renderTag(quorvel::test::tagBits36h11(id), H, size);
    const std::vector<DetectedTag> tags = detectTags(family, image);
    // This has to be fatal, since the following lines read tags[0].
    ASSERT_EQ(tags.size(), 1u) << "id " << id;
    EXPECT_EQ(tags[0].id, id);
    EXPECT_EQ(tags[0].hammingDistance, 0) << "id " << id;
    EXPECT_LT(largestCornerError(tags[0], trueCorners(H)), 0.5) << "id " << id;

    // Sets make the comparison independent of the order in which either detector reports its tags.
    std::set<int> ours, theirs;
    for (const DetectedTag& t : tags) ours.insert(t.id);
    for (const auto& t : reference.detect(image)) theirs.insert(t.id);
    EXPECT_EQ(ours, theirs) << "id " << id;
    // Adds 1 when the reference found at least one tag in this image, 0 otherwise.
    referenceFound += !theirs.empty();
  }
  // Holds only if the reference library found something in every image, so the agreement above
  // rests on real detections on both sides.
  EXPECT_EQ(referenceFound, static_cast<int>(kTagCodes36h11Count));
}

// trueCorners sends the same printed corners through H at each turn, so the expected corner 0
// travels round the image with the print. A detector that numbered corners by their image position
// would pass at turn 0 and fail at the others.
TEST(TagDetector, CornerZeroIsTheSamePrintedCornerAtEveryQuarterTurn) {
  const TagFamily family = full36h11();
  const cv::Size size(120, 120);
  for (int turn = 0; turn < 4; ++turn) {
    const cv::Matx33d H =
        quorvel::test::viewHomography(kTagSide, kTagSide, size, 0, 0, turn * M_PI / 2, 0.7);
    const std::vector<DetectedTag> tags =
        detectTags(family, renderTag(quorvel::test::tagBits36h11(42), H, size));
    ASSERT_EQ(tags.size(), 1u) << turn;
    EXPECT_EQ(tags[0].id, 42);
    EXPECT_LT(largestCornerError(tags[0], trueCorners(H)), 0.3) << turn;
    // The tag centre goes through the homography like the corners. For a tag at an angle to the
    // camera this differs from the mean of the four corners; with zero tilt, as here, the two
    // agree.
    const auto centre = applyHomography(H, kTagSide / 2, kTagSide / 2);
    EXPECT_NEAR(tags[0].centre.x, centre.x, 0.3);
    EXPECT_NEAR(tags[0].centre.y, centre.y, 0.3);
  }
}

// Fixes two limits on decoding: one wrong cell is tolerated and two are not, and a tag may lose
// its white surroundings to the image border but not its code cells.
TEST(TagDetector, WrongBitsAndCellsOutsideTheImage) {
  const TagFamily family = full36h11();
  const cv::Size size(120, 120);
  const cv::Matx33d upright = quorvel::test::viewHomography(kTagSide, kTagSide, size, 0, 0, 0, 0.7);
  const cv::Mat bits = quorvel::test::tagBits36h11(9);
  // Copying a cv::Mat shares its pixels. Without clone() the flips below would also change bits,
  // which the last two cases need intact.
  cv::Mat oneWrong = bits.clone(), twoWrong = bits.clone();
  oneWrong.at<std::uint8_t>(2, 3) ^= 1;
  twoWrong.at<std::uint8_t>(2, 3) ^= 1;
  twoWrong.at<std::uint8_t>(4, 0) ^= 1;
  // The upright tag spans x = 17.5 to 101.5, 8.4 pixels per cell. Moved left
  // by 15 pixels its white ring leaves the image; by 40 pixels its code
  // cells do.
  const auto shifted = [&](double pixels) {
    // Multiplying from the left moves the finished projection, so the shift is in pixels. By 15
    // the tag's left edge goes from 17.5 to 2.5, less than the 8.4 pixels the white ring needs. By
    // 40 the first code column, which starts at 17.5 + 2 * 8.4 = 34.3, starts at -5.7.
    return cv::Matx33d(1, 0, -pixels, 0, 1, 0, 0, 0, 1) * upright;
  };
  // hamming is compared only where found is 1; in the other rows it has no effect.
  struct Case {
    const char* name;
    cv::Mat bits;
    cv::Matx33d H;
    int found, hamming;
  };
  const Case cases[] = {
      {"one bit wrong", oneWrong, upright, 1, 1},
      {"two bits wrong", twoWrong, upright, 0, 0},
      {"white ring outside", bits, shifted(15), 1, 0},
      {"code cells outside", bits, shifted(40), 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<DetectedTag> tags = detectTags(family, renderTag(c.bits, c.H, size));
    ASSERT_EQ(static_cast<int>(tags.size()), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(tags[0].id, 9) << c.name;
      EXPECT_EQ(tags[0].hammingDistance, c.hamming) << c.name;
    }
  }
}

// Corners follow the order of trueCorners, bottom-left first, with y growing downwards. The
// perimeter is passed separately and need not fit the geometry: half = 10 gives a true perimeter
// of 80, while the cases use 70 to 90 to steer the choice between detections.
DetectedTag squareTag(int id, cv::Point2f centre, float half, int hamming, float perimeter) {
  DetectedTag t;
  t.good = true;
  t.id = id;
  t.hammingDistance = hamming;
  t.observedPerimeter = perimeter;
  t.centre = centre;
  t.corners = {centre + cv::Point2f(-half, half), centre + cv::Point2f(half, half),
               centre + cv::Point2f(half, -half), centre + cv::Point2f(-half, -half)};
  return t;
}

TEST(TagDetector, RepeatedDetectionsKeepTheBestOfOverlappingOnes) {
  // With half sides of 10, here and near overlap in 18 of their 20 pixels of width, while far is
  // 100 pixels away and touches neither.
  const cv::Point2f here(50, 50), near(52, 50), far(150, 50);
  struct Case {
    const char* name;
    std::vector<DetectedTag> raw;
    // Compared position by position, so the order of the output is checked too: survivors keep the
    // order of the input.
    std::vector<std::pair<int, float>> kept;  // hamming and perimeter of the result
  };
  const Case cases[] = {
      {"smaller Hamming distance wins",
       {squareTag(1, here, 10, 1, 80), squareTag(1, near, 10, 0, 70)},
       {{0, 70}}},
      {"larger Hamming distance loses",
       {squareTag(1, here, 10, 0, 70), squareTag(1, near, 10, 1, 90)},
       {{0, 70}}},
      {"then the larger perimeter",
       {squareTag(1, here, 10, 0, 70), squareTag(1, near, 10, 0, 80)},
       {{0, 80}}},
      {"then the earlier",
       {squareTag(1, here, 10, 0, 70), squareTag(1, near, 10, 0, 70.0f)},
       {{0, 70}}},
      {"far apart both stay",
       {squareTag(1, here, 10, 0, 70), squareTag(1, far, 10, 0, 80)},
       {{0, 70}, {0, 80}}},
      {"other ids both stay",
       {squareTag(1, here, 10, 0, 70), squareTag(2, near, 10, 0, 80)},
       {{0, 70}, {0, 80}}},
  };
  for (const Case& c : cases) {
    const std::vector<DetectedTag> result = removeRepeatedDetections(c.raw);
    ASSERT_EQ(result.size(), c.kept.size()) << c.name;
    for (std::size_t i = 0; i < result.size(); ++i) {
      EXPECT_EQ(result[i].hammingDistance, c.kept[i].first) << c.name;
      // Exact comparison is fine, since the perimeters are small whole numbers that a float holds
      // exactly.
      EXPECT_EQ(result[i].observedPerimeter, c.kept[i].second) << c.name;
    }
  }
  // The earlier of two equal detections is the one kept.
  const std::vector<DetectedTag> equal =
      removeRepeatedDetections({squareTag(1, here, 10, 0, 70), squareTag(1, near, 10, 0, 70)});
  // Both inputs have distance 0 and perimeter 70, so only the centre, (50, 50) against (52, 50),
  // shows which one survived.
  EXPECT_EQ(equal[0].centre, here);
}

// Runs the model through its four situations: a solvable fit, too few samples, enough samples but
// no unique solution, and no samples at all.
TEST(GrayModel, FitsBilinearIntensityAndFallsBackToTheMean) {
  GrayModel bilinear;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const float x = i * 0.25f, y = j * 0.25f;
      bilinear.addSample(x, y, 0.2f * x - 0.1f * y + 0.3f * x * y + 0.4f);
    }
  }
  // The 25 samples lie exactly on a surface with terms in x, y, x * y and a constant, so the fit
  // must return it at a point that was not sampled: 0.1 - 0.07 + 0.105 + 0.4 = 0.535.
  EXPECT_NEAR(bilinear.valueAt(0.5f, 0.7f), 0.2 * 0.5 - 0.1 * 0.7 + 0.3 * 0.35 + 0.4, 1e-5);

  // Two samples cannot determine four coefficients, so the answer is their mean, 0.3, at whatever
  // point is asked for.
  GrayModel few;
  few.addSample(0, 0, 0.2f);
  few.addSample(1, 1, 0.4f);
  EXPECT_NEAR(few.valueAt(0.9f, 0.1f), 0.3, 1e-6);

  GrayModel singular;
  // Eight samples are enough in number, but all sit at one point, which makes the system singular.
  // The fallback is the mean, (0 + 0.1 + ... + 0.7) / 8 = 0.35.
  for (int i = 0; i < 8; ++i) singular.addSample(0.5f, 0.5f, i * 0.1f);
  // Capturing starts after the samples are added, so the warning must come from valueAt, which is
  // where the fit takes place.
  testing::internal::CaptureStderr();
  EXPECT_NEAR(singular.valueAt(0, 0), 0.35, 1e-6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "AprilTags::GrayModel::compute() has underflow in matrix inverse\n");

  GrayModel empty;
  // Without samples there is no mean either; callers get NaN and must expect it.
  EXPECT_TRUE(std::isnan(empty.valueAt(0.5f, 0.5f)));
}

TEST(TagDetector, NoiseConstantAndOddImagesGiveNothingAndNeverCrash) {
  const TagFamily family = full36h11();
  cv::Mat uniformNoise(480, 640, CV_8U), gaussianNoise(480, 640, CV_8U);
  // One seeded generator fills both images, so swapping the two fills would change their contents.
  cv::RNG rng(3);
  rng.fill(uniformNoise, cv::RNG::UNIFORM, 0, 256);
  rng.fill(gaussianNoise, cv::RNG::NORMAL, 128, 40);
  // Covers noise, both extremes of constant brightness, images too small to hold a tag, and a Mat
  // with no data.
  const std::vector<cv::Mat> images{uniformNoise,
                                    gaussianNoise,
                                    cv::Mat(480, 640, CV_8U, cv::Scalar(0)),
                                    cv::Mat(480, 640, CV_8U, cv::Scalar(255)),
                                    cv::Mat(1, 1, CV_8U, cv::Scalar(9)),
                                    cv::Mat(2, 500, CV_8U, cv::Scalar(9)),
                                    cv::Mat()};
  for (const cv::Mat& image : images)
    EXPECT_TRUE(detectTags(family, image).empty()) << image.size();
  // Not an 8-bit single-channel image.
  EXPECT_TRUE(detectTags(family, cv::Mat(64, 64, CV_32F, cv::Scalar(1))).empty());
}

}  // namespace
