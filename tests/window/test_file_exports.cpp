// The window's exports and the comparison as a user reaches them: the map
// exports through the worker, the statistics file, the report's failures,
// the comparison dialog with its figures against calib3d, and the commands
// that replace the project refused while a job runs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <opencv2/calib3d.hpp>

#include "ProjectFixture.h"
#include "QtTestSupport.h"
#include "app/window/MainWindow.h"
#include "gui/CompareDialog.h"
#include "gui/ViewImage.h"
#include "model/CameraModelBase.h"
#include "model/ProjectFile.h"
#include "support/FileSizeLimit.h"
#include "support/SyntheticRig.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

class FileExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    QSettings().setValue("featurePreview", true);
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  Ui::MainWindow* ui() const { return window->form(); }
  QStringList log() const { return logMessages(ui()->textEditLog); }
  QString lastLog() const { return log().back(); }

  // Opens a synthetic project; an optimised one brings its statistics.
  void open(int cameras, int poses, bool optimized) {
    project = makeProject(cameras, poses, optimized);
    const QString path = dir.filePath("project.json");
    ASSERT_TRUE(project.write(path));
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
    ASSERT_TRUE(log().contains("Opened calibration project " + path));
    if (optimized) {
      ASSERT_TRUE(waitUntil([&] {
        return ui()->actionExport_Calibration_Report->isEnabled() &&
               !ui()->textEditStatistics->toPlainText().isEmpty();
      }));
    }
    // The first image is shown, and the synthetic project has no image files.
    QCoreApplication::processEvents();
    ui()->actionClear_Log->trigger();
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> window;
  SyntheticProject project;
};

QStringList filesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST_F(FileExportsTest, MapExportsAskForAFolderAndWriteThroughTheWorker) {
  // Without cameras there is nothing to export: no dialog.
  for (QAction* action :
       {ui()->actionExport_Lens_Distortion_Maps, ui()->actionExport_Unprojection_Maps}) {
    DialogScript dialogs({dir.path()});
    action->trigger();
    EXPECT_TRUE(dialogs.asked.empty());
  }

  open(2, 2, false);
  struct Case {
    QAction* action;
    const char* caption;
    QStringList files;
  };
  const Case cases[] = {
      {ui()->actionExport_Lens_Distortion_Maps,
       "Export Lens Distortion Maps",
       {"camera_0_K.json", "camera_0_mapU.exr", "camera_0_mapV.exr", "camera_1_K.json",
        "camera_1_mapU.exr", "camera_1_mapV.exr"}},
      {ui()->actionExport_Unprojection_Maps,
       "Export Unprojection Maps",
       {"camera_0_mapX.exr", "camera_0_mapY.exr", "camera_1_mapX.exr", "camera_1_mapY.exr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const QString folder = dir.filePath(QString(c.caption).replace(' ', '_'));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
      DialogScript dialogs({folder});
      c.action->trigger();
      ASSERT_EQ(dialogs.asked.size(), 1u);
      EXPECT_EQ(dialogs.asked[0].kind, FileDialogs::Request::Kind::Directory);
      EXPECT_EQ(dialogs.asked[0].caption, c.caption);
    }
    // The folder that holds the chosen one is the next start.
    EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());
    ASSERT_TRUE(waitUntil([&] { return countLogLinesEndingWith(ui()->textEditLog, "Done.") > 0; }));
    EXPECT_EQ(filesIn(folder), c.files);
    QStringList written = log().filter("Writing ");
    for (QString& line : written) line = QFileInfo(line).fileName();
    EXPECT_EQ(written, c.files);
    ui()->actionClear_Log->trigger();
  }
}

