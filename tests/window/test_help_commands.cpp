// The Help menu: the external help viewer (a stand-in program that records
// its command line and the remote-control commands it receives), the
// maker's web pages in the browser (a recording fake) and the About box.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "PeripheryTestSupport.h"
#include "QtTestSupport.h"
#include "app/window/AboutDialog.h"
#include "app/window/HelpBrowser.h"
#include "app/window/MainWindow.h"
#include "ui_MainWindow.h"

namespace {

using namespace quorvel::test;

// Appended as it stands to the application folder. With build/bin/app under a root, the three ".."
// lead back to that root, so the file is <root>/Quorvel/doc/pravonel/pravonel.qhc. The
// expectations compare the path as text, with the ".." still in it, so a cleaned path would not
// match.
const char kDevelopmentCollection[] = "/../../../Quorvel/doc/pravonel/pravonel.qhc";

// The eight lines a started viewer records before any command. The order counts, because the list
// is compared whole. The tests also rely on the number: they wait for eight lines and take
// whatever follows, mid(8), as remote-control commands. A changed argument list means changing
// those eights too.
QStringList viewerCommandLine(const QString& program, const QString& collection) {
  return {"program: " + program,  "arg: -enableRemoteControl",
          "arg: -hide",           "arg: search",
          "arg: -hide",           "arg: bookmarks",
          "arg: -collectionFile", "arg: " + collection};
}

// A folder tree with room for an application folder three levels deep, so
// that the development tree's collection can be put where it is looked for.
class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { clearSettings(); }
  // Nothing exists under these paths until a test installs it. The tests that use this launcher
  // put the viewer in qt/bin alone, so the lookup has to fall through the application folder to
  // reach it.
  HelpViewerLauncher launcher() const {
    return {root.filePath("build/bin/app"), root.filePath("qt/bin"), "assistant"};
  }
  QTemporaryDir root;
  FakeProgramRecord record;
};

