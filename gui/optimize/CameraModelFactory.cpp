#include "gui/optimize/CameraModelFactory.h"

#include <QComboBox>

#include "model/CameraModels.h"

using namespace libQuorvel;

namespace {

template <class Model>
std::unique_ptr<CameraModelBase> make(const ImageSize& imageSize) {
  return std::make_unique<Model>(imageSize);
}

}  // namespace

std::unique_ptr<CameraModelBase> createCameraModel(CameraModelType type,
                                                   const ImageSize& imageSize) {
  switch (type) {
    case CameraModelType::FOV:
      return make<CameraModelFOV>(imageSize);
    case CameraModelType::HalconDivision:
      return make<CameraModelHalconDivision>(imageSize);
    case CameraModelType::OpenCV:
      return make<CameraModelOpenCV>(imageSize);
    case CameraModelType::OpenCVFisheye:
      return make<CameraModelOpenCVFisheye>(imageSize);
    case CameraModelType::ThinPrism:
      return make<CameraModelThinPrism>(imageSize);
    case CameraModelType::Matlab:
      return make<CameraModelMatlab>(imageSize);
    case CameraModelType::CentralBSpline:
      return make<CameraModelCentralBSpline>(imageSize);
    case CameraModelType::CentralBSplineFast:
      return make<CameraModelCentralBSplineFast>(imageSize);
    case CameraModelType::DoubleSphere:
      return make<CameraModelDoubleSphere>(imageSize);
    case CameraModelType::EnhancedUnified:
      return make<CameraModelEnhancedUnified>(imageSize);
    case CameraModelType::OCamCalib:
      return make<CameraModelOCamCalib>(imageSize);
    case CameraModelType::BrownConrady:
      return make<CameraModelBrownConrady>(imageSize);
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
  static const QStringList names = {
      "OpenCV",     "OpenCV Fisheye", "Double Sphere", "Enhanced Unified", "CentralBSpline",
      "Thin Prism", "Matlab",         "FOV",           "Halcon Division",  "Brown-Conrady"};
  return names;
}

void addCameraModelItems(QComboBox* box) { box->addItems(cameraModelDisplayNames()); }
