// "Kalibr" tag-grid detection on rendered grids.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/TagGrid.h"
#include "detection/apriltag/TagDetector.h"
#include "support/Render.h"
#include "support/RenderTags.h"

namespace {

using libQuorvel::GridSize;
using libQuorvel::IdList;
using libQuorvel::Point2;
using libQuorvel::PointList;
using quorvel::test::Pattern;
using quorvel::test::RenderSettings;
using quorvel::test::TagGridLayout;

// The defaults give a head-on view without roll that fills 0.8 of the image.
struct View {
  double tiltX = 0, tiltY = 0, roll = 0, fill = 0.8;
};

// The image belongs to this H. Changing H means rendering again, as
// TagCountDuplicatesAndBorderMargin does, or the true corners no longer fit the picture.
struct Scene {
  TagGridLayout layout;
  cv::Matx33d H;
  cv::Mat image;
};

// A grey patch over the layout rectangle [u0, u1] x [v0, v1].
Pattern greyPatch(double u0, double v0, double u1, double v1) {
  // A negative value marks a point the patch does not cover, so that the patterns beneath show
  // through. The bounds are captured by value because the returned function outlives this call.
  return [=](double u, double v) { return u >= u0 && u <= u1 && v >= v0 && v <= v1 ? 0.5 : -1.0; };
}

Scene renderGrid(const TagGridLayout& layout, cv::Size size, const View& view,
                 std::vector<Pattern> extra = {}, double blur = 0, double noise = 0) {
  Scene scene{layout,
              quorvel::test::viewHomography(layout.width(), layout.height(), size, view.tiltX,
                                            view.tiltY, view.roll, view.fill),
              {}};
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.supersampling = 6;
  settings.blurSigma = blur;
  settings.noiseSigma = noise;
  // The grid goes last, behind the extras, so a patch can hide parts of it. extra is taken by
  // value, so the caller's list stays as it was.
  extra.push_back(quorvel::test::tagGridPattern(layout));
  scene.image = quorvel::test::renderPlane(quorvel::test::overlay(extra), scene.H, settings);
  return scene;
}

struct Found {
  bool ok = false;
  PointList points;
  IdList ids;
};

// Start id and stride come from the layout itself, so the detector is told exactly what was drawn.
// By default four tags are required and the edge check is off.
Found detect(const Scene& scene, int minTags = 4, bool checkEdges = false) {
  Found f;
  const GridSize grid{static_cast<std::uint64_t>(scene.layout.rows),
                      static_cast<std::uint64_t>(scene.layout.columns)};
  f.ok = libQuorvel::detectTagGrid(quorvel::test::toGreyImage(scene.image), grid, f.points, f.ids,
                                   scene.layout.startId, scene.layout.stride, minTags, checkEdges);
  return f;
}

// points[i] belongs to ids[i], and the id is the index of the true corner. at() throws on an id
// beyond the grid instead of reading past the end. With no ids the result is 0, so the tests check
// success or the ids as well.
double largestError(const Found& f, const Scene& scene) {
  const std::vector<Point2> truth = quorvel::test::tagGridCornerPixels(scene.layout, scene.H);
  double worst = 0;
  for (std::size_t i = 0; i < f.ids.size(); ++i) {
    const Point2& t = truth.at(f.ids[i]);
    worst = std::max(worst, std::hypot(f.points[i].x - t.x, f.points[i].y - t.y));
  }
  return worst;
}

// Every corner id of the grid, ordered by tag, corners 0 to 3.
IdList allCornerIds(const TagGridLayout& layout) {
  IdList ids;
  // Number of corners in one row of corners, two per tag.
  const std::uint64_t c2 = 2 * layout.columns;
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.columns; ++c) {
      // Each row of tags takes two rows of corners. In a 2 x 2 grid c2 is 4: tag 0 has ids 0, 1,
      // 5, 4 and the tag above it, with base 8, has 8, 9, 13, 12. Within a tag the order is
      // bottom-left, bottom-right, top-right, top-left.
      const std::uint64_t base = 2 * c2 * r + 2 * c;
      for (const std::uint64_t id : {base, base + 1, base + c2 + 1, base + c2}) ids.push_back(id);
    }
  }
  return ids;
}

