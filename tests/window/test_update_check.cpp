// The update check as the user meets it: the maintenance tool (a stand-in
// program) answers in one of many ways, and the window shows the box that
// answer calls for, or nothing when the check ran by itself at start.
#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

#include "PeripheryTestSupport.h"
#include "QtTestSupport.h"
#include "app/window/MainWindow.h"
#include "ui_MainWindow.h"

namespace {

using namespace quorvel::test;

const char kUpdateList[] =
    "<updates>\n"
    "    <update name=\"com.dentrave.pravonel\" version=\"1.9.0\" size=\"48211968\" "
    "id=\"com.dentrave.pravonel\"/>\n"
    "</updates>\n";

const QString kUpdateFoundText =
    "An update for Pravonel is available. Would you like to close the application and start the "
    "update process?";
const QString kErrorText =
    "Could not check for updates. Please visit https://maker.example/pages/quorvel-downloads.";

enum class Tool { Present, OnlyFallback, Absent };

// How the stand-in tool answers "check-updates".
void setToolAnswer(const char* output, int exitCode = 0, int sleepMs = 0) {
  qputenv("QUORVEL_FAKE_OUTPUT", output);
  qputenv("QUORVEL_FAKE_EXIT", QByteArray::number(exitCode));
  qputenv("QUORVEL_FAKE_SLEEP_MS", QByteArray::number(sleepMs));
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    // The automatic check at start is tested on its own; the others run
    // the check themselves.
    QSettings().setValue("checkForUpdates", false);
    ASSERT_TRUE(installFakeProgram(toolPath()));
  }
  void TearDown() override {
    for (const char* name : {"QUORVEL_FAKE_OUTPUT", "QUORVEL_FAKE_EXIT", "QUORVEL_FAKE_SLEEP_MS"})
      qunsetenv(name);
  }
  QString toolPath() const { return folder.filePath("maintenance"); }

  WindowPlatform platform(Tool tool) {
    WindowPlatform platform = testPlatform(browser);
    const QString missing = folder.filePath("missing/maintenance");
    if (tool == Tool::Present) platform.updateTool = UpdateTool(toolPath(), missing);
    if (tool == Tool::OnlyFallback) platform.updateTool = UpdateTool(missing, toolPath());
    return platform;
  }

  std::shared_ptr<RecordingUrlOpener> browser = std::make_shared<RecordingUrlOpener>();
  QTemporaryDir folder;
  FakeProgramRecord record;
};

void runCheck(MainWindow& window, bool userInitiated) {
  if (userInitiated)
    window.form()->actionCheck_for_Updates->trigger();
  else  // as the timer at start calls it
    QMetaObject::invokeMethod(&window, "checkForUpdates", Qt::DirectConnection, Q_ARG(bool, false));
}

