// The statistics job through the real worker on its thread: stage order, log
// lines and signals under every gate, per-camera results with a camera that
// has no residuals, and the report of a fixture whose values have closed forms.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cmath>

#include "WorkerFixture.h"
#include "app/StatisticsReport.h"
#include "model/CameraModelBase.h"
#include "model/MemoryBudget.h"
#include "model/models/CameraModelOpenCVFisheye.h"
#include "support/SyntheticRig.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

// Every statistics signal that reaches the GUI thread, in order.
struct StatisticsRecorder {
  // Holds one name per signal. runStatistics waits for "done" at its end, so that name must stay
  // the last one pushed.
  std::vector<std::string> events;
  std::vector<std::pair<Image3b, Image3b>> errorMaps;
  std::vector<std::pair<Image<double>, double>> densities;
  CovarianceResult covariance;
  QString report;
  // Context object of the connections. It lives on the test's thread while the worker emits from
  // its own, so the handlers are queued and run as the test processes events, and the vectors need
  // no lock. Being the last member it is destroyed first, which cuts the connections before the
  // data they write to is gone.
  QObject receiver;

  // The handlers capture this, so a recorder has to stay where it was built. Create it after the
  // harness, whose worker it connects to, and before the job is queued, or early signals are
  // missed.
  explicit StatisticsRecorder(Worker* worker) {
    QObject::connect(worker, &Worker::newErrorMapsResult, &receiver,
                     [this](std::vector<std::pair<Image3b, Image3b>> maps) {
                       events.push_back("errorMaps");
                       errorMaps = std::move(maps);
                     });
    QObject::connect(worker, &Worker::newDensitiesResult, &receiver,
                     [this](std::vector<std::pair<Image<double>, double>> d) {
                       events.push_back("densities");
                       densities = std::move(d);
                     });
    QObject::connect(worker, &Worker::newCovarianceResult, &receiver, [this](CovarianceResult c) {
      events.push_back("covariance");
      covariance = std::move(c);
    });
    // The data of this signal and the next is dropped; the tests need just the fact and the place
    // of their arrival.
    QObject::connect(worker, &Worker::newProjectionErrorResult, &receiver,
                     [this](std::vector<ImageSize>,
                            std::vector<std::vector<std::pair<Point2, PixelCovariance>>>) {
                       events.push_back("projectionError");
                     });
    QObject::connect(
        worker, &Worker::newTriangulationErrorResult, &receiver,
        [this](std::vector<RotoTranslation>, std::vector<std::pair<Point3, PointCovariance>>,
               std::vector<std::array<Point3, 100>>) { events.push_back("triangulationError"); });
    QObject::connect(worker, &Worker::newStatisticsResult, &receiver, [this](QString text) {
      events.push_back("statistics");
      report = text;
    });
    QObject::connect(worker, &Worker::computeStatisticsDone, &receiver,
                     [this] { events.push_back("done"); });
  }
};

// Holds the three arguments of computeStatistics. Residuals can stand without detections, which
// some tests use to reach the stages that do not need them.
struct Fixture {
  Calibration calibration;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
};

// A rig of `cameras` cameras and its residuals: measured minus exact
// projections of the true, optimised calibration.
Fixture fixtureOf(const SyntheticRigSettings& settings) {
  const SyntheticRig rig = makeSyntheticRig(settings);
  Fixture f{rig.truth, rig.detections, {}};
  // The rig's truth did not come from a solve, so the flag is set by hand to present it as an
  // optimised calibration.
  f.calibration.isOptimized = true;
  for (std::size_t d = 0; d < rig.detections.size(); ++d) {
    const Detection& measured = rig.detections[d];
    DetectionResiduals r{measured.cameraId, measured.poseId, measured.targetId, {}};
    for (std::size_t k = 0; k < measured.featurePoints.size(); ++k) {
      const FeaturePoint& p = measured.featurePoints[k];
      // rig.exact runs parallel to rig.detections, feature by feature, so the same d and k name
      // the same point in both.
      const Point2& exact = rig.exact[d].featurePoints[k].point;
      // The error is the exact point minus the measured one: measured at x = 100.2 with the exact
      // projection at 100.0, it is -0.2. The feature id doubles as the index into the target's
      // object points.
      r.residuals.push_back({p.id,
                             p.point,
                             rig.truth.targets[measured.targetId].objectPoints[p.id],
                             {exact.x - p.point.x, exact.y - p.point.y}});
    }
    f.residuals.push_back(r);
  }
  return f;
}

