// The camera block of the parameters pane against hand-written texts, and
// the pane's layout of cameras, poses and targets under a dated title.
#include <gtest/gtest.h>

#include <QDateTime>

#include "QtTestSupport.h"
#include "app/CalibrationSummary.h"
#include "model/CameraModels.h"

using namespace libQuorvel;

namespace {

// A five-parameter model (f, ar, cx, cy, omega) in all three states.
Camera fovCamera(double f = 800.5) {
  Camera camera;
  camera.model = std::make_unique<CameraModelFOV>(ImageSize{640, 480});
  // Each value is exact in the printed five decimals, so the expected texts do not depend on
  // rounding.
  const std::pair<const char*, double> values[] = {
      {"f", f}, {"ar", 1.0}, {"cx", 320.0}, {"cy", 240.25}, {"omega", 0.9}};
  for (const auto& [name, value] : values) camera.model->setParameter(name, value);
  camera.model->setParameterState("f", ParameterState::Free);
  camera.model->setParameterState("ar", ParameterState::Disabled);
  camera.model->setParameterState("cx", ParameterState::Fixed);
  camera.model->setParameterState("cy", ParameterState::Free);
  camera.model->setParameterState("omega", ParameterState::Free);
  // Rotation first, then translation: the first triple is printed as rx, ry, rz and the second as
  // x, y, z.
  camera.transform = {{0.1, -0.2, 0.3}, {-60.0, 0.5, 0.001}};
  return camera;
}

// Diagonal covariance with the given labels and variances.
CovarianceResult diagonal(const std::vector<std::pair<CovarianceLabel, double>>& entries) {
  CovarianceResult result;
  result.succeeded = true;
  const int n = static_cast<int>(entries.size());
  // Row k belongs to label k; everything off the diagonal stays zero.
  result.covarianceMatrix = Image<double>(n, n, 0.0);
  for (int k = 0; k < n; ++k) {
    result.labels.push_back(entries[k].first);
    result.covarianceMatrix.at(k, k) = entries[k].second;
  }
  return result;
}

// Camera 0's f, cx, a negative variance for cy, omega twice (the last
// counts), another camera's f, and rz and x (twice) of the transform.
CovarianceResult someDeviations() {
  // Printed deviations are square roots of these variances: 4.0 gives 2.000, 0.0625 gives 0.250
  // and -1.0 gives nan. Of omega's two entries 0.04 wins with 0.200, where 0.01 would have shown
  // 0.100. The 9.0 belongs to camera 1 and must not turn up as 3.000 in camera 0's block.
  // Transform entries carry -1 as their last number.
  return diagonal({{{0, "f", 0}, 4.0},
                   {{0, "cx", 2}, 0.0625},
                   {{0, "cy", 3}, -1.0},
                   {{0, "omega", 4}, 0.01},
                   {{0, "omega", 4}, 0.04},
                   {{1, "f", 0}, 9.0},
                   {{0, "rz", -1}, 0.0009},
                   {{0, "x", -1}, 0.25},
                   {{0, "x", -1}, 1.0}});
}

// Values are left-aligned in 16 characters, with five decimals for model parameters and seven for
// the transform. A transform line keeps its second tab even when no deviation follows.
const char* const kWithoutDeviations =
    "FOV\n"
    "f\t800.50000       \t(free)\n"
    "ar\t1.00000         \t(disabled)\n"
    "cx\t320.00000       \t(fixed)\n"
    "cy\t240.25000       \t(free)\n"
    "omega\t0.90000         \t(free)\n"
    "\n"
    "Transform:\n"
    "rx\t0.1000000       \t\n"
    "ry\t-0.2000000      \t\n"
    "rz\t0.3000000       \t\n"
    "x\t-60.0000000     \t\n"
    "y\t0.5000000       \t\n"
    "z\t0.0010000       \t\n"
    "\n";

TEST(CalibrationSummary, CameraBlocksAgainstGoldenTexts) {
  struct Case {
    const char* name;
    Camera camera;
    int index;
    CovarianceResult covariance;
    const char* expected;
  };
  // Deviations are left-aligned in 12 characters, with three decimals for the model and five for
  // the transform. A repeated label is treated differently in the two parts: omega shows its last
  // entry only, while x lists both, 0.50000 and 1.00000. The oversized f takes 18 characters in a
  // field of 16, so it is printed whole and merely loses its padding.
  const Case cases[] = {
      {"empty covariance", fovCamera(), 0, CovarianceResult(), kWithoutDeviations},
      {"labels of other cameras only", fovCamera(), 2, someDeviations(), kWithoutDeviations},
      {"deviations, several labels for one parameter", fovCamera(), 0, someDeviations(),
       "FOV\n"
       "f\t800.50000       \t+/- 2.000       \t(free)\n"
       "ar\t1.00000         \t(disabled)\n"
       "cx\t320.00000       \t+/- 0.250       \t(fixed)\n"
       "cy\t240.25000       \t+/- nan         \t(free)\n"
       "omega\t0.90000         \t+/- 0.200       \t(free)\n"
       "\n"
       "Transform:\n"
       "rx\t0.1000000       \t\n"
       "ry\t-0.2000000      \t\n"
       "rz\t0.3000000       \t+/- 0.03000     \n"
       "x\t-60.0000000     \t+/- 0.50000     +/- 1.00000     \n"
       "y\t0.5000000       \t\n"
       "z\t0.0010000       \t\n"
       "\n"},
      {"a value wider than its field", fovCamera(123456789012.5), 0, CovarianceResult(),
       "FOV\n"
       "f\t123456789012.50000\t(free)\n"
       "ar\t1.00000         \t(disabled)\n"
       "cx\t320.00000       \t(fixed)\n"
       "cy\t240.25000       \t(free)\n"
       "omega\t0.90000         \t(free)\n"
       "\n"
       "Transform:\n"
       "rx\t0.1000000       \t\n"
       "ry\t-0.2000000      \t\n"
       "rz\t0.3000000       \t\n"
       "x\t-60.0000000     \t\n"
       "y\t0.5000000       \t\n"
       "z\t0.0010000       \t\n"
       "\n"},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all cases share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatCalibrationSummary(c.camera, c.index, c.covariance), QString(c.expected));
  }
}