TEST_F(UpdateCheckTest, EachAnswerOfTheToolGetsItsBox) {
  struct Case {
    const char* name;
    Tool tool;
    const char* output;
    int exitCode;
    int sleepMs;
    const char* userBox;       // title of the box of a check from the menu
    const char* automaticBox;  // and of the automatic one; nullptr: none
  };
  const Case cases[] = {
      {"update list", Tool::Present, kUpdateList, 0, 0, "Update found", "Update found"},
      {"update list from the fallback", Tool::OnlyFallback, kUpdateList, 0, 0, "Update found",
       "Update found"},
      {"no updates", Tool::Present, "There are currently no updates available.\n", 0, 0,
       "No update found", nullptr},
      {"nothing printed", Tool::Present, "", 0, 0, "Error", nullptr},
      {"error text", Tool::Present, "Error: Cannot connect to the repository.\n", 0, 0, "Error",
       nullptr},
      {"no updates in another case", Tool::Present, "There are currently No Updates available.\n",
       0, 0, "Error", nullptr},
      {"empty update list", Tool::Present, "<updates/>\n", 0, 0, "Error", nullptr},
      {"update list with exit code 1", Tool::Present, kUpdateList, 1, 0, "Error", nullptr},
      {"still running after the wait", Tool::Present, kUpdateList, 0, 8000, "Error", nullptr},
      {"no tool", Tool::Absent, kUpdateList, 0, 0, "Error", nullptr},
  };
  for (const Case& c : cases) {
    for (const bool userInitiated : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (userInitiated ? ", from the menu" : ", automatic"));
      setToolAnswer(c.output, c.exitCode, c.sleepMs);
      QFile::remove(record.path());
      MainWindow window(platform(c.tool));
      std::vector<BoxSeen> boxes;
      ModalHand hand([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        boxes.push_back(describe(box));
        box->reject();
      });
      runCheck(window, userInitiated);

      const char* expected = userInitiated ? c.userBox : c.automaticBox;
      ASSERT_EQ(boxes.size(), expected ? 1u : 0u);
      if (c.tool != Tool::Absent) {
        EXPECT_EQ(record.lines(), QStringList({"program: " + toolPath(), "arg: check-updates"}));
      }
      if (!expected) continue;
      const BoxSeen& box = boxes.front();
      EXPECT_EQ(box.title, expected);
      const QString title = expected;
      if (title == "Update found") {
        EXPECT_EQ(box.text, kUpdateFoundText);
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.buttons, QStringList({"No", "Yes"}));
        EXPECT_EQ(box.checkBox, "Check for updates automatically.");
      } else if (title == "No update found") {
        EXPECT_EQ(box.text, "No updates where found.");
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.buttons, QStringList({"OK"}));
        EXPECT_EQ(box.checkBox, "Check for updates automatically.");
      } else {
        EXPECT_EQ(box.text, kErrorText);
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QStringList({"OK"}));
        EXPECT_TRUE(box.checkBox.isEmpty());
      }
      // Answering No or closing the box hands over to nothing.
      EXPECT_FALSE(record.contains("arg: --start-updater"));
      EXPECT_TRUE(browser->urls.isEmpty());
    }
  }
}

TEST_F(UpdateCheckTest, YesStartsTheUpdaterAndClosesTheWindow) {
  setToolAnswer(kUpdateList);
  MainWindow window(platform(Tool::Present));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ModalHand hand([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->windowTitle(), "Update found");
    qunsetenv("QUORVEL_FAKE_OUTPUT");  // the updater has nothing to say
    box->button(QMessageBox::Yes)->click();
  });
  runCheck(window, true);
  EXPECT_EQ(hand.count(), 1);
  EXPECT_FALSE(window.isVisible());
  // The updater runs detached, in its own time.
  ASSERT_TRUE(waitUntil([&] { return record.contains("arg: --start-updater"); }));
  EXPECT_EQ(record.lines(), QStringList({"program: " + toolPath(), "arg: check-updates",
                                         "program: " + toolPath(), "arg: --start-updater"}));
}

TEST_F(UpdateCheckTest, AnUpdaterThatCannotStartKeepsTheWindowOpen) {
  setToolAnswer(kUpdateList);
  MainWindow window(platform(Tool::Present));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QStringList titles;
  ModalHand hand([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    titles << box->windowTitle();
    if (box->windowTitle() == "Update found") {
      QFile::remove(toolPath());  // the tool is gone by the time the user answers
      box->button(QMessageBox::Yes)->click();
    } else {
      EXPECT_EQ(box->text(), kErrorText);
      box->accept();
    }
  });
  runCheck(window, true);
  EXPECT_EQ(titles, QStringList({"Update found", "Error"}));
  EXPECT_TRUE(window.isVisible());
}