Fixture rigFixture(int cameras) {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera({320, 240}, 250.0));
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 6;
  return fixtureOf(settings);
}

void setGates(bool covariance, bool projection, bool triangulation) {
  // QSettings without arguments finds its store through the application's names, so the
  // application has to exist first.
  ensureApplication();
  QSettings settings;
  settings.setValue("optimization/estimateCovariance", covariance);
  settings.setValue("optimization/estimateProjectionError", projection);
  settings.setValue("optimization/estimateTriangulationError", triangulation);
  // Writes the gates out before the job is started, since they reach the worker through the
  // settings and not as arguments.
  settings.sync();
}

void clearGates() {
  QSettings settings;
  // Removes the whole group, so a later test finds no key and starts from the defaults instead of
  // the gates of the test before it.
  settings.remove("optimization");
  settings.sync();
}

void runStatistics(WorkerHarness& harness, StatisticsRecorder& recorder, const Fixture& f) {
  // The slot is found by name at run time, so the type names have to be spelled as in its
  // signature. Queuing copies the arguments and runs the slot on the worker's thread.
  QMetaObject::invokeMethod(
      harness.worker(), "computeStatistics", Qt::QueuedConnection,
      QArgument<Calibration>("libQuorvel::Calibration", f.calibration),
      QArgument<std::vector<Detection>>("std::vector<libQuorvel::Detection>", f.detections),
      QArgument<std::vector<DetectionResiduals>>("std::vector<libQuorvel::DetectionResiduals>",
                                                 f.residuals));
  // ASSERT_TRUE returns from this helper alone, not from the calling test, and requires the helper
  // to return void.
  ASSERT_TRUE(harness.waitFor(
      [&] { return !recorder.events.empty() && recorder.events.back() == "done"; }));
}

// The log lines of the job's stages, with the projection-error camera lines
// reduced to their form.
QStringList stageLines(const WorkerHarness& harness) {
  // The figures vary, so they are matched by form. nan or inf does not fit the pattern; such a
  // line is left out of the result, and the comparison with the expected lines then fails.
  const QRegularExpression cameraLine("^Camera (\\d+): RMS [0-9.e+-]+px; max [0-9.e+-]+px$");
  QStringList lines;
  for (const QString& line : harness.logLines()) {
    const auto match = cameraLine.match(line);
    if (match.hasMatch()) {
      lines << "Camera " + match.captured(1) + " line";
    } else if (line.startsWith("Estimating") || line.startsWith("Computing") || line == "Done." ||
               line.startsWith("RMS: ") || line.startsWith("Could not")) {
      // The rest of this line is cut off so that the expected list can hold a fixed text. Log
      // lines that fit none of the branches are ignored.
      lines << (line.startsWith("Estimating triangulation") ? "Estimating triangulation error"
                                                            : line);
    }
  }
  return lines;
}

}  // namespace

