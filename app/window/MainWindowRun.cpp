// The calibration run in the window: the run commands, the phases they put
// the window in, and the detection and optimisation results shown in the
// views. Statistics results, selection and image inclusion are in
// MainWindowResults.cpp.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "app/DataModel.h"
#include "app/OptimizationSettings.h"
#include "app/Worker.h"
#include "app/CalibrationSummary.h"
#include "app/window/MainWindow.h"
#include "app/ResultTables.h"
#include "detection/ImageFileHeader.h"
#include "gui/dialogs/DialogDetectFeatures.h"
#include "gui/dialogs/DialogSetImages.h"
#include "gui/optimize/CameraModelFactory.h"
#include "gui/optimize/OptimizeDialog.h"
#include "gui/plots/PlotFeatures.h"
#include "gui/plots/PlotUnprojectionMap.h"
#include "gui/views3d/Widget3DTargetGeometry.h"
#include "model/CameraModelBase.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;

namespace {

// The "OpenCV" model every camera of a new project starts with.
constexpr int kDefaultCameraModelType = 2;

// Fastest rate at which the tree follows a running detection.
constexpr int kDetectionFollowIntervalMs = 50;

ImageFileHeader imageHeader(const QString& path) {
  return readImageFileHeader(QFile::encodeName(path).toStdString());
}

// Removes the pages of a result tab widget and destroys them.
void deletePages(QTabWidget* tabs) {
  while (tabs->count() > 0) {
    QWidget* page = tabs->widget(0);
    tabs->removeTab(0);
    delete page;
  }
}

}  // namespace

bool MainWindow::refuseWhileJobRuns(const QString& command) const {
  const QString refusal = session->refusal(command);
  if (refusal.isEmpty()) return false;
  qWarning().noquote() << refusal;
  return true;
}

void MainWindow::setBusy(bool busy) {
  if (busy) {
    cancelButton->show();
    progressBar->show();
  } else {
    hideJobProgress();
  }
  updateRunActions();
}

void MainWindow::updateRunActions() {
  const bool running = session->isJobRunning();
  ui->actionSet_Images->setEnabled(!running);
  ui->actionDetect_Features->setEnabled(detectionAvailable);
  ui->actionOptimize_Camera_s->setEnabled(!running && optimizationAvailable);
}

void MainWindow::on_actionSet_Images_triggered() {
  if (refuseWhileJobRuns("Set Images")) return;
  if (setImagesDialog->exec() != QDialog::Accepted) return;
  const std::vector<QStringList> paths = setImagesDialog->getFilePaths();
  if (paths.empty()) return;

  // The checks come first: a failed one leaves the project as it was, so an
  // unsaved calibration is not lost to a mistyped folder.
  const qsizetype n = paths.front().size();
  if (n == 0) {
    qInfo().noquote() << "Set images: 0 images found for camera 0.";
    return;
  }
  for (const QStringList& camera : paths) {
    if (camera.size() != n) {
      qCritical().noquote() << "Unequal number of camera images.";
      return;
    }
  }

  if (!maySetAsideProject("Set Images")) return;

  dataModel->clearModel();
  calibration = Calibration();
  calibration.poses.resize(static_cast<std::size_t>(n));

  // A camera's images have the size of its first readable one; the others
  // that cannot be read or have another size are marked failed with the
  // reason and take no part. A camera none of whose images can be read has
  // no size (0 x 0), which the map exports refuse.
  std::vector<std::vector<QString>> refusals(paths.size());
  for (std::size_t c = 0; c < paths.size(); ++c) {
    const QStringList& camera = paths[c];
    std::vector<ImageFileHeader> headers;
    for (const QString& path : camera) headers.push_back(imageHeader(path));
    ImageSize size;
    for (const ImageFileHeader& header : headers) {
      if (!header.readable) continue;
      size = header.size;
      break;
    }
    Camera added;
    added.model = createCameraModel(kDefaultCameraModelType, size);
    calibration.cameras.push_back(std::move(added));
    for (qsizetype i = 0; i < camera.size(); ++i) {
      const ImageFileHeader& header = headers[static_cast<std::size_t>(i)];
      if (!header.readable) {
        qCritical() << "File " << camera[i] << QString::fromStdString(header.problem);
      } else if (header.size.width != size.width || header.size.height != size.height) {
        qCritical() << "Image file " << camera[i] << " has non-matching resolution.";
      }
      refusals[c].push_back(QString::fromStdString(imageFileRefusal(header, size)));
    }
  }

  clearOptimizationResults();

  std::vector<std::vector<FileInfo>> table(static_cast<std::size_t>(n));
  for (qsizetype p = 0; p < n; ++p) {
    for (std::size_t c = 0; c < paths.size(); ++c) {
      const bool refused = !refusals[c][static_cast<std::size_t>(p)].isEmpty();
      table[p].push_back(FileInfo{paths[c][p].toStdString(),
                                  refused ? FileStatus::NoDetection : FileStatus::Unprocessed,
                                  !refused});
    }
  }
  dataModel->rebuildRows(table);
  for (DataModelItem* image : dataModel->items(false, true)) {
    dataModel->setRefusal(image, refusals[static_cast<std::size_t>(image->cameraId())]
                                         [static_cast<std::size_t>(image->poseId())]);
  }
  qsizetype refusedCount = 0;
  for (const auto& camera : refusals)
    refusedCount += std::count_if(camera.begin(), camera.end(),
                                  [](const QString& reason) { return !reason.isEmpty(); });
  ui->treeView->setColumnHidden(DataModel::CameraColumn, paths.size() == 1);
  if (refusedCount > 0) {
    qWarning().noquote() << QString(
                                "%1 of %2 images cannot be used (unreadable, or of another "
                                "size than their camera's first readable image): they are "
                                "marked failed and will not be detected.")
                                .arg(refusedCount)
                                .arg(n * static_cast<qsizetype>(paths.size()));
    fitTreeToRefusals();
  }

  detectionAvailable = true;
  // The new project has no detections yet.
  optimizationAvailable = false;
  updateRunActions();
  optimizeDialog->setCameras(calibration.cameras, false);
  ui->treeView->setCurrentIndex(dataModel->index(0, 0));
  projectModified = true;
  qInfo() << "Image files set for " << paths.size() << " camera(s) and " << n << " poses.";
}

