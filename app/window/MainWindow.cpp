/*
 * Builds the main window, wires it to the worker and the views, prints log messages and takes the
 * window through closing. Jobs go out through the session; their results come back as worker
 * signals to handlers that update the views and members such as calibration and targets. The
 * session's jobRunningChanged signal drives setBusy(), which switches the controls. Changed rows
 * in the data model set projectModified, and closeEvent() reads it to decide whether to ask about
 * saving. The worker is stopped before the form and the model are deleted.
 */
#include "app/window/MainWindow.h"

#include <cstdio>
#include <utility>

#include <QCloseEvent>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "app/DataModel.h"
#include "app/LogRouting.h"
#include "app/Worker.h"
#include "app/window/HelpBrowser.h"
#include "app/window/LogPane.h"
#include "app/window/WindowResources.h"
#include "gui/dialogs/DialogSetImages.h"
#include "gui/optimize/OptimizeDialog.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;

MainWindow::MainWindow(QWidget* parent) : MainWindow(WindowPlatform::defaults(), parent) {}

// Members are initialised in the order of their declaration, and platform is declared before
// helpBrowser, so platform.helpViewer is already filled when the help browser is built from it.
MainWindow::MainWindow(WindowPlatform windowPlatform, QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags()),
      ui(new Ui::MainWindow),
      progressBar(new QProgressBar),
      cancelButton(new QToolButton(this)),
      session(new RunSession(this)),
      setImagesDialog(new DialogSetImages(this)),
      optimizeDialog(new OptimizeDialog(this)),
      dataModel(new DataModel(this)),
      platform(std::move(windowPlatform)),
      helpBrowser(new HelpBrowser(platform.helpViewer, this)) {
  initWindowResources();
  ui->setupUi(this);

  registerMetaTypes();
  // The receiver writes into ui->textEditLog, so it may be set only after setupUi(). It must also
  // be in place before the greeting at the end of the constructor, which reaches the pane by this
  // route.
  setLogReceiver(this,
                 [this](QtMsgType type, const QString& text) { onNewLogMessage(type, text); });
  qInstallMessageHandler(forwardLogMessage);

  const QSettings settings;
  const bool featurePreview = settings.value("featurePreview", false).toBool();
  ui->actionExport_Calibration_Report->setVisible(featurePreview);
  ui->actionCompare->setVisible(featurePreview);
  ui->tabWidget->setTabVisible(ui->tabWidget->indexOf(ui->tabLensDistortion), featurePreview);
  ui->tabWidget->setTabVisible(ui->tabWidget->indexOf(ui->tabUnprojectionMaps), featurePreview);

  ui->treeView->setModel(dataModel);
  // Detections, statuses, exclusions and residuals all reach the tree as
  // changed rows.
  connect(dataModel, &QAbstractItemModel::dataChanged, this, [this] { projectModified = true; });
  // setModel() gives the view a new selection model, so this connection has to come after it; made
  // earlier, it would be tied to an object the view no longer uses.
  connect(ui->treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MainWindow::onTreeSelectionChanged);
  ui->treeView->setContextMenuPolicy(Qt::CustomContextMenu);
  // Paths of one project share their folders: a path cut short keeps its
  // file name in view.
  ui->treeView->setTextElideMode(Qt::ElideMiddle);

  progressBar->hide();
  // The bar was created without a parent; the status bar becomes its owner here.
  ui->statusBar->addPermanentWidget(progressBar, 1);
  cancelButton->setText("Cancel");
  cancelButton->hide();
  ui->statusBar->addPermanentWidget(cancelButton, 0);

  connect(session, &RunSession::jobRunningChanged, this, &MainWindow::setBusy);
  connectWorker();
  connectViews();

  // connectWorker() has already tied this box to the setting, so a restored value that changes the
  // box is written straight back, as limited by the box's range and decimals.
  ui->doubleSpinBoxProjectionErrorScale->setValue(
      settings.value("projectionError/ellipseScale", 1.0).toDouble());

  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (QWidget* pane :
       {static_cast<QWidget*>(ui->textEditLog), static_cast<QWidget*>(ui->textEditInitialization),
        static_cast<QWidget*>(ui->textEditParameters),
        static_cast<QWidget*>(ui->textEditStatistics)})
    pane->setFont(fixed);

  restoreWindowState();

  for (QWidget* tab : {ui->tabCorrelations, ui->tabProjectionError, ui->tabTriangulationError})
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(tab), false);

  qInfo().noquote() << QString("Quorvel Camera Pravonel. ") +
                           " Please start by setting images for the calibration project or "
                           "open an existing project.";

  // Both wait for the event loop, so the window is up before either talks
  // to the user; bound to the window, they die with it.
  if (settings.value("checkForUpdates", true).toBool())
    QTimer::singleShot(100, this, [this] { checkForUpdates(false); });
  QTimer::singleShot(150, this, &MainWindow::showAnnouncements);
}

