// Messages of any length reach the log pane as lines of bounded length: the
// middle of a long text (a path of a megabyte in a hostile project) is left
// out, its beginning and end are kept, and no character is cut in two.
#include <gtest/gtest.h>

#include <thread>

#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBlock>
#include <QTextEdit>

#include "QtTestSupport.h"
#include "RunDriver.h"
#include "app/Worker.h"
#include "app/window/LogPane.h"
#include "ui_MainWindow.h"

using namespace quorvel::test;

namespace {

QString lastLine(const QTextEdit* pane) { return pane->document()->lastBlock().text(); }

// True when no UTF-16 code unit of a surrogate pair stands alone.
bool wellFormed(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate()) {
      if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
      ++i;
    } else if (text.at(i).isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

TEST(LogBounds, LongMessagesAreShownWithTheirMiddleLeftOut) {
  clearSettings();
  QSettings().setValue("checkForUpdates", false);
  MainWindow window;
  QTextEdit* pane = window.form()->textEditLog;

  const QString head = "/home/user/calibration/";
  const QString tail = "/camera0/image0001.png";
  struct Case {
    const char* name;
    QString path;
    bool elided;
  };
  const Case cases[] = {
      {"short path", head + tail, false},
      {"path at the bound",
       head + QString(LogPane::kMaxMessageLength - 26 - head.size() - tail.size(), 'a') + tail,
       false},
      {"path of a megabyte", head + QString(1 << 20, 'a') + tail, true},
      // Characters of two code units each, so that a cut at an even or odd
      // count falls inside one if not taken care of.
      {"path of emoji", head + QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(300001) + tail, true},
      {"path of emoji, odd head",
       head + "x" + QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(300001) + tail, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString message = "Could not read image file " + c.path;
    window.form()->actionClear_Log->trigger();
    // As the detection job reports it: from the worker's thread.
    QMetaObject::invokeMethod(window.jobWorker(), [message] { qCritical().noquote() << message; });
    ASSERT_TRUE(waitUntil([&] { return lastLine(pane).endsWith(tail); }, 60000));
    const QString shown = lastLine(pane).mid(QString("00:00:00 CRITICAL: ").size());
    if (!c.elided) {
      EXPECT_EQ(shown, message);
      continue;
    }
    EXPECT_LE(shown.size(), LogPane::kMaxMessageLength + 60);
    EXPECT_TRUE(shown.startsWith("Could not read image file " + head));
    EXPECT_TRUE(shown.contains(" characters left out ...] "));
    EXPECT_TRUE(wellFormed(shown));
    // What is shown and what is left out add up to the message.
    const QRegularExpressionMatch count =
        QRegularExpression(" \\[\\.\\.\\. (\\d+) characters left out \\.\\.\\.\\] ").match(shown);
    ASSERT_TRUE(count.hasMatch());
    EXPECT_EQ(shown.size() - count.capturedLength() + count.captured(1).toLongLong(),
              message.size());
  }
}

}  // namespace
