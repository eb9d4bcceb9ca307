// What follows an optimisation in the window: the statistics results in
// their tabs, the selection shared by every view, and which images take
// part in the next run (residual threshold, tree context menu).
#include <QDoubleSpinBox>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMetaObject>
#include <QSettings>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>

#include <opencv2/core.hpp>

#include "app/DataModel.h"
#include "app/Worker.h"
#include "app/window/MainWindow.h"
#include "app/ResultTables.h"
#include "gui/ViewImage.h"
#include "gui/plots/PlotProjectionError.h"
#include "gui/plots/PlotScatterDensity.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;

namespace {

// The view's matrix of an image record: same height, width and channels; a
// record whose pixels do not fill its size gives an empty matrix.
template <typename T>
cv::Mat toMat(const Image<T>& image, int type) {
  // A size of 4 x 3 needs exactly 12 pixels, where one pixel is one T, so a Image3b pixel counts
  // once and not three times. The product is formed in size_t, which keeps large sizes from
  // overflowing int.
  const int w = image.size.width, h = image.size.height;
  if (w <= 0 || h <= 0 || image.pixels.size() != static_cast<std::size_t>(w) * h) return {};
  // The inner matrix only points at the record's pixels. The clone gives the view its own copy,
  // which outlives the record; the const_cast is there for the constructor, and nothing writes
  // through it.
  return cv::Mat(h, w, type, const_cast<T*>(image.pixels.data())).clone();
}

}  // namespace

// Adds one tab per camera, each holding a Magnitudes and a Directions page. It removes no tabs, so
// calling it twice without clearing would leave two tabs named Camera 0.
void MainWindow::onNewErrorMapsResult(std::vector<std::pair<Image3b, Image3b>> errorMaps) {
  for (std::size_t i = 0; i < errorMaps.size(); ++i) {
    auto* pages = new QTabWidget;
    // New pages have no layout pass behind them yet. The geometry is set by hand, from the outer
    // tabs inwards, so that the view has a real size before it gets its image.
    pages->setGeometry(ui->tabWidgetMagnitudesDirections->contentsRect());
    const std::pair<const char*, const Image3b*> maps[] = {{"Magnitudes", &errorMaps[i].first},
                                                           {"Directions", &errorMaps[i].second}};
    for (const auto& [title, map] : maps) {
      auto* view = new ViewImage;
      // The calibration report uses the object name as the heading of the view's section, for
      // example "RPE Magnitudes Camera 0". Renaming it here changes the report.
      view->setObjectName(QString("RPE %1 Camera %2").arg(title).arg(i));
      pages->addTab(view, title);
      view->setGeometry(pages->contentsRect());
      view->showImage(toMat(*map, CV_8UC3));
    }
    ui->tabWidgetMagnitudesDirections->addTab(pages, QString("Camera %1").arg(i));
  }
}

void MainWindow::onNewDensitiesResult(std::vector<std::pair<Image<double>, double>> densities) {
  // Collected once for all cameras; scatterPoints() is then given the camera index with the same
  // list.
  const std::vector<DetectionResiduals> residuals = dataModel->collectResiduals(true);
  for (std::size_t c = 0; c < densities.size(); ++c) {
    auto* plot = new PlotScatterDensity;
    ui->tabWidgetScatterDensity->addTab(plot, QString("Camera %1").arg(c));
    plot->setObjectName(QString("RPE Scatter Camera %1").arg(c));
    // A selection made in one plot goes through the window, which passes it on to the other views
    // and to all scatter plots.
    connect(plot, &PlotScatterDensity::selectionChange, this, &MainWindow::onScatterSelection);
    plot->setData(QString("Camera %1").arg(c), scatterPoints(residuals, c),
                  toMat(densities[c].first, CV_64F), densities[c].second);
  }
}

void MainWindow::onNewCovarianceResult(CovarianceResult result) {
  // The summary has to be written before the next statement, which moves the result away. The
  // member is kept because saving the project writes it to the file and the correlation plot is
  // filled from it.
  writeCalibrationSummary(ui->textEditParameters, calibration, calibration.poses,
                          calibration.targets, "Calibration", result);
  covarianceResult = std::move(result);
  ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->tabCorrelations), true);
  ui->widgetCorrelationPlot->setData(covarianceResult.covarianceMatrix, covarianceResult.labels);
}

void MainWindow::onNewStatisticsResult(QString statisticsReport) {
  useCharacterTabStops(ui->textEditStatistics);
  ui->textEditStatistics->setText(statisticsReport);
  // Puts the cursor at the start so that the report is shown from its first line.
  ui->textEditStatistics->moveCursor(QTextCursor::Start);
  session->statisticsArrived();
  // The report takes its statistics section from this text field, so the command is enabled after
  // the text is in place.
  ui->actionExport_Calibration_Report->setEnabled(true);
}

