// A full run in the window, then what leaves it: the project saved and
// opened in a fresh window shows the same tree, results and summary, and
// the PDF report holds the texts and the plots at their on-screen size.
#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "ProjectFixture.h"
#include "QtTestSupport.h"
#include "app/DataModel.h"
#include "app/window/MainWindow.h"
#include "gui/plots/PlotScatterDensity.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString number(double value) { return QString::number(value, 'g', 17); }

// Everything of the window that the project file carries or rebuilds.
struct WindowState {
  QStringList images;  // per image item, in tree order
  QString parameters;  // the summary below its dated title line
  QString statistics;
  QStringList pages;    // the result tabs' page titles
  QString calibration;  // the parameters file exported from the window
};

WindowState stateOf(MainWindow& window, const QString& exportPath) {
  Ui::MainWindow* ui = window.form();
  WindowState state;
  for (const DataModelItem* item : window.imageModel()->items(false, true)) {
    QString text = QString("%1 %2 %3 status %4 included %5 rms %6")
                       .arg(item->poseId())
                       .arg(item->cameraId())
                       .arg(item->filePath())
                       .arg(item->status())
                       .arg(item->included())
                       .arg(number(item->rms()));
    for (const Detection& d : item->detections()) {
      text += QString(" | detection %1 %2 %3:").arg(d.poseId).arg(d.cameraId).arg(d.targetId);
      for (const FeaturePoint& f : d.featurePoints)
        text += QString(" %1 (%2, %3)").arg(f.id).arg(number(f.point.x), number(f.point.y));
    }
    for (const DetectionResiduals& r : item->residuals()) {
      text += QString(" | residuals %1 %2 %3:").arg(r.poseId).arg(r.cameraId).arg(r.targetId);
      for (const FeatureResidual& e : r.residuals)
        text += QString(" %1 (%2, %3)").arg(e.id).arg(number(e.error.x), number(e.error.y));
    }
    state.images << text;
  }
  state.parameters = ui->textEditParameters->toPlainText().section('\n', 1);
  state.statistics = ui->textEditStatistics->toPlainText();
  for (QTabWidget* tabs :
       {ui->tabWidgetScatterDensity, ui->tabWidgetMagnitudesDirections, ui->tabWidgetFeatures,
        ui->tabWidgetTargetGeometry, ui->tabWidgetProjectionError}) {
    for (int i = 0; i < tabs->count(); ++i)
      state.pages << tabs->objectName() + ": " + tabs->tabText(i);
  }
  DialogScript dialogs({exportPath});
  ui->actionExport_Calibration_Parameters->trigger();
  state.calibration = readText(exportPath);
  return state;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    QSettings settings;
    settings.setValue("featurePreview", true);
    settings.setValue("optimization/estimateCovariance", true);
    settings.setValue("optimization/estimateProjectionError", true);
    settings.setValue("optimization/estimateTriangulationError", false);
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(makeProject(2, 8, false).write(dir.filePath("detected.json")));
    DialogScript dialogs({dir.filePath("detected.json")});
    window->form()->actionOpen_Calibration_Project->trigger();
    ASSERT_TRUE(optimizeInWindow(*window));
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> window;
};

TEST_F(RunTest, ProjectOpensInAFreshWindowAsItWasSaved) {
  const WindowState before = stateOf(*window, dir.filePath("before-parameters.json"));
  ASSERT_EQ(before.images.size(), 16);
  ASSERT_FALSE(before.statistics.isEmpty());
  ASSERT_TRUE(before.parameters.contains("+/- "));  // with the covariance result
  ASSERT_EQ(before.pages.filter("tabWidgetScatterDensity").size(), 2);
  {
    DialogScript dialogs({dir.filePath("optimized.json")});
    window->form()->actionSave_Calibration_Project->trigger();
  }
  window.reset();

  MainWindow fresh;
  fresh.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
  {
    DialogScript dialogs({dir.filePath("optimized.json")});
    fresh.form()->actionOpen_Calibration_Project->trigger();
  }
  // The results come back through the run's own handlers, statistics
  // included.
  ASSERT_TRUE(
      waitUntil([&] { return fresh.form()->actionExport_Calibration_Report->isEnabled(); }));
  ASSERT_TRUE(
      waitUntil([&] { return fresh.form()->textEditParameters->toPlainText().contains("+/- "); }));
  const WindowState after = stateOf(fresh, dir.filePath("after-parameters.json"));
  EXPECT_EQ(after.images, before.images);
  EXPECT_EQ(after.parameters, before.parameters);
  EXPECT_EQ(after.statistics, before.statistics);
  EXPECT_EQ(after.pages, before.pages);
  EXPECT_EQ(after.calibration, before.calibration);
  EXPECT_TRUE(fresh.form()->actionOptimize_Camera_s->isEnabled());
}