TEST_F(FileExportsTest, StatisticsExportReplacesTheFile) {
  open(2, 4, true);
  const QString statistics = ui()->textEditStatistics->toPlainText();
  ASSERT_FALSE(statistics.isEmpty());

  // An older, longer file of that name: the dialog asked whether to replace
  // it, so nothing of it is left.
  const QString path = dir.filePath("statistics.txt");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(statistics.size() + 100, 'x'));
  }
  struct Case {
    const char* answer;
    const char* written;
  };
  for (const Case& c : {Case{"statistics", "statistics.txt"},
                        Case{"statistics.txt", "statistics.txt"}, Case{"s.TXT", "s.TXT.txt"}}) {
    SCOPED_TRACE(c.answer);
    DialogScript dialogs({dir.filePath(c.answer)});
    ui()->toolButtonExportStatistics->click();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, FileDialogs::Request::Kind::Save);
    EXPECT_EQ(dialogs.asked[0].caption, "Export statistics");
    EXPECT_EQ(dialogs.asked[0].filters, "*.txt");
    EXPECT_EQ(readText(dir.filePath(c.written)), statistics);
    EXPECT_EQ(lastLog(), "Exported statistics " + dir.filePath(c.written));
  }
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());

  // Cancel writes nothing; a folder that does not exist is reported.
  const QStringList before = filesIn(dir.path());
  {
    DialogScript cancel;
    ui()->toolButtonExportStatistics->click();
  }
  EXPECT_EQ(filesIn(dir.path()), before);
  DialogScript missing({dir.filePath("missing/statistics")});
  ui()->toolButtonExportStatistics->click();
  EXPECT_TRUE(lastLog().startsWith("WARNING: Could not export statistics to " +
                                   dir.filePath("missing/statistics.txt")))
      << lastLog().toStdString();
}

TEST_F(FileExportsTest, ReportNamesAndFailures) {
  open(2, 4, true);
  {
    DialogScript dialogs({dir.filePath("r.PDF")});
    ui()->actionExport_Calibration_Report->trigger();
  }
  const QString written = dir.filePath("r.PDF.pdf");
  EXPECT_EQ(lastLog(), "Wrote calibration report " + written);
  EXPECT_TRUE(readText(written).startsWith("%PDF-"));
  // Nothing but the report is left beside it.
  EXPECT_EQ(filesIn(dir.path()), QStringList({"project.json", "r.PDF.pdf"}));

  DialogScript missing({dir.filePath("missing/report.pdf")});
  ui()->actionExport_Calibration_Report->trigger();
  EXPECT_EQ(lastLog(), "WARNING: Could not write calibration report " +
                           dir.filePath("missing/report.pdf") + ": No such file or directory.");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

// A report that cannot be written whole (the disk fills up while the PDF is
// printed) is reported as failed and leaves the earlier report as it was.
TEST_F(FileExportsTest, ReportOnAFullDiskKeepsTheEarlierReport) {
  open(2, 4, true);
  const QString path = dir.filePath("report.pdf");
  {
    DialogScript dialogs({path});
    ui()->actionExport_Calibration_Report->trigger();
  }
  ASSERT_EQ(lastLog(), "Wrote calibration report " + path);
  QFile earlier(path);
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  const QByteArray before = earlier.readAll();
  earlier.close();
  ASSERT_GT(before.size(), 20000);

  {
    DialogScript dialogs({path});
    // The settings file is written before the report, and is far smaller.
    FileSizeLimit nearlyFull(static_cast<rlim_t>(before.size() / 2));
    ASSERT_TRUE(nearlyFull.active());
    ui()->actionExport_Calibration_Report->trigger();
  }
  // The printer keeps the system's reason to itself; the log has it.
  EXPECT_EQ(lastLog(), "WARNING: Could not write calibration report " + path + ": " +
                           std::strerror(EFBIG) + ".");
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  EXPECT_EQ(earlier.readAll(), before);
  EXPECT_EQ(filesIn(dir.path()), QStringList({"project.json", "report.pdf"}));
}

// Statistics that do not fit on the disk: the log gives the system's reason
// (a text stream would lose it: "Unknown error"), and the earlier file stays.
TEST_F(FileExportsTest, StatisticsOnAFullDiskGiveTheSystemsReason) {
  open(2, 4, true);
  const QString statistics = ui()->textEditStatistics->toPlainText();
  ASSERT_GT(statistics.size(), 2000);
  const QString path = dir.filePath("statistics.txt");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
  }
  {
    DialogScript dialogs({path});
    FileSizeLimit nearlyFull(static_cast<rlim_t>(statistics.size() / 2));
    ASSERT_TRUE(nearlyFull.active());
    ui()->toolButtonExportStatistics->click();
  }
  EXPECT_EQ(lastLog(),
            "WARNING: Could not export statistics to " + path + ": " + std::strerror(EFBIG));
  EXPECT_EQ(readText(path), "earlier");
  EXPECT_EQ(filesIn(dir.path()), QStringList({"project.json", "statistics.txt"}));
}

// calib3d's figures for two "OpenCV" cameras: every pixel's ray through the
// first, projected through the second.

