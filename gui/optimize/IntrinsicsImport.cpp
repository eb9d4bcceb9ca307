#include "gui/optimize/IntrinsicsImport.h"

#include <fstream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QSettings>

#include "gui/FileDialogs.h"
#include "gui/optimize/CameraParameterPages.h"
#include "gui/optimize/OptimizeDialog.h"
#include "model/ProjectFile.h"

namespace {

QString tr(const char* text) { return QCoreApplication::translate("OptimizeDialog", text); }

// The index of the camera to import, or -1 when the user declines.
int chooseCamera(QWidget* parent, int count) {
  QStringList items;
  for (int i = 0; i < count; ++i) items << tr("Camera %1").arg(i);
  bool accepted = false;
  const QString item = QInputDialog::getItem(
      parent, tr("Choose Camera ID"),
      tr("The chosen file contains more than one camera. \n\nWhich camera intrinsics would you "
         "like to import?"),
      items, 0, false, &accepted);
  if (!accepted || item.isEmpty()) return -1;
  bool ok = false;
  const int index = QString(item).remove("Camera ").toInt(&ok);
  return ok ? index : -1;
}

}  // namespace

void importCameraIntrinsics(OptimizeDialog* dialog, QWidget* pageContent) {
  QSettings settings;
  FileDialogs::Request request;
  request.kind = FileDialogs::Request::Kind::Open;
  request.parent = dialog;
  request.caption = tr("Import camera intrinsic parameters");
  request.directory = settings.value("exportPath", QString()).toString();
  request.filters = "*.json";
  const QString fileName = FileDialogs::ask(request).fileName;
  if (fileName.isEmpty()) return;
  settings.setValue("exportPath", QDir::cleanPath(fileName));

  libQuorvel::Calibration calibration;
  {
    std::ifstream in(QFile::encodeName(fileName).toStdString());
    if (!in || !libQuorvel::readCalibrationParameters(in, calibration).ok) return;
  }
  const int count = static_cast<int>(calibration.cameras.size());
  if (count == 0) return;
  const int index = count == 1 ? 0 : chooseCamera(dialog, count);
  if (index < 0 || index >= count) return;
  loadCameraIntoPage(pageContent, calibration.cameras[index]);
}
