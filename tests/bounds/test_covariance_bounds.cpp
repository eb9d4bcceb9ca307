// The covariance of a "CentralBSpline" camera over many poses: each of its
// residual rows holds all 384 camera values in the solver's Jacobian, so a
// Jacobian of the whole problem grows by megabytes per pose. The poses are
// eliminated with the Jacobians taken in bounded groups, and a budget the
// estimate exceeds refuses the covariance with both figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "model/MemoryBudget.h"
#include "model/Types.h"
#include "support/SyntheticRig.h"
#include "support/WideLenses.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr std::uint64_t kMegabyte = 1u << 20;

// A field of /proc/self/status in bytes; 0 when it cannot be read.
std::uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      std::uint64_t kibibytes = 0;
      status >> kibibytes;
      return kibibytes * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Sets the peak resident size back to the current one; false where the
// system does not allow it.
bool resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

SyntheticRig splineRig(int poses) {
  SyntheticRigSettings settings;
  settings.cameras = {makeCentralBSplineCamera({640, 480}, 520.0, -0.1, 0.0)};
  settings.targets = {planarTarget(10, 10, 0.02)};
  settings.poses = poses;
  return makeSyntheticRig(settings);
}

}  // namespace

// 400 poses of a 10 x 10 target: the Jacobian of the whole problem would
// hold 80 000 rows of 390 values (about 250 MB in the solver's storage alone,
// several times that while it is converted); the bounded covariance keeps
// one group of residuals, the pose coupling and the camera's matrices.
TEST(CovarianceBounds, CentralBSplineCameraOverManyPosesStaysBounded) {
  const SyntheticRig rig = splineRig(400);
  const bool measured = resetPeakResident();
  const std::uint64_t before = statusBytes("VmRSS");
  const CovarianceResult result = rig.truth.estimateCovariance(rig.detections);
  const std::uint64_t peak = statusBytes("VmHWM");
  ASSERT_TRUE(result.succeeded) << result.statusString;
  EXPECT_EQ(result.covarianceMatrix.size.width, 384);
  if (!measured || before == 0 || peak == 0) GTEST_SKIP() << "no resident size to measure";
  std::cout << "covariance of 400 poses: peak " << (peak - before) / kMegabyte
            << " MB above the resident size before\n";
  EXPECT_LT(peak - before, 160 * kMegabyte)
      << "peak " << peak / kMegabyte << " MB, before " << before / kMegabyte << " MB";
}

TEST(CovarianceBounds, CentralBSplineCameraBeyondTheBudgetIsRefusedWithBothFigures) {
  const SyntheticRig rig = splineRig(60);
  setAvailableMemoryLimit(8 * kMegabyte);
  const CovarianceResult result = rig.truth.estimateCovariance(rig.detections);
  setAvailableMemoryLimit(0);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.statusString.rfind(" Covariance not estimated: it needs about ", 0), 0u)
      << result.statusString;
  EXPECT_NE(result.statusString.find(" MB of memory, more than the 8 MB available."),
            std::string::npos)
      << result.statusString;
  // Within the budget the same problem is estimated.
  EXPECT_TRUE(rig.truth.estimateCovariance(rig.detections).succeeded);
}
