// The application's one window: the image tree, the image grid over the log
// pane, the rig scene over the result tabs. It owns the project state and the
// worker thread; every long computation runs on the worker, whose results
// come back as queued signals carrying copies.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QString>

#include "app/MetaTypes.h"
#include "app/RunSession.h"
#include "app/window/WindowPlatform.h"
#include "model/Types.h"

class DataModel;
class DialogSetImages;
class HelpBrowser;
class OptimizeDialog;
class QCloseEvent;
class QItemSelection;
class QProgressBar;
class QShowEvent;
class QTextEdit;
class QThread;
class QTimer;
class QToolButton;
class Worker;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // With the platform's defaults.
  explicit MainWindow(QWidget* parent = nullptr);
  // With the browser, help viewer, update tool and web pages of `platform`.
  explicit MainWindow(WindowPlatform platform, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The log pane's entry for a message handled on the GUI thread. The
  // context is not used; messages from other threads arrive queued, as a
  // call of the slot of the same name, which carries only copyable values.
  void onNewLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& string);

  // The form, for the window's own handlers and for tests that drive it.
  Ui::MainWindow* form() const { return ui; }
  Worker* jobWorker() const { return session->worker(); }
  QThread* jobThread() const { return session->thread(); }
  DataModel* imageModel() const { return dataModel; }
  QProgressBar* jobProgressBar() const { return progressBar; }
  QToolButton* jobCancelButton() const { return cancelButton; }

  // True from the start of a detection or optimisation until the worker
  // reports its end (a click on Cancel only asks it to stop), and while the
  // statistics of an optimisation result are still to come: commands that
  // would start a job or replace the project meanwhile refuse.
  bool isJobRunning() const { return session->isBusy(); }

  // Probes the successor product's page and, when it answers, shows its
  // announcement; nothing while a probe or its box is under way, once the
  // user dismissed it for good, or when no page is configured.
  void showAnnouncements();

 public slots:
  void onNewOptimizationResult(libQuorvel::Calibration calibration,
                               std::vector<libQuorvel::DetectionResiduals> detectionResiduals);
  void onNewStatisticsResult(QString statisticsReport);
  void onNewLogMessage(QtMsgType type, QString string);
  void onNewInitializationResult(libQuorvel::Calibration cal);
  void clearOptimizationResults();
  void onSelectionChange(int poseIdx, int cameraIdx, int targetIdx, int featureIdx) const;
  void onNewCovarianceResult(libQuorvel::CovarianceResult covarianceResult);
  void onNewErrorMapsResult(
      std::vector<std::pair<libQuorvel::Image3b, libQuorvel::Image3b>> errorMaps);
  void onNewDensitiesResult(std::vector<std::pair<libQuorvel::Image<double>, double>> densities);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private slots:
  void on_actionAbout_triggered();
  void on_actionDetect_Features_triggered();
  void onNewDetectionResult(std::vector<libQuorvel::Detection> detections, QString filePath,
                            int percentCompleted);
  void on_actionOptimize_Camera_s_triggered();
  void on_actionQuit_triggered();
  void on_actionExport_Calibration_Parameters_triggered();
  void on_actionSave_Calibration_Project_triggered();
  void on_actionSet_Images_triggered();
  void on_actionOpen_Calibration_Project_triggered();
  void on_actionClear_Log_triggered();
  void on_actionRequest_Features_triggered();
  void on_actionReport_Issue_triggered();
  void on_actionHelp_Browser_triggered();
  void on_actionCheck_for_Updates_triggered();
  void on_treeView_customContextMenuRequested(QPoint pos);
  void on_actionExport_Lens_Distortion_Maps_triggered();
  void on_actionExport_Unprojection_Maps_triggered();
  void checkForUpdates(bool userInitiated);
  void on_actionExport_Calibration_Report_triggered();
  void onOptimizationDone();
  void on_actionImport_Calibration_Parameters_triggered();
  void on_toolButtonExportStatistics_clicked();
  void on_actionCompare_triggered();

 private:
  void connectWorker();
  void connectViews();
  void restoreWindowState();
  void saveWindowState();
  // Ends a running job and the worker thread; safe to call twice.
  void stopWorker();

  // The handlers the constructor connects that are not slots of their own.
  void onNewTargetDefinitions(const std::vector<libQuorvel::Target>& newTargets);
  void onNewOptimizationProgress(int iteration, double rpe, int percentCompleted);
  void onNewProjectionErrorResult(
      const std::vector<libQuorvel::ImageSize>& imageSizes,
      const std::vector<std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>>&
          pce);
  void onNewTriangulationErrorResult();
  void onComputeTriangulationError();
  void onDetectionDone();
  void onOptimizationFinished();
  void hideJobProgress();
  void onTreeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void onResidualThreshold(double threshold);

  // ---- Project files (MainWindowFiles.cpp) ----
  // Asks for a file and saves the project there; true when it was saved.
  bool saveProjectAs();
  // Before `command` closes or replaces a project with unsaved changes:
  // asks "Save changes?" (Save, Discard, Cancel); true when the command
  // may go on.
  bool maySetAsideProject(const QString& command);
  // Images set, detections, exclusions or a calibration changed since the
  // project was set up, opened or saved.
  bool projectModified = false;
  // Set while a close waits for the running job to end.
  bool closePending = false;

  // ---- Calibration run (MainWindowRun.cpp) ----
  // A command that would start a job, asked for while one runs: logs why
  // it does nothing and returns true.
  bool refuseWhileJobRuns(const QString& command) const;
  // The one switch of the window's controls for the run's job state, told
  // by the session. Busy from the start of a job until the worker reports
  // its end: Cancel and the progress bar show, Set Images and Optimize
  // Camera(s) are off. Detect Features stays on, so that asked for
  // meanwhile it says why it does nothing.
  void setBusy(bool busy);
  // Sets the run's actions from the busy state and what the project allows.
  void updateRunActions();
  // What the project allows when no job runs: Detect Features once there
  // are images, Optimize Camera(s) once there are detections to start from.
  bool detectionAvailable = false;
  bool optimizationAvailable = false;
  // After a project is opened: the images it holds failed and excluded
  // that are of another size than their camera's first readable image get
  // their reason back and stay out of detections, as when the images were
  // set.
  void restoreRefusals();
  // Makes the Status column and the tree's pane wide enough for the reasons
  // refused images are not used.
  void fitTreeToRefusals();
  void writeCalibrationSummary(QTextEdit* textEdit, const libQuorvel::Calibration& shown,
                               const std::vector<libQuorvel::Pose>& poses,
                               const std::vector<libQuorvel::Target>& shownTargets,
                               const QString& title,
                               const libQuorvel::CovarianceResult& covariance);
  // The summary and report texts line up their columns with tabs of eight
  // characters, as in a terminal, not at the editor's default 80 pixels.
  static void useCharacterTabStops(QTextEdit* textEdit);
  void updateSceneView(const libQuorvel::Calibration& shown,
                       const std::vector<libQuorvel::Pose>& poses,
                       const std::vector<libQuorvel::Target>& shownTargets);
  // The pages of the feature residuals and the unprojection maps for an
  // optimised calibration and its residuals; the target geometry pages.
  void addOptimizationPages(const std::vector<libQuorvel::DetectionResiduals>& residuals);
  void addTargetGeometryPages();
  // Moves the tree to the image of the latest detection result. Results can
  // arrive faster than images are shown, so only the latest one is shown.
  void followDetection();
  void onScatterSelection(const QString& label);
  QTimer* detectionFollowTimer = nullptr;
  // The bar plot reports its threshold on every release of the mouse, also
  // after a plain click on a bar: only a moved threshold changes the images.
  double appliedResidualThreshold = 0.0;
  QString followedImagePath;
  // ---- end of the calibration run ----

  Ui::MainWindow* ui = nullptr;
  QProgressBar* progressBar = nullptr;
  QToolButton* cancelButton = nullptr;
  // The worker, its thread, the busy state and the result generations: the
  // later steps of filling in a result's views do nothing once another
  // result or a clearing came.
  RunSession* session = nullptr;
  DialogSetImages* setImagesDialog = nullptr;
  OptimizeDialog* optimizeDialog = nullptr;
  DataModel* dataModel = nullptr;
  bool announcementPending = false;
  std::vector<libQuorvel::Target> targets;
  libQuorvel::Calibration calibration;
  libQuorvel::CovarianceResult covarianceResult;

  // --- Help, update check, announcements: the world outside the program ---
  // The completion of the announcement probe.
  void showAnnouncementDialog(bool reachable, const QString& dismissalKey);
  void openWebPage(const QUrl& url) const;

  WindowPlatform platform;
  HelpBrowser* helpBrowser = nullptr;
  // --- end of help, update check, announcements ---
};