TEST(StatisticsJob, StagesInOrderUnderEveryGate) {
  struct Case {
    const char* name;
    int cameras;
    bool covariance, projection, triangulation, withDetections;
    std::vector<std::string> events;
    QStringList lines;
  };
  // These stages run under every gate; the cases differ in what stands between head and tail.
  const QStringList head = {"Estimating error maps...", "Estimating RPE density..."};
  const QStringList tail = {"Computing statistics...", "Done."};
  const Case cases[] = {
      {"defaults",
       2,
       true,
       false,
       false,
       true,
       {"errorMaps", "densities", "covariance", "statistics", "done"},
       head + QStringList{"Estimating covariances..."} + tail},
      {"covariance off",
       2,
       false,
       true,
       true,
       true,
       {"errorMaps", "densities", "statistics", "done"},
       head + tail},
      {"all on",
       2,
       true,
       true,
       true,
       true,
       {"errorMaps", "densities", "covariance", "projectionError", "triangulationError",
        "statistics", "done"},
       head +
           QStringList{"Estimating covariances...", "Estimating projection error...",
                       "Camera 0 line", "Camera 1 line", "Estimating triangulation error"} +
           tail},
      {"all on, one camera",
       1,
       true,
       true,
       true,
       true,
       {"errorMaps", "densities", "covariance", "projectionError", "statistics", "done"},
       head +
           QStringList{"Estimating covariances...", "Estimating projection error...",
                       "Camera 0 line"} +
           tail},
      {"all on, no detections",
       2,
       true,
       true,
       true,
       false,
       {"errorMaps", "densities", "statistics", "done"},
       head + tail},
  };
  for (const Case& c : cases) {
    Fixture f = rigFixture(c.cameras);
    // The residuals stay, so the error maps, densities and report are still produced, while the
    // covariance and the two stages that build on it drop out.
    if (!c.withDetections) f.detections.clear();
    setGates(c.covariance, c.projection, c.triangulation);
    // A new harness for each case starts with an empty log, so lines from the case before cannot
    // mix in.
    WorkerHarness harness;
    StatisticsRecorder recorder(harness.worker());
    runStatistics(harness, recorder, f);
    EXPECT_EQ(recorder.events, c.events) << c.name;
    QStringList lines = stageLines(harness);
    QStringList expected = c.lines;
    // The triangulation job's own result line follows its estimating line.
    if (c.triangulation && c.covariance && c.cameras > 1 && c.withDetections) {
      const qsizetype rmsLine = lines.indexOf(QRegularExpression("^RMS: .*mm; max: .*mm$"));
      ASSERT_GE(rmsLine, 0) << c.name << ": " << lines.join(" | ").toStdString();
      // The line is copied from the actual log, so the comparison below checks its place, right
      // before the statistics, and not its figures.
      expected.insert(expected.indexOf("Computing statistics..."), lines[rmsLine]);
    }
    EXPECT_EQ(lines, expected) << c.name << ": " << lines.join(" | ").toStdString();
    if (c.covariance && c.withDetections) {
      EXPECT_TRUE(recorder.covariance.succeeded) << c.name;
    }
    EXPECT_TRUE(recorder.report.startsWith("Pooled statistics:\n\n\tRMS RPE: \t")) << c.name;
  }
  clearGates();
}

TEST(StatisticsJob, CameraWithoutResidualsKeepsEmptyResults) {
  // The camera without residuals is the middle one, so results that were merely appended for the
  // cameras with data would shift camera 2 to index 1.
  Fixture f = rigFixture(3);
  std::vector<DetectionResiduals> kept;
  for (DetectionResiduals& r : f.residuals) {
    if (r.cameraId == 1) r.residuals.clear();  // records without entries stay in the list
    kept.push_back(r);
  }
  f.residuals = kept;
  setGates(false, false, false);
  WorkerHarness harness;
  StatisticsRecorder recorder(harness.worker());
  runStatistics(harness, recorder, f);
  clearGates();

  ASSERT_EQ(recorder.densities.size(), 3u);
  for (int c : {0, 2}) {
    EXPECT_EQ(recorder.densities[c].first.size.width, 400) << c;
    EXPECT_GT(recorder.densities[c].second, 0.0) << c;
  }
  // The place is kept with an empty image and a maximum of 0, so the list can still be indexed by
  // camera.
  EXPECT_TRUE(recorder.densities[1].first.pixels.empty());
  EXPECT_EQ(recorder.densities[1].second, 0.0);
  ASSERT_EQ(recorder.errorMaps.size(), 3u);
  // Unlike the density, the error map keeps the size of the camera's image even without residuals.
  EXPECT_EQ(recorder.errorMaps[1].first.size.width, 320);
  EXPECT_TRUE(recorder.report.contains("\tCamera 0:\n") &&
              recorder.report.contains("\tCamera 2:\n"));
  // The report goes by the ids that have residuals, so this camera gets no section at all, not one
  // filled with zeros.
  EXPECT_FALSE(recorder.report.contains("\tCamera 1:\n"));
}

// A camera that declares 65536 x 65536 pixels (as a hand-edited project may)
// gets no error maps of 2 x 12.9 GB: the stage says why and the job goes on.
TEST(StatisticsJob, ErrorMapsBeyondTheAvailableMemoryAreRefused) {
  Fixture f = rigFixture(1);
  // 65536 x 65536 is 2^32 pixels. The 98304 MB in the expected message come to 24 bytes for each
  // of them, and the limit of 2^30 bytes set below is its 1024 MB.
  f.calibration.cameras[0].model->imageSize = {65536, 65536};
  setGates(false, false, false);
  setAvailableMemoryLimit(std::uint64_t{1} << 30);
  WorkerHarness harness;
  StatisticsRecorder recorder(harness.worker());
  runStatistics(harness, recorder, f);
  // The limit outlives the harness, so it is put back before the checks; otherwise later tests
  // would run under it.
  setAvailableMemoryLimit(0);
  clearGates();

  // The signal still arrives, as the event list below shows, but with an empty list in place of
  // the maps.
  EXPECT_TRUE(recorder.errorMaps.empty());
  EXPECT_TRUE(harness.logLines().contains(
      "The error maps would need 98304 MB; 1024 MB are available. They are not computed."))
      << harness.logLines().join("\n").toStdString();
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"errorMaps", "densities", "statistics", "done"}));
}

