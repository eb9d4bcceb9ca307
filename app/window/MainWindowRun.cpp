// The calibration run in the window: the run commands, the worker's
// results shown in the views, selection across the views and which images
// take part.
#include "app/window/MainWindow.h"

#include "ui_MainWindow.h"

using namespace libQuorvel;

void MainWindow::onNewProjectionErrorResult(
    const std::vector<ImageSize>&,
    const std::vector<std::vector<std::pair<Point2, PixelCovariance>>>&) {}
void MainWindow::onNewTriangulationErrorResult() {}
void MainWindow::onTreeSelectionChanged(const QItemSelection&, const QItemSelection&) {}
void MainWindow::onResidualThreshold(double) {}
void MainWindow::onNewOptimizationResult(Calibration, std::vector<DetectionResiduals>) {}
void MainWindow::onNewStatisticsResult(QString) {}
void MainWindow::onNewInitializationResult(Calibration) {}
void MainWindow::clearOptimizationResults() {}
void MainWindow::onSelectionChange(int, int, int, int) const {}
void MainWindow::onNewCovarianceResult(CovarianceResult result) { covarianceResult = result; }
void MainWindow::onNewErrorMapsResult(std::vector<std::pair<Image3b, Image3b>>) {}
void MainWindow::onNewDensitiesResult(std::vector<std::pair<Image<double>, double>>) {}
void MainWindow::on_actionDetect_Features_triggered() {}
void MainWindow::onNewDetectionResult(std::vector<Detection>, QString, int) {}
void MainWindow::on_actionOptimize_Camera_s_triggered() {}
void MainWindow::on_actionSet_Images_triggered() {}
void MainWindow::on_treeView_customContextMenuRequested(QPoint) {}
void MainWindow::onOptimizationDone() {}
