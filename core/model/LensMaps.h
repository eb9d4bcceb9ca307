// The lens-map sweeps shared by the camera models: every pixel of the model's
// image goes through the model's projection or unprojection. Rows run in
// parallel, so that projection and unprojection must be safe to call from
// several threads at once.
#pragma once

#include <functional>
#include <limits>

#include "model/CameraModelBase.h"

namespace libQuorvel {

// Cell value of an undistortion map whose ray the model cannot project: far
// outside any image, so remapping fills the border there.
constexpr float kUnmappedPixel = -1.0e6f;

// Cell value of an unprojection map whose pixel the model cannot unproject.
constexpr float kUnmappedRay = std::numeric_limits<float>::quiet_NaN();

// Runs rowBody(i) for every row i in 0..height-1, rows in parallel.
void forEachRowInParallel(int height, const std::function<void(int)>& rowBody);

// Gives the map the image size and one cell per pixel (cells added start at 0).
void sizeMap(Image<float>& map, const ImageSize& size);

// For each pixel (j, i) of the pinhole K = (f, 0, cx; 0, ar * f, cy; 0, 0, 1)
// built from the model's "f", "ar", "cx" and "cy": where its ray
// ((j - cx) / f, (i - cy) / (ar * f), 1) lands in the real image, by
// project(x, y, z, u, v) -> bool, the model's own projection. Both maps take
// the model's image size; K is written in full.
template <class Project>
void sweepUndistortMaps(const CameraModelBase& model, const Project& project, Image<float>& mapU,
                        Image<float>& mapV, PinholeMatrix& K) {
  const double f = model.parameter("f");
  const double fy = model.parameter("ar") * f;
  const double cx = model.parameter("cx");
  const double cy = model.parameter("cy");
  const double inverseF = 1.0 / f;
  const double inverseFy = 1.0 / fy;

  sizeMap(mapU, model.imageSize);
  sizeMap(mapV, model.imageSize);
  if (!mapU.pixels.empty()) {
    const int width = model.imageSize.width;
    forEachRowInParallel(model.imageSize.height, [&](int i) {
      const double y = (i - cy) * inverseFy;
      float* rowU = &mapU.at(0, i);
      float* rowV = &mapV.at(0, i);
      for (int j = 0; j < width; ++j) {
        double u = 0.0;
        double v = 0.0;
        const bool projected = project((j - cx) * inverseF, y, 1.0, u, v);
        rowU[j] = projected ? static_cast<float>(u) : kUnmappedPixel;
        rowV[j] = projected ? static_cast<float>(v) : kUnmappedPixel;
      }
    });
  }
  K << f, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
}

// x / z and y / z of the viewing ray of every pixel (j, i) of the model's
// image, by unproject(u, v, x, y, z) -> bool, the model's own unprojection.
template <class Unproject>
void sweepUnprojectionMaps(const CameraModelBase& model, const Unproject& unproject,
                           Image<float>& mapX, Image<float>& mapY) {
  sizeMap(mapX, model.imageSize);
  sizeMap(mapY, model.imageSize);
  if (mapX.pixels.empty()) return;
  const int width = model.imageSize.width;
  forEachRowInParallel(model.imageSize.height, [&](int i) {
    float* rowX = &mapX.at(0, i);
    float* rowY = &mapY.at(0, i);
    for (int j = 0; j < width; ++j) {
      double x = 0.0;
      double y = 0.0;
      double z = 0.0;
      const bool unprojected = unproject(j, i, x, y, z);
      rowX[j] = unprojected ? static_cast<float>(x / z) : kUnmappedRay;
      rowY[j] = unprojected ? static_cast<float>(y / z) : kUnmappedRay;
    }
  });
}

}  // namespace libQuorvel