TEST(StatisticsJob, ReportOfASmallFixture) {
  // One camera, one target, poses 0 and 1, features 0 .. 3. All residuals lie
  // on the x axis (a singular covariance: HZ = 4n = 32) and all points
  // coincide (no distance variance: dCor 0 with p = 1 - F(1) = 0.32).
  const double lengths[2][4] = {{1, 2, 3, 10}, {2, 2, 2, 2}};
  Fixture f;
  f.calibration.cameras.push_back(makeOpenCvCamera({64, 48}, 50.0));
  for (Id pose = 0; pose < 2; ++pose) {
    DetectionResiduals r{0, pose, 0, {}};
    for (Id feature = 0; feature < 4; ++feature) {
      // Alternating signs put residuals on both sides of zero. The lengths in the report do not
      // depend on them.
      const double sign = (feature % 2 == 0) ? 1.0 : -1.0;
      r.residuals.push_back({feature, {20.0, 20.0}, {}, {sign * lengths[pose][feature], 0.0}});
    }
    f.residuals.push_back(r);
  }
  // The covariance gate is on although the fixture has no detections, so the event list at the end
  // can show that the gate alone does not start the stage.
  setGates(true, false, false);
  WorkerHarness harness;
  StatisticsRecorder recorder(harness.worker());
  runStatistics(harness, recorder, f);
  clearGates();

  // Lengths 1, 2, 3, 10, 2, 2, 2, 2: RMS sqrt(130 / 8), mean 3, median 2.
  const QString pooled = "\tRMS RPE: \t4.031px\n\tMean RPE: \t3px\n\tMedian RPE: \t2px\n";
  // Shared by the pooled and the camera section, because a single camera holds the same eight
  // residuals as the pool.
  const QString tests = "Normality HZ: \t32.00 (p 0.00)\n";
  // Two traces: pose 0 has lengths 1, 2, 3, 10, so mean 16 / 4 = 4, median (2 + 3) / 2 = 2.5 and
  // RMS sqrt(114 / 4) = 5.339. Feature 3 has 10 and 2, so mean 6 and RMS sqrt(104 / 2) = 7.211.
  // The pooled section gives the RMS first, the others give it last.
  const QString expected =
      "Pooled statistics:\n\n" + pooled + "\t" + tests + "\tdCor(p, r): \t0.00 (p 0.32)\n\n" +
      "\n\nPer-camera statistics\n\n"
      "\tCamera 0:\n\t\tMean RPE: \t3px\n\t\tMedian RPE: \t2px\n\t\tRMS RPE: \t4.031px\n\t\t" +
      tests +
      "\t\tdCor(p, r): \t0.00 (p 0.32)\n\n"
      "\n\nPer-target statistics\n\n"
      "\tTarget 0:\n\t\tdCor(o, r): \t0.00 (p 0.32)\n\n"
      "\n\nPer-pose statistics\n\n"
      "\tPose 0:\n\t\tMean RPE: \t4px\n\t\tMedian RPE: \t2.5px\n\t\tRMS RPE: \t5.339px\n\n"
      "\tPose 1:\n\t\tMean RPE: \t2px\n\t\tMedian RPE: \t2px\n\t\tRMS RPE: \t2px\n\n"
      "\n\nPer-feature statistics\n\n"
      "\tFeature 0:\n\t\tMean RPE: \t1.5px\n\t\tMedian RPE: \t1.5px\n\t\tRMS RPE: \t1.581px\n\n"
      "\tFeature 1:\n\t\tMean RPE: \t2px\n\t\tMedian RPE: \t2px\n\t\tRMS RPE: \t2px\n\n"
      "\tFeature 2:\n\t\tMean RPE: \t2.5px\n\t\tMedian RPE: \t2.5px\n\t\tRMS RPE: \t2.55px\n\n"
      "\tFeature 3:\n\t\tMean RPE: \t6px\n\t\tMedian RPE: \t6px\n\t\tRMS RPE: \t7.211px\n\n";
  EXPECT_EQ(recorder.report.toStdString(), expected.toStdString());
  // No detections: the covariance stage is skipped even though it is on.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"errorMaps", "densities", "statistics", "done"}));
}

