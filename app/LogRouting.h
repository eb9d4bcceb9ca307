// Where the application's messages go: one receiver on the GUI thread (the
// window's log pane) gets every message of every thread, directly on its
// own thread and queued from any other.
#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

class QObject;

// The receiver of every message from now on, or none with a null
// `receiver`. Messages of other threads are queued to `receiver` and
// dropped when it is gone before they arrive. Call on the receiver's thread.
void setLogReceiver(QObject* receiver, std::function<void(QtMsgType, const QString&)> handler);

// The application's message handler: hands every message to the receiver
// and drops it when there is none.
void forwardLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Set on a thread while messages it produces are expected noise (a library
// query known to warn); fatal messages pass anyway.
extern thread_local bool logSuppressed;
