// The application window as a user meets it: the form, the window state
// across starts, the log pane fed from every thread, the worker wiring and a
// clean shutdown in the middle of a job.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "QtTestSupport.h"
#include "app/Worker.h"
#include "app/window/MainWindow.h"
#include "gui/FileDialogs.h"
#include "ui_MainWindow.h"

namespace {

using quorvel::test::clearSettings;
using quorvel::test::waitUntil;

// Separators come out as "-", so a single list comparison checks the texts, the order and the
// grouping of a menu or tool bar at once.
QStringList entries(const QWidget* owner) {
  QStringList texts;
  for (const QAction* action : owner->actions())
    texts << (action->isSeparator() ? QString("-") : action->text());
  return texts;
}

// Walks the paragraphs of the document from first to last and leaves out the empty ones. A cleared
// QTextDocument still holds one empty block, so without that test a cleared pane would give a list
// of one empty string and not an empty list.
QStringList logLines(const QTextEdit* pane) {
  QStringList lines;
  for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
    if (!block.text().isEmpty()) lines << block.text();
  return lines;
}

// The last paragraph of the pane whose text ends with `text`.
QTextBlock blockEndingWith(const QTextEdit* pane, const QString& text) {
  // Stays a default-constructed block when no paragraph matches. Its isValid() is then false and
  // its text() empty, so callers can test either one. A later match overwrites an earlier one,
  // which makes the last one win.
  QTextBlock found;
  for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
    if (block.text().endsWith(text)) found = block;
  return found;
}

// The fixture holds no window. Each test builds its own after SetUp() has cleared the settings, so
// a test can first write the settings that its window is to start with.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { clearSettings(); }
};