TEST_F(HelpViewerTest, ViewerAndCollectionAreLookedForInTurn) {
  struct Case {
    const char* name;
    // The first four flags say what is put on disk for the row; the last is the result expected
    // from show(). A missing collection still counts as started and is told through the status
    // text, while a missing viewer is a failure.
    bool viewerBesideApplication;
    bool viewerInQt;
    bool collectionBesideApplication;
    bool collectionInDevelopmentTree;
    bool started;
  };
  const Case cases[] = {
      {"all beside the application", true, false, true, false, true},
      {"viewer from Qt's folder", false, true, true, false, true},
      {"the application's viewer first", true, true, true, false, true},
      {"collection of the development tree", true, false, false, true, true},
      {"no collection anywhere", true, false, false, false, true},
      {"no viewer anywhere", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, so that a viewer or collection installed for one row cannot be
    // found by the next.
    QTemporaryDir tree;
    const HelpViewerLauncher where = {tree.filePath("build/bin/app"), tree.filePath("qt/bin"),
                                      "assistant"};
    // The development path climbs out of this folder through "..", which the file system can
    // follow only if the folder exists.
    QDir().mkpath(where.applicationDir);
    const QString besideViewer = where.applicationDir + "/assistant";
    const QString qtViewer = where.qtBinariesDir + "/assistant";
    const QString besideCollection = where.applicationDir + "/pravonel.qhc";
    const QString developmentCollection = where.applicationDir + kDevelopmentCollection;
    if (c.viewerBesideApplication) {
      ASSERT_TRUE(installFakeProgram(besideViewer));
    }
    if (c.viewerInQt) {
      ASSERT_TRUE(installFakeProgram(qtViewer));
    }
    for (const auto& [wanted, path] :
         {std::pair{c.collectionBesideApplication, besideCollection},
          std::pair{c.collectionInDevelopmentTree, developmentCollection}}) {
      if (!wanted) continue;
      QDir().mkpath(QFileInfo(path).path());
      QFile file(path);
      // Opening for writing creates an empty file. That is enough here, since the rows depend on
      // whether the collection exists and not on its content.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The record is shared by the rows. Left in place, the eight lines of the row before would
    // satisfy the wait below at once and be compared with this row's paths.
    QFile::remove(record.path());

    HelpBrowser browser(where, nullptr);
    QString status;
    EXPECT_EQ(browser.show(status), c.started);
    // With no viewer in either place the expected path is the one in Qt's folder, the last place
    // tried, and the failure status names it. The collection below follows the same pattern: the
    // development path is named, and passed to the viewer, even when no file is there.
    const QString program = c.viewerBesideApplication ? besideViewer : qtViewer;
    const QString collection =
        c.collectionBesideApplication ? besideCollection : developmentCollection;
    if (!c.started) {
      EXPECT_EQ(status, "Could not start process " + program);
      continue;
    }
    if (c.collectionBesideApplication || c.collectionInDevelopmentTree)
      EXPECT_EQ(status, "");
    else
      EXPECT_EQ(status, "Could not find help file " + collection);
    // The viewer is a process of its own and writes its record in its own time, so the lines are
    // polled for before they are compared.
    ASSERT_TRUE(waitUntil([&] { return record.lines().size() >= 8; }));
    EXPECT_EQ(record.lines(), viewerCommandLine(program, collection));
    EXPECT_TRUE(browser.close());
  }
}

TEST_F(HelpViewerTest, RunningViewerTakesCommandsUntilClosed) {
  ASSERT_TRUE(installFakeProgram(launcher().qtBinariesDir + "/assistant"));
  HelpBrowser browser(launcher(), nullptr);
  QSignalSpy closed(&browser, &HelpBrowser::closed);
  EXPECT_FALSE(browser.close());  // never started
  // Sent before any viewer runs, this must be lost and not queued: the commands compared below
  // begin with SetSource.
  browser.activateKeyword("dropped");

  QString status;
  ASSERT_TRUE(browser.show(status));
  ASSERT_TRUE(browser.show(status));  // already running: no second viewer
  browser.setSourceUrl("qthelp://com.dentrave.pravonel/doc/index.html");
  browser.activateIdentifier("optimization");
  browser.activateKeyword("Checkerboard Marker");
  const QStringList commands = {"command: SetSource qthelp://com.dentrave.pravonel/doc/index.html",
                                "command: ActivateIdentifier optimization",
                                "command: ActivateKeyword Checkerboard Marker"};
  ASSERT_TRUE(waitUntil([&] { return record.lines().mid(8) == commands; }))
      << record.lines().join('\n').toStdString();
  // Each start records one "program: " line, so a single one shows that the second show() launched
  // nothing.
  EXPECT_EQ(record.lines().filter("program: ").size(), 1);

  EXPECT_TRUE(browser.close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(browser.close());
  browser.activateKeyword("after the end");
  // That nothing arrives can only be checked after giving a late command some time to reach the
  // record.
  QTest::qWait(50);
  EXPECT_EQ(record.lines().mid(8), commands);
}

TEST_F(HelpViewerTest, HelpBrowserCommandStartsTheViewerOrSaysWhyNot) {
  auto webBrowser = std::make_shared<RecordingUrlOpener>();
  WindowPlatform platform = testPlatform(webBrowser);
  platform.helpViewer = launcher();
  QSettings().setValue("checkForUpdates", false);
  MainWindow window(platform);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget* toolButton =
      window.form()->mainToolBar->widgetForAction(window.form()->actionHelp_Browser);
  ASSERT_NE(toolButton, nullptr);

  // No viewer installed: the reason, in a critical box.
  std::vector<BoxSeen> boxes;
  {
    // The click below does not return while the box is open, so the box is handled from here. Its
    // properties are copied into boxes first and checked after it has gone.
    ModalHand hand([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->parentWidget(), &window);
      boxes.push_back(describe(box));
      box->accept();
    });
    QTest::mouseClick(toolButton, Qt::LeftButton);
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Critical");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].text, "Could not start help browser. Could not start process " +
                               launcher().qtBinariesDir + "/assistant.");
  EXPECT_EQ(boxes[0].buttons, QStringList({"OK"}));

  // Installed: started with the collection, and no box.
  ASSERT_TRUE(installFakeProgram(launcher().qtBinariesDir + "/assistant"));
  {
    // An unexpected box is reported and then closed, so that the click can return and the test
    // fails instead of hanging.
    ModalHand hand([&](QWidget* modal) {
      ADD_FAILURE() << "unexpected box " << modal->windowTitle().toStdString();
      modal->close();
    });
    // The same window now finds the viewer, so a failed lookup must not be remembered from the
    // first click.
    QTest::mouseClick(toolButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return record.lines().size() >= 8; }));
    QTest::mouseClick(toolButton, Qt::LeftButton);  // running already
    QTest::qWait(50);
  }
  // No collection was installed in this tree, so the development path is passed and its absence
  // raises no box. Comparing the whole record also shows that the second click added neither a
  // start nor a command.
  EXPECT_EQ(record.lines(), viewerCommandLine(launcher().qtBinariesDir + "/assistant",
                                              launcher().applicationDir + kDevelopmentCollection));
}