MainWindow::~MainWindow() {
  // Detached first, so that messages logged while the worker stops are no longer sent to a window
  // that is being taken apart.
  setLogReceiver(nullptr, {});
  // Has to come before the deletions below, because the handlers of worker results use both the
  // form and the model.
  stopWorker();
  // This frees only the structure of pointers; the widgets are children of the window and go with
  // the base class.
  delete ui;
  ui = nullptr;
  // The model is a child of the window too. Deleting it here takes it off the window's list of
  // children, so it is not deleted a second time.
  delete dataModel;
  dataModel = nullptr;
}

void MainWindow::connectWorker() {
  Worker* worker = session->worker();
  connect(worker, &Worker::newDetectionResult, this, &MainWindow::onNewDetectionResult);
  connect(worker, &Worker::newTargetDefinitions, this, &MainWindow::onNewTargetDefinitions);
  connect(worker, &Worker::newInitializationResult, this, &MainWindow::onNewInitializationResult);
  connect(worker, &Worker::newOptimizationProgress, this, &MainWindow::onNewOptimizationProgress);
  connect(worker, &Worker::newOptimizationResult, this, &MainWindow::onNewOptimizationResult);
  connect(worker, &Worker::newDensitiesResult, this, &MainWindow::onNewDensitiesResult);
  connect(worker, &Worker::newCovarianceResult, this, &MainWindow::onNewCovarianceResult);
  connect(worker, &Worker::newErrorMapsResult, this, &MainWindow::onNewErrorMapsResult);
  connect(worker, &Worker::newStatisticsResult, this, &MainWindow::onNewStatisticsResult);
  connect(worker, &Worker::newProjectionErrorResult, this, &MainWindow::onNewProjectionErrorResult);
  connect(ui->doubleSpinBoxProjectionErrorScale, &QDoubleSpinBox::valueChanged, this,
          [](double value) { QSettings().setValue("projectionError/ellipseScale", value); });
  // The widget is connected before the window, so it has the new data by the time
  // onNewTriangulationErrorResult() runs.
  connect(worker, &Worker::newTriangulationErrorResult, ui->widgetTriangulationError,
          &Widget3DTriangulationError::setData);
  connect(worker, &Worker::newTriangulationErrorResult, this,
          &MainWindow::onNewTriangulationErrorResult);
  connect(ui->widgetTriangulationError, &Widget3DTriangulationError::computeTriangulationError,
          this, &MainWindow::onComputeTriangulationError);
  connect(cancelButton, &QToolButton::clicked, worker, &Worker::cancel);
  // Takes only the display away, at once. The job still counts as running until the worker reports
  // its end, so commands that would start another one go on refusing.
  connect(cancelButton, &QToolButton::clicked, this, &MainWindow::hideJobProgress);
  connect(worker, &Worker::detectionDone, this, &MainWindow::onDetectionDone);
  connect(worker, &Worker::optimizationDone, this, &MainWindow::onOptimizationFinished);
}

