#include "model/models/CameraModelHalconDivision.h"

#include <opencv2/core/utility.hpp>

#include "model/CameraModelCostFunction.h"
#include "model/LensMaps.h"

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
  const double focus = parameters[kFocus];
  const double kappa = parameters[kKappa];
  const double cx = parameters[kCx];
  const double cy = parameters[kCy];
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
  const double f = store.values[kFocus] / ((pixelSizeX + pixelSizeY) * 0.5);
  const double cx = store.values[kCx];
  const double cy = store.values[kCy];
  const double inverseF = 1.0 / f;
  const int width = imageSize.width;
  const int height = imageSize.height;
  mapU = Image<float>(width, height);
  mapV = Image<float>(width, height);
  if (!mapU.pixels.empty()) {
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
      for (int i = rows.start; i < rows.end; ++i) {
        const double y = (i - cy) * inverseF;
        for (int j = 0; j < width; ++j) {
          double u = 0.0;
          double v = 0.0;
          const bool projected = project((j - cx) * inverseF, y, 1.0, u, v);
          mapU.at(j, i) = projected ? static_cast<float>(u) : kUnmappedPixel;
          mapV.at(j, i) = projected ? static_cast<float>(v) : kUnmappedPixel;
        }
      }
    });
  }
  K << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0;
}

void CameraModelHalconDivision::initializeParameters(double f, double, double cx, double cy,
                                                     double) {
  const Point2 centre = imageCentre(imageSize);
  const double focus = (pixelSizeY + pixelSizeX) * (f * 0.5);
  initializeParameter("Focus", focus, focus);
  initializeParameter("Cx", cx, centre.x);
  initializeParameter("Cy", cy, centre.y);
}

template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