void MainWindow::fitTreeToRefusals() {
  // The reasons are read in the tree: the Status column is made wide
  // enough for them, also for image rows of poses not expanded yet.
  int width = ui->treeView->columnWidth(DataModel::StatusColumn);
  for (DataModelItem* image : dataModel->items(false, true)) {
    if (image->refusal().isEmpty()) continue;
    const QModelIndex status =
        dataModel->indexOfItem(image).siblingAtColumn(DataModel::StatusColumn);
    width = std::max(width, ui->treeView->sizeHintForIndex(status).width());
  }
  ui->treeView->setColumnWidth(DataModel::StatusColumn, width);
  // The tree's pane grows to show the column whole, taking the room from
  // the image grid beside it, up to a third of the window's width.
  QList<int> panes = ui->hSplitter->sizes();
  if (panes.size() >= 2) {
    const QTreeView* tree = ui->treeView;
    const int needed = tree->header()->sectionPosition(DataModel::StatusColumn) + width +
                       2 * tree->frameWidth() +
                       tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int total = 0;
    for (int pane : panes) total += pane;
    const int grow = std::min({needed, total / 3}) - panes[0];
    if (grow > 0 && panes[1] > grow) {
      panes[0] += grow;
      panes[1] -= grow;
      ui->hSplitter->setSizes(panes);
    }
  }
}

void MainWindow::restoreRefusals() {
  // The images of each camera in pose order; the first readable one gives
  // the camera's size, as when the images were set.
  std::map<int, std::vector<DataModelItem*>> cameras;
  for (DataModelItem* image : dataModel->items(false, true))
    cameras[image->cameraId()].push_back(image);
  qsizetype refused = 0;
  for (const auto& [camera, images] : cameras) {
    std::vector<ImageFileHeader> headers;
    for (const DataModelItem* image : images) headers.push_back(imageHeader(image->filePath()));
    ImageSize size;
    const auto first = std::find_if(headers.begin(), headers.end(),
                                    [](const ImageFileHeader& header) { return header.readable; });
    if (first != headers.end()) size = first->size;
    for (std::size_t i = 0; i < images.size(); ++i) {
      // Refused images were saved failed and excluded; an image a detection
      // or the user left so is refused only when its size is another.
      if (images[i]->status() != DetectionFailed || images[i]->included()) continue;
      // An unreadable one fails any detection by itself and keeps what the
      // project shows for it.
      if (!headers[i].readable) continue;
      const std::string refusal = imageFileRefusal(headers[i], size);
      if (refusal.empty()) continue;
      dataModel->setRefusal(images[i], QString::fromStdString(refusal));
      ++refused;
    }
  }
  if (refused == 0) return;
  qWarning().noquote() << QString(
                              "%1 of %2 images cannot be used (unreadable, or of another size "
                              "than their camera's first readable image): they stay marked "
                              "failed and will not be detected.")
                              .arg(refused)
                              .arg(dataModel->countImages());
  fitTreeToRefusals();
}

void MainWindow::on_actionDetect_Features_triggered() {
  if (refuseWhileJobRuns("Detect Features")) return;
  {
    DialogDetectFeatures dialog;
    if (dialog.exec() != QDialog::Accepted) return;
  }
  // Images refused when they were set are not detected: they stay failed.
  dataModel->restartDetections();
  clearOptimizationResults();

  session->detectFeatures(dataModel->fileInfoTable());
}

