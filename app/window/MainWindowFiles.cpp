// Project files, calibration-parameter files, map exports, the report and
// the calibration comparison.
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTreeView>
#include <QtDebug>

#include "app/DataModel.h"
#include "app/WholeFile.h"
#include "app/Worker.h"
#include "app/window/MainWindow.h"
#include "app/window/ReportGenerator.h"
#include "engine/CameraComparison.h"
#include "gui/CompareDialog.h"
#include "gui/FileDialogs.h"
#include "gui/ViewImage.h"
#include "gui/optimize/OptimizeDialog.h"
#include "gui/plots/PlotScatterDensity.h"
#include "model/CameraModelBase.h"
#include "model/ProjectFile.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;

namespace {

// The settings keys of the folders the dialogs start in.
const char* const kSavePath = "savePath";
const char* const kExportPath = "exportPath";

QString settingsText(const char* key) { return QSettings().value(key, QString()).toString(); }

// Asks for a file or folder; empty when the user cancelled.
QString askPath(FileDialogs::Request::Kind kind, QWidget* parent, const QString& caption,
                const QString& directory, const QString& filter = {}) {
  FileDialogs::Request request;
  request.kind = kind;
  request.parent = parent;
  request.caption = caption;
  request.directory = directory;
  request.filters = filter;
  return FileDialogs::ask(request).fileName;
}

// The name with ".<suffix>" appended unless its suffix is exactly that.
QString withSuffix(const QString& path, const QString& suffix) {
  return QFileInfo(path).suffix() == suffix ? path : path + "." + suffix;
}

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A command that saves one file: what it asks with, where the next dialog
// starts and what it logs.
struct SaveCommand {
  QString caption;
  const char* settingsKey;
  QString suffix;      // appended unless the chosen name ends in it
  QString savedText;   // logged before the path once written
  QString failedText;  // logged before the path and the failure
  // The setting holds the file itself (the project, which is opened from
  // there again); else the file's folder.
  bool remembersFile = false;
  // Answers shorter than this count as cancelled. The project command has
  // always taken no one-character answer; the others take any.
  qsizetype shortestAnswer = 1;
};

// Asks for the file, appends the suffix, stores the next start and writes
// through `write`, which gives nothing once the file is written, else what
// the warning says after the path. False when cancelled or not written.
bool runSaveCommand(QWidget* parent, const SaveCommand& command,
                    const std::function<std::optional<QString>(const QString& path)>& write) {
  QString path = askPath(FileDialogs::Request::Kind::Save, parent, command.caption,
                         settingsText(command.settingsKey), "*." + command.suffix);
  if (path.size() < command.shortestAnswer) return false;
  path = withSuffix(path, command.suffix);
  QSettings().setValue(command.settingsKey, command.remembersFile ? QDir::fromNativeSeparators(path)
                                                                  : QFileInfo(path).absolutePath());
  const std::optional<QString> failure = write(path);
  if (failure) {
    qWarning().noquote() << command.failedText + path + *failure;
    return false;
  }
  qInfo().noquote() << command.savedText + path;
  return true;
}

// The tail of a warning that names the system's reason.
QString becauseOf(const std::string& error) { return ": " + QString::fromStdString(error); }

// The text before the first `marker`; all of it when there is none. The
// blank lines that led up to the marker are dropped, so they cannot push an
// empty page onto the report.
QString textBefore(const QString& text, const QString& marker) {
  const qsizetype at = text.indexOf(marker);
  QString before = at < 0 ? text : text.left(at);
  while (!before.isEmpty() && before.back().isSpace()) before.chop(1);
  return before;
}

// The views of type View under `widget` in the order of their tabs. The
// order of the object tree would change whenever the user looks at another
// page (a shown page moves to the end of its siblings).
template <class View>
void collectInPageOrder(QWidget* widget, QList<View*>& views) {
  if (auto* view = qobject_cast<View*>(widget)) views << view;
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) collectInPageOrder(tabs->widget(i), views);
    return;
  }
  for (QObject* child : widget->children()) {
    if (auto* childWidget = qobject_cast<QWidget*>(child)) collectInPageOrder(childWidget, views);
  }
}