// Corner ids depend only on a tag's place in the grid. With start id 100 and stride 7 the tag rows
// begin at 100, 107, 114 and 121, yet the corners still count from 0; a stride of 0 is accepted as
// well.
TEST(TagGrid, RenderedGridsGiveEveryCornerWithinHalfAPixel) {
  struct Case {
    const char* name;
    TagGridLayout layout;
    View view;
  };
  const Case cases[] = {
      {"6 x 6 from id 0, head-on", {6, 6, 1.0, 0.3, 0, 0}, {}},
      {"4 x 5 from id 100, stride 7, tilted", {4, 5, 1.0, 0.3, 100, 7}, {0.5, -0.3, 0.2, 0.8}},
      {"3 x 4 from id 500, upside down", {3, 4, 1.0, 0.3, 500, 0}, {-0.3, 0.4, 3.0, 0.8}},
  };
  for (const Case& c : cases) {
    const Scene scene = renderGrid(c.layout, {800, 600}, c.view);
    const Found f = detect(scene);
    ASSERT_TRUE(f.ok) << c.name;
    // Compares the order too: the ids come sorted by tag, whatever the pose of the grid.
    EXPECT_EQ(f.ids, allCornerIds(c.layout)) << c.name;
    EXPECT_LT(largestError(f, scene), 0.5) << c.name;
  }
}

// The image holds a good 2 x 2 grid and one tag would suffice, so the parameters are what is being
// refused. A stride of 4 with 6 columns would give neighbouring rows the same tag ids, and 6 x 6
// from id 560 would need ids up to 595.
TEST(TagGrid, InvalidParametersGiveFalseAndLeaveTheOutputs) {
  const Scene scene = renderGrid({2, 2, 1.0, 0.3, 0, 0}, {320, 240}, {});
  const libQuorvel::GreyImage image = quorvel::test::toGreyImage(scene.image);
  struct Case {
    const char* name;
    GridSize grid;
    int startId, stride;
  };
  const Case cases[] = {
      {"no rows", {0, 6}, 0, 0},
      {"stride below columns", {6, 6}, 0, 4},
      {"negative start id", {2, 2}, -1, 0},
      {"ids beyond the family", {6, 6}, 560, 0},
      {"largest id 587", {1, 1}, 587, 0},
  };
  for (const Case& c : cases) {
    // The outputs start with recognisable contents, so a call that cleared or filled them before
    // refusing would show.
    PointList points{{1, 2}};
    IdList ids{7};
    EXPECT_FALSE(
        libQuorvel::detectTagGrid(image, c.grid, points, ids, c.startId, c.stride, 1, false))
        << c.name;
    EXPECT_EQ(points.size(), 1u) << c.name;
    EXPECT_EQ(ids, IdList{7}) << c.name;
  }
  // 6 x 6 from id 500 reaches id 535: allowed.
  const Scene high = renderGrid({6, 6, 1.0, 0.3, 500, 0}, {640, 480}, {});
  EXPECT_TRUE(detect(high).ok);
}

TEST(TagGrid, TagCountDuplicatesAndBorderMargin) {
  const TagGridLayout layout{2, 2, 1.0, 0.3, 0, 0};
  const Found plain = detect(renderGrid(layout, {320, 240}, {}), 4);
  EXPECT_TRUE(plain.ok);
  // The picture holds four tags, so asking for five must fail.
  EXPECT_FALSE(detect(renderGrid(layout, {320, 240}, {}), 5).ok);

  // A second tag 0 beside the grid.
  const Pattern twin =
      quorvel::test::tagPattern(quorvel::test::tagBits36h11(0), layout.width() + 0.3, 0, 1.0);
  // The view is fitted to the grid alone and the twin lies beyond its right edge, so a smaller
  // fill is needed to keep it in the image.
  View wide;
  wide.fill = 0.5;
  const Scene doubled = renderGrid(layout, {320, 240}, wide, {twin});
  // All four grid tags are visible and one would be enough, yet a repeated id rejects the whole
  // detection, since it is unclear which of the two belongs to the grid.
  EXPECT_FALSE(detect(doubled, 1).ok);

  // One tag, a single tag suffices with minTags 0 or 1.
  const TagGridLayout single{1, 1, 1.0, 0.3, 7, 0};
  for (const int minTags : {0, 1}) {
    const Found f = detect(renderGrid(single, {320, 240}, {}), minTags);
    EXPECT_TRUE(f.ok) << minTags;
    // Tag id 7 is the first of this layout, so its corners are numbered from 0. With two corners
    // per row, the top-right is 3 and the top-left 2.
    EXPECT_EQ(f.ids, (IdList{0, 1, 3, 2})) << minTags;
  }

  // The left tag of a 1 x 2 grid with its left corners 3.3 pixels from the
  // image border is dropped, in the reduced passes as well.
  const TagGridLayout pair{1, 2, 1.0, 0.3, 0, 0};
  Scene edge = renderGrid(pair, {480, 360}, {});
  const double leftX = quorvel::test::tagGridCornerPixels(pair, edge.H)[0].x;
  // Shifts the finished projection in pixels so that corner 0, the bottom-left of the left tag,
  // lands at x = 3.3. The image has to be rendered anew below.
  edge.H = cv::Matx33d(1, 0, 3.3 - leftX, 0, 1, 0, 0, 0, 1) * edge.H;
  RenderSettings settings;
  settings.width = 480;
  settings.height = 360;
  settings.supersampling = 6;
  edge.image = quorvel::test::renderPlane(quorvel::test::tagGridPattern(pair), edge.H, settings);
  const Found f = detect(edge, 1);
  ASSERT_TRUE(f.ok);
  // Only the right tag is left: its base is 2 and c2 is 4, hence 2, 3, 7, 6. Detection still
  // succeeds because one tag was enough.
  EXPECT_EQ(f.ids, (IdList{2, 3, 7, 6}));
}