TEST(StatisticsReport, MissingIdsShowZeroAndEmptyInputShowsHeadersOnly) {
  ResidualStatistics s;
  // One entry in the mean table is enough to open a section for the camera; figures missing from
  // the other tables must read as 0 instead of failing.
  s.cameraMeanRpe[3] = 1.25;  // no median, RMS, normality or dCor for camera 3
  // Ids are signed here, so -1 has to print as it is.
  s.poseMeanRpe[-1] = 0.5;
  const QString report = formatStatisticsReport(s);
  EXPECT_TRUE(report.contains(
      "\tCamera 3:\n\t\tMean RPE: \t1.25px\n\t\tMedian RPE: \t0px\n\t\tRMS RPE: \t0px\n"
      "\t\tNormality HZ: \t0.00 (p 0.00)\n\t\tdCor(p, r): \t0.00 (p 0.00)\n\n"));
  EXPECT_TRUE(report.contains("\tPose -1:\n\t\tMean RPE: \t0.5px\n\t\tMedian RPE: \t0px\n"));

  // Without samples the pooled figures are nan rather than 0, and the id sections shrink to their
  // headers.
  const QString empty = formatStatisticsReport(computeSampledStatistics({}));
  EXPECT_EQ(empty.toStdString(),
            "Pooled statistics:\n\n\tRMS RPE: \tnanpx\n\tMean RPE: \tnanpx\n\tMedian RPE: \tnanpx\n"
            "\tNormality HZ: \tnan (p nan)\n\tdCor(p, r): \tnan (p nan)\n\n"
            "\n\nPer-camera statistics\n\n\n\nPer-target statistics\n\n\n\nPer-pose statistics\n\n"
            "\n\nPer-feature statistics\n\n");
}

// Lenses that do not map the whole image: a 180-degree lens whose image
// circle lies inside it, and a 4-coefficient fisheye on a 640 x 480 image
// whose curve turns back (its distorted radius peaks 335 px from the centre)
// short of the corner sample pixels 354 px out. Those pixels have no ray,
// are left out of the figures and counted in a warning, which is then not
// the solve's only hint (their failed round trips once made the figures
// hundreds of pixels); a lens that maps the whole image gets no such line.
Fixture wideFisheyeFixture() {
  const ImageSize size{400, 300};
  auto model = std::make_unique<CameraModelOpenCVFisheye>(size);
  // Puts a ray 90 degrees off the axis at 0.45 * 300 = 135 px from the centre, inside the 150 px
  // to the nearest image edge, so the corners lie well outside the image circle.
  model->setParameter("f", 0.45 * size.height / (M_PI / 2.0));
  model->setParameter("cx", 200.0);
  model->setParameter("cy", 150.0);
  SyntheticRigSettings settings;
  settings.cameras.resize(1);
  settings.cameras[0].model = std::move(model);
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 8;
  settings.targetsFaceCamera = true;
  // Stays 10 degrees short of the lens's limit, so the target points themselves can be projected.
  settings.maxIncidence = 80.0 * M_PI / 180.0;
  return fixtureOf(settings);
}

Fixture turnedFisheyeFixture() {
  const ImageSize size{640, 480};
  auto model = std::make_unique<CameraModelOpenCVFisheye>(size);
  model->setParameter("f", 600.0);
  model->setParameter("cx", 320.0);
  model->setParameter("cy", 240.0);
  // The distorted angle t * (1 - 0.476 * t^2) peaks at t = sqrt(1 / (3 * 0.476)) = 0.837 with the
  // value 0.558; times f = 600 that is the 335 px peak.
  model->setParameter("k1", -0.476);
  for (const char* name : {"k3", "k4"}) model->setParameterState(name, ParameterState::Free);
  SyntheticRigSettings settings;
  settings.cameras.resize(1);
  settings.cameras[0].model = std::move(model);
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 8;
  settings.targetsFaceCamera = true;
  // Below the 0.837 rad at which the curve turns, so every feature lies on its rising part.
  settings.maxIncidence = 0.72;
  return fixtureOf(settings);
}

