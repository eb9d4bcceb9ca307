// Help, About, the update check, the announcement and the maker's web pages.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "app/window/AboutDialog.h"
#include "app/window/HelpBrowser.h"
#include "app/window/MainWindow.h"
#include "app/window/UrlProbe.h"
#include "ui_MainWindow.h"

namespace {

// The id forms the middle part of the settings key that remembers the dismissal. A changed id
// therefore shows the announcement again to users who had dismissed the one before.
const char kAnnouncementId[] = "quorvelvorte_launch_2026";

const char kIssueReportsPath[] = "/pages/quorvel-issue-reports";
const char kFeatureRequestsPath[] = "/pages/quorvel-feature-requests";
const char kDownloadsPath[] = "/pages/quorvel-downloads";

// The check box of both update boxes: shows the setting and writes every
// change back at once, whatever button closes the box.
QCheckBox* automaticCheckBox() {
  // Created without a parent. QMessageBox::setCheckBox takes ownership, so a caller has to hand
  // the box over or delete it.
  auto* box =
      new QCheckBox(QCoreApplication::translate("MainWindow", "Check for updates automatically."));
  // An unset key counts as true. The state is set before the signal is connected, so merely
  // showing the box writes nothing to the settings.
  box->setChecked(QSettings().value("checkForUpdates", true).toBool());
  QObject::connect(box, &QCheckBox::stateChanged, [](int state) {
    QSettings().setValue("checkForUpdates", state == Qt::Checked);
  });
  return box;
}

void showUpdateError(QWidget* parent, const QUrl& downloads) {
  QMessageBox::critical(
      parent, QCoreApplication::translate("MainWindow", "Error"),
      QCoreApplication::translate("MainWindow", "Could not check for updates. Please visit ") +
          downloads.toString() + ".",
      QMessageBox::Ok);
}

}  // namespace

void MainWindow::on_actionAbout_triggered() {
  AboutDialog dialog;
  dialog.exec();
}

void MainWindow::on_actionRequest_Features_triggered() {
  openWebPage(platform.makerPage(kFeatureRequestsPath));
}

void MainWindow::on_actionReport_Issue_triggered() {
  openWebPage(platform.makerPage(kIssueReportsPath));
}

void MainWindow::on_actionHelp_Browser_triggered() {
  QString status;
  // A true result means the browser is up. Otherwise the status text filled in by show() becomes
  // the reason in the message.
  if (helpBrowser->show(status)) return;
  QMessageBox::critical(this, tr("Critical"), tr("Could not start help browser. ") + status + ".",
                        QMessageBox::Ok);
}

void MainWindow::on_actionCheck_for_Updates_triggered() { checkForUpdates(true); }

// One check serves the menu command (true) and calls the user did not ask for (false). With false,
// a failed check and a missing update pass silently, while an available update brings up the
// question either way.
void MainWindow::checkForUpdates(bool userInitiated) {
  const QUrl downloads = platform.makerPage(kDownloadsPath);
  switch (platform.updateTool.check()) {
    case UpdateTool::Answer::Failed:
      if (userInitiated) showUpdateError(this, downloads);
      return;
    case UpdateTool::Answer::NoUpdates: {
      if (!userInitiated) return;
      QMessageBox box(QMessageBox::Information, tr("No update found"),
                      tr("No updates where found."), QMessageBox::Ok, this);
      box.setCheckBox(automaticCheckBox());
      box.exec();
      return;
    }
    case UpdateTool::Answer::UpdateAvailable: {
      QMessageBox box(QMessageBox::Information, tr("Update found"),
                      tr("An update for Pravonel is available. Would you like to close the "
                         "application and start the update process?"),
                      QMessageBox::Yes | QMessageBox::No, this);
      box.setCheckBox(automaticCheckBox());
      // Every answer but Yes leaves the program running, including closing the box with Escape.
      // The check box has stored its setting by then, whatever the answer.
      if (box.exec() != QMessageBox::Yes) return;
      // The program closes only once the updater runs; otherwise the user
      // keeps it and learns where to get the update.
      if (platform.updateTool.startUpdater())
        QApplication::closeAllWindows();
      else
        showUpdateError(this, downloads);
      return;
    }
  }
}

// The tests run from cheap to slow: already pending, dismissed earlier, no page configured, and
// only then the probe of the page. The dialog opens from the probe's callback, not from here.
void MainWindow::showAnnouncements() {
  if (announcementPending) return;
  const QString key = QString("announcements/%1/dismissed").arg(kAnnouncementId);
  if (QSettings().value(key, false).toBool()) return;
  if (platform.announcementPage.isEmpty()) return;
  // Covers the time from the start of the probe to the end of the dialog, so a second call
  // meanwhile cannot open a second dialog.
  announcementPending = true;
  checkUrlReachable(platform.announcementPage, this,
                    [this, key](bool reachable) { showAnnouncementDialog(reachable, key); });
}

void MainWindow::showAnnouncementDialog(bool reachable, const QString& dismissalKey) {
  // The dismissal is read again because the settings may have changed while the probe was under
  // way. An unreachable page shows no dialog and stores nothing, so a later call probes again.
  if (reachable && !QSettings().value(dismissalKey, false).toBool()) {
    QMessageBox box(this);
    box.setWindowTitle(tr("Introducing Quorvel Vorte v2"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    box.setText(
        tr("<b>Pravonel is now known as Quorvel Vorte Pro.</b><br><br>Version 2 comes with major "
           "improvements and new features."));
    box.setInformativeText(
        tr("<b>New features:</b><ul><li>LiDAR and robot calibration</li><li>New high-fidelity "
           "camera models</li><li>Advanced uncertainty propagation</li><li>Calibration review "
           "and recommendations</li><li>Reports and comparisons</li><li>Multi-user "
           "licenses</li></ul>"));
    QPushButton* learnMore = box.addButton(tr("Learn More"), QMessageBox::AcceptRole);
    box.addButton(tr("Close"), QMessageBox::RejectRole);
    auto* dismiss = new QCheckBox(tr("Do not show this again"));
    box.setCheckBox(dismiss);
    box.exec();
    // The tick counts with either button. Without it nothing is stored, even after Learn More, and
    // the announcement can return.
    if (dismiss->isChecked()) QSettings().setValue(dismissalKey, true);
    // The buttons are custom ones, so the answer is found by comparing the clicked button, not
    // from the result of exec().
    if (box.clickedButton() == learnMore) openWebPage(platform.announcementPage);
  }
  // Reached with and without the dialog. If a path skipped it, showAnnouncements() would return
  // early for the rest of this window's life.
  announcementPending = false;
}

void MainWindow::openWebPage(const QUrl& url) const {
  // Without an opener the request is dropped silently.
  if (platform.urlOpener) platform.urlOpener->open(url);
}