TEST(TagGrid, ReducedPassesFindTagsTheFullImageMisses) {
  const TagGridLayout layout{2, 3, 1.0, 0.3, 0, 0};
  const View view{0.2, 0.1, 0.1, 0.8};
  AprilTags::TagCodeTable table{36, 11, {}};
  // Ids 0 to 5 are the ones the 2 x 3 layout uses, so the direct detector calls below look for
  // just these tags.
  for (int id = 0; id < 6; ++id) table.codes.push_back(AprilTags::tagCodes36h11()[id]);
  const AprilTags::TagFamily family(table, 2);

  // Blur and strong noise: nothing at full resolution, all six tags after
  // the passes at 0.75 and 0.5.
  const Scene scene = renderGrid(layout, {640, 480}, view, {}, 2.0, 45.0);
  // Without this precondition, a success further down could come from the full-size pass and would
  // say nothing about the reduced ones.
  ASSERT_TRUE(AprilTags::detectTags(family, scene.image).empty());
  const Found f = detect(scene);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.ids, allCornerIds(layout));
  // Looser than the 0.5 pixel of the clean grids, as blur and noise disturb the corners.
  EXPECT_LT(largestError(f, scene), 1.5);

  // At 300 x 300 the shorter side reduced by 0.75 is below 240 pixels: no
  // reduced pass runs, though one would find the tags.
  const Scene small = renderGrid(layout, {300, 300}, view, {}, 2.0, 60.0);
  ASSERT_TRUE(AprilTags::detectTags(family, small.image).empty());
  cv::Mat reduced;
  // Area resampling by one half averages blocks of four pixels, which weakens independent noise to
  // about half its strength while the tags keep their shape.
  cv::resize(small.image, reduced, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  // Shows that a half-size pass would succeed, so the failure below comes from the size limit: 300
  // * 0.75 = 225 is under 240, whereas 480 * 0.75 = 360 is not.
  ASSERT_FALSE(AprilTags::detectTags(family, reduced).empty());
  EXPECT_FALSE(detect(small, 1).ok);
}

TEST(TagGrid, EdgeCheckDropsTheCornersOfCoveredSides) {
  const TagGridLayout layout{2, 2, 1.0, 0.3, 0, 0};
  // v grows downwards and the height is 2.3, so this edge lies at v = 1.3. The shares in the next
  // comment count from the right end: 1 - 0.32 = 0.68 and 1 - 0.12 = 0.88.
  const double top = layout.height() - 1.0;  // layout v of the upper edge of the bottom-left tag
  // Covers 68 % to 88 % of that tag's top side, 1.2 cells to either side.
  const Pattern cover = greyPatch(0.12, top - 0.12, 0.32, top + 0.12);

  // An unspoilt grid must keep all its corners, otherwise a check that drops too much would go
  // unnoticed.
  const Found clean = detect(renderGrid(layout, {640, 480}, {}), 4, true);
  ASSERT_TRUE(clean.ok);
  EXPECT_EQ(clean.ids, allCornerIds(layout));

  const Scene covered = renderGrid(layout, {640, 480}, {}, {cover});
  // The patch reaches 1.2 cells into a border two cells thick and leaves the code cells alone, so
  // the tag still decodes and only the edge check can notice it.
  const Found unchecked = detect(covered, 4, false);
  ASSERT_TRUE(unchecked.ok);
  EXPECT_EQ(unchecked.ids, allCornerIds(layout));
  const Found checked = detect(covered, 4, true);
  ASSERT_TRUE(checked.ok);
  IdList expected = allCornerIds(layout);
  // Corners 2 and 3 (top-right, top-left) of tag 0 are ids 5 and 4.
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](std::uint64_t id) { return id == 5 || id == 4; }),
                 expected.end());
  // A failed side costs both of its end corners; corners 0 and 1 of the same tag stay.
  EXPECT_EQ(checked.ids, expected);
  EXPECT_LT(largestError(checked, covered), 0.5);

  // A single tag that keeps fewer than four corners fails the check.
  const TagGridLayout single{1, 1, 1.0, 0.3, 0, 0};
  // The single tag has its top side at v = 0. Losing corners 2 and 3 leaves two, so the call fails
  // although minTags = 1 is met.
  const Scene one = renderGrid(single, {320, 240}, {}, {greyPatch(0.12, -0.12, 0.32, 0.12)});
  EXPECT_TRUE(detect(one, 1, false).ok);
  EXPECT_FALSE(detect(one, 1, true).ok);
}

