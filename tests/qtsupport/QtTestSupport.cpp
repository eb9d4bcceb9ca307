/*
 * Keeps Qt tests apart from real user state and bounds their waits; the settings folder is read
 * back from the environment that main() fills before any test runs.
 */
#include "QtTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

namespace quorvel::test {

QString settingsFolder() { return qEnvironmentVariable("QUORVEL_TEST_SETTINGS_DIR"); }

void clearSettings() {
  QSettings settings;
  settings.clear();
  settings.sync();
}

QString screenshotPath(const QString& name) {
  const QString folder =
      qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR", QStringLiteral(QUORVEL_SCREENSHOT_DIR));
  QDir().mkpath(folder);
  QString file = name;
  if (!file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) file += QLatin1String(".png");
  return QDir(folder).filePath(file);
}

bool saveScreenshot(const QImage& image, const QString& name) {
  return !image.isNull() && image.save(screenshotPath(name), "PNG");
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Without WaitForMoreEvents, processEvents returns when nothing is pending, so this sleep
    // stops the loop from spinning.
    QThread::msleep(2);
  }
  return true;
}

}  // namespace quorvel::test

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
