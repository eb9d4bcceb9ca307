#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "detection/CheckerboardMarker.h"
#include "support/Render.h"
#include "support/RenderCheckerboardMarker.h"

using namespace libQuorvel;
using namespace quorvel::test;

TEST(Scratch, One) {
  const int rows = 7, cols = 10;
  const double s = 30;
  for (double roll : {0.0, 0.3, 1.5708, 3.1416, 4.712, 2.2}) {
    for (double tilt : {0.0, 0.8, 1.05}) {
      const cv::Matx33d H = viewHomography((cols + 1) * s, (rows + 1) * s, {1024, 768}, tilt, 0.2, roll);
      RenderSettings rs;
      rs.supersampling = 8;
      const cv::Mat img = renderPlane(checkerboardMarkerPattern(rows, cols, s, 4, 5), H, rs);
      PointList pts;
      IdList ids;
      auto t0 = std::chrono::steady_clock::now();
      const bool ok = detectCheckerboardMarker(toGreyImage(img), {rows, cols}, 4, 5, pts, ids);
      auto t1 = std::chrono::steady_clock::now();
      double maxErr = 0;
      int wrong = 0;
      const auto gt = applyHomography(H, checkerboardCorners(rows, cols, s));
      for (size_t i = 0; i < pts.size(); ++i) {
        const auto& g = gt[ids[i]];
        const double e = std::hypot(g.x - pts[i].x, g.y - pts[i].y);
        if (e > 2) ++wrong;
        maxErr = std::max(maxErr, e);
      }
      std::printf("roll %.2f tilt %.2f ok %d n %zu wrong %d maxErr %.3f  %.1f ms\n", roll, tilt, ok, pts.size(), wrong,
                  maxErr, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
}
