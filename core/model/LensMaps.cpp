#include "model/LensMaps.h"

#include <opencv2/core/utility.hpp>

namespace libQuorvel {

namespace {

// Gives the map the image size and one cell per pixel; the sweep overwrites
// every cell.
void sizeMap(Image<float>& map, const ImageSize& size) {
  map = Image<float>(size.width, size.height);
}

// Runs rowBody(i) for every row of the image, rows in parallel.
template <class RowBody>
void forEachRow(int height, const RowBody& rowBody) {
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int i = rows.start; i < rows.end; ++i) rowBody(i);
  });
}

}  // namespace

void sweepUndistortMaps(const CameraModelBase& model, Image<float>& mapU, Image<float>& mapV,
                        PinholeMatrix& K) {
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
    forEachRow(model.imageSize.height, [&](int i) {
      const double y = (i - cy) * inverseFy;
      float* rowU = &mapU.at(0, i);
      float* rowV = &mapV.at(0, i);
      for (int j = 0; j < width; ++j) {
        double u = 0.0;
        double v = 0.0;
        const bool projected = model.project((j - cx) * inverseF, y, 1.0, u, v);
        rowU[j] = projected ? static_cast<float>(u) : kUnmappedPixel;
        rowV[j] = projected ? static_cast<float>(v) : kUnmappedPixel;
      }
    });
  }

  K << f, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
}

void sweepUnprojectionMaps(const CameraModelBase& model, Image<float>& mapX,
                           Image<float>& mapY) {
  sizeMap(mapX, model.imageSize);
  sizeMap(mapY, model.imageSize);
  if (mapX.pixels.empty()) return;
  const int width = model.imageSize.width;
  forEachRow(model.imageSize.height, [&](int i) {
    float* rowX = &mapX.at(0, i);
    float* rowY = &mapY.at(0, i);
    for (int j = 0; j < width; ++j) {
      double x = 0.0;
      double y = 0.0;
      double z = 0.0;
      const bool unprojected = model.unproject(j, i, x, y, z);
      rowX[j] = unprojected ? static_cast<float>(x / z) : kUnmappedRay;
      rowY[j] = unprojected ? static_cast<float>(y / z) : kUnmappedRay;
    }
  });
}

}  // namespace libQuorvel