template <class View>
QList<View*> viewsInPageOrder(QWidget* tab) {
  QList<View*> views;
  collectInPageOrder(tab, views);
  return views;
}

// Reads a calibration-parameters file. Empty on success, else why it was
// refused: a file that did not read completely, or a camera without model.
QString readCalibrationFile(const QString& path, Calibration& calibration) {
  std::ifstream in(nativePath(path));
  if (!in) return "the file cannot be read";
  Calibration loaded;
  const FileResult result = readCalibrationParameters(in, loaded);
  if (!result.ok) return QString::fromStdString(result.error);
  for (std::size_t i = 0; i < loaded.cameras.size(); ++i) {
    if (!loaded.cameras[i].model) return QString("camera %1 has no camera model").arg(i);
  }
  calibration = std::move(loaded);
  return {};
}

// The file keeps no target point with a residual, but the statistics
// correlate residuals with them: they are taken again from the calibration's
// targets, which the optimisation that made the residuals used.
void restoreObjectPoints(std::vector<DetectionResiduals>& residuals,
                         const std::vector<Target>& targets) {
  for (DetectionResiduals& record : residuals) {
    if (record.targetId >= targets.size()) continue;
    const std::vector<Point3>& points = targets[record.targetId].objectPoints;
    for (FeatureResidual& residual : record.residuals) {
      if (residual.id < points.size()) residual.objectPoint = points[residual.id];
    }
  }
}

// Hands the records read from a project file to the image items they name.
// Ids come from the file: they are checked against the tree before they
// address an item, and records naming no image are dropped.
void attachProjectRecords(DataModel& model, const std::vector<Detection>& detections,
                          const std::vector<DetectionResiduals>& residuals) {
  const Id poses = static_cast<Id>(model.countPoses());
  const Id cameras = static_cast<Id>(model.countCameras());
  auto itemOf = [&](Id poseId, Id cameraId) -> DataModelItem* {
    if (poseId >= poses || cameraId >= cameras) return nullptr;
    return model.findItem(static_cast<int>(poseId), static_cast<int>(cameraId));
  };
  // Gathered per item first, so each item's RMS is computed once.
  std::map<DataModelItem*, std::vector<Detection>> detectionsOf;
  for (const Detection& detection : detections) {
    if (DataModelItem* item = itemOf(detection.poseId, detection.cameraId))
      detectionsOf[item].push_back(detection);
  }
  std::map<DataModelItem*, std::vector<DetectionResiduals>> residualsOf;
  for (const DetectionResiduals& record : residuals) {
    if (DataModelItem* item = itemOf(record.poseId, record.cameraId))
      residualsOf[item].push_back(record);
  }
  for (auto& [item, list] : detectionsOf)
    model.setData(model.indexOfItem(item), QVariant::fromValue(list), DataModel::DetectionsRole);
  for (auto& [item, list] : residualsOf)
    model.setData(model.indexOfItem(item), QVariant::fromValue(list), DataModel::ResidualsRole);
}

// A result view rendered as the user would see it on its tab. Pages of tab
// widgets that were never shown keep a default geometry, so the tabs that
// hold the view are made current and laid out for the rendering and then
// set back; no event loop runs meanwhile, so nothing of it reaches the
// screen.
QImage renderAsShown(QWidget* view, const std::function<QImage()>& render) {
  struct Page {
    QTabWidget* tabs;
    QWidget* page;
    int previous;
  };
  std::vector<Page> pages;  // innermost first
  for (QWidget* w = view; w && !w->isWindow(); w = w->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs && tabs->indexOf(w) >= 0) pages.push_back({tabs, w, tabs->currentIndex()});
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    it->tabs->setCurrentWidget(it->page);
    it->page->setGeometry(it->page->parentWidget()->rect());
    if (QLayout* layout = it->page->layout()) {
      layout->invalidate();
      layout->activate();
    }
  }
  const QImage image = render();
  for (const Page& page : pages) page.tabs->setCurrentIndex(page.previous);
  return image;
}

}  // namespace