TEST(CalibrationSummary, LabelsBeyondTheMatrixReadAsNotANumber) {
  // The matrix is 1 x 1, so the label pushed next has index 1 and no row or column. The summary
  // has to check the matrix size and print nan instead of reading outside it.
  CovarianceResult covariance = diagonal({{{0, "f", 0}, 4.0}});
  covariance.labels.push_back({0, "cx", 2});  // no row of its own
  const QString text = formatCalibrationSummary(fovCamera(), 0, covariance);
  EXPECT_TRUE(text.contains("cx\t320.00000       \t+/- nan         \t(fixed)\n"));
}

TEST(CalibrationSummary, PaneListsCamerasPosesAndTargets) {
  Calibration calibration;
  calibration.cameras = {fovCamera(), fovCamera()};
  // Pose 0 and the target keep their default transform, which prints as zeros; only pose 1 is set,
  // so a mix-up of poses would show.
  calibration.poses.resize(2);
  calibration.poses[1].transform = {{0.5, 0, 0}, {1, 2, 3}};
  calibration.targets.resize(1);
  // A fixed time keeps the text reproducible, and single-digit parts show the zero padding: 03-04,
  // 05:06:07.
  const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7));
  const QString text = calibrationSummaryText(calibration, calibration.poses, calibration.targets,
                                              "Calibration", time, CovarianceResult());
  // Converted to QString first because two plain C strings cannot be joined with +. The same block
  // serves both cameras, as they are equal and the covariance is empty.
  const QString block = QString(kWithoutDeviations);
  EXPECT_EQ(text, "Calibration, date: 2026-03-04, 05:06:07\n\nCamera 0:\n" + block +
                      "\nCamera 1:\n" + block +
                      "\nPose 0:\n(0, 0, 0)(0, 0, 0)\n\nPose 1:\n(0.5, 0, 0)(1, 2, 3)\n"
                      "\nTarget 0:\n(0, 0, 0)(0, 0, 0)\n");
}

}  // namespace
