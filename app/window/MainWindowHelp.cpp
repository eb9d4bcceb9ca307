// Help, About, the update check and the maker's web pages.
#include "app/window/MainWindow.h"

#include "ui_MainWindow.h"

using namespace libQuorvel;

void MainWindow::on_actionAbout_triggered() {}
void MainWindow::on_actionRequest_Features_triggered() {}
void MainWindow::on_actionReport_Issue_triggered() {}
void MainWindow::on_actionHelp_Browser_triggered() {}
void MainWindow::on_actionCheck_for_Updates_triggered() {}
void MainWindow::checkForUpdates(bool) {}
