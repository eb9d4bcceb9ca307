// A calibration run in the real window, driven as a user drives it: images
// of a rendered two-camera rig are set through the Set Images dialog,
// detected (once cancelled, once to the end) and optimised with every
// estimate on; the tabs, the action states of each phase and the summary
// are read back against the rendered rig; then selection across the views,
// the residual threshold and the tree's context menu.
#include <gtest/gtest.h>

#include <cmath>

#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "QtTestSupport.h"
#include "RunDriver.h"
#include "app/DataModel.h"
#include "app/Worker.h"
#include "gui/ViewImage.h"
#include "gui/optimize/CameraModelFactory.h"
#include "gui/plots/PlotProjectionError.h"
#include "gui/plots/PlotScatterDensity.h"
#include "gui/views3d/Widget3DTargetGeometry.h"
#include "support/SyntheticRig.h"
#include "ui_MainWindow.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

using Rig = RenderedRig;

// White and grey fail because their red and green are high too: (0, 0, 255) counts, but the same
// blue blended half with white, about (128, 128, 255), does not.
bool isBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 90 && qGreen(c) < 90; }

int countPixels(const QImage& image, QRect area, bool (*test)(QRgb)) {
  int n = 0;
  // Clipping first keeps pixel() inside the image; an area wholly outside becomes empty and the
  // count is 0.
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixel(x, y));
  return n;
}

// The value and the deviation of a parameter in a camera's block of the
// parameters pane; NaN where absent.
struct Shown {
  // NaN fails every comparison made on it in the summary check, so a parameter that is not shown
  // cannot pass as a zero.
  double value = std::nan("");
  double deviation = std::nan("");
};
Shown shownParameter(const QString& pane, int camera, const QString& name) {
  const qsizetype start = pane.indexOf(QString("Camera %1:\n").arg(camera));
  if (start < 0) return {};
  // The multiline option lets ^ match at each line start, so a short name such as "x" is not found
  // inside "cx". A line "f", tab, "1200.5", tab, "+/- 0.03" gives 1200.5 and 0.03; without the
  // last part the line still matches and only the deviation is missing.
  const QRegularExpression line(
      "^" + QRegularExpression::escape(name) + "\\t\\s*(\\S+)\\s*\\t(?:\\+/- (\\S+))?",
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(pane, start);
  if (!match.hasMatch()) return {};
  return {match.captured(1).toDouble(),
          match.captured(2).isEmpty() ? std::nan("") : match.captured(2).toDouble()};
}

// Each test gets its own fixture and so a new window with both counters at 0. The helpers read the
// state through the window's form, model and worker, and drive it with real events where they can.
class CalibrationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are prepared before the window exists, so whatever it reads while it is being
    // built already has these values.
    clearSettings();
    // The preview shows the unprojection maps and the report command too.
    QSettings().setValue("featurePreview", true);
    owned = std::make_unique<MainWindow>();
    owned->resize(1800, 1000);
    owned->show();
    // A fatal failure here ends SetUp and skips the test body; visibility checks and mouse clicks
    // mean nothing in a window that is not on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owned.get()));
    // Counted on the GUI thread, each right after the window's own handler.
    QObject::connect(owned->jobWorker(), &Worker::newOptimizationResult, owned.get(),
                     [this](const Calibration& c) { optimizedResults += c.isOptimized; });
    QObject::connect(owned->jobWorker(), &Worker::newStatisticsResult, owned.get(),
                     [this] { ++statisticsReports; });
  }

  Ui::MainWindow* ui() const { return owned->form(); }
  DataModel* model() const { return owned->imageModel(); }

  // Set Images, Detect Features, Optimize Camera(s) enabled; progress shown.
  void expectPhase(const char* phase, bool set, bool detect, bool optimize, bool progress) {
    // The same expectations run for many phases, so the trace puts the phase name into each
    // failure message.
    SCOPED_TRACE(phase);
    EXPECT_EQ(ui()->actionSet_Images->isEnabled(), set);
    EXPECT_EQ(ui()->actionDetect_Features->isEnabled(), detect);
    EXPECT_EQ(ui()->actionOptimize_Camera_s->isEnabled(), optimize);
    // isVisible() is true only if all ancestors are visible too, so this check relies on the
    // window having been shown in SetUp.
    EXPECT_EQ(owned->jobProgressBar()->isVisible(), progress);
    EXPECT_EQ(owned->jobCancelButton()->isVisible(), progress);
    // The statistics of an optimisation follow its end; the run goes on
    // until their report is in.
    EXPECT_EQ(owned->isJobRunning(), progress || optimizedResults > statisticsReports);
    // A job's end resets the bar; before the first job it holds Qt's -1.
    if (!progress) {
      EXPECT_LE(owned->jobProgressBar()->value(), 0);
    }
  }

  // An older line satisfies this as well as a new one, so a test that expects the same kind of
  // message again has to clear the log first.
  bool logHas(const QString& text) const {
    return logLines(ui()->textEditLog).filter(text).size() > 0;
  }

  // Gives one text per image, pose rows left out. An image that detection has not reached shows an
  // empty text, which the cancelled run relies on.
  QStringList statuses() const {
    QStringList texts;
    for (DataModelItem* image : model()->items(false, true))
      texts << model()
                   ->data(model()->indexOfItem(image).siblingAtColumn(DataModel::StatusColumn))
                   .toString();
    return texts;
  }

  void showTab(QWidget* page, int innerPage = -1) {
    ui()->tabWidget->setCurrentWidget(page);
    // Only tab widgets directly on the page are switched. An index past the last page is ignored
    // by Qt, so asking for page 1 leaves a tab with the single page "Target 0" where it is.
    if (innerPage >= 0)
      for (QTabWidget* inner :
           page->findChildren<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly))
        inner->setCurrentIndex(innerPage);
    // Running the event loop for a moment lets the layout and painting of the new page happen
    // before it is grabbed or clicked.
    QTest::qWait(50);
  }

  std::unique_ptr<MainWindow> owned;
  // A result counts only if its isOptimized is true, as the bool adds 0 or 1. expectPhase compares
  // the two counters to tell whether statistics are still due.
  int optimizedResults = 0, statisticsReports = 0;
};