TEST(StatisticsJob, SamplePixelsOutsideTheLensAreCountedInAWarning) {
  struct Case {
    const char* name;
    Fixture fixture;
    // Bounds for the first number of the warning. The first lens must lose at least 4 samples but
    // not all 70, the second exactly the 4 corner ones.
    int leftOutAtLeast;  // 0: no warning
    int leftOutAtMost;
  };
  const Case cases[] = {{"180-degree fisheye", wideFisheyeFixture(), 4, 69},
                        {"fisheye turning back", turnedFisheyeFixture(), 4, 4},
                        {"ordinary lens", rigFixture(1), 0, 0}};
  const QRegularExpression warning(
      "^Camera 0: (\\d+) of (\\d+) sample pixels lie outside what the model can map$");
  const QRegularExpression figures("^Camera 0: RMS ([0-9.e+-]+)px; max ([0-9.e+-]+)px$");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The sample pixels belong to the projection-error stage, which needs the covariance gate as
    // well. Triangulation is off, as there is just one camera.
    setGates(true, true, false);
    WorkerHarness harness;
    StatisticsRecorder recorder(harness.worker());
    runStatistics(harness, recorder, test.fixture);
    clearGates();
    // Without a covariance the stage would not run, and the line counts below would fail without
    // saying why.
    ASSERT_TRUE(recorder.covariance.succeeded);
    int matches = 0;
    int figureLines = 0;
    for (const QString& line : harness.logLines()) {
      const auto spread = figures.match(line);
      if (spread.hasMatch()) {
        // Whether the figures match the truth is the engine tests' matter
        // (against re-solves); here they exist and are finite.
        ++figureLines;
        const double rms = spread.captured(1).toDouble();
        const double maximum = spread.captured(2).toDouble();
        // The patterns accept digits only, so nan or inf would already show as a missing figure
        // line; this check adds that the RMS is above zero.
        EXPECT_TRUE(rms > 0.0 && std::isfinite(rms)) << line.toStdString();
        EXPECT_TRUE(maximum >= rms && std::isfinite(maximum)) << line.toStdString();
      }
      const auto match = warning.match(line);
      if (!match.hasMatch()) continue;
      ++matches;
      // 10 columns by 7 rows.
      EXPECT_EQ(match.captured(2).toInt(), 70);
      EXPECT_GE(match.captured(1).toInt(), test.leftOutAtLeast);
      EXPECT_LE(match.captured(1).toInt(), test.leftOutAtMost);
    }
    // One warning for the camera, not one for each pixel left out, and none for a lens that maps
    // every sample.
    EXPECT_EQ(matches, test.leftOutAtLeast > 0 ? 1 : 0);
    // The figures line must come in all three cases, also when samples were left out.
    EXPECT_EQ(figureLines, 1);
  }
}

// A covariance the available memory cannot hold is refused before it is
// computed, and the log says so with both figures; the stages that need it
// are skipped and the job goes on.
TEST(StatisticsJob, CovarianceBeyondTheAvailableMemoryIsRefusedWithAWarning) {
  // Two cameras with detections and all gates on: without the limit each stage would run, so a
  // missing one is due to the refused covariance.
  const Fixture f = rigFixture(2);
  setGates(true, true, true);
  // 64 << 10 is 65536 bytes, or 64 KB, far less than the covariance needs.
  setAvailableMemoryLimit(std::uint64_t{64} << 10);
  WorkerHarness harness;
  StatisticsRecorder recorder(harness.worker());
  runStatistics(harness, recorder, f);
  // Reset before the first check, so that the small limit does not carry over into other tests.
  setAvailableMemoryLimit(0);
  clearGates();

  EXPECT_FALSE(recorder.covariance.succeeded);
  // Both amounts are matched as whole numbers of any size, so the test does not depend on how the
  // need is estimated.
  const QRegularExpression refusal(
      "^Could not estimate covariances\\. Covariance not estimated: it needs about \\d+ MB of "
      "memory, more than the \\d+ MB available\\.$");
  int refusals = 0;
  // hasMatch counts as 0 or 1, so the sum is the number of refusal lines; exactly one is wanted,
  // not one per skipped stage.
  for (const QString& line : harness.logLines()) refusals += refusal.match(line).hasMatch();
  EXPECT_EQ(refusals, 1) << harness.logLines().join("\n").toStdString();
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "projectionError"), 0);
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "triangulationError"), 0);
  // The refusal must not end the job early: the final signal still has to arrive, and last.
  EXPECT_EQ(recorder.events.back(), "done");
}