TEST_F(MainWindowTest, FormAsBuilt) {
  MainWindow window;
  Ui::MainWindow* ui = window.form();
  window.show();
  // isVisible() is false for any widget whose window is not shown. Without this step the checks
  // that the progress bar, the Cancel button and the preview commands are hidden would pass
  // whatever the form does.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "Quorvel - Camera Pravonel");
  EXPECT_EQ(window.objectName(), "MainWindow");
  EXPECT_FALSE(window.windowIcon().isNull());

  QStringList menuTitles;
  for (QAction* action : ui->menuBar->actions()) menuTitles << action->text();
  EXPECT_EQ(menuTitles, QStringList({"File", "Calibration", "View", "Help"}));
  EXPECT_EQ(entries(ui->menuFile),
            QStringList({"Open Calibration Project", "Save Calibration Project", "-", "Set Images",
                         "-", "Quit"}));
  EXPECT_EQ(
      entries(ui->menuCalibration),
      QStringList({"Detect Features", "Optimize Camera(s)", "-", "Import Calibration Parameters",
                   "-", "Export Calibration Parameters", "Export Lens Distortion Maps",
                   "Export Unprojection Maps", "-", "Export Calibration Report", "Compare"}));
  EXPECT_EQ(entries(ui->menuView), QStringList({"Clear Log"}));
  EXPECT_EQ(entries(ui->menuHelp),
            QStringList({"About", "-", "Help Browser", "-", "Check for Updates", "-",
                         "Report Issue", "Request Feature"}));
  EXPECT_EQ(entries(ui->mainToolBar), QStringList({"Set Images", "-", "Detect Features",
                                                   "Optimize Camera(s)", "-", "Help Browser"}));

  // Only the three job-bound actions start disabled; none has a shortcut or
  // a mnemonic; only Set Images has a tool tip of its own.
  const QStringList disabled = {"actionDetect_Features", "actionOptimize_Camera_s",
                                "actionExport_Calibration_Report"};
  // The object name picks out the form's own actions and leaves aside those that Qt creates by
  // itself. The menus list 4 + 8 + 1 + 5 = 18 commands, so the count also shows that the tool bar
  // brings no further action of that name pattern.
  const QList<QAction*> actions = window.findChildren<QAction*>(QRegularExpression("^action"));
  EXPECT_EQ(actions.size(), 18);
  for (QAction* action : actions) {
    SCOPED_TRACE(action->objectName().toStdString());
    // A hidden action counts as disabled; the preview commands are checked
    // where they are shown.
    if (action->isVisible()) {
      // Works in both directions: an action in the list must be disabled, and a visible one
      // outside it must be enabled.
      EXPECT_EQ(action->isEnabled(), !disabled.contains(action->objectName()));
    }
    EXPECT_TRUE(action->shortcut().isEmpty());
    EXPECT_FALSE(action->text().contains('&'));
    EXPECT_FALSE(action->isCheckable());
  }
  EXPECT_EQ(ui->actionSet_Images->toolTip(), "Set Images");

  const QStringList titles = {"Convergence",     "Initialization",      "Parameters",
                              "RPE Bars",        "RPE Scatter/Density", "RPE Magnitudes/Directions",
                              "RPE Features",    "Lens Distortion",     "Unprojection Maps",
                              "Correlations",    "Projection Error",    "Triangulation Error",
                              "Target Geometry", "Statistics"};
  // Stops the test on a wrong count, because one tab too many or too few would otherwise show up
  // as a shifted title in every later position.
  ASSERT_EQ(ui->tabWidget->count(), titles.size());
  for (int i = 0; i < titles.size(); ++i) EXPECT_EQ(ui->tabWidget->tabText(i), titles[i]);
  EXPECT_EQ(ui->tabWidget->currentIndex(), 0);
  for (QTabWidget* inner :
       {ui->tabWidgetScatterDensity, ui->tabWidgetMagnitudesDirections, ui->tabWidgetFeatures,
        ui->tabWidgetUnprojectionMaps, ui->tabWidgetProjectionError, ui->tabWidgetTargetGeometry}) {
    EXPECT_EQ(inner->count(), 0);
    // QTabWidget gives -1 as its current index when it has no pages.
    EXPECT_EQ(inner->currentIndex(), -1);
  }
  EXPECT_EQ(ui->tabLensDistortion->layout(), nullptr);
  EXPECT_TRUE(ui->tabLensDistortion->children().isEmpty());

  // Fresh settings: feature preview off, result tabs waiting for results.
  EXPECT_FALSE(ui->actionExport_Calibration_Report->isVisible());
  EXPECT_FALSE(ui->actionCompare->isVisible());
  // A hidden tab keeps its index and still counts, which is why all 14 titles are found above
  // although these two tabs are not visible.
  EXPECT_FALSE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabLensDistortion)));
  EXPECT_FALSE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabUnprojectionMaps)));
  for (QWidget* tab : {ui->tabCorrelations, ui->tabProjectionError, ui->tabTriangulationError})
    EXPECT_FALSE(ui->tabWidget->isTabEnabled(ui->tabWidget->indexOf(tab)));

  // The splitters hold the tree | grid over log | scene over tabs.
  EXPECT_EQ(ui->hSplitter->widget(0), ui->treeView);
  // The order of the panes also settles which size belongs to which: in the restart test
  // setSizes({150, 600, 450}) asks for 150 pixels for the tree, 600 for the middle and 450 for the
  // right side.
  EXPECT_EQ(ui->hSplitter->widget(1), ui->vSplitter1);
  EXPECT_EQ(ui->hSplitter->widget(2), ui->vSplitter2);
  EXPECT_EQ(ui->vSplitter1->widget(1), ui->textEditLog);
  EXPECT_EQ(ui->vSplitter2->widget(1), ui->tabWidget);

  for (QDoubleSpinBox* box :
       {ui->doubleSpinBoxFeaturesErrorScale, ui->doubleSpinBoxUnprojectionMapScale,
        ui->doubleSpinBoxProjectionErrorScale}) {
    EXPECT_EQ(box->minimum(), 0.0);
    EXPECT_EQ(box->maximum(), 10000.0);
    EXPECT_EQ(box->value(), 1.0);
  }
  EXPECT_FALSE(window.jobProgressBar()->isVisible());
  EXPECT_FALSE(window.jobCancelButton()->isVisible());
  EXPECT_EQ(window.jobCancelButton()->text(), "Cancel");

  // The welcome text is the first line of the log.
  const QStringList lines = logLines(ui->textEditLog);
  ASSERT_FALSE(lines.isEmpty());
  // Only the end of the line is compared, since a log line begins with the time of day.
  EXPECT_TRUE(lines.first().endsWith(
      "Quorvel Camera Pravonel.  Please start by setting images for the calibration project or "
      "open an existing project."));

  // The Parameters tab's Export button runs exactly the menu entry (its
  // file dialog answered with a cancel).
  QSignalSpy exported(ui->actionExport_Calibration_Parameters, &QAction::triggered);
  // The handler has to be in place before the click, because the request for a file name comes
  // while the click is being handled.
  FileDialogs::setHandler([](const FileDialogs::Request&) { return FileDialogs::Answer{}; });
  QTest::mouseClick(ui->toolButtonExportParameters, Qt::LeftButton);
  // The handler belongs to FileDialogs and not to this window, so it would stay in force for later
  // tests if it were not taken out here.
  FileDialogs::setHandler({});
  EXPECT_EQ(exported.count(), 1);

  quorvel::test::saveScreenshot(window.grab().toImage(), "main_window");
}

