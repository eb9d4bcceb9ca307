// The optimisation job end to end: rendered images of a two-camera rig go
// through the detection job, then through initialisation and optimisation,
// and the result must match the rig that rendered them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QSettings>
#include <QTemporaryDir>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "WorkerFixture.h"
#include "engine/Optimization.h"
#include "model/CameraModels.h"
#include "support/Render.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

// These count inner corners, not squares. The printed area is one square larger each way, so 10 x
// 7 squares of 30 give a board of 300 x 210.
constexpr int kRows = 6, kColumns = 9;
constexpr double kSquare = 30.0;
constexpr double kFocal = 600.0;
const cv::Size kImage(640, 480);
// Rotation vector in radians as cv::Rodrigues takes it, here 0.05 about the y axis.
const cv::Vec3d kCameraRotation(0.0, 0.05, 0.0);  // camera 1, rig to camera
const cv::Vec3d kCameraTranslation(-60.0, 0.0, 0.0);

// The temporary folder is deleted together with this object, so the paths in files are good only
// while it lives. QTemporaryDir cannot be copied either, hence the passing by reference.
struct RigImages {
  QTemporaryDir dir;
  std::vector<std::vector<FileInfo>> files;  // pose by pose, camera by camera
  int poses = 0;
};

// Homography of the target plane into camera c at pose (Rp, tp).
cv::Matx33d viewOf(int camera, const cv::Matx33d& Rp, const cv::Vec3d& tp) {
  // Camera 0 is the rig's own frame, so its transform stays the identity and only camera 1 needs
  // one.
  cv::Matx33d Rc = cv::Matx33d::eye();
  cv::Vec3d tc(0, 0, 0);
  if (camera == 1) {
    cv::Rodrigues(kCameraRotation, Rc);
    tc = kCameraTranslation;
  }
  // A target point X reaches the camera as Rc * (Rp * X + tp) + tc; multiplying this out gives R
  // and t.
  const cv::Matx33d R = Rc * Rp;
  const cv::Vec3d t = Rc * tp + tc;
  // Pixel centres lie at whole coordinates, so the middle of a 640 x 480 image is (319.5, 239.5),
  // not (320, 240).
  const cv::Matx33d K(kFocal, 0, (kImage.width - 1) * 0.5, 0, kFocal, (kImage.height - 1) * 0.5, 0,
                      0, 1);
  // Points of the target have z = 0, which drops the third column of R and leaves a 3 x 3 matrix
  // of the first two columns and t.
  return K * cv::Matx33d(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
}

void renderRig(RigImages& rig) {
  // Rotation vectors, one per pose. Zhang's method needs planes of different orientation: a view
  // parallel to another adds no constraint on the camera matrix.
  const double tilts[][3] = {{0.35, 0.0, 0.0}, {-0.35, 0.1, 0.2}, {0.0, 0.4, -0.1},
                             {0.1, -0.4, 0.3}, {0.3, 0.3, 0.0},   {-0.25, -0.3, -0.2}};
  RenderSettings settings;
  settings.width = kImage.width;
  settings.height = kImage.height;
  settings.blurSigma = 0.7;
  settings.noiseSigma = 1.0;
  const cv::Vec3d centre((kColumns + 1) * kSquare * 0.5, (kRows + 1) * kSquare * 0.5, 0);
  for (const auto& tilt : tilts) {
    cv::Matx33d Rp;
    cv::Rodrigues(cv::Vec3d(tilt[0], tilt[1], tilt[2]), Rp);
    // Solves Rp * centre + tp = (-25, 0, 650) for tp, so each tilt turns the board about its
    // middle (150, 105, 0) and not about its corner. The middle then appears at about u = 296 in
    // camera 0 and u = 271 in camera 1, near the image centre in both.
    const cv::Vec3d tp = cv::Vec3d(-25.0, 0, 650.0) - Rp * centre;
    rig.files.emplace_back();
    for (int c = 0; c < 2; ++c) {
      const cv::Mat image =
          renderPlane(checkerboardPattern(kRows, kColumns, kSquare), viewOf(c, Rp, tp), settings);
      // The pose number is the count of finished poses, so the first pass writes cam0_0.png and
      // cam1_0.png. Raising the count inside the camera loop would split a pose's names.
      const std::string path =
          rig.dir.filePath(QString("cam%1_%2.png").arg(c).arg(rig.poses)).toStdString();
      cv::imwrite(path, image);
      rig.files.back().push_back({path, 0, true});
    }
    ++rig.poses;
  }
}

// Detects the rendered rig and builds the calibration the window would hand
// over: one default OpenCV camera per folder, identity poses, the targets of
// the detection job.
void detectRig(const RigImages& rig, Calibration& calibration, std::vector<Detection>& detections) {
  // The function returns void because the ASSERT macros below return without a value; its results
  // therefore leave through the reference parameters.
  setTargetSettings("Checkerboard", kRows, kColumns, kSquare, {}, "Polynomial");
  WorkerHarness harness;
  harness.invokeDetect(rig.files);
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
  for (const auto& result : harness.detectionResults) {
    detections.insert(detections.end(), result.detections.begin(), result.detections.end());
  }
  // Six poses seen by two cameras make 12 detections; a board missed in one image already stops
  // the set-up here.
  ASSERT_EQ(detections.size(), static_cast<std::size_t>(2 * rig.poses));
  calibration.cameras.resize(2);
  for (Camera& camera : calibration.cameras) {
    // Only the image size is passed on. The focal length of 600 is not, so the optimisation has to
    // find it from the detections.
    camera.model = std::make_unique<CameraModelOpenCV>(ImageSize{kImage.width, kImage.height});
  }
  calibration.poses.resize(rig.poses);
  // at() throws when the job delivered no targets, where [0] would be undefined.
  calibration.targets = harness.targetDefinitions.at(0);
}

// Removing the whole group first keeps values stored by an earlier test, such as the robust norm,
// out of this run. An omitted maxIterations is an invalid QVariant and leaves that key unset.
void setOptimizationSettings(const QString& method, const QVariant& maxIterations = {}) {
  QSettings settings;
  settings.remove("optimization");
  settings.setValue("optimization/initializationMethod", method);
  if (maxIterations.isValid()) settings.setValue("optimization/maxIterations", maxIterations);
  settings.sync();
}

// Rendering and detection run once for the suite, and the tests share the outcome. A test that
// needs different input must change a copy, as RefusedRuns does.
class OptimizationJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensureApplication();
    rig_ = new RigImages;
    renderRig(*rig_);
    calibration_ = new Calibration;
    detections_ = new std::vector<Detection>;
    detectRig(*rig_, *calibration_, *detections_);
  }
  static void TearDownTestSuite() {
    delete rig_;
    delete calibration_;
    delete detections_;
  }
  static RigImages* rig_;
  static Calibration* calibration_;
  static std::vector<Detection>* detections_;
};
// Pointers, because static objects would be constructed before main, ahead of the application that
// SetUpTestSuite ensures first.
RigImages* OptimizationJobTest::rig_ = nullptr;
Calibration* OptimizationJobTest::calibration_ = nullptr;
std::vector<Detection>* OptimizationJobTest::detections_ = nullptr;

}  // namespace

