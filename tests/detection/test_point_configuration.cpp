// Degenerate point sets, at every scale of length.
#include <gtest/gtest.h>

#include <random>

#include "detection/PointConfiguration.h"

using libQuorvel::Point2;

namespace {

// Scales first and then shifts, so the offset is given in the scaled unit.
std::vector<Point2> scaled(const std::vector<Point2>& points, double s, Point2 offset = {}) {
  std::vector<Point2> out;
  for (const Point2& p : points) out.push_back({s * p.x + offset.x, s * p.y + offset.y});
  return out;
}

}  // namespace

// A unique homography needs four points of which no three are collinear. Three on a line plus one
// is therefore refused, while the grid row passes because (0, 0), (1, 0), (0, 1) and (1, 1) are
// among its points.
TEST(HasUniqueHomography, DecidesByConfigurationNotByUnit) {
  struct Case {
    const char* name;
    std::vector<Point2> points;
    bool unique;
  };
  const Case cases[] = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
      {"square and centre", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}}, true},
      {"four on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false},
      {"four on a slanted line", {{0, 0}, {1, 0.7}, {2, 1.4}, {3, 2.1}}, false},
      {"three collinear of four", {{0, 0}, {1, 0}, {2, 0}, {0, 1}}, false},
      {"three points", {{0, 0}, {1, 0}, {0, 1}}, false},
      {"all identical", {{2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 3}}, false},
      {"grid row and one corner", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}}, true},
      {"empty", {}, false},
  };
  // Target lengths in squares, millimetres or metres, far from the origin.
  const double scales[] = {1.0, 20.0, 0.02, 1e-5};
  for (const Case& c : cases) {
    for (const double s : scales) {
      // The offset grows with the scale, so each pass is the same configuration in another unit.
      // At 1e-5 the square has side 1e-5 and starts at x = 0.01, which a fixed absolute threshold
      // could take for a single point.
      const std::vector<Point2> points = scaled(c.points, s, {s * 1000.0, 0.0});
      // With the set as its own destination the identity always fits, so only degeneracy can
      // decide the answer.
      EXPECT_EQ(libQuorvel::hasUniqueHomography(points, points), c.unique)
          << c.name << " at scale " << s;
    }
  }
}

TEST(HasUniqueHomography, UsesTheFirstDestinationsAndRefusesTooFew) {
  const std::vector<Point2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<Point2> longer = square;
  // The fifth destination has no source and must be ignored, whereas a destination list shorter
  // than the sources is refused.
  longer.push_back({5, 5});
  EXPECT_TRUE(libQuorvel::hasUniqueHomography(square, longer));
  EXPECT_FALSE(libQuorvel::hasUniqueHomography(square, {{0, 0}, {1, 0}, {1, 1}}));
  // A square seen in perspective: still unique.
  EXPECT_TRUE(libQuorvel::hasUniqueHomography(square, {{10, 10}, {300, 40}, {280, 250}, {5, 300}}));
  // All sources onto one image point: no homography.
  EXPECT_FALSE(libQuorvel::hasUniqueHomography(square, {{7, 7}, {7, 7}, {7, 7}, {7, 7}}));
}
