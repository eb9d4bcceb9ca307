// Project files, calibration-parameter files, map exports, the report and
// the calibration comparison.
#include "app/window/MainWindow.h"

#include "ui_MainWindow.h"

using namespace libQuorvel;

void MainWindow::on_actionExport_Calibration_Parameters_triggered() {}
void MainWindow::on_actionSave_Calibration_Project_triggered() {}
void MainWindow::on_actionOpen_Calibration_Project_triggered() {}
void MainWindow::on_actionExport_Lens_Distortion_Maps_triggered() {}
void MainWindow::on_actionExport_Unprojection_Maps_triggered() {}
void MainWindow::on_actionExport_Calibration_Report_triggered() {}
void MainWindow::on_actionImport_Calibration_Parameters_triggered() {}
void MainWindow::on_toolButtonExportStatistics_clicked() {}
void MainWindow::on_actionCompare_triggered() {}
