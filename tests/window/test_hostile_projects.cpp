// Projects a hostile or careless hand made, opened in the real window: a
// camera that declares the largest image size a project may have, marked
// optimised (its statistics start on opening), a camera without a model,
// optimised and saved, and absurd start values, re-optimised.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "ProjectFixture.h"
#include "QtTestSupport.h"
#include "RunDriver.h"
#include "app/window/MainWindow.h"
#include "model/CameraModelBase.h"
#include "model/MemoryBudget.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// Peak resident memory of this process so far, in bytes.
std::uint64_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// The memory the per-pixel stages may plan with, for one test.
class MemoryLimit {
 public:
  explicit MemoryLimit(std::uint64_t bytes) { setAvailableMemoryLimit(bytes); }
  ~MemoryLimit() { setAvailableMemoryLimit(0); }
};

class HostileProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  Ui::MainWindow* ui() const { return window.form(); }
  QStringList log() const { return logMessages(ui()->textEditLog); }

  void open(const QString& path) {
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
  }

  QTemporaryDir dir;
  MainWindow window;
};

// 65536 x 65536 pixels, the largest side a project may declare, on a camera
// marked optimised: the statistics that start on opening refuse the error
// maps (2 x 12.9 GB) with the figures instead of allocating them, and the
// rest of the statistics arrive.
TEST_F(HostileProjectsTest, HugeOptimisedCameraOpensWithoutAllocatingItsErrorMaps) {
  SyntheticProject project = makeProject(1, 4, true);
  project.calibration.cameras[0].model->imageSize = {65536, 65536};
  const QString path = dir.filePath("huge.json");
  ASSERT_TRUE(project.write(path));
  ASSERT_LT(QFile(path).size(), 1 << 20);

  const MemoryLimit limit(4096 * kMegabyte);
  const std::uint64_t before = peakResidentBytes();
  open(path);
  ASSERT_TRUE(waitUntil(
      [&] { return !window.isJobRunning() && !ui()->textEditStatistics->toPlainText().isEmpty(); },
      120000));
  const std::uint64_t growth = peakResidentBytes() - before;

  EXPECT_TRUE(log().contains(
      "WARNING: The error maps would need 98304 MB; 4096 MB are available. They are not "
      "computed."))
      << log().join("\n").toStdString();
  EXPECT_LT(growth, 1024 * kMegabyte)
      << "peak resident memory grew by " << growth / kMegabyte << " MB";
  EXPECT_TRUE(ui()->textEditStatistics->toPlainText().contains("Camera 0"));
}

// A project whose camera has no model opens (as a camera none of whose
// images could be read leaves it). Optimising it would give that camera a
// model of 0 x 0 pixels that Save wrote and Open refused: the run is refused
// naming the camera, and Save refuses the project with the reason instead
// of writing a file that no longer opens.
TEST_F(HostileProjectsTest, CameraWithoutModelIsNotSavedSoThatItNoLongerOpens) {
  SyntheticProject project = makeProject(2, 4, false);
  project.calibration.cameras[1].model.reset();
  const QString path = dir.filePath("modelless.json");
  ASSERT_TRUE(project.write(path));
  open(path);
  ASSERT_FALSE(log().isEmpty());
  ASSERT_FALSE(log().join("\n").contains("Could not open")) << log().join("\n").toStdString();

  ASSERT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
  bool accepted = false;
  QTimer::singleShot(0, [&accepted] { accepted = acceptActiveDialog(); });
  ui()->actionOptimize_Camera_s->trigger();
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(waitUntil([&] { return !window.isJobRunning(); }, 120000));
  const QString optimised = log().join("\n");
  EXPECT_TRUE(
      optimised.contains("Camera 1: its model's image size 0 x 0 is outside 1 to 65536 "
                         "pixels per side."))
      << optimised.toStdString();

  const QString saved = dir.filePath("saved.json");
  {
    DialogScript dialogs({saved});
    ui()->actionSave_Calibration_Project->trigger();
  }
  // Save refuses what would not open again, with the reason, and writes
  // nothing.
  EXPECT_EQ(log().back(), "WARNING: Could not save calibration project " + saved +
                              ": The project could not be opened again: In \"calibration\": "
                              "Image size 0 x 0 outside 1 to 65536 pixels per side");
  EXPECT_FALSE(QFile::exists(saved));
}

// Absurd start values in an optimised project, re-optimised without
// initialisation: the solve "succeeded" from them (an rpe of NaN, or of
// 1e28 px) or ended "Not converged." without saying why. The run is refused
// before the solve, naming the value (the log quotes the status, so the
// parameter's name is left out of the texts looked for), and no statistics
// follow.
TEST_F(HostileProjectsTest, AbsurdStartValuesAreRefusedByName) {
  const QString outside = "is outside the model's sane range (";
  struct Row {
    const char* name;
    std::function<void(SyntheticProject&)> change;
    QStringList says;
  };
  const Row rows[] = {
      {"focal length 1e308",
       [](SyntheticProject& p) { p.calibration.cameras[0].model->setParameter("f", 1e308); },
       {"Camera 0: the start value 1e+308 of parameter ", outside}},
      {"focal length 1e30",
       [](SyntheticProject& p) { p.calibration.cameras[0].model->setParameter("f", 1e30); },
       {"Camera 0: the start value 1e+30 of parameter ", outside}},
      {"target point at 1e300",
       [](SyntheticProject& p) { p.calibration.targets[0].objectPoints[3].x = 1e300; },
       {"Target 0: point 3 (1e+300, 0, 0) lies beyond 1e+06."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SyntheticProject project = makeProject(1, 4, true);
    row.change(project);
    const QString path = dir.filePath("absurd.json");
    ASSERT_TRUE(project.write(path));
    open(path);
    ASSERT_TRUE(waitUntil([&] { return !window.isJobRunning(); }, 120000));
    const qsizetype before = log().size();

    optimize(window, "None");
    ASSERT_TRUE(waitUntil([&] { return !window.isJobRunning(); }, 120000));
    const QString run = log().mid(before).join("\n");
    for (const QString& text : row.says) EXPECT_TRUE(run.contains(text)) << run.toStdString();
    EXPECT_TRUE(run.contains("Calibration optimization failed.")) << run.toStdString();
    EXPECT_FALSE(run.contains("Calibration optimized.")) << run.toStdString();
    EXPECT_FALSE(run.contains("Computing statistics")) << run.toStdString();
    // A row that failed may leave work behind that the next one's Open
    // would ask about.
    if (HasFailure()) return;
  }
}

}  // namespace
