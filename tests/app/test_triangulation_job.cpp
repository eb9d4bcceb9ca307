// The triangulation-error job through the real worker thread: its gate, the
// settings it reads, its two log lines and its result signal.
#include <gtest/gtest.h>

#include <QSettings>

#include "WorkerFixture.h"
#include "engine/ErrorEstimation.h"
#include "support/SyntheticRig.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

struct Rig {
  Calibration calibration;
  CovarianceResult covariance;
};

// The rig is built once, on the first call, and shared by the tests here, so a test that needs
// other values copies it first. The calibration is the synthetic truth and its covariance comes
// from the synthetic detections; no optimisation runs, which is why isOptimized is set by hand to
// pass the job's gate.
const Rig& twoCameraRig() {
  static const Rig rig = [] {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(2, makeOpenCvCamera({640, 480}, 520.0));
    settings.targets = {planarTarget(5, 7, 0.03)};
    settings.poses = 6;
    const SyntheticRig synthetic = makeSyntheticRig(settings);
    Rig r{synthetic.truth, synthetic.truth.estimateCovariance(synthetic.detections)};
    r.calibration.isOptimized = true;
    return r;
  }();
  return rig;
}

struct Received {
  std::vector<RotoTranslation> cameras;
  std::vector<std::pair<Point3, PointCovariance>> points;
  std::vector<std::array<Point3, 100>> errors;
};

class TriangulationJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // With receiver as context object the lambda runs on the thread that owns receiver, the test's
    // own, when that thread handles events. So received is only touched there and needs no lock,
    // but it stays empty until the test waits.
    QObject::connect(
        harness.worker(), &Worker::newTriangulationErrorResult, &receiver,
        [this](std::vector<RotoTranslation> c, std::vector<std::pair<Point3, PointCovariance>> p,
               std::vector<std::array<Point3, 100>> e) {
          received.push_back({std::move(c), std::move(p), std::move(e)});
        });
  }

  // Queues the job on the worker's thread and returns at once, so results can only be read after a
  // wait. Qt finds the slot by its name and these type strings, which must therefore match the
  // declared signature, namespace included.
  void invoke(const Calibration& calibration, const CovarianceResult& covariance) {
    QMetaObject::invokeMethod(
        harness.worker(), "estimateTriangulationError", Qt::QueuedConnection,
        QArgument<Calibration>("libQuorvel::Calibration", calibration),
        QArgument<CovarianceResult>("libQuorvel::CovarianceResult", covariance));
  }

  // The job takes these two values from QSettings and not as arguments, so they have to be stored
  // before invoke. Noise is in pixels, offset in metres.
  void setSettings(double noise, double offset) {
    QSettings settings;
    settings.setValue("triangulationError/featureNoise", noise);
    settings.setValue("triangulationError/planeOffset", offset);
  }

  int linesStartingWith(const QString& prefix) const {
    int count = 0;
    for (const QString& line : harness.logLines()) count += line.startsWith(prefix);
    return count;
  }

  // Members are destroyed in reverse order: receiver goes before harness, which cuts the
  // connection before the harness is torn down.
  WorkerHarness harness;
  QObject receiver;
  std::vector<Received> received;
};

TEST_F(TriangulationJob, GateLeavesNoTraceWithoutOptimisedCalibrationOrCovariance) {
  const Rig& rig = twoCameraRig();
  setSettings(0.5, 0.01);
  Calibration notOptimized = rig.calibration;
  notOptimized.isOptimized = false;
  CovarianceResult failed = rig.covariance;
  failed.succeeded = false;
  // Queued calls run in the order they were posted, so the accepted third job cannot report before
  // both refused ones have been handled.
  invoke(notOptimized, rig.covariance);
  invoke(rig.calibration, failed);
  invoke(rig.calibration, rig.covariance);  // marks the end of the two above
  ASSERT_TRUE(harness.waitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received.size(), 1u);
  // One line for three jobs shows that the gate returns before the first log output, not just
  // before the signal.
  EXPECT_EQ(linesStartingWith("Estimating triangulation error"), 1);
}

TEST_F(TriangulationJob, LogsSettingsAndResultAndSendsThePoints) {
  const Rig& rig = twoCameraRig();
  setSettings(0.5, 0.01);
  invoke(rig.calibration, rig.covariance);
  ASSERT_TRUE(harness.waitFor([&] { return !received.empty(); }));
  EXPECT_TRUE(harness.logLines().contains(
      "Estimating triangulation error with feature noise 0.5px at plane offset 0.01m..."));

  double rms = 0.0, maximum = 0.0;
  std::vector<std::pair<Point3, PointCovariance>> points;
  std::vector<std::array<Point3, 100>> errors;
  // The reference comes from the same estimate called directly on the test's thread. It takes
  // plane offset before feature noise, the reverse of setSettings.
  ASSERT_TRUE(rig.calibration.estimateTriangulationErrorOnPlane(rig.covariance, rms, maximum,
                                                                points, errors, 0.01, 0.5));
  // Metres become millimetres with three significant digits: an rms of 0.0012345 would read
  // 1.23mm.
  const QString expected = QString("RMS: %1mm; max: %2mm")
                               .arg(QString::number(rms * 1000.0, 'g', 3))
                               .arg(QString::number(maximum * 1000.0, 'g', 3));
  EXPECT_TRUE(harness.logLines().contains(expected)) << expected.toStdString();

  const Received& r = received.front();
  ASSERT_EQ(r.cameras.size(), 2u);
  EXPECT_EQ(r.cameras[1].translation.x, rig.calibration.cameras[1].transform.translation.x);
  EXPECT_EQ(r.cameras[1].rotation.ry, rig.calibration.cameras[1].transform.rotation.ry);
  ASSERT_EQ(r.points.size(), points.size());
  ASSERT_EQ(r.errors.size(), errors.size());
  // Index 99 is the last of the 100 errors kept per point. Exact equality requires the estimate to
  // give identical errors for identical input on each run.
  EXPECT_EQ(r.errors.front()[99].x, errors.front()[99].x);
}

TEST_F(TriangulationJob, PlaneOutOfViewWarnsInsteadOfReportingNaN) {
  const Rig& rig = twoCameraRig();
  setSettings(0.5, 2.0);
  invoke(rig.calibration, rig.covariance);
  // This wait relies on the job sending its signal even when the estimate fails.
  ASSERT_TRUE(harness.waitFor([&] { return !received.empty(); }));
  EXPECT_TRUE(harness.logLines().contains(
      "Estimating triangulation error with feature noise 0.5px at plane offset 2m..."));
  EXPECT_EQ(linesStartingWith("RMS:"), 0);
  EXPECT_TRUE(harness.logContains("Could not estimate triangulation error. Fewer than two points"));
  // The view is told that nothing was found, not left with stale points.
  EXPECT_TRUE(received.front().points.empty());
  EXPECT_EQ(received.front().cameras.size(), 2u);
}

}  // namespace
