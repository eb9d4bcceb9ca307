#include "QtTestSupport.h"

#include <QDir>
#include <QSettings>

namespace quorvel::test {

QString settingsFolder() {
  return qEnvironmentVariable("QUORVEL_TEST_SETTINGS_DIR");
}

void clearSettings() {
  QSettings settings;
  settings.clear();
  settings.sync();
}

QString screenshotPath(const QString& name) {
  const QString folder = QStringLiteral(QUORVEL_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  QString file = name;
  if (!file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) file += QLatin1String(".png");
  return QDir(folder).filePath(file);
}

bool saveScreenshot(const QImage& image, const QString& name) {
  return !image.isNull() && image.save(screenshotPath(name), "PNG");
}

}  // namespace quorvel::test

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
