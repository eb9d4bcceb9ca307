// The tag detector's gradient, clustering, segment and quad-search stages.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/apriltag/Gradients.h"
#include "detection/apriltag/Line2.h"
#include "detection/apriltag/QuadSearch.h"

namespace {

using namespace AprilTags;

// One twelfth of a full turn, pi / 6, in radians.
constexpr float kTwelfthTurn = 0.5235988f;

// The cv::Mat constructor takes rows before columns, hence the swapped order.
cv::Mat whiteImage(int width, int height) { return cv::Mat(height, width, CV_8U, cv::Scalar(235)); }

// No row step is passed, so the pixels must lie in one continuous block. A freshly created image
// does; a region cut from a wider one would not.
GradientStage stageOf(const cv::Mat& image) {
  return extractSegments(image.ptr<std::uint8_t>(), image.cols, image.rows);
}

// Linking has to come first, since the search follows the children lists it fills in. Every
// segment is tried as the start of a quad. The caller's segments are changed and stay linked
// afterwards.
std::vector<QuadCandidate> quadsOf(std::vector<GradientSegment>& segments, int width, int height) {
  linkSegments(segments, width, height);
  std::vector<QuadCandidate> quads;
  for (int s = 0; s < static_cast<int>(segments.size()); ++s) {
    searchQuads(segments, s, width, height, [&](QuadCandidate& q) { quads.push_back(q); });
  }
  return quads;
}

TEST(TagFilters, GaussianKernelTaps) {
  const std::vector<float> k = gaussianKernel(0.8f, 3);
  ASSERT_EQ(k.size(), 3u);
  // The outer weight is exp(-1 / (2 * 0.64)) = 0.457833 against 1 in the middle. Divided by the
  // sum 1.915666 they become 0.238994 and 0.522011.
  EXPECT_NEAR(k[0], 0.238994, 1e-6);
  EXPECT_NEAR(k[1], 0.522011, 1e-6);
  EXPECT_NEAR(k[2], 0.238994, 1e-6);
  // A sigma of zero gives the identity filter rather than a division by zero.
  EXPECT_EQ(gaussianKernel(0.0f, 5), (std::vector<float>{0, 0, 1, 0, 0}));
}

TEST(TagFilters, ConvolvingAConstantKeepsItAtBothEnds) {
  const std::vector<float> f{0.25f, 0.5f, 0.125f};
  const std::vector<float> a(6, 2.0f);
  // The -1 entries mark what the call must not touch: with offset 2 and length 4 it may write only
  // r[2] to r[5].
  std::vector<float> r(8, -1.0f);
  convolveSymmetricCentered(a.data(), 1, 4, f, r.data(), 2);
  EXPECT_EQ(r[0], -1.0f);
  EXPECT_EQ(r[1], -1.0f);
  // The taps add up to 0.875, so the constant 2 becomes 1.75. An end that dropped a tap instead
  // would give 1.25 or 1.5.
  for (int i = 2; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], 2.0f * 0.875f) << i;
  EXPECT_EQ(r[6], -1.0f);
}

