#include "app/LogRouting.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QThread>

thread_local bool logSuppressed = false;

namespace {

// The receiver of log messages. Set and cleared on the GUI thread; read by
// the message handler on any thread. Other threads post to the receiver
// while holding the lock, so it cannot be destroyed between the check and
// the post.
std::mutex logReceiverMutex;
QObject* logReceiver = nullptr;
std::function<void(QtMsgType, const QString&)> logHandler;

// A message written while the handler is already at work on this thread (the
// pane itself warning, say) goes to standard error instead of recursing.
thread_local bool inLogHandler = false;

}  // namespace

void setLogReceiver(QObject* receiver, std::function<void(QtMsgType, const QString&)> handler) {
  const std::lock_guard<std::mutex> lock(logReceiverMutex);
  logReceiver = receiver;
  logHandler = receiver ? std::move(handler) : nullptr;
}

void forwardLogMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (logSuppressed && type != QtFatalMsg) return;
  if (inLogHandler) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return;
  }
  inLogHandler = true;
  std::function<void(QtMsgType, const QString&)> direct;
  {
    const std::lock_guard<std::mutex> lock(logReceiverMutex);
    if (logReceiver && logReceiver->thread() != QThread::currentThread()) {
      // Posted to the receiver: the call is dropped with it when it goes
      // away before the message arrives.
      QMetaObject::invokeMethod(
          logReceiver, [handler = logHandler, type, text] { handler(type, text); },
          Qt::QueuedConnection);
    } else if (logReceiver) {
      direct = logHandler;
    }
  }
  // On the GUI thread the receiver cannot go away under us: it is destroyed
  // on this very thread.
  if (direct) direct(type, text);
  inLogHandler = false;
}