TEST_F(MainWindowTest, FeaturePreviewShowsTheExtraCommandsAndTabs) {
  // Written before the window is built, so that the window starts with the preview already on.
  QSettings().setValue("featurePreview", true);
  MainWindow window;
  Ui::MainWindow* ui = window.form();
  window.show();
  EXPECT_TRUE(ui->actionCompare->isVisible());
  EXPECT_TRUE(ui->actionCompare->isEnabled());
  EXPECT_TRUE(ui->actionExport_Calibration_Report->isVisible());
  // The preview only brings the report command into view. It stays disabled as one of the
  // job-bound actions, whereas Compare can be used at once.
  EXPECT_FALSE(ui->actionExport_Calibration_Report->isEnabled());
  EXPECT_TRUE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabLensDistortion)));
  EXPECT_TRUE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabUnprojectionMaps)));
}

// The line the README gives, written by hand under [General] of the
// per-user settings file at the path it names, turns the preview on.
TEST_F(MainWindowTest, TheReadmeSettingsLineTurnsOnThePreview) {
  // The path is put together from the environment and not asked of QSettings, so that the
  // comparison below can really fail.
  const QString file =
      QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Dentrave/pravonel.ini");
  // Also keeps the test from writing its file anywhere but where QSettings will look for it.
  ASSERT_EQ(QSettings().fileName(), file);
  // The folder need not exist yet, and QFile::open() does not create missing folders.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
  {
    // The block ends the life of the QFile, which closes it and so flushes the text to disk before
    // the settings are read again.
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    ini.write("[General]\nfeaturePreview=true\n");
  }
  // QSettings objects for the same file share cached values within a process. sync() takes in what
  // was written behind their back; without it the window could still see the state from before.
  QSettings().sync();
  MainWindow window;
  Ui::MainWindow* ui = window.form();
  window.show();
  EXPECT_TRUE(ui->actionExport_Calibration_Report->isVisible());
  EXPECT_TRUE(ui->actionCompare->isVisible());
  EXPECT_TRUE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabLensDistortion)));
  EXPECT_TRUE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabUnprojectionMaps)));
}

TEST_F(MainWindowTest, GeometryAndSplittersSurviveARestart) {
  QList<int> hSizes, v1Sizes;
  QRect geometry;
  {
    // The first window lives only in this block. It is closed and destroyed before the second is
    // built, so the second can know the earlier layout only from what was stored.
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(1200, 700);
    window.form()->hSplitter->setSizes({150, 600, 450});
    window.form()->vSplitter1->setSizes({500, 200});
    window.form()->doubleSpinBoxProjectionErrorScale->setValue(2.5);
    // Lets the resize and layout events run, so that the sizes read next are the settled ones.
    QTest::qWait(50);
    // The sizes are read back and not taken from the request. The three requested widths add up to
    // 1200, the full width of the window, but the splitter handles need some of those pixels too,
    // so the panes need not get exactly what was asked for.
    hSizes = window.form()->hSplitter->sizes();
    v1Sizes = window.form()->vSplitter1->sizes();
    geometry = window.geometry();
    window.close();
  }
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Only the size is compared. Where a window is placed can be up to the window system.
  EXPECT_EQ(window.size(), geometry.size());
  EXPECT_EQ(window.form()->hSplitter->sizes(), hSizes);
  EXPECT_EQ(window.form()->vSplitter1->sizes(), v1Sizes);
  EXPECT_EQ(window.form()->doubleSpinBoxProjectionErrorScale->value(), 2.5);
}