TEST_F(OptimizationJobTest, RecoversTheRenderedRig) {
  setOptimizationSettings("Zhang", 100);
  WorkerHarness harness;
  harness.invokeOptimize(*calibration_, *detections_);
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
  EXPECT_TRUE(harness.deliveredOnGuiThread);

  // Initialisation, then progress, then the result, then the end.
  ASSERT_GE(harness.events.size(), 4u);
  EXPECT_EQ(harness.events.front(), "initialization");
  EXPECT_EQ(harness.events[1], "progress");
  // Counted from the end, since the number of progress events depends on how many iterations the
  // solver takes.
  EXPECT_EQ(harness.events[harness.events.size() - 2], "optimizationResult");
  EXPECT_EQ(harness.events.back(), "optimizationDone");
  EXPECT_EQ(harness.count("optimizationDone"), 1);
  EXPECT_TRUE(harness.logContains("Calibration optimized."));

  ASSERT_EQ(harness.optimizationResults.size(), 1u);
  const auto& [result, residuals] = harness.optimizationResults[0];
  EXPECT_TRUE(result.isOptimized);
  EXPECT_EQ(residuals.size(), detections_->size());
  for (const Camera& camera : result.cameras) {
    EXPECT_NEAR(camera.model->parameter("f"), kFocal, 0.5);
    EXPECT_NEAR(camera.model->parameter("cx"), (kImage.width - 1) * 0.5, 1.0);
    EXPECT_NEAR(camera.model->parameter("cy"), (kImage.height - 1) * 0.5, 1.0);
  }
  const RotoTranslation& t = result.cameras[1].transform;
  EXPECT_NEAR(t.translation.x, kCameraTranslation[0], 0.5);
  EXPECT_NEAR(t.translation.y, kCameraTranslation[1], 0.5);
  EXPECT_NEAR(t.translation.z, kCameraTranslation[2], 1.0);
  EXPECT_NEAR(t.rotation.rx, kCameraRotation[0], 2e-3);
  EXPECT_NEAR(t.rotation.ry, kCameraRotation[1], 2e-3);
  EXPECT_NEAR(t.rotation.rz, kCameraRotation[2], 2e-3);
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& r : residuals) {
    for (const auto& f : r.residuals) {
      // Squared length of the error, summed per point: the limit below is on the RMS distance, so
      // an error of (0.06, 0.08) everywhere would give 0.1. Without any points 0.0 / 0 is NaN,
      // which fails the comparison too.
      sum += f.error.x * f.error.x + f.error.y * f.error.y;
      ++count;
    }
  }
  EXPECT_LT(std::sqrt(sum / count), 0.1);  // rendered corners, refined
}