TEST_F(UpdateCheckTest, TheCheckBoxStoresItsStateAtOnce) {
  struct Case {
    const char* name;
    const char* output;
    QVariant stored;  // invalid: no value stored before
    bool click;       // the user clicks the check box
    QMessageBox::StandardButton answer;
    bool shownChecked;
    bool storedAfter;
  };
  const Case cases[] = {
      {"unticked, then No", kUpdateList, QVariant(), true, QMessageBox::No, true, false},
      {"left alone, then No", kUpdateList, true, false, QMessageBox::No, true, true},
      {"ticked on no updates", "no updates", false, true, QMessageBox::Ok, false, true},
      {"left unticked", "no updates", false, false, QMessageBox::Ok, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setToolAnswer(c.output);
    QSettings().setValue("checkForUpdates", false);
    MainWindow window(platform(Tool::Present));  // no check of its own at start
    if (c.stored.isValid())
      QSettings().setValue("checkForUpdates", c.stored);
    else
      QSettings().remove("checkForUpdates");
    ModalHand hand([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      ASSERT_NE(box->checkBox(), nullptr);
      EXPECT_EQ(box->checkBox()->isChecked(), c.shownChecked);
      if (c.click) {
        QTest::mouseClick(box->checkBox(), Qt::LeftButton, {},
                          QPoint(4, box->checkBox()->height() / 2));
        // Stored while the box is still open.
        EXPECT_EQ(QSettings().value("checkForUpdates").toBool(), !c.shownChecked);
      }
      box->button(c.answer)->click();
    });
    runCheck(window, true);
    EXPECT_EQ(hand.count(), 1);
    EXPECT_EQ(QSettings().value("checkForUpdates", true).toBool(), c.storedAfter);
  }
}

TEST_F(UpdateCheckTest, StartChecksByItselfUnlessTurnedOff) {
  setToolAnswer(kUpdateList);
  {
    QSettings().remove("checkForUpdates");  // on by default
    MainWindow window(platform(Tool::Present));
    QStringList titles;
    ModalHand hand([&](QWidget* modal) {
      titles << modal->windowTitle();
      qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
    });
    ASSERT_TRUE(waitUntil([&] { return hand.count() == 1; }));
    EXPECT_EQ(titles, QStringList({"Update found"}));
  }
  QFile::remove(record.path());
  QSettings().setValue("checkForUpdates", false);
  MainWindow window(platform(Tool::Present));
  QTest::qWait(500);
  EXPECT_TRUE(record.lines().isEmpty());
}

// The installed program looks for the tool beside its executable; Debian's
// packages bring none, so a check from the menu says it failed.
TEST_F(UpdateCheckTest, TheToolIsLookedForBesideTheExecutable) {
  QTemporaryDir installation;
  const QString tool = installation.filePath("maintenance.exe");
  EXPECT_TRUE(UpdateTool::besideApplication(installation.path()).program().isEmpty());
  ASSERT_TRUE(installFakeProgram(tool));
  EXPECT_EQ(UpdateTool::besideApplication(installation.path()).program(), tool);
  setToolAnswer(kUpdateList);
  EXPECT_EQ(UpdateTool::besideApplication(installation.path()).check(),
            UpdateTool::Answer::UpdateAvailable);
  EXPECT_EQ(record.lines(), QStringList({"program: " + tool, "arg: check-updates"}));

  ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/maintenance.exe"));
  WindowPlatform defaults = WindowPlatform::defaults();
  defaults.urlOpener = browser;
  defaults.announcementPage = QUrl();
  MainWindow window(defaults);
  std::vector<BoxSeen> boxes;
  ModalHand hand([&](QWidget* modal) {
    boxes.push_back(describe(qobject_cast<QMessageBox*>(modal)));
    modal->close();
  });
  runCheck(window, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes[0].text.startsWith("Could not check for updates. Please visit https://"));
}

// The answers the tool's output stands for, each read on its own.
TEST(UpdateToolAnswer, OnlyAnUpdateListCountsAsUpdateFound) {
  using Answer = UpdateTool::Answer;
  struct Case {
    const char* output;
    Answer answer;
  };
  const Case cases[] = {
      {kUpdateList, Answer::UpdateAvailable},
      {"<updates><update name=\"a\" version=\"2\"></update></updates>", Answer::UpdateAvailable},
      {"There are currently no updates available.", Answer::NoUpdates},
      {"", Answer::Failed},
      {"<updates/>", Answer::Failed},
      {"<updates></updates>", Answer::Failed},
      {"No updates", Answer::Failed},
      {"Error: Network error", Answer::Failed},
      {"updates available", Answer::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(UpdateTool::readAnswer(c.output), c.answer);
  }
}

}  // namespace