TEST(WebPageCommands, OpenTheMakersPagesInTheBrowser) {
  clearSettings();
  QSettings().setValue("checkForUpdates", false);
  auto browser = std::make_shared<RecordingUrlOpener>();
  MainWindow window(testPlatform(browser));
  window.form()->actionReport_Issue->trigger();
  window.form()->actionRequest_Features->trigger();
  EXPECT_EQ(browser->urls, QList<QUrl>({QUrl("https://maker.example/pages/quorvel-issue-reports"),
                                        QUrl("https://maker.example/pages/quorvel-feature-"
                                             "requests")}));
}

TEST(AboutBox, ShowsTitleVersionLogoAndContactsUnclipped) {
  clearSettings();
  QSettings().setValue("checkForUpdates", false);
  MainWindow window(testPlatform(std::make_shared<RecordingUrlOpener>()));
  // The expectations on the dialog run inside the callback. Without this flag the test would pass
  // if no dialog opened at all.
  bool seen = false;
  ModalHand hand([&](QWidget* modal) {
    auto* dialog = qobject_cast<AboutDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_EQ(dialog->objectName(), "AboutDialog");
    EXPECT_EQ(dialog->windowTitle(), "About");
    EXPECT_EQ(dialog->size(), QSize(567, 400));
    EXPECT_EQ(dialog->minimumSize(), QSize(567, 400));
    EXPECT_EQ(dialog->maximumSize(), QSize(567, 400));

    struct Label {
      const char* name;
      QRect geometry;
      int pointSize;  // 0: the default font
      bool wraps;
    };
    for (const Label& l : {Label{"label", {30, 190, 521, 51}, 16, false},
                           Label{"labelVersion", {80, 250, 411, 20}, 12, false},
                           Label{"label_3", {190, 360, 211, 20}, 10, false},
                           Label{"label_4", {50, 300, 451, 51}, 10, true},
                           Label{"label_5", {130, 60, 301, 91}, 0, false}}) {
      SCOPED_TRACE(l.name);
      auto* label = dialog->findChild<QLabel*>(l.name);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->geometry(), l.geometry);
      // A size of 0 in the table skips the check, as for the logo's label, which has no text.
      if (l.pointSize) {
        EXPECT_EQ(label->font().pointSize(), l.pointSize);
      }
      EXPECT_EQ(label->wordWrap(), l.wraps);
      // The text fits its label: nothing is cut off.
      if (label->text().isEmpty())
        continue;
      else if (l.wraps)
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
      else
        EXPECT_LE(label->sizeHint().width(), label->width());
    }
    auto* title = dialog->findChild<QLabel*>("label");
    EXPECT_EQ(title->text(), "Quorvel - Camera Pravonel");
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    auto* version = dialog->findChild<QLabel*>("labelVersion");
    EXPECT_EQ(version->text(), "Version v1.8.0");
    EXPECT_TRUE(version->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(dialog->findChild<QLabel*>("label_3")->text().isEmpty());
    EXPECT_FALSE(dialog->findChild<QLabel*>("label_4")->text().isEmpty());
    auto* logo = dialog->findChild<QLabel*>("label_5");
    EXPECT_TRUE(logo->text().isEmpty());
    EXPECT_TRUE(logo->hasScaledContents());
    EXPECT_FALSE(logo->pixmap().isNull());

    // The logo is drawn into its label: dark blue of its tile at the left.
    const QImage image = dialog->grab().toImage();
    saveScreenshot(image, "about_dialog");
    // Eight pixels in from the logo's left edge, at half its height: for the geometry {130, 60,
    // 301, 91} that is the pixel (138, 105).
    const QColor tile =
        image.pixelColor(logo->geometry().left() + 8, logo->geometry().center().y());
    // A margin between the channels is asked for, not an exact colour, because the logo is scaled
    // to its label and scaling may blend pixels.
    EXPECT_GT(tile.blue(), tile.red() + 40);
    dialog->accept();
  });
  window.form()->actionAbout->trigger();
  EXPECT_TRUE(seen);
  // Gone once closed.
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_EQ(qobject_cast<AboutDialog*>(widget), nullptr);
}

}  // namespace