TEST_F(OptimizationJobTest, CancelStopsAfterOneIteration) {
  setOptimizationSettings("Zhang");  // no iteration limit stored: the solver's 50
  WorkerHarness harness;
  // The direct connection runs the lambda inside the emission, while the solve is still going on.
  // The cancel it posts is queued and takes effect only when the worker's thread processes events,
  // so the single progress event expected below shows that this happens before a second iteration
  // reports.
  QObject::connect(
      harness.worker(), &Worker::newOptimizationProgress, harness.worker(),
      [w = harness.worker()] { QMetaObject::invokeMethod(w, "cancel", Qt::QueuedConnection); },
      Qt::DirectConnection);
  harness.invokeOptimize(*calibration_, *detections_);
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
  EXPECT_EQ(harness.count("progress"), 1);
  EXPECT_TRUE(harness.logContains("Optimization canceled."));
  EXPECT_EQ(harness.count("optimizationResult"), 1);
  for (int percent : harness.progressPercents) EXPECT_LE(percent, 100);
  // A solve broken off is reported as such, not as a converged success, and
  // its calibration is not marked optimised (the window keeps none of it).
  EXPECT_TRUE(harness.logContains("Calibration optimization canceled."));
  EXPECT_FALSE(harness.logContains("Calibration optimized."));
  EXPECT_FALSE(harness.logContains("converged: true"));
  ASSERT_EQ(harness.optimizationResults.size(), 1u);
  EXPECT_FALSE(harness.optimizationResults[0].first.isOptimized);
}

TEST_F(OptimizationJobTest, RefusedRuns) {
  struct Case {
    const char* name;
    std::function<void(Calibration&, std::vector<Detection>&)> change;
    // Matched as a part of the log, so a text may break off where details follow, as "Detection 1
    // (" does.
    const char* expectedLog;
  };
  const Case cases[] = {
      {"no camera", [](Calibration& c, std::vector<Detection>&) { c.cameras.clear(); },
       "At least one camera must be added."},
      {"no target", [](Calibration& c, std::vector<Detection>&) { c.targets.clear(); },
       "At least one target must be added."},
      {"detection naming a missing camera",
       [](Calibration&, std::vector<Detection>& d) { d[0].cameraId = 7; },
       "Optimization consistency check failed."},
      {"observation that is not a number",
       [](Calibration&, std::vector<Detection>& d) {
         // Index 1 here must reappear as "Detection 1" in the message, which ties the report to
         // the broken entry.
         d[1].featurePoints[3].point.x = std::numeric_limits<double>::quiet_NaN();
       },
       "Optimization input data check failed. Detection 1 ("},
      {"robust norm without a threshold",
       [](Calibration&, std::vector<Detection>&) {
         // Adds to the settings the loop has just reset, which hold no threshold. This case
         // therefore relies on change being called after setOptimizationSettings.
         QSettings settings;
         settings.setValue("optimization/robustNormEnabled", true);
         settings.sync();
       },
       "The robust norm threshold must be greater than 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOptimizationSettings("Zhang");
    Calibration calibration = *calibration_;
    std::vector<Detection> detections = *detections_;
    c.change(calibration, detections);
    WorkerHarness harness;
    harness.invokeOptimize(calibration, detections);
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
    // A refused run ends with optimizationDone like any other but delivers no calibration.
    EXPECT_EQ(harness.count("optimizationResult"), 0);
    EXPECT_TRUE(harness.logContains(c.expectedLog));
  }
}

TEST_F(OptimizationJobTest, WithoutInitializationTheRunFailsButReports) {
  setOptimizationSettings("None");
  WorkerHarness harness;
  harness.invokeOptimize(*calibration_, *detections_);
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
  EXPECT_TRUE(harness.logContains(
      "Optimizing without intialization. Optimization may not find global solution."));
  // Comparing the full list also proves that neither an initialisation nor a progress event was
  // sent.
  EXPECT_EQ(harness.events, (std::vector<std::string>{"optimizationResult", "optimizationDone"}));
  EXPECT_FALSE(harness.optimizationResults[0].first.isOptimized);
}

// A solve stopped by its iteration limit keeps "Successful." in the summary
// and adds the warning as a line of its own; a converged one adds none.
TEST_F(OptimizationJobTest, IterationLimitIsReportedAsAWarningLine) {
  for (const int maxIterations : {1, 100}) {
    SCOPED_TRACE(maxIterations);
    setOptimizationSettings("Zhang", maxIterations);
    WorkerHarness harness;
    harness.invokeOptimize(*calibration_, *detections_);
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
    EXPECT_TRUE(harness.logContains("Successful."));
    // Comparing the two truth values checks both directions: the warning must appear with a limit
    // of 1 and must be absent with 100, where the solver converges first.
    EXPECT_EQ(harness.logContains(libQuorvel::kWarningIterationLimit), maxIterations == 1);
  }
}