// Captures what the process writes to standard output while alive.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text still in the buffer was written before the capture began. Without the flush it would
    // end up in the capture file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, because dup2() below closes descriptor 1
    // before it reuses it.
    saved_ = dup(1);
    file_ = std::tmpfile();
    // Redirecting the descriptor, and not just the stdout stream, catches the output of every
    // thread, however it is written to descriptor 1.
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() { restore(); }
  // Ends the capture: the real output is back before the file is read, and anything printed later
  // is not part of the text.
  QString text() {
    restore();
    // Descriptor 1 and the file shared one position, which stands behind the last captured byte.
    // Reading from there would give nothing.
    std::rewind(file_);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) bytes.append(buffer, n);
    return QString::fromLocal8Bit(bytes);
  }

 private:
  // Called by text() and again by the destructor. The first call sets saved_ to -1 and the second
  // returns at once, so the saved descriptor is closed only once.
  void restore() {
    if (saved_ < 0) return;
    // Has to come before dup2(), or captured text still in the buffer would go to the real output
    // and be absent from the file.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

TEST_F(MainWindowTest, LogPaneShowsMessagesOfEveryThread) {
  MainWindow window;
  QTextEdit* pane = window.form()->textEditLog;
  StdoutCapture capture;

  qWarning().noquote() << "from the window thread";
  // The worker lives on another thread, so the lambda is queued there and this call returns before
  // the message has been written.
  QMetaObject::invokeMethod(window.jobWorker(), [] { qCritical().noquote() << "from the worker"; });
  // join() makes sure that the message was sent, not that the pane shows it already; that is what
  // the wait below is for.
  std::thread([] { qInfo().noquote() << "from a plain thread"; }).join();
  qDebug().noquote() << "debug is above the default level";
  qWarning().noquote() << "toolkit noise 32768";
  // Waits for both foreign threads, since nothing settles which of the two messages arrives first.
  ASSERT_TRUE(waitUntil([&] {
    return !blockEndingWith(pane, "from a plain thread").text().isEmpty() &&
           !blockEndingWith(pane, "from the worker").text().isEmpty();
  }));

  const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d");
  struct Case {
    const char* text;
    // An informational message carries no level word, so a single space stands between its time
    // and its text.
    const char* word;
    QColor colour;
  };
  for (const Case& c : {Case{"from the window thread", " WARNING: ", Qt::black},
                        Case{"from the worker", " CRITICAL: ", Qt::red},
                        Case{"from a plain thread", " ", Qt::black}}) {
    SCOPED_TRACE(c.text);
    const QTextBlock block = blockEndingWith(pane, c.text);
    ASSERT_TRUE(block.isValid());
    EXPECT_TRUE(time.match(block.text()).hasMatch());
    // The time takes 8 characters, so mid(8) starts at the space behind it: "12:34:56 WARNING:
    // from the window thread" leaves " WARNING: from the window thread".
    EXPECT_EQ(block.text().mid(8), QString(c.word) + c.text);
    // The colour and weight are read from the first piece of text in the paragraph, that is, from
    // what is displayed and not from the pane's current format.
    const QTextCharFormat format = block.begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), c.colour);
    EXPECT_EQ(format.fontWeight(), 400);
  }
  EXPECT_FALSE(blockEndingWith(pane, "debug is above the default level").isValid());
  EXPECT_FALSE(blockEndingWith(pane, "32768").isValid());

  // Gives the real output back before the loop below, whose messages are therefore not captured.
  const QString echoed = capture.text();
  EXPECT_TRUE(echoed.contains(" WARNING: from the window thread\n"));
  EXPECT_TRUE(echoed.contains(" CRITICAL: from the worker\n"));
  EXPECT_FALSE(echoed.contains("32768"));

  // "logLevel" decides what is shown; "Clear Log" empties the pane.
  struct Level {
    // Level 0 shows only info, 2 adds critical messages and 4 shows everything. The checks above
    // ran without the setting, and there warnings were shown and debug messages were not.
    int level;
    bool debug, warning, critical, info;
  };
  for (const Level& l : {Level{0, false, false, false, true}, Level{2, false, false, true, true},
                         Level{4, true, true, true, true}}) {
    SCOPED_TRACE(l.level);
    // Changed while the window is open: the new level has to hold for the next message, without a
    // restart.
    QSettings().setValue("logLevel", l.level);
    window.form()->actionClear_Log->trigger();
    EXPECT_TRUE(logLines(pane).isEmpty());
    // These four come from the window's own thread and must be in the pane as soon as each call
    // returns, which is why there is no wait before the checks.
    qDebug().noquote() << "d";
    qWarning().noquote() << "w";
    qCritical().noquote() << "c";
    qInfo().noquote() << "i";
    EXPECT_EQ(blockEndingWith(pane, " DEBUG: d").isValid(), l.debug);
    EXPECT_EQ(blockEndingWith(pane, " WARNING: w").isValid(), l.warning);
    EXPECT_EQ(blockEndingWith(pane, " CRITICAL: c").isValid(), l.critical);
    EXPECT_EQ(blockEndingWith(pane, " i").isValid(), l.info);
  }
}