std::pair<double, double> referenceDifference(const CameraModelBase& first,
                                              const CameraModelBase& second) {
  std::vector<cv::Point2d> pixels;
  for (int i = 0; i < first.imageSize.height; ++i)
    for (int j = 0; j < first.imageSize.width; ++j) pixels.emplace_back(j, i);
  std::vector<cv::Point2d> rays;
  cv::undistortPoints(
      pixels, rays, quorvel::test::calib3dCameraMatrix(first),
      quorvel::test::calib3dDistortion(first), cv::noArray(), cv::noArray(),
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-14));
  std::vector<cv::Point3d> points;
  for (const cv::Point2d& ray : rays) points.emplace_back(ray.x, ray.y, 1.0);
  std::vector<cv::Point2d> projected;
  cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), quorvel::test::calib3dCameraMatrix(second),
                    quorvel::test::calib3dDistortion(second), projected);
  double sum = 0, max = 0;
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const double d = cv::norm(projected[k] - pixels[k]);
    sum += d * d;
    max = std::max(max, d);
  }
  return {std::sqrt(sum / static_cast<double>(pixels.size())), max};
}

// What the comparison dialog showed: per camera page its two map pages and
// the pictures on them.
struct ShownComparison {
  bool shown = false;
  QStringList pages;
  std::vector<QImage> magnitudes, directions;
};