TEST(TagGrid, EdgeTestOnSyntheticGradients) {
  // A vertical edge at x = 20, dark on the left: the intensity rises to +x.
  cv::Mat step(40, 40, CV_32F, cv::Scalar(0));
  step(cv::Rect(20, 0, 20, 40)).setTo(200);
  // The blur spreads the step over several columns, giving a smooth gradient peak to search for.
  cv::GaussianBlur(step, step, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REFLECT_101);
  cv::Mat gx, gy;
  // The 3 x 3 Sobel weights add up to 8 for a slope of one grey level per pixel, so a scale of
  // 0.125 yields grey levels per pixel.
  cv::Sobel(step, gx, CV_32F, 1, 0, 3, 0.125, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(step, gy, CV_32F, 0, 1, 3, 0.125, 0, cv::BORDER_REFLECT_101);
  // Column 19 is the last dark one and column 20 the first light one, so the edge lies midway, at
  // 19.5.
  const cv::Point2f a(19.5f, 5), b(19.5f, 35);
  EXPECT_TRUE(libQuorvel::checkTagEdge(gx, gy, a, b, {5, 20}));             // tag on the dark side
  EXPECT_TRUE(libQuorvel::checkTagEdge(gx, gy, b, a, {5, 20}));             // either direction
  EXPECT_FALSE(libQuorvel::checkTagEdge(gx, gy, a, b, {35, 20}));           // tag on the light side
  // From y = 5 to y = 12 is 7 pixels.
  EXPECT_FALSE(libQuorvel::checkTagEdge(gx, gy, a, {19.5f, 12}, {5, 20}));  // shorter than 8 pixels
  EXPECT_FALSE(libQuorvel::checkTagEdge(gx, gy, {8, 5}, {8, 35}, {2, 20}));  // no edge there
  EXPECT_FALSE(libQuorvel::checkTagEdge(gx, gy, a, {NAN, 35}, {5, 20}));

  // Column 39 is the last one and has no right neighbour to interpolate with, so x = 39 already
  // counts as outside.
  EXPECT_TRUE(std::isnan(libQuorvel::sampleBilinear(gx, 39.0f, 3.0f)));
  EXPECT_TRUE(std::isnan(libQuorvel::sampleBilinear(gx, -0.1f, 3.0f)));
  const cv::Mat ramp = (cv::Mat_<float>(2, 2) << 0, 1, 2, 3);
  // At x = 0.25 the two rows give 0.25 and 2.25, and halfway between them is 1.25.
  EXPECT_FLOAT_EQ(libQuorvel::sampleBilinear(ramp, 0.25f, 0.5f), 1.25f);
}

TEST(TagGrid, TargetPointsFollowTheCornerIds) {
  // Spacing is a fraction of the tag size, so the second tag starts at 0.1 * 1.3 = 0.13. The
  // points run along one row of corners after another, making the index equal to the corner id.
  const std::vector<libQuorvel::Point3> p = libQuorvel::tagGridTargetPoints(1, 2, 0.1, 0.3);
  const double expected[8][2] = {{0, 0},   {0.1, 0},   {0.13, 0},   {0.23, 0},
                                 {0, 0.1}, {0.1, 0.1}, {0.13, 0.1}, {0.23, 0.1}};
  ASSERT_EQ(p.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(p[i].x, expected[i][0], 1e-12) << i;
    EXPECT_NEAR(p[i].y, expected[i][1], 1e-12) << i;
    EXPECT_EQ(p[i].z, 0.0);
  }
}

// One tag would be enough here, so a single false decode in the noise could already fail the test.
TEST(TagGrid, NoiseAndConstantImagesGiveFalse) {
  cv::Mat noise(480, 640, CV_8U);
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  for (const cv::Mat& image :
       {noise, cv::Mat(480, 640, CV_8U, cv::Scalar(128)), cv::Mat(3, 3, CV_8U, cv::Scalar(0))}) {
    PointList points;
    IdList ids;
    EXPECT_FALSE(libQuorvel::detectTagGrid(quorvel::test::toGreyImage(image), {6, 6}, points, ids,
                                           0, 0, 1, true));
  }
  PointList points;
  IdList ids;
  EXPECT_FALSE(
      libQuorvel::detectTagGrid(libQuorvel::GreyImage(), {6, 6}, points, ids, 0, 0, 1, false));
}

}  // namespace