// The image sizes decide how many plots there are. With three sizes and two entries in pce, camera
// 2 still gets its tab, with an empty list.
void MainWindow::onNewProjectionErrorResult(
    const std::vector<ImageSize>& imageSizes,
    const std::vector<std::vector<std::pair<Point2, PixelCovariance>>>& pce) {
  ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->tabProjectionError), true);
  const double scale = QSettings().value("projectionError/ellipseScale", 1.0).toDouble();
  for (std::size_t i = 0; i < imageSizes.size(); ++i) {
    auto* plot = new PlotProjectionError;
    connect(ui->doubleSpinBoxProjectionErrorScale, &QDoubleSpinBox::valueChanged, plot,
            &PlotProjectionError::setEllipseScale);
    // The spin box reports only later changes, so a new plot needs the stored scale once at the
    // start; an unset key gives 1.0.
    plot->setEllipseScale(scale);
    plot->setData(imageSizes[i],
                  i < pce.size() ? pce[i] : std::vector<std::pair<Point2, PixelCovariance>>{});
    ui->tabWidgetProjectionError->addTab(plot, QString("Camera %1").arg(i));
  }
}

void MainWindow::onNewTriangulationErrorResult() {
  ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->tabTriangulationError), true);
}

void MainWindow::onTreeSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
  // Clearing the selection also arrives here, with nothing newly selected. Returning keeps the
  // views as they are, and onSelectionChange() relies on it when it makes a row current with
  // Clear.
  if (selected.isEmpty()) return;
  const DataModelItem* item = dataModel->itemFromIndex(selected.indexes().first());
  if (item) onSelectionChange(item->poseId(), item->cameraId(), -1, -1);
}

void MainWindow::onScatterSelection(const QString& label) {
  const SelectionIndices s = parseSelectionText(label);
  onSelectionChange(s.pose, s.camera, s.target, s.feature);
}

// The meeting point of all selections, from the tree and from the plots. An index of -1 means that
// part is not named; a tree row, for instance, comes with target and feature -1.
void MainWindow::onSelectionChange(int poseIdx, int cameraIdx, int targetIdx,
                                   int featureIdx) const {
  const DataModelItem* item = dataModel->findItem(poseIdx, cameraIdx);
  // Without a pose there is no image to switch to, so the grid and the bar plot keep what they
  // show.
  if (poseIdx != -1) {
    ui->imageViewGrid->showItem(item);
    ui->widgetBarPlot->setSelection(poseIdx, cameraIdx);
  }
  ui->sceneView->setSelection(poseIdx, cameraIdx);
  for (auto* view : ui->tabTriangulationError->findChildren<Widget3DTriangulationError*>())
    view->setSelection(cameraIdx);

  // A selection naming no tree item leaves the tree's current row alone.
  // The row's first column: the tree would scroll sideways to the path.
  const QModelIndex index = dataModel->indexOfItem(item).siblingAtColumn(0);
  if (index.isValid()) {
    if (targetIdx == -1 && featureIdx == -1) {
      // Selecting the row reports back through onTreeSelectionChanged() and runs this method a
      // second time. It ends there, because selecting a row that is already selected reports no
      // change.
      ui->treeView->setCurrentIndex(index);
    } else {
      // Current without a selected row: a reported row selection would
      // come back here without the feature.
      ui->treeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Clear);
    }
  }
  ui->imageViewGrid->setSelection(poseIdx, cameraIdx, targetIdx, featureIdx);

  const QStringList strings = selectionStrings({poseIdx, cameraIdx, targetIdx, featureIdx});
  for (auto* plot : ui->tabScatterDensity->findChildren<PlotScatterDensity*>())
    plot->setSelection(strings);
}

void MainWindow::onResidualThreshold(double threshold) {
  // Compares with the last value applied, so the same threshold reported twice is applied once.
  // Storing it before applying also stops a nested call with the same value.
  if (threshold == appliedResidualThreshold) return;
  appliedResidualThreshold = threshold;
  applyResidualThreshold(*dataModel, threshold);
}

void MainWindow::on_treeView_customContextMenuRequested(QPoint pos) {
  QMenu menu;
  menu.addAction(tr("Expand all groups"), ui->treeView, &QTreeView::expandAll);
  menu.addAction(tr("Collapse all groups"), ui->treeView, &QTreeView::collapseAll);

  const QModelIndex index = ui->treeView->indexAt(pos);
  // The entries below act on the row under the pointer, which need not be the selected one. Over
  // empty space there is no item and only the two group commands appear.
  DataModelItem* item = dataModel->itemFromIndex(index);
  if (item) {
    menu.addSeparator();
    // Captured by value in both actions, since this block has ended by the time the menu runs.
    const auto showAgain = [this, item] { ui->imageViewGrid->showItem(item); };
    // Read once, so that the label and the action agree: an included image offers Exclude and gets
    // Unchecked.
    const bool included = item->included();
    menu.addAction(included ? tr("Exclude") : tr("Include"), this,
                   [this, item, included, showAgain] {
                     dataModel->setData(dataModel->indexOfItem(item),
                                        included ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
                     showAgain();
                   });
    menu.addAction(tr("Include All"), this, [this, showAgain] {
      includeAllImages(*dataModel);
      showAgain();
    });
  }
  // The position of a scroll area's context menu is relative to its viewport, so it is mapped from
  // there and not from the tree widget, whose header would shift the menu.
  menu.exec(ui->treeView->viewport()->mapToGlobal(pos));
}
