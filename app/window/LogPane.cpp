/*
 * Turns a log message into a styled line and adds it to a text pane. compose() picks the
 * threshold, level word and look for the message type and shortens the text through bounded().
 * append() does not look at the line's shown flag, so the caller tests it first.
 */
#include "app/window/LogPane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace LogPane {

bool isNoise(const QString& text) {
  return text.endsWith(QLatin1String("32768")) || text.endsWith(QLatin1String("49152")) ||
         text.endsWith(QLatin1String("invalid nullptr parameter")) ||
         text.contains(QLatin1String("QBasicTimer::stop: Failed.")) ||
         text.startsWith(
             QLatin1String("This plugin supports grabbing the mouse only for popup windows"));
}

QString bounded(const QString& text) {
  if (text.size() <= kMaxMessageLength) return text;
  // For 5000 characters, kept is 2000, head 2000 and tail 3000, so 1000 are left out. If both cuts
  // fell inside a pair, head would be 1999 and tail 3001, and the notice would say 1002. The
  // notice comes on top of the kept halves, so the result can be longer than kMaxMessageLength.
  const qsizetype kept = kMaxMessageLength / 2;
  // Cuts fall between characters, never inside a surrogate pair.
  qsizetype head = kept;
  if (text.at(head).isLowSurrogate()) --head;
  qsizetype tail = text.size() - kept;
  if (text.at(tail).isLowSurrogate()) ++tail;
  return text.left(head) + QString(" [... %1 characters left out ...] ").arg(tail - head) +
         text.mid(tail);
}

Line compose(QtMsgType type, const QString& text, const QString& time, int level) {
  struct Rule {
    int minimumLevel;
    const char* word;
    Qt::GlobalColor colour;
    int weight;
  };
  Rule rule{0, " ", Qt::black, 400};
  switch (type) {
    case QtDebugMsg:
      rule = {4, " DEBUG: ", Qt::red, 400};
      break;
    case QtWarningMsg:
      rule = {3, " WARNING: ", Qt::black, 400};
      break;
    case QtCriticalMsg:
      rule = {2, " CRITICAL: ", Qt::red, 400};
      break;
    case QtFatalMsg:
      rule = {1, " FATAL: ", Qt::red, 700};
      break;
    case QtInfoMsg:
      // No level is below INT_MIN, so information lines are shown at every setting. At level 3
      // warnings pass, since 3 >= 3, while debug lines need 4.
      rule = {INT_MIN, " ", Qt::black, 400};
      break;
  }
  Line line;
  line.shown = level >= rule.minimumLevel;
  line.text = time + QLatin1String(rule.word) + bounded(text);
  line.colour = QColor(rule.colour);
  line.weight = rule.weight;
  return line;
}

void append(QTextEdit* pane, const Line& line) {
  QTextDocument* document = pane->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(line.colour);
  format.setFontWeight(line.weight);
  // The first line fills the empty first paragraph; every later one is a
  // paragraph of its own.
  const bool empty = document->blockCount() == 1 && document->firstBlock().length() <= 1;
  // An empty paragraph has length 1, its separator, so a pane that was cleared starts again
  // without a blank line at the top.
  if (!empty) cursor.insertBlock();
  cursor.insertText(line.text, format);
  pane->setCurrentCharFormat(format);
  pane->setTextCursor(cursor);
  if (QScrollBar* bar = pane->verticalScrollBar()) bar->setValue(bar->maximum());
}

}  // namespace LogPane
