/*
 * Creates camera models from a type, a number or a display name. The number and name overloads
 * convert to CameraModelType and end in the same switch, which is generated from the model list.
 */
#include "gui/optimize/CameraModelFactory.h"

#include <QComboBox>

#include "model/CameraModelList.h"
#include "model/CameraModels.h"

using namespace libQuorvel;

std::unique_ptr<CameraModelBase> createCameraModel(CameraModelType type,
                                                   const ImageSize& imageSize) {
  switch (type) {
// Expands to one case per list entry, so a model added to the list is created here as well. There
// is no default label: a number without a case leaves the switch and yields null.
#define QUORVEL_CAMERA_MODEL_CASE(Class, Enumerator, value, offered, position) \
  case CameraModelType::Enumerator:                                            \
    return std::make_unique<Class>(imageSize);
    QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_CASE)
#undef QUORVEL_CAMERA_MODEL_CASE
  }
  return nullptr;
}

std::unique_ptr<CameraModelBase> createCameraModel(int type, const ImageSize& imageSize) {
  return createCameraModel(static_cast<CameraModelType>(type), imageSize);
}

std::unique_ptr<CameraModelBase> createCameraModel(const std::string& displayName,
                                                   const ImageSize& imageSize) {
  return createCameraModel(cameraModelTypeOf(displayName), imageSize);
}

const QStringList& cameraModelDisplayNames() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const QStringList names = [] {
    QStringList list;
    for (const std::string& name : offeredCameraModelNames()) list << QString::fromStdString(name);
    return list;
  }();
  return names;
}

void addCameraModelItems(QComboBox* box) { box->addItems(cameraModelDisplayNames()); }
