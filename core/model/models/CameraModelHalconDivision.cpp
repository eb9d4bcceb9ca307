#include "model/models/CameraModelHalconDivision.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
initHalconDivisionParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount> table = {{
      {"Focus", true, true},
      {"Kappa", false, true},
      {"Cx", false, true},
      {"Cy", false, true},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
CameraModelHalconDivision::parameterTable() {
  return initHalconDivisionParameterInfo();
}

std::array<double, CameraModelHalconDivision::kParameterCount>
CameraModelHalconDivision::initialValues(const ImageSize& size) {
  const Point2 centre = imageCentre(size);
  return {1.0, 0.0, centre.x, centre.y};
}

CameraModelHalconDivision::CameraModelHalconDivision()
    : CameraModelHalconDivision(ImageSize{0, 0}) {}

CameraModelHalconDivision::CameraModelHalconDivision(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

bool CameraModelHalconDivision::unprojectPoint(const double& u, const double& v, double& x,
                                               double& y, double& z,
                                               const double* parameters) const {
  const double focus = parameters[0];
  const double kappa = parameters[1];
  const double cx = parameters[2];
  const double cy = parameters[3];
  const double a = (u - cx) * pixelSizeX;
  const double b = (v - cy) * pixelSizeY;
  const double scale = kappa * (a * a + b * b) + 1.0;
  if (!(scale > 0.0)) return false;
  const double c = 1.0 / scale;
  x = c * a / focus;
  y = c * b / focus;
  z = 1.0;
  return true;
}

void CameraModelHalconDivision::computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                                     PinholeMatrix& K) const {
  const double f = store.values[0] / ((pixelSizeX + pixelSizeY) * 0.5);
  const double cx = store.values[2];
  const double cy = store.values[3];
  const double inverseF = 1.0 / f;
  const int width = imageSize.width;
  const int height = imageSize.height;
  mapU = Image<float>(width, height);
  mapV = Image<float>(width, height);
  // A cell whose projection fails repeats the previous cell.
  double u = 0.0;
  double v = 0.0;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      project((j - cx) * inverseF, (i - cy) * inverseF, 1.0, u, v);
      mapU.at(j, i) = static_cast<float>(u);
      mapV.at(j, i) = static_cast<float>(v);
    }
  }
  K << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0;
}

void CameraModelHalconDivision::initializeParameters(double f, double, double cx, double cy,
                                                     double) {
  enum Index { kFocus = 0, kCx = 2, kCy = 3 };
  const Point2 centre = imageCentre(imageSize);
  const auto initialize = [this](int index, double estimate, double fallback) {
    switch (store.states[index]) {
      case ParameterState::Free:
        store.values[index] = estimate;
        break;
      case ParameterState::Disabled:
        store.values[index] = fallback;
        break;
      default:  // Fixed, or a state without a meaning: the value stays
        break;
    }
  };
  const double focus = (pixelSizeY + pixelSizeX) * (f * 0.5);
  initialize(kFocus, focus, focus);
  initialize(kCx, cx, centre.x);
  initialize(kCy, cy, centre.y);
}

template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