// The warning appears once per process, so the second call must stay silent. The filter is applied
// regardless.
TEST(TagFilters, EvenFilterWarnsOnceAndStillConvolves) {
  const std::vector<float> f{0.5f, 0.5f};
  const std::vector<float> a{1.0f, 3.0f, 5.0f};
  std::vector<float> r(3);
  testing::internal::CaptureStdout();
  convolveSymmetricCentered(a.data(), 0, 3, f, r.data(), 0);
  convolveSymmetricCentered(a.data(), 0, 3, f, r.data(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Another test of this process may have triggered the one warning.
  EXPECT_TRUE(out.empty() || out == "convolveSymmetricCentered Warning: filter is not odd length\n")
      << out;
  EXPECT_FLOAT_EQ(r[0], 2.0f);  // 0.5 * a[1] + 0.5 * a[0]
}

// The cost is the angle between the directions as a percentage of a twelfth turn, cut to an
// integer; -1 means no link. Directions 3.1 and -3.1 differ by 6.2, which wraps to about 0.083, so
// the cost is 15 and not a refusal.
TEST(TagLinks, WrapAngleAndLinkCost) {
  EXPECT_NEAR(wrapAngle(7.0f), 7.0f - 6.2831855f, 1e-6);
  EXPECT_NEAR(wrapAngle(-7.0f), -(7.0f - 6.2831855f), 1e-6);
  struct Case {
    const char* name;
    float theta0, theta1, m1;
    int cost;
  };
  const Case cases[] = {
      {"equal directions", 1.0f, 1.0f, 1.0f, 0},
      {"a twelfth turn apart", 0.0f, kTwelfthTurn, 1.0f, 100},
      {"more than a twelfth turn", 0.0f, 0.53f, 1.0f, -1},
      {"weak neighbour", 0.0f, 0.0f, 0.0039f, -1},
      {"across plus and minus pi", 3.1f, -3.1f, 1.0f,
       static_cast<int>(0.0831853f / kTwelfthTurn * 100.0f)},
  };
  for (const Case& c : cases) EXPECT_EQ(linkCost(c.theta0, c.theta1, c.m1), c.cost) << c.name;
}

TEST(TagLinks, DisjointSetsJoinBySize) {
  DisjointSets sets(5);
  EXPECT_EQ(sets.join(0, 1), 1);  // equal sizes: the second root wins
  EXPECT_EQ(sets.join(2, 1), 1);  // the larger set absorbs the smaller
  EXPECT_EQ(sets.find(2), 1);
  EXPECT_EQ(sets.setSize(1), 3);
  // 0 and 2 are already in one set; joining them again just returns its root.
  EXPECT_EQ(sets.join(0, 2), 1);
  EXPECT_EQ(sets.find(4), 4);
}

TEST(TagSegments, UniformImageHasNoSegments) {
  EXPECT_TRUE(stageOf(whiteImage(64, 48)).segments.empty());
}

TEST(TagSegments, TinyImagesGiveNoSegments) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 7), cv::Size(7, 2), cv::Size(3, 3)}) {
    // Random pixels make sure there are gradients, so it is the size that leaves no segments.
    cv::Mat image(size, CV_8U);
    cv::randu(image, 0, 256);
    EXPECT_TRUE(stageOf(image).segments.empty()) << size;
  }
}

TEST(TagSegments, StepEdgeGivesOneSegmentAlongIt) {
  cv::Mat image = whiteImage(60, 40);
  image(cv::Rect(0, 0, 30, 40)).setTo(20);  // dark left half; edge between columns 29 and 30
  const GradientStage stage = stageOf(image);
  ASSERT_EQ(stage.segments.size(), 1u);
  const GradientSegment& s = stage.segments[0];
  EXPECT_NEAR(s.start.x, 29.5, 0.1);
  EXPECT_NEAR(s.end.x, 29.5, 0.1);
  // The edge is 40 rows long; a few pixels at the image borders may be lost.
  EXPECT_GT(s.length, 34.0f);
  // The gradient points to the light side: a quarter turn below theta.
  EXPECT_NEAR(wrapAngle(stage.direction.at(30, 20) - (s.theta - 1.5707964f)), 0.0, 0.05);
}

TEST(TagSegments, LineFitFollowsWeightedPoints) {
  std::vector<WeightedPoint> points;
  for (int i = 0; i <= 10; ++i) points.push_back({static_cast<float>(i), 2.0f * i + 1.0f, 1.0f});
  // The points lie on y = 2x + 1 with equal weights, so the segment spans 10 in x and 20 in y. The
  // absolute values leave open which end comes first.
  const auto [p1, p2] = fitWeightedSegment(points.data(), points.size());
  EXPECT_NEAR(std::fabs(p2.x - p1.x), 10.0, 1e-3);
  EXPECT_NEAR(std::fabs(p2.y - p1.y), 20.0, 1e-3);
  const cv::Point2f q = intersect(Line2({0, 0}, {1, 0}), Line2({3, -1}, {3, 5}));
  EXPECT_FLOAT_EQ(q.x, 3.0f);
  EXPECT_FLOAT_EQ(q.y, 0.0f);
  // Two lines of slope 1 do not meet; intersect then returns a special point that has to be tested
  // with isNoIntersection before use.
  EXPECT_TRUE(isNoIntersection(intersect(Line2({0, 0}, {1, 1}), Line2({0, 1}, {2, 3}))));
}