void MainWindow::connectViews() {
  // The bar plot's group is taken as the pose and its series as the camera. The -1 values stand
  // for no target and no feature: a click on group 4, series 1 becomes onSelectionChange(4, 1, -1,
  // -1).
  connect(ui->widgetBarPlot, &PlotBar::selectionChange, this,
          [this](int groupIdx, int seriesIdx) { onSelectionChange(groupIdx, seriesIdx, -1, -1); });
  connect(ui->imageViewGrid, &ViewImageGrid::selectionChange, this, &MainWindow::onSelectionChange);
  connect(ui->sceneView, &Widget3DScene::selectionChange, this,
          [this](int poseIdx, int cameraIdx) { onSelectionChange(poseIdx, cameraIdx, -1, -1); });
  connect(ui->widgetBarPlot, &PlotBar::thresholdChange, this, &MainWindow::onResidualThreshold);
}

void MainWindow::restoreWindowState() {
  QSettings settings;
  settings.beginGroup("mainWindow");
  restoreGeometry(settings.value("geometry").toByteArray());
  restoreState(settings.value("windowState").toByteArray(), 0);
  // Without a stored state the splitters would share out the space by the
  // views' size hints, which leaves the image grid and the rig scene
  // collapsed on a first start: give the pictures most of the room instead.
  struct Split {
    QSplitter* splitter;
    const char* key;
    QList<int> shares;
  };
  for (const Split& split :
       {Split{ui->hSplitter, "hSplitter", {2, 5, 5}}, Split{ui->vSplitter1, "vSplitter1", {3, 1}},
        Split{ui->vSplitter2, "vSplitter2", {1, 1}}}) {
    // restoreState() gives false for the empty array of a missing key as well as for data it can't
    // read, and both cases fall through to the default shares.
    if (split.splitter->restoreState(settings.value(split.key).toByteArray())) continue;
    QList<int> sizes;
    // The splitter scales the sizes to the room it has, so only their ratio counts: 2, 5, 5
    // becomes 2000, 5000, 5000, about 200, 500, 500 in a width of 1200. Bare values of a few
    // pixels would be raised to the panes' minimum sizes and the ratio lost.
    for (int share : split.shares) sizes << share * 1000;
    split.splitter->setSizes(sizes);
  }
  settings.endGroup();
}

// The group and key names must match those in restoreWindowState(), and so must the version number
// 0, since restoreState() rejects a state saved under another version.
void MainWindow::saveWindowState() {
  QSettings settings;
  settings.beginGroup("mainWindow");
  settings.setValue("geometry", saveGeometry());
  settings.setValue("hSplitter", ui->hSplitter->saveState());
  settings.setValue("vSplitter1", ui->vSplitter1->saveState());
  settings.setValue("vSplitter2", ui->vSplitter2->saveState());
  settings.setValue("windowState", saveState(0));
  settings.endGroup();
}

