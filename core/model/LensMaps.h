// The lens-map sweeps shared by the camera models: every pixel of the model's
// image goes through the model's projection or unprojection. Rows run in
// parallel, so that projection and unprojection must be safe to call from
// several threads at once.
#pragma once

#include <cmath>
#include <cstddef>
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

// The most cells a lens map may have (1 GB of floats per map).
constexpr std::size_t kMaxMapCells = std::size_t{1} << 28;

// Gives both maps the image size and one cell per pixel (cells added start at
// 0); both stay empty (0 x 0) when the size is no valid image size, has more
// than kMaxMapCells pixels or the memory cannot be had.
void sizeMaps(Image<float>& a, Image<float>& b, const ImageSize& size);

// The ideal pinhole camera of an undistortion, in pixels:
// K = (fx, 0, cx; 0, fy, cy; 0, 0, 1).
struct PinholeCamera {
  double fx = 1.0;
  double fy = 1.0;
  double cx = 0.0;
  double cy = 0.0;
};

// The pinhole of the model's "f", "ar", "cx" and "cy": fx = f, fy = ar * f.
PinholeCamera namedPinhole(const CameraModelBase& model);

// For each pixel (j, i) of the pinhole: where its ray ((j - cx) / fx,
// (i - cy) / fy, 1) lands in the real image, by project(x, y, z, u, v) ->
// bool. u and v enter holding the cell's own position (j, i), the start of a
// searching projection. A cell whose projection fails or gives a pixel that is
// not finite gets kUnmappedPixel. Both maps take the given size; K is written
// in full. project must be safe to call on several threads at once.
template <class Project>
void sweepUndistortMaps(const ImageSize& size, const PinholeCamera& pinhole, const Project& project,
                        Image<float>& mapU, Image<float>& mapV, PinholeMatrix& K) {
  const double inverseFx = 1.0 / pinhole.fx;
  const double inverseFy = 1.0 / pinhole.fy;

  sizeMaps(mapU, mapV, size);
  if (!mapU.pixels.empty()) {
    const int width = size.width;
    forEachRowInParallel(size.height, [&](int i) {
      const double y = (i - pinhole.cy) * inverseFy;
      float* rowU = &mapU.at(0, i);
      float* rowV = &mapV.at(0, i);
      for (int j = 0; j < width; ++j) {
        double u = j;
        double v = i;
        const bool projected = project((j - pinhole.cx) * inverseFx, y, 1.0, u, v) &&
                               std::isfinite(u) && std::isfinite(v);
        rowU[j] = projected ? static_cast<float>(u) : kUnmappedPixel;
        rowV[j] = projected ? static_cast<float>(v) : kUnmappedPixel;
      }
    });
  }
  K << pinhole.fx, 0.0, pinhole.cx, 0.0, pinhole.fy, pinhole.cy, 0.0, 0.0, 1.0;
}

// The same over the model's image size, through the pinhole of its "f",
// "ar", "cx" and "cy".
template <class Project>
void sweepUndistortMaps(const CameraModelBase& model, const Project& project, Image<float>& mapU,
                        Image<float>& mapV, PinholeMatrix& K) {
  sweepUndistortMaps(model.imageSize, namedPinhole(model), project, mapU, mapV, K);
}

// x / z and y / z of the viewing ray of every pixel (j, i) of the model's
// image, by unproject(u, v, x, y, z) -> bool, the model's own unprojection.
template <class Unproject>
void sweepUnprojectionMaps(const CameraModelBase& model, const Unproject& unproject,
                           Image<float>& mapX, Image<float>& mapY) {
  sizeMaps(mapX, mapY, model.imageSize);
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
