#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>

#include "app/window/MainWindow.h"

int main(int argc, char* argv[]) {
  qputenv("QT3D_RENDERER", "opengl");
  QLoggingCategory::setFilterRules("qt.qpa.wayland.textinput=false");
  QCoreApplication::setOrganizationName("Dentrave");
  QCoreApplication::setApplicationName("pravonel");
  QSettings::setDefaultFormat(QSettings::IniFormat);
  // High-DPI scaling is always on in Qt 6; the attribute is kept for its
  // documented intent only.
  QApplication application(argc, argv);
  MainWindow window;
  window.show();
  return application.exec();
}