void MainWindow::on_actionOptimize_Camera_s_triggered() {
  if (refuseWhileJobRuns("Optimize Camera(s)")) return;
  if (optimizeDialog->exec() != QDialog::Accepted) return;
  clearOptimizationResults();
  ui->tabWidget->setCurrentIndex(0);

  calibration.cameras = optimizeDialog->getCameras();
  if (readOptimizationSettings(QSettings(), OptimizationDefaults::Job).initializationMethod !=
      kNoInitializationText)
    calibration.targets = targets;

  session->optimize(calibration, dataModel->collectDetections(true));
}

// Not connected: the run session switches the actions back when the worker
// ends a run. The slot stays part of the window's interface.
void MainWindow::onOptimizationDone() {}

void MainWindow::onNewDetectionResult(std::vector<Detection> detections, QString filePath,
                                      int percentCompleted) {
  DataModelItem* item = dataModel->findImageByPath(filePath);
  if (!item) return;
  const QModelIndex index = dataModel->indexOfItem(item);
  const DetectionStatus status = detections.empty() ? DetectionFailed : DetectionSucceeded;
  dataModel->setData(index, QVariant::fromValue(detections), DataModel::DetectionsRole);
  dataModel->setData(index, QVariant::fromValue(status), DataModel::StatusRole);
  if (index.isValid()) {
    followedImagePath = filePath;
    if (!detectionFollowTimer) {
      detectionFollowTimer = new QTimer(this);
      detectionFollowTimer->setSingleShot(true);
      detectionFollowTimer->setInterval(kDetectionFollowIntervalMs);
      connect(detectionFollowTimer, &QTimer::timeout, this, &MainWindow::followDetection);
    }
    if (!detectionFollowTimer->isActive()) detectionFollowTimer->start();
  }
  progressBar->setValue(percentCompleted);
}

void MainWindow::followDetection() {
  DataModelItem* item = dataModel->findImageByPath(followedImagePath);
  if (!item) return;
  // The row's first column: the tree would scroll sideways to the path.
  const QModelIndex index = dataModel->indexOfItem(item).siblingAtColumn(0);
  if (!index.isValid()) return;
  if (index == ui->treeView->currentIndex()) {
    ui->imageViewGrid->showItem(item);
  } else {
    ui->treeView->setCurrentIndex(index);
  }
}

void MainWindow::onNewInitializationResult(Calibration cal) {
  clearOptimizationResults();
  updateSceneView(cal, cal.poses, cal.targets);
  writeCalibrationSummary(ui->textEditInitialization, cal, cal.poses, cal.targets, "Initialization",
                          CovarianceResult());
}

