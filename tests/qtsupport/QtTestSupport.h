// Shared pieces of the Qt test suites: the application object, isolated
// settings and where screenshots go.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include <QApplication>
#include <QImage>
#include <QString>
#include <QTimer>

namespace quorvel::test {

// The folder of the per-user settings of this test process (a temporary
// folder; organisation "Dentrave", application "pravonel", INI format).
QString settingsFolder();

// Removes every per-user setting, so a test starts from fresh settings.
void clearSettings();

// Where a test writes a screenshot named `name` (".png" appended when
// missing): <build>/screenshots/<name>, or the folder the environment
// variable QUORVEL_SCREENSHOT_DIR names. The folder is created.
QString screenshotPath(const QString& name);

// Writes `image` as a screenshot; false when it could not be written.
bool saveScreenshot(const QImage& image, const QString& name);

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Calls `act` on the first modal widget of class T once it is open (a message
// box over a file dialog, say); the watch ends with the returned timer.
template <class T>
std::unique_ptr<QTimer> whenModalOpened(std::function<void(T*)> act) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, act] {
    T* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!w) return;
    t->stop();
    act(w);
  });
  t->start(10);
  return timer;
}

}  // namespace quorvel::test

// GoogleTest prints texts (and lists of them) as text in failure messages.
// Every test file of a suite that compares texts must see this declaration,
// or the linker may keep a byte-wise printer instantiated without it.
void PrintTo(const QString& text, std::ostream* os);