void MainWindow::on_actionSave_Calibration_Project_triggered() { saveProjectAs(); }

bool MainWindow::saveProjectAs() {
  const SaveCommand command{"Save Calibration Project",
                            kSavePath,
                            "json",
                            "Saved calibration project ",
                            "Could not save calibration project ",
                            /*remembersFile=*/true,
                            /*shortestAnswer=*/2};
  return runSaveCommand(this, command, [this](const QString& path) -> std::optional<QString> {
    const FileResult result = saveProject(
        nativePath(path), dataModel->fileInfoTable(), dataModel->collectDetections(false),
        dataModel->collectResiduals(false), calibration, covarianceResult, targets);
    if (!result.ok) return becauseOf(result.error);
    projectModified = false;
    return std::nullopt;
  });
}

bool MainWindow::maySetAsideProject(const QString& command) {
  if (!projectModified) return true;
  QMessageBox box(QMessageBox::Question, "Save changes?",
                  "The calibration project has changes that are not saved. Save changes?",
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("saveChangesBox");
  box.setInformativeText(command +
                         " drops the images, detections, exclusions and "
                         "calibration of the project that are not saved.");
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save:
      // A save that was cancelled or failed keeps the project.
      return saveProjectAs();
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

void MainWindow::on_actionOpen_Calibration_Project_triggered() {
  // Results of a running job would land in the replaced project.
  if (refuseWhileJobRuns("Open Calibration Project")) return;
  if (!maySetAsideProject("Open Calibration Project")) return;
  const QString path = askPath(FileDialogs::Request::Kind::Open, this, "Open Calibration Project",
                               settingsText(kSavePath), "*.json");
  if (path.isEmpty()) return;
  QSettings().setValue(kSavePath, QDir::fromNativeSeparators(path));

  FileLists files;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
  Calibration loaded;
  std::vector<Target> loadedTargets;
  const FileResult result =
      loadProject(nativePath(path), files, detections, residuals, loaded, loadedTargets);
  if (result.unopened) {
    qCritical().noquote() << QString::fromStdString(result.error);
    return;
  }
  if (!result.ok) {
    qCritical().noquote() << "Could not open " + path + ". File may have incompatible version.";
    qWarning().noquote() << QString::fromStdString(result.error);
    return;
  }

  qInfo().noquote() << "Opened calibration project " + path;
  clearOptimizationResults();
  calibration = std::move(loaded);
  targets = std::move(loadedTargets);
  dataModel->rebuildRows(files);
  restoreObjectPoints(residuals, calibration.targets);
  attachProjectRecords(*dataModel, detections, residuals);

  ui->treeView->setColumnHidden(DataModel::CameraColumn,
                                !files.empty() && files.front().size() == 1);
  restoreRefusals();
  if (dataModel->countImages() > 0) {
    detectionAvailable = true;
    ui->treeView->setCurrentIndex(dataModel->index(0, 0));
  }
  // Only detections of included images can be optimised.
  optimizationAvailable = dataModel->countDetections() > 0;
  updateRunActions();
  optimizeDialog->setCameras(calibration.cameras, calibration.isInitialized);
  if (calibration.isOptimized)
    onNewOptimizationResult(calibration, dataModel->collectResiduals(false));
  // As read from the file.
  projectModified = false;
}

void MainWindow::on_actionExport_Calibration_Parameters_triggered() {
  const SaveCommand command{"Export Calibration Parameters", kExportPath, "json",
                            "Exported calibration parameters ",
                            "Could not export calibration parameters to "};
  runSaveCommand(this, command, [this](const QString& path) -> std::optional<QString> {
    const FileResult result = saveCalibrationParameters(nativePath(path), calibration);
    if (!result.ok) return becauseOf(result.error);
    return std::nullopt;
  });
}

void MainWindow::on_actionImport_Calibration_Parameters_triggered() {
  if (refuseWhileJobRuns("Import Calibration Parameters")) return;
  const QString path =
      askPath(FileDialogs::Request::Kind::Open, this, "Import Calibration Parameters",
              settingsText(kExportPath), "*.json");
  if (path.isEmpty()) return;

  Calibration imported;
  const QString problem = readCalibrationFile(path, imported);
  if (!problem.isEmpty()) {
    qWarning().noquote() << "Cannot import calibration parameters. " + path +
                                " could not be read: " + problem + ".";
    return;
  }
  // A calibration without cameras has nothing to import; a project without
  // images would otherwise take it and ask for an optimisation of nothing.
  if (imported.cameras.empty()) {
    qWarning().noquote() << "Cannot import calibration parameters. " + path + " holds no camera.";
    return;
  }
  if (static_cast<int>(imported.cameras.size()) != dataModel->countCameras()) {
    qWarning().noquote() << "Cannot import calibration parameters. Number of cameras in " + path +
                                " does not match current project.";
    return;
  }
  if (imported.targets.size() != targets.size()) {
    qWarning().noquote() << "Cannot import calibration parameters. Number of targets in " + path +
                                " does not match current project. ";
    return;
  }
  calibration = std::move(imported);
  clearOptimizationResults();
  const bool posesMatch = static_cast<int>(calibration.poses.size()) == dataModel->countPoses();
  if (!posesMatch) calibration.poses.clear();
  optimizeDialog->setCameras(calibration.cameras, posesMatch);
  // The pages show the imported values; without an initialisation they are
  // start values, and "None" would only fail.
  if (!calibration.isInitialized) optimizeDialog->avoidNoInitialization();
  projectModified = true;
  qInfo().noquote() << "Imported calibration parameters " + path + ". Please run optimization.";
}

namespace {

// Asks for the folder of a map export and stores its parent as the next
// start; empty when cancelled.
QString askMapFolder(QWidget* parent, const QString& caption) {
  const QString folder =
      askPath(FileDialogs::Request::Kind::Directory, parent, caption, settingsText(kExportPath));
  if (folder.isEmpty()) return {};
  QSettings().setValue(kExportPath, QFileInfo(QDir::cleanPath(folder)).absolutePath());
  return folder;
}

// Maps are made per pixel of a camera's images: a camera whose images gave
// no size (none of them could be read) has none to make. Empty when every
// camera has a size; else why the export is refused, for the log.
QString camerasWithoutSize(const QString& command, const std::vector<Camera>& cameras) {
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    const ImageSize size = cameras[c].model ? cameras[c].model->imageSize : ImageSize{};
    // 1 x 1 is what an unreadable first image gave projects of earlier versions.
    if (size.width >= 2 && size.height >= 2 && isValidImageSize(size)) continue;
    return QString(
               "%1: camera %2 has no valid image size (%3 x %4); its images could not be "
               "read. Nothing was exported.")
        .arg(command)
        .arg(c)
        .arg(size.width)
        .arg(size.height);
  }
  return {};
}

}  // namespace

void MainWindow::on_actionExport_Lens_Distortion_Maps_triggered() {
  if (calibration.cameras.empty()) return;
  if (const QString refusal =
          camerasWithoutSize("Export Lens Distortion Maps", calibration.cameras);
      !refusal.isEmpty()) {
    qWarning().noquote() << refusal;
    return;
  }
  const QString folder = askMapFolder(this, "Export Lens Distortion Maps");
  if (folder.isEmpty()) return;
  session->exportDistortionMaps(calibration.cameras, folder);
}

void MainWindow::on_actionExport_Unprojection_Maps_triggered() {
  if (calibration.cameras.empty()) return;
  if (const QString refusal = camerasWithoutSize("Export Unprojection Maps", calibration.cameras);
      !refusal.isEmpty()) {
    qWarning().noquote() << refusal;
    return;
  }
  const QString folder = askMapFolder(this, "Export Unprojection Maps");
  if (folder.isEmpty()) return;
  session->exportUnprojectionMaps(calibration.cameras, folder);
}

void MainWindow::on_actionExport_Calibration_Report_triggered() {
  ReportGenerator report;
  report.addTextSection("Parameters", textBefore(ui->textEditParameters->toPlainText(), "Pose 0"));
  for (PlotScatterDensity* plot : viewsInPageOrder<PlotScatterDensity>(ui->tabScatterDensity))
    report.addImageSection(plot->objectName(),
                           renderAsShown(plot, [plot] { return plot->renderImage(); }));
  for (ViewImage* view : viewsInPageOrder<ViewImage>(ui->tabMagnitudesDirections))
    report.addImageSection(view->objectName(),
                           renderAsShown(view, [view] { return view->renderImage(); }));
  report.addTextSection(
      "Statistics", textBefore(ui->textEditStatistics->toPlainText(), "Per-feature statistics"));

  const SaveCommand command{"Save image", kExportPath, "pdf", "Wrote calibration report ",
                            "Could not write calibration report "};
  runSaveCommand(this, command, [&report](const QString& path) -> std::optional<QString> {
    QString reason;
    if (!report.writePdf(path, &reason)) return ": " + reason + ".";
    return std::nullopt;
  });
}

void MainWindow::on_toolButtonExportStatistics_clicked() {
  const SaveCommand command{"Export statistics", kExportPath, "txt", "Exported statistics ",
                            "Could not export statistics to "};
  runSaveCommand(this, command, [this](const QString& path) -> std::optional<QString> {
    // The dialog has asked whether to replace an existing file: the file is
    // replaced, never appended to, and only by the whole text.
    const QString error = writeWholeFile(path, ui->textEditStatistics->toPlainText().toUtf8());
    if (!error.isEmpty()) return ": " + error;
    return std::nullopt;
  });
}

void MainWindow::on_actionCompare_triggered() {
  const QString path =
      askPath(FileDialogs::Request::Kind::Open, this, "Choose Comparison Calibration",
              settingsText(kExportPath), "*.json");
  if (path.isEmpty()) return;

  Calibration other;
  const QString problem = readCalibrationFile(path, other);
  if (!problem.isEmpty()) {
    qWarning().noquote() << "Cannot compare calibrations. " + path +
                                " could not be read: " + problem + ".";
    return;
  }
  if (other.cameras.size() != calibration.cameras.size()) {
    qWarning().noquote() << "Cannot compare calibrations. Number of cameras in " + path +
                                " does not match current project.";
    return;
  }
  for (std::size_t i = 0; i < calibration.cameras.size(); ++i) {
    if (!calibration.cameras[i].model) {
      qWarning().noquote() << QString(
                                  "Cannot compare calibrations. Camera %1 of the current "
                                  "project has no camera model.")
                                  .arg(i);
      return;
    }
  }

  // The comparison only reads the models; the cameras keep owning them.
  auto borrowed = [](const Camera& camera) {
    return std::shared_ptr<const CameraModelBase>(std::shared_ptr<void>(), camera.model.get());
  };
  std::vector<CameraComparison> comparisons;
  for (std::size_t i = 0; i < calibration.cameras.size(); ++i) {
    comparisons.push_back(
        compareCameras(borrowed(calibration.cameras[i]), borrowed(other.cameras[i])));
    const std::string& message = comparisons.back().message;
    if (message != kComparisonSuccess && message != kComparisonSizeMismatch) {
      qWarning().noquote() << QString("Cannot compare calibrations. Camera %1: %2")
                                  .arg(i)
                                  .arg(QString::fromStdString(message));
      return;
    }
    qInfo() << "Camera" << i << "projection difference:" << comparisons.back().rms << "px RMS"
            << "(max " << comparisons.back().max << "px)";
  }
  // Destroyed when closed: it holds full-size maps of every camera.
  CompareDialog dialog(this);
  dialog.compareCalibrations(comparisons);
  dialog.exec();
}
