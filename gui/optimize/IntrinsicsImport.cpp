#include "model/Json.h"

#include "gui/optimize/IntrinsicsImport.h"

#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QSettings>

#include "gui/FileDialogs.h"
#include "model/JsonNumbers.h"
#include "model/Serialization.h"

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

// The cameras of the calibration record in the file's first root member.
// Only its list "cameras" is needed: what follows it may be missing or
// damaged (a file holding only the cameras, say) without taking the cameras
// with it. A list that is itself cut short gives nothing, so that no camera
// without its model is offered.
bool readCameras(const QString& fileName, std::vector<libQuorvel::Camera>& cameras) {
  std::ifstream in(QFile::encodeName(fileName).toStdString());
  if (!in) return false;
  try {
    std::string text, error;
    if (!libQuorvel::exactJsonText(in, text, error)) return false;
    std::istringstream exact(std::move(text));
    cereal::JSONInputArchive archive(exact);
    archive.startNode();  // the first root member, whatever its name
    archive(cereal::make_nvp("cameras", cameras));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<libQuorvel::Camera> askCameraIntrinsics(QWidget* parent) {
  QSettings settings;
  FileDialogs::Request request;
  request.kind = FileDialogs::Request::Kind::Open;
  request.parent = parent;
  request.caption = tr("Import camera intrinsic parameters");
  request.directory = settings.value("exportPath", QString()).toString();
  request.filters = "*.json";
  const QString fileName = FileDialogs::ask(request).fileName;
  if (fileName.isEmpty()) return std::nullopt;
  settings.setValue("exportPath", QDir::cleanPath(fileName));

  std::vector<libQuorvel::Camera> cameras;
  if (!readCameras(fileName, cameras)) return std::nullopt;
  const int count = static_cast<int>(cameras.size());
  if (count == 0) return std::nullopt;
  const int index = count == 1 ? 0 : chooseCamera(parent, count);
  if (index < 0 || index >= count || !cameras[index].model) return std::nullopt;
  return std::move(cameras[index]);
}