// Reached from an accepted close and again from the destructor, which also covers a window that is
// destroyed without having been closed.
void MainWindow::stopWorker() { session->stop(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // A second close while the first waits for the job is the same request.
  if (closePending) {
    event->ignore();
    return;
  }
  // An unmodified project closes without a question, and a job still running is then ended by
  // stopWorker() below.
  if (projectModified) {
    if (session->isJobRunning()) {
      // The job is cancelled first, so that what is saved is what it left.
      closePending = true;
      session->cancel();
      hideJobProgress();
      // The nested loop keeps events flowing while this function waits, so the worker's queued
      // signals are still handled and the window stays alive. It also lets another close event in,
      // which is what closePending guards against. The timer looks every 20 ms whether the job has
      // ended.
      QEventLoop wait;
      QTimer poll;
      connect(&poll, &QTimer::timeout, &wait, [this, &wait] {
        if (!session->isJobRunning()) wait.quit();
      });
      poll.start(20);
      wait.exec();
      // Cleared before the question is asked, because the user may cancel there, and a flag left
      // set would make every later close be ignored.
      closePending = false;
    }
    if (!maySetAsideProject("Quit")) {
      event->ignore();
      return;
    }
  }
  // From here on the close can no longer be refused. Stopping the worker any earlier would leave a
  // window without one if the user chose to stay.
  saveWindowState();
  stopWorker();
  QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }

void MainWindow::onNewLogMessage(QtMsgType type, const QMessageLogContext&, const QString& string) {
  onNewLogMessage(type, QString(string));
}

void MainWindow::onNewLogMessage(QtMsgType type, QString string) {
  if (LogPane::isNoise(string)) return;
  const QString time = QDateTime::currentDateTime().toString("HH:mm:ss");
  // One settings object for the pane's lifetime: settings objects of one
  // process share their values, so a changed level shows at the next
  // message, without building a settings object per line.
  static QSettings* const settings = new QSettings;
  // The default of 3 shows warnings and anything more serious, and keeps debug lines out.
  const int level = settings->value("logLevel", 3).toInt();
  const LogPane::Line line = LogPane::compose(type, string, time, level);
  if (line.shown) LogPane::append(ui->textEditLog, line);
  if (type == QtFatalMsg) {
    // A fatal message is printed even when the level hides it: at level 0 its minimum of 1 is not
    // met, so it goes to stderr instead of stdout. All streams are flushed first because abort()
    // need not do so.
    std::fprintf(line.shown ? stdout : stderr, "%s\n", qPrintable(line.text));
    std::fflush(nullptr);
    std::abort();
  }
  // Lines the level keeps out of the pane are not echoed either.
  if (line.shown) {
    std::fprintf(stdout, "%s\n", qPrintable(line.text));
    std::fflush(stdout);
  }
}

void MainWindow::on_actionClear_Log_triggered() { ui->textEditLog->clear(); }

void MainWindow::on_actionQuit_triggered() { close(); }

void MainWindow::onNewTargetDefinitions(const std::vector<Target>& newTargets) {
  targets = newTargets;
  // The calibration carries its own copy of the targets, so both are replaced together and stay
  // the same.
  calibration.targets = newTargets;
}

void MainWindow::onNewOptimizationProgress(int iteration, double rpe, int percentCompleted) {
  ui->widgetCurvePlotConvergence->addDataPoint(Point2{static_cast<double>(iteration), rpe},
                                               "Convergence");
  progressBar->setValue(percentCompleted);
}

// Touches the display only, not the busy state. The value goes back to 0 so that the next job's
// bar does not open at the old percentage.
void MainWindow::hideJobProgress() {
  cancelButton->hide();
  progressBar->hide();
  progressBar->setValue(0);
}

void MainWindow::onDetectionDone() {
  int detected = 0;
  const std::vector<DataModelItem*> images = dataModel->items(false, true);
  // The comparison adds 1 for each image whose detection succeeded and 0 for the others, so 10
  // successes among 12 images are logged as "10 of 12".
  for (const DataModelItem* image : images) detected += image->status() == DetectionSucceeded;
  qInfo().noquote()
      << QString("Features found in %1 of %2 images.").arg(detected).arg(images.size());
  // Three views of the target are the fewest a calibration can start from.
  optimizationAvailable = dataModel->countDetections() >= 3;
  // Comes last, so that the controls are switched with the new optimizationAvailable: two
  // detections leave it false, three make it true.
  setBusy(false);
}

void MainWindow::onOptimizationFinished() {
  // The detections it started from can start another one.
  optimizationAvailable = true;
  setBusy(false);
}

void MainWindow::onComputeTriangulationError() {
  // The calibration is about to be replaced by the running job's result.
  if (refuseWhileJobRuns("Triangulation error")) return;
  // Works from the calibration and covariance the window holds now; the answer arrives later
  // through newTriangulationErrorResult, connected in connectWorker().
  session->estimateTriangulationError(calibration, covarianceResult);
}
