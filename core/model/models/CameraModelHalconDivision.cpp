/*
 * Converts between pixels and rays through a metric image plane, with the pixel pitch linking the
 * two units. unprojectPoint applies the division relation directly, so it needs no root, unlike
 * distortPoint. initializeParameters and computeUndistortMaps convert the focal length in opposite
 * directions with the same mean pitch, so both must change together.
 */
#include "model/models/CameraModelHalconDivision.h"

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

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelHalconDivision, initHalconDivisionParameterInfo)

std::array<double, CameraModelHalconDivision::kParameterCount>
CameraModelHalconDivision::initialValues(const ImageSize& size) {
  // Kappa = 0 means no distortion. The values follow the order of Index.
  const Point2 centre = imageCentre(size);
  return {1.0, 0.0, centre.x, centre.y};
}

bool CameraModelHalconDivision::unprojectPoint(const double& u, const double& v, double& x,
                                               double& y, double& z,
                                               const double* parameters) const {
  const double focus = parameters[kFocus];
  const double kappa = parameters[kKappa];
  const double cx = parameters[kCx];
  const double cy = parameters[kCy];
  const double a = (u - cx) * pixelSizeX;
  const double b = (v - cy) * pixelSizeY;
  // With Kappa = -10000 and a = 0.005, b = 0, scale is 1 - 0.25 = 0.75; a Focus of 0.01 then gives
  // x = 0.005 / 0.75 / 0.01, about 0.667.
  const double scale = kappa * (a * a + b * b) + 1.0;
  // Only a negative Kappa can bring scale to 0 or below. The negated test rejects NaN too.
  if (!(scale > 0.0)) return false;
  const double c = 1.0 / scale;
  x = c * a / focus;
  y = c * b / focus;
  z = 1.0;
  return true;
}

void CameraModelHalconDivision::computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                                     PinholeMatrix& K) const {
  // "Focus" in pixels with the mean pitch, aspect ratio 1.
  const double f = store.values[kFocus] / ((pixelSizeX + pixelSizeY) * 0.5);
  sweepUndistortMaps(
      imageSize, PinholeCamera{f, f, store.values[kCx], store.values[kCy]},
      [this](double x, double y, double z, double& u, double& v) { return project(x, y, z, u, v); },
      mapU, mapV, K);
}

void CameraModelHalconDivision::initializeParameters(double f, double, double cx, double cy,
                                                     double) {
  const Point2 centre = imageCentre(imageSize);
  // For f = 2000 and pitches of 4e-6 and 6e-6 this is 1e-5 * 1000 = 0.01. Set the pitches first:
  // changing them later does not rescale Focus.
  const double focus = (pixelSizeY + pixelSizeX) * (f * 0.5);
  initializeParameter("Focus", focus, focus);
  initializeParameter("Cx", cx, centre.x);
  initializeParameter("Cy", cy, centre.y);
}

template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