TEST_F(MainWindowTest, MessagesAfterTheWindowAreDropped) {
  { MainWindow window; }
  // No window: the handler drops the message instead of touching freed memory.
  std::thread([] { qWarning() << "nobody listens"; }).join();
  qWarning() << "nobody listens here either";
  // There is no pane left to read, so the test passes when both calls return without a crash.
  SUCCEED();
}

// Reads the protected receiver count of a signal through the meta-object.
struct SignalProbe : QObject {
  // receivers() expects the form that the SIGNAL() macro produces, which is the signature with a
  // "2" in front: a signal done(int) is asked for as "2done(int)". The temporary byte array lives
  // until the call has returned, so the pointer into it stays valid.
  static int receiversOf(QObject* sender, const QMetaMethod& signal) {
    return static_cast<SignalProbe*>(sender)->receivers(
        QByteArray("2" + signal.methodSignature()).constData());
  }
};

TEST_F(MainWindowTest, WorkerRunsOnItsThreadAndEverySignalIsConnected) {
  MainWindow window;
  Worker* worker = window.jobWorker();
  EXPECT_EQ(window.jobThread()->objectName(), "workerThread");
  // The thread an object belongs to decides where its queued slots run, so this is what keeps jobs
  // off the window's thread.
  EXPECT_EQ(worker->thread(), window.jobThread());
  EXPECT_TRUE(window.jobThread()->isRunning());

  const QMetaObject* meta = worker->metaObject();
  // Starts behind the inherited methods, so QObject's own signals such as destroyed() are not
  // counted. A signal added to Worker is picked up by itself and expected to have one receiver.
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.methodType() != QMetaMethod::Signal) continue;
    SCOPED_TRACE(method.name().toStdString());
    // computeStatisticsDone has no receiver; every other signal has one,
    // newTriangulationErrorResult two (the view and the tab).
    const int expected = method.name() == "computeStatisticsDone"         ? 0
                         : method.name() == "newTriangulationErrorResult" ? 2
                         : method.name() == "detectionDone" || method.name() == "optimizationDone"
                             ? 2
                             : 1;
    // The count is exact, so a connection made twice fails just like a missing one. detectionDone
    // and optimizationDone need two receivers as well.
    EXPECT_EQ(SignalProbe::receiversOf(worker, method), expected);
  }

  // The worker's slots also resolve by name with the registered
  // argument type names, and runs on "workerThread".
  QString threadName;
  // The direct connection runs the lambda on the thread that emits the signal, so it records where
  // the slot really ran. It must come after the loop above, because it adds a receiver to
  // detectionDone and would turn its 2 into 3.
  QObject::connect(
      worker, &Worker::detectionDone, worker,
      [&] { threadName = QThread::currentThread()->objectName(); }, Qt::DirectConnection);
  // Across threads this call is queued and returns true once the slot is found and the call is
  // posted; the wait below covers the run itself. Even an empty list of files has to end in
  // detectionDone, or that wait fails.
  EXPECT_TRUE(QMetaObject::invokeMethod(
      worker, "detectFeatures", Qt::AutoConnection,
      Q_ARG(std::vector<std::vector<FileInfo>>, std::vector<std::vector<FileInfo>>())));
  ASSERT_TRUE(waitUntil([&] { return !threadName.isEmpty(); }));
  EXPECT_EQ(threadName, "workerThread");
  for (const char* type :
       {"std::vector<std::vector<FileInfo>>", "libQuorvel::Calibration",
        "std::vector<libQuorvel::Detection>", "std::vector<libQuorvel::DetectionResiduals>",
        "libQuorvel::CovarianceResult", "std::vector<libQuorvel::Camera>",
        "std::vector<libQuorvel::Point2d>", "QtMsgType", "QTextCursor", "QTextCharFormat",
        "std::vector<QModelIndex>", "std::vector<QString>", "std::vector<cv::Mat>",
        "std::vector<std::pair<cv::Mat, double>>", "std::vector<std::pair<cv::Mat, cv::Mat>>",
        "std::vector<libQuorvel::ImageSize>",
        "std::vector<std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>>"}) {
    SCOPED_TRACE(type);
    // QMetaType finds a type only under a name it was registered with, so the spelling in the list
    // matters. An unregistered name gives UnknownType, and a queued call by name could not carry
    // such an argument.
    EXPECT_NE(QMetaType::fromName(type).id(), QMetaType::UnknownType);
  }
  for (const char* slot :
       {"optimize(libQuorvel::Calibration,std::vector<libQuorvel::Detection>)",
        "computeStatistics(libQuorvel::Calibration,std::vector<libQuorvel::"
        "Detection>,std::vector<libQuorvel::DetectionResiduals>)",
        "estimateTriangulationError(libQuorvel::Calibration,libQuorvel::"
        "CovarianceResult)",
        "exportDistortionMaps(std::vector<libQuorvel::Camera>,QString)",
        "exportUnprojectionMaps(std::vector<libQuorvel::Camera>,QString)", "cancel()"}) {
    SCOPED_TRACE(slot);
    // indexOfSlot() compares normalised signatures, hence no blanks after the commas, and returns
    // -1 if no slot fits.
    EXPECT_GE(meta->indexOfSlot(slot), 0);
  }
}