TEST_F(RunTest, ReportHoldsTheTextsAndThePlotsAtTheirSize) {
  Ui::MainWindow* ui = window->form();
  // The scatter tab has not been shown yet when the report is made; the
  // user has looked at the second camera's error maps.
  ASSERT_NE(ui->tabWidget->currentWidget(), ui->tabScatterDensity);
  ui->tabWidget->setCurrentWidget(ui->tabMagnitudesDirections);
  ui->tabWidgetMagnitudesDirections->setCurrentIndex(1);
  ui->tabWidget->setCurrentIndex(0);
  {
    DialogScript dialogs({dir.filePath("report")});
    ui->actionExport_Calibration_Report->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].caption, "Save image");
    EXPECT_EQ(dialogs.asked[0].filters, "*.pdf");
  }
  const QString path = dir.filePath("report.pdf");
  EXPECT_TRUE(logMessages(ui->textEditLog).contains("Wrote calibration report " + path));
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());

  const QString info = run("pdfinfo", {path});
  EXPECT_TRUE(
      info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts")))
      << info.toStdString();
  const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
  // Head and parameters, six pictures 420 units wide (two fit a page at most),
  // the statistics.
  EXPECT_GE(pages, 4);
  EXPECT_LE(pages, 9);

  const QString text = run("pdftotext", {"-layout", path, "-"});
  const QString parameters = ui->textEditParameters->toPlainText();
  const QString statistics = ui->textEditStatistics->toPlainText();
  QStringList expected = {"Camera Calibration Report",
                          "Report Date: ",
                          "Parameters",
                          "Statistics",
                          "RPE Scatter Camera 0",
                          "RPE Scatter Camera 1",
                          "RPE Magnitudes Camera 0",
                          "RPE Directions Camera 0",
                          "RPE Magnitudes Camera 1",
                          "RPE Directions Camera 1"};
  // The summary's first lines and the statistics' first line, but no pose.
  expected << parameters.section('\n', 2, 2).simplified()
           << statistics.section('\n', 0, 0).simplified();
  const QString flat = text.simplified();
  for (const QString& line : expected) EXPECT_TRUE(flat.contains(line)) << line.toStdString();
  // Sections in page order, whichever page the user looked at last.
  qsizetype previous = -1;
  for (const char* header : {"RPE Scatter Camera 0", "RPE Scatter Camera 1",
                             "RPE Magnitudes Camera 0", "RPE Directions Camera 0",
                             "RPE Magnitudes Camera 1", "RPE Directions Camera 1", "Statistics"}) {
    const qsizetype at = flat.indexOf(header);
    EXPECT_GT(at, previous) << header;
    previous = at;
  }
  // No page is left empty.
  for (int page = 1; page <= pages; ++page) {
    const QString n = QString::number(page);
    EXPECT_FALSE(run("pdftotext", {"-f", n, "-l", n, path, "-"}).simplified().isEmpty()) << page;
  }
  // Parameters end before the first pose, statistics before the features.
  EXPECT_TRUE(parameters.contains("Pose 0"));
  EXPECT_FALSE(flat.section("RPE Scatter Camera 0", 0, 0).contains("Pose 0"));
  EXPECT_TRUE(statistics.contains("Per-feature statistics"));
  EXPECT_FALSE(text.contains("Per-feature statistics"));

  // Every picture as the user sees it: the scatter plots at their size on
  // their tab (a never-shown page would render at its default size).
  const QString images = run("pdfimages", {"-list", path});
  QList<QSize> sizes;
  for (const QString& line : images.split('\n').mid(2)) {
    const QStringList fields = line.simplified().split(' ');
    if (fields.size() > 4 && fields[2] == "image")
      sizes << QSize(fields[3].toInt(), fields[4].toInt());
  }
  ui->tabWidget->setCurrentWidget(ui->tabScatterDensity);
  QStringList plotSizes, pdfSizes;
  for (int i = 0; i < ui->tabWidgetScatterDensity->count(); ++i) {
    ui->tabWidgetScatterDensity->setCurrentIndex(i);
    QCoreApplication::processEvents();
    const QSize onScreen = ui->tabWidgetScatterDensity->widget(i)->size();
    ASSERT_GT(onScreen.width(), 300);
    plotSizes << QString("%1x%2").arg(onScreen.width()).arg(onScreen.height());
  }
  for (const QSize& size : sizes) pdfSizes << QString("%1x%2").arg(size.width()).arg(size.height());
  for (const QString& plot : plotSizes)
    EXPECT_TRUE(pdfSizes.contains(plot))
        << plot.toStdString() << " in " << pdfSizes.join(", ").toStdString();
  // The error maps at the camera's image size.
  EXPECT_EQ(pdfSizes.filter("320x240").size(), 4) << pdfSizes.join(", ").toStdString();

  // Pages as pictures, to look at.
  QString pictures = screenshotPath("report_page");
  pictures.chop(4);  // ".png": pdftoppm appends the page number and its own
  const QFileInfo root(pictures);
  for (const QString& stale : root.dir().entryList({root.fileName() + "-*.png"}))
    QFile::remove(root.dir().filePath(stale));
  run("pdftoppm", {"-r", "60", "-png", path, pictures});
}

}  // namespace