void MainWindow::onNewOptimizationResult(Calibration result,
                                         std::vector<DetectionResiduals> detectionResiduals) {
  if (!result.isOptimized) return;
  calibration = std::move(result);
  projectModified = true;
  assignResidualsToImages(*dataModel, detectionResiduals);
  ui->imageViewGrid->showItem(dataModel->itemFromIndex(ui->treeView->currentIndex()));

  // The statistics job starts once the views below are filled; from here on
  // the run counts as busy.
  const int generation = session->beginResult();

  writeCalibrationSummary(ui->textEditParameters, calibration, calibration.poses,
                          calibration.targets, "Calibration", CovarianceResult());

  const auto series = perPoseRms(detectionResiduals, static_cast<int>(calibration.cameras.size()),
                                 static_cast<int>(calibration.poses.size()));
  for (std::size_t c = 0; c < series.size(); ++c)
    ui->widgetBarPlot->addBarSeries(series[c], QString("%1").arg(c));
  ui->widgetBarPlot->update();
  appliedResidualThreshold = ui->widgetBarPlot->threshold();

  addOptimizationPages(detectionResiduals);
  optimizeDialog->setCameras(calibration.cameras, calibration.isInitialized);

  // The 3D views take the most time to build (about a tenth of a second each
  // for hundreds of poses): each gets a turn of the event loop of its own, so
  // the window answers the user in between. Posted events keep their order,
  // so the statistics results, started last, arrive after all of them.
  QMetaObject::invokeMethod(
      this,
      [this, generation, residuals = std::move(detectionResiduals)]() mutable {
        if (!session->isCurrent(generation)) return session->dropStatistics();
        updateSceneView(calibration, calibration.poses, calibration.targets);
        QMetaObject::invokeMethod(
            this,
            [this, generation, residuals = std::move(residuals)] {
              if (!session->isCurrent(generation)) return session->dropStatistics();
              addTargetGeometryPages();
              session->computeStatistics(calibration, dataModel->collectDetections(true),
                                         residuals);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void MainWindow::addOptimizationPages(const std::vector<DetectionResiduals>& residuals) {
  for (std::size_t t = 0; t < calibration.targets.size(); ++t) {
    const std::vector<Point3>& points = calibration.targets[t].objectPoints;
    auto* page = new PlotFeatures;
    connect(ui->doubleSpinBoxFeaturesErrorScale, &QDoubleSpinBox::valueChanged, page,
            &PlotFeatures::setErrorScale);
    page->setErrorScale(ui->doubleSpinBoxFeaturesErrorScale->value());
    page->setData(points, featureResiduals(residuals, t, points.size()));
    ui->tabWidgetFeatures->addTab(page, QString("Target %1").arg(t));
  }

  if (QSettings().value("featurePreview", false).toBool()) {
    // These pages are not among the results a new run clears: replace the
    // previous run's here so they do not pile up.
    deletePages(ui->tabWidgetUnprojectionMaps);
    for (std::size_t c = 0; c < calibration.cameras.size(); ++c) {
      auto* page = new PlotUnprojectionMap;
      connect(ui->doubleSpinBoxUnprojectionMapScale, &QDoubleSpinBox::valueChanged, page,
              &PlotUnprojectionMap::setScale);
      page->setCamera(calibration.cameras[c]);
      ui->tabWidgetUnprojectionMaps->addTab(page, QString("Camera %1").arg(c));
    }
  }
}

void MainWindow::addTargetGeometryPages() {
  for (std::size_t i = 0; i < calibration.targets.size(); ++i) {
    auto* page = new Widget3DTargetGeometry;
    page->setObjectName(QString("Target %1 Geometry").arg(i));
    ui->tabWidgetTargetGeometry->addTab(page, QString("Target %1").arg(i));
    const std::vector<Point3>& estimated = calibration.targets[i].objectPoints;
    // Without a definition of its own (fewer definitions than targets, or a
    // definition of another size) the target is shown without deviations.
    const bool defined = i < targets.size() && targets[i].objectPoints.size() == estimated.size();
    page->setTarget(defined ? targets[i].objectPoints : estimated, estimated);
  }
}

void MainWindow::writeCalibrationSummary(QTextEdit* textEdit, const Calibration& shown,
                                         const std::vector<Pose>& poses,
                                         const std::vector<Target>& shownTargets,
                                         const QString& title, const CovarianceResult& covariance) {
  textEdit->clear();
  useCharacterTabStops(textEdit);
  textEdit->setPlainText(calibrationSummaryText(shown, poses, shownTargets, title,
                                                QDateTime::currentDateTime(), covariance));
  textEdit->moveCursor(QTextCursor::Start);
}

void MainWindow::useCharacterTabStops(QTextEdit* textEdit) {
  constexpr int kTabCharacters = 8;
  textEdit->setTabStopDistance(QFontMetricsF(textEdit->font()).horizontalAdvance(' ') *
                               kTabCharacters);
}

void MainWindow::updateSceneView(const Calibration& shown, const std::vector<Pose>& poses,
                                 const std::vector<Target>& shownTargets) {
  ui->sceneView->clear();
  for (std::size_t c = 0; c < shown.cameras.size(); ++c)
    ui->sceneView->addCamera(shown.cameras[c].transform, static_cast<int>(c));
  double width = 0.0, height = 0.0;
  if (shownTargets.size() == 1) {
    for (const Point3& point : shownTargets.front().objectPoints) {
      width = std::max(width, point.x);
      height = std::max(height, point.y);
    }
  }
  for (std::size_t p = 0; p < poses.size(); ++p) {
    // A pose still at the origin was never initialised.
    if (std::abs(poses[p].transform.translation.z) > std::numeric_limits<double>::epsilon())
      ui->sceneView->addTarget(poses[p].transform, width, height, static_cast<int>(p));
  }
}

void MainWindow::clearOptimizationResults() {
  // Views of a result still being filled in are not filled any further.
  session->clearResults();
  ui->textEditInitialization->clear();
  ui->textEditParameters->clear();
  ui->sceneView->clear();
  ui->widgetCurvePlotConvergence->clear();
  deletePages(ui->tabWidgetScatterDensity);
  ui->widgetBarPlot->clear();
  appliedResidualThreshold = ui->widgetBarPlot->threshold();
  ui->widgetCorrelationPlot->clear();
  ui->widgetCorrelationPlot->update();
  deletePages(ui->tabWidgetMagnitudesDirections);
  deletePages(ui->tabWidgetFeatures);
  deletePages(ui->tabWidgetTargetGeometry);
  ui->textEditStatistics->clear();
  deletePages(ui->tabWidgetProjectionError);
  ui->widgetTriangulationError->clear();
  ui->actionExport_Calibration_Report->setEnabled(false);
  for (QWidget* tab : {ui->tabCorrelations, ui->tabProjectionError, ui->tabTriangulationError})
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(tab), false);
  dataModel->clearResiduals();
}