// The steps build on each other: the optimisation needs the detections, the clicks need its
// residuals, and the second run needs the exclusions made through the menu. ASSERT is used where a
// later step would index or wait on something that is not there.
TEST_F(CalibrationRunTest, FromImagesToStatisticsAndBack) {
  MainWindow& window = *owned;
  const Rig& rig = renderedRig();
  expectPhase("no images", true, false, false, false);

  // Images: six poses of two cameras.
  setImages(window, {rig.pattern(0), rig.pattern(1)});
  ASSERT_EQ(model()->countPoses(), Rig::kPoses);
  EXPECT_EQ(model()->countCameras(), 2);
  EXPECT_FALSE(ui()->treeView->isColumnHidden(DataModel::CameraColumn));
  EXPECT_EQ(ui()->treeView->currentIndex(), model()->index(0, 0));
  EXPECT_TRUE(logHas("Image files set for  2  camera(s) and  6  poses."));
  expectPhase("images set", true, true, false, false);

  // A cancelled detection keeps what it found so far.
  window.jobWorker()->setMaxImagesInFlight(1);
  // With a single image in flight, set just above, some of the 12 images should still be undone
  // when the cancel arrives. If all were finished first, the checks below for fewer than 12 "OK"
  // and for an empty status would fail.
  detectFeatures(window);
  expectPhase("detecting", false, true, false, true);
  // Waiting for the first "OK" makes sure that the cancelled run has a finding to keep.
  ASSERT_TRUE(waitUntil([&] { return statuses().contains("OK"); }));
  // Created before the click so that the signal cannot be missed. The spy stays in use for the
  // second detection, whose end is therefore count 2.
  QSignalSpy detectionDone(window.jobWorker(), &Worker::detectionDone);
  QTest::mouseClick(window.jobCancelButton(), Qt::LeftButton);
  EXPECT_FALSE(window.jobProgressBar()->isVisible());
  EXPECT_FALSE(window.jobCancelButton()->isVisible());
  // The worker has only been asked to stop: the job runs until it says so.
  EXPECT_TRUE(window.isJobRunning());
  ASSERT_TRUE(waitUntil([&] { return detectionDone.count() == 1; }));
  // The spy can record the signal before the window has handled it, so the event loop gets time
  // before the window's state is read.
  QTest::qWait(100);
  EXPECT_FALSE(window.isJobRunning());
  EXPECT_TRUE(logHas("Feature detection canceled."));
  EXPECT_LT(statuses().count("OK"), 2 * Rig::kPoses);
  EXPECT_TRUE(statuses().contains(""));
  EXPECT_TRUE(ui()->actionSet_Images->isEnabled());

  // The whole detection; a second detection is refused meanwhile.
  window.jobWorker()->setMaxImagesInFlight(8);
  // The bar is back at 0 when the run has ended, so the values it passed through have to be
  // collected on the way.
  QList<int> progress;
  QObject::connect(window.jobProgressBar(), &QProgressBar::valueChanged, &window,
                   [&progress](int value) { progress << value; });
  detectFeatures(window);
  expectPhase("detecting", false, true, false, true);
  // The action stays enabled during a run, as the phase above expects, so the refusal comes from
  // its handler and shows only in the log.
  ui()->actionDetect_Features->trigger();  // no dialog: refused at once
  EXPECT_TRUE(logHas("Detect Features: a detection or optimization is running."));
  ASSERT_TRUE(waitUntil([&] { return detectionDone.count() == 2; }));
  QTest::qWait(100);
  // The whole list is compared, so the images left undone by the cancelled run must be finished
  // now too.
  EXPECT_EQ(statuses(), QStringList(2 * Rig::kPoses, "OK"));
  EXPECT_TRUE(progress.contains(100));
  EXPECT_EQ(window.jobProgressBar()->value(), 0);
  // A bar that jumps from 0 straight to 100 would pass the check above but not this one.
  EXPECT_TRUE(
      std::any_of(progress.begin(), progress.end(), [](int v) { return v > 0 && v < 100; }));
  expectPhase("detected", true, true, true, false);

  // Optimisation with covariance, projection and triangulation estimates.
  QSignalSpy optimizationDone(window.jobWorker(), &Worker::optimizationDone);
  optimize(window, "Zhang");
  expectPhase("optimising", false, true, false, true);
  EXPECT_EQ(ui()->tabWidget->currentIndex(), 0);
  // Emitting the widget's own signal asks for the computation directly, without a click in a tab
  // that may not be open.
  emit ui()->widgetTriangulationError->computeTriangulationError();
  EXPECT_TRUE(logHas("Triangulation error: a detection or optimization is running."));
  ASSERT_TRUE(waitUntil([&] { return optimizationDone.count() == 1; }));
  QTest::qWait(50);
  expectPhase("optimised", true, true, true, false);
  // The end of the optimisation is not the end of its results: the report action and the
  // triangulation ellipsoids arrive later, so both are awaited before the tabs are read.
  ASSERT_TRUE(waitUntil([&] { return ui()->actionExport_Calibration_Report->isEnabled(); }));
  ASSERT_TRUE(waitUntil([&] {
    return ui()->tabWidget->isTabEnabled(ui()->tabWidget->indexOf(ui()->tabTriangulationError)) &&
           !ui()->widgetTriangulationError->ellipsoidEntities().isEmpty();
  }));

  // Every result tab holds what it should.
  EXPECT_GT(ui()->widgetCurvePlotConvergence->curves().at("Convergence").size(), 1u);
  EXPECT_TRUE(ui()->textEditInitialization->toPlainText().startsWith("Initialization, date: "));
  const QString pane = ui()->textEditParameters->toPlainText();
  EXPECT_TRUE(pane.startsWith("Calibration, date: "));
  ASSERT_EQ(ui()->widgetBarPlot->series().size(), 2u);
  for (const BarSeries& series : ui()->widgetBarPlot->series()) {
    ASSERT_EQ(series.values.size(), static_cast<std::size_t>(Rig::kPoses));
    // A pose without residuals has a NaN rms, which fails this comparison as well, so every pose
    // must have contributed.
    for (const auto& [pose, rms] : series.values) EXPECT_LT(rms, 0.2) << pose;
  }
  struct Pages {
    QTabWidget* tabs;
    QStringList titles;
  };
  // Titles are compared as complete lists, so a surplus page fails just as a missing one does.
  // Features and target geometry have a page per target, the others one per camera.
  for (const Pages& p : {Pages{ui()->tabWidgetScatterDensity, {"Camera 0", "Camera 1"}},
                         Pages{ui()->tabWidgetMagnitudesDirections, {"Camera 0", "Camera 1"}},
                         Pages{ui()->tabWidgetFeatures, {"Target 0"}},
                         Pages{ui()->tabWidgetProjectionError, {"Camera 0", "Camera 1"}},
                         Pages{ui()->tabWidgetTargetGeometry, {"Target 0"}}}) {
    SCOPED_TRACE(p.tabs->objectName().toStdString());
    QStringList titles;
    for (int i = 0; i < p.tabs->count(); ++i) titles << p.tabs->tabText(i);
    EXPECT_EQ(titles, p.titles);
  }
  EXPECT_EQ(ui()->tabWidgetScatterDensity->widget(1)->objectName(), "RPE Scatter Camera 1");
  EXPECT_NE(ui()->tabWidgetMagnitudesDirections->findChild<ViewImage*>("RPE Directions Camera 1"),
            nullptr);
  EXPECT_EQ(ui()->tabWidgetTargetGeometry->widget(0)->objectName(), "Target 0 Geometry");
  // children() lists layouts as well as widgets, so nothing at all has been put into this tab.
  EXPECT_TRUE(ui()->tabLensDistortion->children().isEmpty());
  for (QWidget* tab :
       {ui()->tabCorrelations, ui()->tabProjectionError, ui()->tabTriangulationError})
    EXPECT_TRUE(ui()->tabWidget->isTabEnabled(ui()->tabWidget->indexOf(tab)));
  EXPECT_GT(ui()->widgetCorrelationPlot->correlations().pixels.size(), 0u);
  EXPECT_FALSE(ui()->textEditStatistics->toPlainText().isEmpty());

  // The summary against the rendered rig, within the estimated deviations.
  struct Expected {
    int camera;
    const char* name;
    double truth;
    double tolerance;
  };
  // The centre is (size - 1) / 2 because pixel centres lie on whole coordinates: a width of 5 has
  // its centre at 2, not 2.5. The camera's x is scaled by 1e-3 to the unit shown in the pane.
  // Position and rotation are checked for camera 1 only.
  for (const Expected& e :
       {Expected{0, "f", Rig::kFocal, 0.5}, Expected{1, "f", Rig::kFocal, 0.5},
        Expected{0, "cx", (Rig::kWidth - 1) * 0.5, 1.0},
        Expected{0, "cy", (Rig::kHeight - 1) * 0.5, 1.0},
        Expected{1, "cx", (Rig::kWidth - 1) * 0.5, 1.0},
        Expected{1, "cy", (Rig::kHeight - 1) * 0.5, 1.0},
        Expected{1, "x", Rig::kCameraX * 1e-3, 0.5e-3}, Expected{1, "y", 0.0, 0.5e-3},
        Expected{1, "z", 0.0, 1e-3}, Expected{1, "rx", 0.0, 2e-3},
        Expected{1, "ry", Rig::kCameraRy, 2e-3}, Expected{1, "rz", 0.0, 2e-3}}) {
    SCOPED_TRACE(testing::Message() << "camera " << e.camera << " " << e.name);
    const Shown shown = shownParameter(pane, e.camera, e.name);
    EXPECT_NEAR(shown.value, e.truth, e.tolerance);
    EXPECT_GT(shown.deviation, 0.0);
    // The error must also fit the estimate's own deviation. For f with a deviation of 0.02 the
    // limit is 5 * 0.02 + 0.01 * 0.5 = 0.105, much tighter than the tolerance of 0.5. The small
    // second term keeps the limit above zero when the shown deviation is tiny.
    EXPECT_LT(std::abs(shown.value - e.truth), 5.0 * shown.deviation + 0.01 * e.tolerance);
  }

  // A screenshot of every result tab.
  for (int i = 0; i < ui()->tabWidget->count(); ++i) {
    if (!ui()->tabWidget->isTabVisible(i)) continue;
    showTab(ui()->tabWidget->widget(i), 1);
    // Each run of characters other than letters becomes one underscore, so that the tab's title
    // can serve in a file name.
    const QString title =
        ui()->tabWidget->tabText(i).replace(QRegularExpression("[^A-Za-z]+"), "_");
    EXPECT_TRUE(saveScreenshot(windowShot(window), "calibration_run_" + title));
  }

  // A click on a bar of pose 3, camera 1 selects that image in the tree.
  showTab(ui()->tabBars);
  PlotBar* bars = ui()->widgetBarPlot;
  // Groups are counted from the smallest pose number, hence the subtraction. The click goes to the
  // middle of the bar and 2 pixels above the base line, where even a very short bar is hit.
  const QPoint bar(
      static_cast<int>(bars->barLeft(3 - bars->smallestGroup(), 1) + bars->barWidth() / 2),
      static_cast<int>(bars->baseLine()) - 2);
  QTest::mouseClick(bars, Qt::LeftButton, {}, bar);
  DataModelItem* image31 = model()->findItem(3, 1);
  EXPECT_EQ(model()->itemFromIndex(ui()->treeView->currentIndex()), image31);
  EXPECT_EQ(ui()->treeView->selectionModel()->selectedRows().size(), 1);
  // The click must only select; no pose or image may have been excluded by it.
  for (DataModelItem* item : model()->items(true, true)) EXPECT_TRUE(item->included());

  // A residual clicked in the image grid turns that point blue in the scatter.
  showTab(ui()->tabScatterDensity, 1);
  auto* scatter = qobject_cast<PlotScatterDensity*>(ui()->tabWidgetScatterDensity->widget(1));
  // Taken while the whole image is selected, this count is the reference for the one after a
  // single feature is picked.
  const int blueForTheImage = countPixels(scatter->grab().toImage(), scatter->rect(), isBlue);
  const QList<ViewImage*> views = ui()->imageViewGrid->findChildren<ViewImage*>();
  ASSERT_EQ(views.size(), 1);
  const FeatureResidual residual = image31->residuals().at(0).residuals.at(17);
  // Point plus error is where the circle is drawn. The 0.5 moves from pixel-centre coordinates to
  // the scene, where a pixel starts at its corner: a point at 100 with an error of 0.2 lies at
  // 100.7.
  const QPointF circle(residual.point.x + residual.error.x + 0.5,
                       residual.point.y + residual.error.y + 0.5);
  // The view is scrolled first because mapFromScene() depends on the scroll position, and the
  // click must land inside the viewport.
  views[0]->centerOn(circle);
  QTest::mouseClick(views[0]->viewport(), Qt::LeftButton, {}, views[0]->mapFromScene(circle));
  QCoreApplication::processEvents();
  EXPECT_EQ(model()->itemFromIndex(ui()->treeView->currentIndex()), image31);
  // A picked feature leaves its image as the current item but selects no row, unlike the click on
  // the bar, which selected one.
  EXPECT_TRUE(ui()->treeView->selectionModel()->selectedRows().isEmpty());
  const QImage after = scatter->grab().toImage();
  const QPoint at =
      scatter->frame().toWidget(scatter->size(), residual.error.x, residual.error.y).toPoint();
  // The square reaches 5 pixels to each side of the spot where this residual's error is plotted,
  // so it is this point that turned blue and not some other one.
  EXPECT_GT(countPixels(after, QRect(at - QPoint(5, 5), QSize(11, 11)), isBlue), 3);
  const int blueForTheFeature = countPixels(after, after.rect(), isBlue);
  // One blue point in place of all those of the image must lower the count clearly; a quarter
  // leaves room for the size of the highlighted mark.
  EXPECT_LT(blueForTheFeature, blueForTheImage / 4);
  saveScreenshot(windowShot(window), "calibration_run_selected_feature");

  // Dragging the threshold excludes exactly the images above it.
  showTab(ui()->tabBars);
  std::vector<double> rms;
  for (DataModelItem* image : model()->items(false, true)) rms.push_back(image->rms());
  std::sort(rms.begin(), rms.end());
  // Halfway between the sixth and seventh of the 12 sorted values, so about half of the images
  // should end up above the threshold.
  const double wanted = 0.5 * (rms[5] + rms[6]);
  // The scale is read from the line as drawn, with y growing downwards. With the base line at 400
  // and a threshold of 0.3 drawn at 100 there are 1000 pixels per unit, so a wanted 0.12 lies at y
  // = 280.
  const double pixelsPerUnit = (bars->baseLine() - bars->thresholdY()) / bars->threshold();
  const int x = bars->width() - 3;
  QTest::mousePress(bars, Qt::LeftButton, {}, QPoint(x, static_cast<int>(bars->thresholdY())));
  QTest::mouseMove(bars, QPoint(x, static_cast<int>(bars->baseLine() - wanted * pixelsPerUnit)));
  QTest::mouseRelease(bars, Qt::LeftButton, {},
                      QPoint(x, static_cast<int>(bars->baseLine() - wanted * pixelsPerUnit)));
  // The drag ends on a whole pixel, so the threshold reached differs a little from the wanted one
  // and is read back for the comparison. An image exactly on it stays included.
  const double threshold = bars->threshold();
  int excluded = 0;
  for (DataModelItem* image : model()->items(false, true)) {
    EXPECT_EQ(image->included(), image->rms() <= threshold) << image->filePath().toStdString();
    excluded += !image->included();
  }
  // The loop above would also hold if the drag had done nothing, so some images, but not all, must
  // be out.
  EXPECT_GT(excluded, 0);
  EXPECT_LT(excluded, 2 * Rig::kPoses);
  saveScreenshot(windowShot(window), "calibration_run_threshold");

  // The tree's context menu: empty space, "Include All", "Exclude" pose 2.
  auto menuAt = [&](const QPoint& pos, const QString& choice) {
    QStringList entries;
    // Set up before the event is sent, because the entries are returned right after sendEvent():
    // by then the menu must have opened, been read and been closed.
    whenPopup([&entries, choice](QMenu* menu) {
      for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? "-" : action->text());
      for (QAction* action : menu->actions()) {
        if (action->text() == choice) {
          // A click at the entry's place goes through the menu itself, which also closes it;
          // triggering the action would leave the menu open.
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      }
      // Reached when no entry has the wanted text; the menu must not stay open and hold up the
      // test.
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                            ui()->treeView->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(ui()->treeView->viewport(), &event);
    return entries;
  };
  const QPoint below(10, ui()->treeView->viewport()->height() - 5);
  EXPECT_EQ(menuAt(below, ""), QStringList({"Expand all groups", "Collapse all groups"}));
  // With the groups closed the pose rows follow each other directly, so the row of pose 2 is in
  // view and its centre can be clicked.
  ui()->treeView->collapseAll();
  const QPoint pose2 = ui()->treeView->visualRect(model()->index(2, 0)).center();
  EXPECT_EQ(
      menuAt(pose2, "Include All"),
      QStringList({"Expand all groups", "Collapse all groups", "-",
                   model()->findItem(2, -1)->included() ? "Exclude" : "Include", "Include All"}));
  for (DataModelItem* item : model()->items(true, true)) EXPECT_TRUE(item->included());
  menuAt(pose2, "Exclude");
  // Excluding a pose must reach both of its images, not just the pose's own row.
  EXPECT_FALSE(model()->findItem(2, -1)->included());
  EXPECT_FALSE(model()->findItem(2, 0)->included());
  EXPECT_FALSE(model()->findItem(2, 1)->included());
  // Six poses of two cameras less the two images of pose 2 leave 10 detections.
  EXPECT_EQ(model()->collectDetections(true).size(), std::size_t{2 * Rig::kPoses - 2});

  // A new run leaves the excluded images out.
  std::vector<DetectionResiduals> rerun;
  QObject::connect(window.jobWorker(), &Worker::newOptimizationResult, &window,
                   [&rerun](Calibration, std::vector<DetectionResiduals> r) { rerun = r; });
  optimize(window, "");
  expectPhase("optimising again", false, true, false, true);
  ASSERT_TRUE(waitUntil([&] { return optimizationDone.count() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return ui()->actionExport_Calibration_Report->isEnabled(); }));
  expectPhase("optimised again", true, true, true, false);
  EXPECT_EQ(rerun.size(), static_cast<std::size_t>(2 * Rig::kPoses - 2));
  for (const DetectionResiduals& r : rerun) EXPECT_NE(r.poseId, 2u);
  // The image had an rms from the first run; NaN shows that the new result cleared it instead of
  // leaving the old value in place.
  EXPECT_TRUE(std::isnan(model()->findItem(2, 0)->rms()));
}

// Set Images checks the folders before it touches the project: a failed
// check or a cancelled dialog leaves the tree and the actions as they were.
TEST_F(CalibrationRunTest, SetImagesKeepsTheProjectWhenItsChecksFail) {
  MainWindow& window = *owned;
  const Rig& rig = renderedRig();
  setImages(window, {rig.pattern(0)});
  EXPECT_EQ(model()->countPoses(), Rig::kPoses);
  EXPECT_EQ(model()->countCameras(), 1);
  EXPECT_TRUE(ui()->treeView->isColumnHidden(DataModel::CameraColumn));

  // Setting images again replaces the one-camera project, and the table read next is the state
  // that every case below must leave unchanged.
  setImages(window, {rig.pattern(0), rig.pattern(1)});
  const std::vector<std::vector<FileInfo>> before = model()->fileInfoTable();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(Rig::kPoses));

  // The pattern takes only the numbers 0 to 4, five images against the six of camera 0.
  const QString fewer = QDir::toNativeSeparators(rig.dir.filePath("cam1/img[0-4].png"));
  const QString none = QDir::toNativeSeparators(rig.dir.filePath("nothing/*"));
  struct Case {
    const char* name;
    QStringList patterns;
    bool accept;
    // Null where no message is expected.
    const char* log;
  };
  for (const Case& c :
       {Case{"cancelled", {none, rig.pattern(1)}, false, nullptr},
        Case{"no images for camera 0",
             {none, rig.pattern(1)},
             true,
             "Set images: 0 images found for camera 0."},
        Case{
            "unequal counts", {rig.pattern(0), fewer}, true, "Unequal number of camera images."}}) {
    SCOPED_TRACE(c.name);
    // Without this a message from an earlier case or from the set-up could satisfy the log check.
    ui()->actionClear_Log->trigger();
    setImages(window, c.patterns, c.accept);
    const std::vector<std::vector<FileInfo>> after = model()->fileInfoTable();
    // Fatal on a mismatch, since the loop below uses the same index for both tables.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t p = 0; p < after.size(); ++p)
      for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(after[p][i].filePath, before[p][i].filePath);
    if (c.log) {
      EXPECT_TRUE(logHas(c.log));
    }
    EXPECT_TRUE(ui()->actionDetect_Features->isEnabled());
  }
}

// Ids of a result that name no image of the tree are left out, whatever
// they wrap to as an int; so are targets and features beyond the lists.
TEST_F(CalibrationRunTest, ResultIdsAreCheckedBeforeTheyIndex) {
  // The result is made by hand and given straight to the window's handler, so ids can be used that
  // a real run would not produce.
  MainWindow& window = *owned;
  const Rig& rig = renderedRig();
  setImages(window, {rig.pattern(0), rig.pattern(1)});
  Calibration result;
  for (int c = 0; c < 2; ++c) {
    Camera camera;
    camera.model = createCameraModel(2, ImageSize{Rig::kWidth, Rig::kHeight});
    result.cameras.push_back(std::move(camera));
  }
  result.poses.resize(Rig::kPoses);
  for (Pose& pose : result.poses) pose.transform.translation.z = 650.0;
  // With one target in the list, 0 is the only valid target id.
  result.targets = {planarTarget(Rig::kRows, Rig::kColumns, Rig::kSquare)};
  result.isInitialized = result.isOptimized = true;

  // All bits set becomes -1 as an int, the very number findItem() takes for a pose's own row;
  // unchecked, the record would land on pose 0 itself.
  constexpr Id kWrapsToMinusOne = ~Id{0};
  // Cut to 32 bits, 2^32 + 1 becomes 1, so an unchecked id would pass for pose 1.
  constexpr Id kWrapsToOne = (Id{1} << 32) + 1;
  auto record = [](Id camera, Id pose, Id target, Id feature, Point2 error) {
    return DetectionResiduals{
        camera, pose, target, {FeatureResidual{feature, {100, 100}, {}, error}}};
  };
  // The first two records name no image and must vanish. The third is fully valid. The last two
  // name real images, but one has an unknown target and the other a feature number of 2^40, beyond
  // the target's points.
  window.onNewOptimizationResult(
      result, {record(kWrapsToMinusOne, 0, 0, 0, {9, 9}), record(0, kWrapsToOne, 0, 0, {9, 9}),
               record(1, 1, 0, 0, {0.3, 0.4}), record(0, 3, kWrapsToMinusOne, 0, {0.1, 0}),
               record(0, 2, 0, Id{1} << 40, {0.2, 0})});
  EXPECT_TRUE(model()->findItem(0, -1)->residuals().empty());
  EXPECT_TRUE(model()->findItem(0, 0)->residuals().empty());
  EXPECT_TRUE(model()->findItem(0, 1)->residuals().empty());
  EXPECT_TRUE(model()->findItem(1, 0)->residuals().empty());
  // The root of 0.3² + 0.4² is 0.5, from the single residual of this image.
  EXPECT_DOUBLE_EQ(model()->findItem(1, 1)->rms(), 0.5);
  // The unknown target does not cost the image its residual: the rms is still the 0.1 of the
  // record.
  EXPECT_DOUBLE_EQ(model()->findItem(3, 0)->rms(), 0.1);
  ASSERT_EQ(ui()->widgetBarPlot->series().size(), 2u);
  // An image without residuals keeps its place in the series as NaN, so values stay indexed by
  // pose.
  EXPECT_TRUE(std::isnan(ui()->widgetBarPlot->series()[0].values[0].second));
  EXPECT_DOUBLE_EQ(ui()->widgetBarPlot->series()[1].values[1].second, 0.5);
  EXPECT_EQ(ui()->tabWidgetFeatures->count(), 1);

  // Until the statistics of the result are in, the run commands refuse: a
  // new project or run would receive the old run's statistics pages.
  EXPECT_TRUE(window.isJobRunning());
  // Refused at once, without its dialog (which the timer would close).
  QTimer::singleShot(0, [] {
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
  });
  ui()->actionSet_Images->trigger();
  EXPECT_TRUE(logHas("Set Images: the statistics of the optimization are still being computed."));
  // The 3D views follow from the event loop, the statistics after them.
  EXPECT_TRUE(waitUntil([&] { return !ui()->textEditStatistics->toPlainText().isEmpty(); }));
  EXPECT_EQ(ui()->sceneView->targetEntries().size(), static_cast<qsizetype>(Rig::kPoses));
  EXPECT_EQ(ui()->tabWidgetTargetGeometry->count(), 1);
  // The report has arrived, so the job that was still running above is over, though no
  // optimisation ran in the worker.
  EXPECT_FALSE(window.isJobRunning());
}

}  // namespace