TEST(TagQuads, DarkSquareGivesOneQuadFromItsLargestDirection) {
  cv::Mat image = whiteImage(100, 100);
  // The dark pixels are 30 to 69, which puts the sides at 29.5 and 69.5: 20 pixels either way from
  // 49.5.
  image(cv::Rect(30, 30, 40, 40)).setTo(20);
  GradientStage stage = stageOf(image);
  ASSERT_EQ(stage.segments.size(), 4u);
  const std::vector<QuadCandidate> quads = quadsOf(stage.segments, 100, 100);
  ASSERT_EQ(quads.size(), 1u);
  const QuadCandidate& quad = quads[0];
  for (int i = 0; i < 4; ++i) {
    // segments has five entries, the last repeating the first, so i + 1 is valid for all four
    // sides and the chain closes on itself.
    const GradientSegment& parent = stage.segments[quad.segments[i]];
    const std::vector<int>& children = parent.children;
    EXPECT_NE(std::find(children.begin(), children.end(), quad.segments[i + 1]), children.end())
        << i;
    // The search tries all four sides as a start; accepting only the one with the largest theta is
    // what keeps the same square from being reported four times.
    EXPECT_LE(stage.segments[quad.segments[i + 1]].theta, stage.segments[quad.segments[0]].theta);
  }
  EXPECT_EQ(quad.segments[4], quad.segments[0]);
  for (const cv::Point2f& p : quad.corners) {
    EXPECT_NEAR(std::fabs(p.x - 49.5f), 20.0, 0.1);
    EXPECT_NEAR(std::fabs(p.y - 49.5f), 20.0, 0.1);
  }
}

// The last two cases bracket the limit on elongation: 200 to 7, about 28.6, passes and 231 to 7,
// exactly 33, does not.
TEST(TagQuads, SmallOrElongatedSquaresAreRejected) {
  struct Case {
    const char* name;
    cv::Rect rect;
    std::size_t quads;
  };
  const Case cases[] = {{"side below 6 pixels", {40, 40, 5, 30}, 0},
                        {"sides 33 to 1", {10, 40, 231, 7}, 0},
                        {"sides 28 to 1", {10, 40, 200, 7}, 1}};
  for (const Case& c : cases) {
    cv::Mat image = whiteImage(260, 100);
    image(c.rect).setTo(20);
    GradientStage stage = stageOf(image);
    EXPECT_EQ(quadsOf(stage.segments, image.cols, image.rows).size(), c.quads) << c.name;
  }
}

// The first segment ends one pixel before the second starts, so distance alone would allow a link;
// their equal direction must prevent it.
TEST(TagQuads, ParallelSegmentsNeverLink) {
  std::vector<GradientSegment> segments(2);
  segments[0] = {{10, 10}, {30, 10}, 0.0f, 20.0f, {}};
  segments[1] = {{31, 10}, {50, 10}, 0.0f, 19.0f, {}};
  linkSegments(segments, 64, 64);
  EXPECT_TRUE(segments[0].children.empty());
  EXPECT_TRUE(segments[1].children.empty());
}

// With cells of 10, -5 / 10 cut towards zero is 0, the first column, while -15 / 10 gives -1,
// outside the grid.
TEST(TagQuads, GridIndexesStartsJustLeftOfTheImage) {
  SegmentGrid grid(0, 0, 100, 100, 10);
  grid.insert(-5.0f, 3.0f, 0);
  grid.insert(-15.0f, 3.0f, 1);
  grid.insert(4.0f, 8.0f, 2);
  std::vector<int> seen;
  // Entry 2, at (4, 8), is over 7 pixels from the query point although the radius is 2. The query
  // returns whole cells, so callers must check the distance themselves.
  grid.query(1.0f, 1.0f, 2.0f, [&](int s) { seen.push_back(s); });
  EXPECT_EQ(seen, (std::vector<int>{2, 0}));  // newest first, segment 1 not indexed
}

TEST(TagQuads, UnitSquareMapsOntoTheQuad) {
  QuadCandidate quad;
  quad.corners = {cv::Point2f(10, 10), cv::Point2f(50, 10), cv::Point2f(50, 50),
                  cv::Point2f(10, 50)};
  // This quad does not come from searchQuads, so its homography has to be set before unitToImage
  // is used.
  quad.homography = QuadHomography(cv::Point2f(50, 50), quad.corners);
  const cv::Point2f centre = quad.unitToImage(0.5f, 0.5f);
  const cv::Point2f corner3 = quad.unitToImage(0.0f, 1.0f);
  EXPECT_NEAR(centre.x, 30.0, 1e-4);
  EXPECT_NEAR(centre.y, 30.0, 1e-4);
  // Unit point (0, 1) belongs to corner 3 and (0.5, 0.5) to the middle of the square.
  EXPECT_NEAR(corner3.x, 10.0, 1e-4);
  EXPECT_NEAR(corner3.y, 50.0, 1e-4);
}

TEST(TagQuads, DegenerateCornersGiveNoHomography) {
  QuadHomography h(cv::Point2f(50, 50), {cv::Point2f(10, 10), cv::Point2f(10, 10),
                                         cv::Point2f(10, 10), cv::Point2f(10, 10)});
  // Four identical corners span no area, so no mapping exists; valid() reports this and should be
  // asked before the mapping is used.
  EXPECT_FALSE(h.valid());
}

}  // namespace
