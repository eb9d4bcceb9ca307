// The log pane's rules: which messages are noise, which the level setting
// shows, and how a line looks. Kept apart from the window so that the rules
// can be checked without one.
#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>

class QTextEdit;

namespace LogPane {

struct Line {
  bool shown = false;  // false: the level setting keeps it out of the pane
  QString text;        // time, level word and message
  QColor colour;
  int weight = 400;  // 400 normal, 700 bold
};

// Known toolkit chatter that never reaches the pane or standard output.
bool isNoise(const QString& text);

// Longest message text a line shows; the middle of a longer one (a path of
// a megabyte in a hostile project, say) is left out, so that laying out the
// pane stays quick.
inline constexpr qsizetype kMaxMessageLength = 4000;

// `text` when it is at most kMaxMessageLength long; else its beginning and
// its end, with the number of characters left out between them.
QString bounded(const QString& text);

// The line for a message of `type` arriving at `time` ("HH:mm:ss") when the
// setting "logLevel" is `level`; the message text is bounded.
Line compose(QtMsgType type, const QString& text, const QString& time, int level);

// Appends one paragraph at the end of the pane in the line's colour and
// weight and keeps the newest line in view.
void append(QTextEdit* pane, const Line& line);

}  // namespace LogPane
