// Degenerate point sets, at every scale of length.
#include <gtest/gtest.h>

#include <random>

#include "detection/PointConfiguration.h"

using libQuorvel::Point2;
using libQuorvel::Point3;

namespace {

std::vector<Point2> scaled(const std::vector<Point2>& points, double s, Point2 offset = {}) {
  std::vector<Point2> out;
  for (const Point2& p : points) out.push_back({s * p.x + offset.x, s * p.y + offset.y});
  return out;
}

std::vector<Point3> scaled(const std::vector<Point3>& points, double s) {
  std::vector<Point3> out;
  for (const Point3& p : points) out.push_back({s * p.x, s * p.y, s * p.z});
  return out;
}

}  // namespace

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
      const std::vector<Point2> points = scaled(c.points, s, {s * 1000.0, 0.0});
      EXPECT_EQ(libQuorvel::hasUniqueHomography(points, points), c.unique)
          << c.name << " at scale " << s;
    }
  }
}

TEST(HasUniqueHomography, UsesTheFirstDestinationsAndRefusesTooFew) {
  const std::vector<Point2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<Point2> longer = square;
  longer.push_back({5, 5});
  EXPECT_TRUE(libQuorvel::hasUniqueHomography(square, longer));
  EXPECT_FALSE(libQuorvel::hasUniqueHomography(square, {{0, 0}, {1, 0}, {1, 1}}));
  // A square seen in perspective: still unique.
  EXPECT_TRUE(libQuorvel::hasUniqueHomography(square, {{10, 10}, {300, 40}, {280, 250}, {5, 300}}));
  // All sources onto one image point: no homography.
  EXPECT_FALSE(libQuorvel::hasUniqueHomography(square, {{7, 7}, {7, 7}, {7, 7}, {7, 7}}));
}

TEST(ArePointsCollinear, DecidesByConfigurationNotByUnit) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
    bool collinear;
  };
  const Case cases[] = {
      {"on the x axis", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true},
      {"corner of a square", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"two points", {{0, 0, 0}, {1, 2, 3}}, true},
      {"empty", {}, true},
      {"identical", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, true},
      {"diagonal off the axes", {{0.1, 0.2, 0.3}, {1.1, 1.7, 0.9}, {2.1, 3.2, 1.5}, {5.1, 7.7, 3.3}},
       true},
      {"slightly bent", {{0, 0, 0}, {1, 0, 0}, {2, 0.001, 0}}, false},
  };
  const double scales[] = {1.0, 1000.0, 0.001, 1e-6};
  for (const Case& c : cases) {
    for (const double s : scales) {
      EXPECT_EQ(libQuorvel::arePointsCollinear(scaled(c.points, s)), c.collinear)
          << c.name << " at scale " << s;
    }
  }
}

TEST(ArePointsCollinear, ManyPointsOnOneRandomLine) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Point3 origin{u(rng) * 5, u(rng) * 5, u(rng) * 5};
  const Point3 direction{u(rng), u(rng), u(rng)};
  std::vector<Point3> points;
  for (int i = 0; i < 200; ++i) {
    const double t = 10.0 * u(rng);
    points.push_back({origin.x + t * direction.x, origin.y + t * direction.y,
                      origin.z + t * direction.z});
  }
  EXPECT_TRUE(libQuorvel::arePointsCollinear(points));
  points.push_back({origin.x + 0.01, origin.y, origin.z});  // off the line by 0.01
  EXPECT_FALSE(libQuorvel::arePointsCollinear(points));
}