ShownComparison compareWith(MainWindow& window, const QString& path) {
  ShownComparison shown;
  QTimer::singleShot(0, [&shown] {
    auto* dialog = qobject_cast<CompareDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shown.shown = true;
    auto* cameras = dialog->findChild<QTabWidget*>("tabWidget");
    for (int c = 0; c < cameras->count(); ++c) {
      auto* maps = qobject_cast<QTabWidget*>(cameras->widget(c));
      shown.pages << cameras->tabText(c) + ": " + maps->tabText(0) + ", " + maps->tabText(1);
      shown.magnitudes.push_back(qobject_cast<ViewImage*>(maps->widget(0))->renderImage());
      shown.directions.push_back(qobject_cast<ViewImage*>(maps->widget(1))->renderImage());
    }
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  DialogScript dialogs({path});
  window.form()->actionCompare->trigger();
  return shown;
}

TEST_F(FileExportsTest, ComparisonShowsTheMapsAndTheFigures) {
  open(2, 3, true);
  const QString own = dir.filePath("own.json");
  {
    DialogScript dialogs({own});
    ui()->actionExport_Calibration_Parameters->trigger();
  }
  // The second camera's lens bent further.
  Calibration bent = project.calibration;
  bent.cameras[1].model->setParameter("k1", bent.cameras[1].model->parameter("k1") - 0.08);
  const QString other = dir.filePath("bent.json");
  ASSERT_TRUE(saveCalibrationParameters(QFile::encodeName(other).toStdString(), bent).ok);

  for (const QString& path : {own, other}) {
    SCOPED_TRACE(path.toStdString());
    ui()->actionClear_Log->trigger();
    const ShownComparison shown = compareWith(*window, path);
    ASSERT_TRUE(shown.shown);
    EXPECT_EQ(shown.pages,
              QStringList({"Camera 0: Magnitude, Directions", "Camera 1: Magnitude, Directions"}));
    const Calibration& second = path == own ? project.calibration : bent;
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
    static const QRegularExpression figures(
        "^Camera (\\d) projection difference: (\\S+) px RMS \\(max  (\\S+) px\\)$");
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const QRegularExpressionMatch match = figures.match(lines[c]);
      ASSERT_TRUE(match.hasMatch()) << lines[c].toStdString();
      EXPECT_EQ(match.captured(1).toInt(), c);
      const auto [rms, max] =
          referenceDifference(*project.calibration.cameras[c].model, *second.cameras[c].model);
      EXPECT_NEAR(match.captured(2).toDouble(), rms, 1e-3 + 1e-3 * rms);
      EXPECT_NEAR(match.captured(3).toDouble(), max, 1e-3 + 1e-3 * max);
      EXPECT_EQ(shown.magnitudes[c].size(), QSize(320, 240));
      EXPECT_EQ(shown.directions[c].size(), QSize(320, 240));
    }
  }
  // The bent lens differs most at the corners: the magnitude map is dark in
  // the middle and bright towards the top-right corner (the legend is
  // bottom-left); the direction map is coloured there.
  const ShownComparison shown = compareWith(*window, other);
  const QImage& magnitude = shown.magnitudes[1];
  EXPECT_LT(qGray(magnitude.pixel(160, 120)), 20);
  EXPECT_GT(qGray(magnitude.pixel(315, 4)), 150);
  const QColor corner = shown.directions[1].pixelColor(300, 20);
  EXPECT_GT(corner.saturation(), 100);
}

TEST_F(FileExportsTest, ComparisonRefusesFilesThatDoNotFit) {
  open(2, 3, true);
  Calibration three = project.calibration;
  three.cameras.push_back(three.cameras[0]);
  const QString threePath = dir.filePath("three.json");
  ASSERT_TRUE(saveCalibrationParameters(QFile::encodeName(threePath).toStdString(), three).ok);
  Calibration noModel = project.calibration;
  noModel.cameras[0].model.reset();
  const QString noModelPath = dir.filePath("nomodel.json");
  ASSERT_TRUE(saveCalibrationParameters(QFile::encodeName(noModelPath).toStdString(), noModel).ok);
  const QString truncated = dir.filePath("truncated.json");
  {
    std::ostringstream out;
    writeCalibrationParameters(out, project.calibration);
    QFile file(truncated);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(out.str().substr(0, out.str().size() / 2)));
  }
  struct Case {
    QString path;
    QString warning;
  };
  const Case cases[] = {
      {threePath, "WARNING: Cannot compare calibrations. Number of cameras in " + threePath +
                      " does not match current project."},
      {truncated, "WARNING: Cannot compare calibrations. " + truncated + " could not be read: "},
      {noModelPath, "WARNING: Cannot compare calibrations. " + noModelPath +
                        " could not be read: camera 0 has no camera model."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const ShownComparison shown = compareWith(*window, c.path);
    EXPECT_FALSE(shown.shown);
    EXPECT_TRUE(lastLog().startsWith(c.warning)) << lastLog().toStdString();
    EXPECT_EQ(log().filter("projection difference").size(), 0);
  }
}

// Open and Import would replace the project under a running job, whose
// results would then land in the other project.
TEST_F(FileExportsTest, OpenAndImportAreRefusedWhileAJobRuns) {
  open(2, 8, false);
  const QString parameters = dir.filePath("parameters.json");
  {
    DialogScript dialogs({parameters});
    ui()->actionExport_Calibration_Parameters->trigger();
  }
  bool accepted = false;
  QTimer::singleShot(0, [&accepted] { accepted = acceptActiveDialog(); });
  ui()->actionOptimize_Camera_s->trigger();
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(window->isJobRunning());

  struct Case {
    QAction* action;
    const char* command;
  };
  for (const Case& c :
       {Case{ui()->actionOpen_Calibration_Project, "Open Calibration Project"},
        Case{ui()->actionImport_Calibration_Parameters, "Import Calibration Parameters"}}) {
    SCOPED_TRACE(c.command);
    DialogScript dialogs({dir.filePath("project.json"), parameters});
    c.action->trigger();
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(lastLog(), QString("WARNING: ") + c.command +
                             ": a detection or optimization is running. Wait for it to end or "
                             "cancel it first.");
  }
  ASSERT_TRUE(waitUntil([&] { return !window->isJobRunning(); }, 240000));
  // Once the job has ended both work again.
  DialogScript dialogs({parameters});
  ui()->actionImport_Calibration_Parameters->trigger();
  EXPECT_EQ(lastLog(),
            "Imported calibration parameters " + parameters + ". Please run optimization.");
}

// The real save dialogs: a name typed without suffix gets the filter's
// suffix before the dialog asks about replacing, so the file the user was
// asked about is the file written.
TEST_F(FileExportsTest, SaveDialogsConfirmTheNameThatIsWritten) {
  open(2, 2, false);
  struct Case {
    QAction* action;
    const char* typed;
    const char* existing;
    const char* settingsKey;
  };
  const Case cases[] = {
      {ui()->actionSave_Calibration_Project, "saved", "saved.json", "savePath"},
      {ui()->actionExport_Calibration_Parameters, "parameters", "parameters.json", "exportPath"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString existing = dir.filePath(c.existing);
    {
      QFile old(existing);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    QSettings().setValue(c.settingsKey, dir.path());
    QString question;
    const auto boxWatch = whenModalOpened<QMessageBox>([&question](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::Yes)->click();
    });
    const auto dialogWatch = whenModalOpened<QFileDialog>([&](QFileDialog* dialog) {
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->clear();
      QTest::keyClicks(name, c.typed);
      QTest::keyClick(name, Qt::Key_Return);
    });
    c.action->trigger();
    EXPECT_TRUE(question.contains(c.existing)) << question.toStdString();
    EXPECT_NE(readText(existing), "old");
    EXPECT_FALSE(QFileInfo::exists(existing + ".json"));
  }
}

}  // namespace