TEST_F(MainWindowTest, CancelHidesTheProgressAtOnce) {
  MainWindow window;
  window.show();
  // The progress is put on display by hand, with no job running, so whatever changes afterwards
  // comes from the click alone.
  window.jobProgressBar()->show();
  window.jobProgressBar()->setValue(40);
  window.jobCancelButton()->show();
  QTest::mouseClick(window.jobCancelButton(), Qt::LeftButton);
  // Checked right after the click and without a wait: the hiding must not depend on an answer from
  // the worker.
  EXPECT_FALSE(window.jobProgressBar()->isVisible());
  EXPECT_FALSE(window.jobCancelButton()->isVisible());
  EXPECT_EQ(window.jobProgressBar()->value(), 0);
}

// Closing the window while a detection runs stops the job and the worker
// thread before the window goes away.
TEST_F(MainWindowTest, CloseDuringDetectionStopsTheWorker) {
  QTemporaryDir dir;
  std::vector<std::vector<FileInfo>> files;
  QImage noise(1600, 1200, QImage::Format_Grayscale8);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.scanLine(y)[x] = static_cast<uchar>((x * 7919 + y * 104729) % 251);
  for (int i = 0; i < 200; ++i) {
    const QString path = dir.filePath(QString("noise%1.png").arg(i));
    // Only two images are encoded as PNG. The other 198 are copies of noise1.png, which exists by
    // the time i reaches 2, and this saves most of the time needed to prepare the files.
    if (i < 2)
      noise.save(path);
    else
      QFile::copy(dir.filePath("noise1.png"), path);
    files.push_back({FileInfo{path.toStdString(), 0, true}});
  }
  QSettings settings;
  settings.setValue("detectFeatures/type", "Checkerboard");
  settings.setValue("detectFeatures/columns", 9);
  settings.setValue("detectFeatures/rows", 6);
  settings.setValue("detectFeatures/featureSpacing", 0.02);

  // Created with new so that the window can be closed first and deleted only after the state
  // between the two has been checked.
  auto* window = new MainWindow;
  window->show();
  QSignalSpy results(window->jobWorker(), &Worker::newDetectionResult);
  QSignalSpy done(window->jobWorker(), &Worker::detectionDone);
  QMetaObject::invokeMethod(window->jobWorker(), "detectFeatures", Qt::AutoConnection,
                            Q_ARG(std::vector<std::vector<FileInfo>>, files));
  // The first result proves that the job is under way; closing any earlier might meet a worker
  // that has not begun.
  ASSERT_TRUE(waitUntil([&] { return results.count() > 0; }));
  QThread* thread = window->jobThread();
  QSignalSpy finished(thread, &QThread::finished);
  window->close();
  // No wait comes between close() and this check, so close() itself has to stay until the worker
  // thread has ended.
  EXPECT_EQ(finished.count(), 1);
  // One result per image would make 200, so a smaller number shows that the job was cut short and
  // not simply waited for.
  EXPECT_LT(results.count(), 200);
  delete window;
}

}  // namespace
