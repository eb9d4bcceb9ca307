/*
 * Tests two small numeric helpers, the median of a list and the collinearity of 3D points. Tables
 * of cases cover short and empty input, and the collinearity cases are repeated at several scales.
 * A seeded random line then adds a larger point set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "model/Numerics.h"

using libQuorvel::Point3;

namespace {

// Multiplies about the origin, which changes the unit but not the shape of the configuration.
std::vector<Point3> scaled(const std::vector<Point3>& points, double s) {
  std::vector<Point3> out;
  for (const Point3& p : points) out.push_back({s * p.x, s * p.y, s * p.z});
  return out;
}

}  // namespace

TEST(Median, SelectsTheMiddleWithoutReordering) {
  struct Case {
    std::vector<double> values;
    double median;
  };
  // An even count averages the two middle values: 1, 2, 2, 9, 9, 9 gives (2 + 9) / 2 = 5.5.
  const Case cases[] = {{{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{5}, 5}, {{2, 2, 1, 9, 9, 9}, 5.5}};
  for (const Case& c : cases) {
    const std::vector<double> before = c.values;
    EXPECT_EQ(libQuorvel::median(c.values), c.median);
    EXPECT_EQ(c.values, before);
  }
  // NaN never compares equal to itself, so the empty case needs isnan and cannot sit in the table.
  EXPECT_TRUE(std::isnan(libQuorvel::median({})));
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
      {"diagonal off the axes",
       {{0.1, 0.2, 0.3}, {1.1, 1.7, 0.9}, {2.1, 3.2, 1.5}, {5.1, 7.7, 3.3}},
       true},
      {"slightly bent", {{0, 0, 0}, {1, 0, 0}, {2, 0.001, 0}}, false},
  };
  // A fixed distance threshold would fail here: at 1e-6 the bend of 0.001 shrinks to 1e-9 and must
  // still count as bent.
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
    points.push_back(
        {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z});
  }
  EXPECT_TRUE(libQuorvel::arePointsCollinear(points));
  // One stray point among 201 has to be enough to change the answer.
  points.push_back({origin.x + 0.01, origin.y, origin.z});  // off the line by 0.01
  EXPECT_FALSE(libQuorvel::arePointsCollinear(points));
}
