// The lens-map sweep of the models whose pinhole is not read from "f", "ar",
// "cx" and "cy": each cell of the pinhole image is projected into the real
// image, rows in parallel.
#pragma once

#include <opencv2/core/utility.hpp>

#include <cstddef>

#include "model/CameraModelBase.h"

namespace libQuorvel {

struct PinholeCamera {
  double fx = 1.0;
  double fy = 1.0;
  double cx = 0.0;
  double cy = 0.0;
};

// project(x, y, z, u, v) is called with u, v holding the cell's own position
// (the start of a searching projection); whatever it leaves in u, v is
// stored, also when it fails. It must be safe to call on several threads.
template <class Project>
void sweepUndistortMaps(const ImageSize& size, const PinholeCamera& pinhole,
                        const Project& project, Image<float>& mapU, Image<float>& mapV,
                        PinholeMatrix& K) {
  mapU = Image<float>(size.width, size.height);
  mapV = Image<float>(size.width, size.height);
  const double inverseFx = 1.0 / pinhole.fx;
  const double inverseFy = 1.0 / pinhole.fy;
  if (!mapU.pixels.empty()) {
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
      for (int i = rows.start; i < rows.end; ++i) {
        const double y = (i - pinhole.cy) * inverseFy;
        for (int j = 0; j < size.width; ++j) {
          double u = j;
          double v = i;
          project((j - pinhole.cx) * inverseFx, y, 1.0, u, v);
          const std::size_t cell = static_cast<std::size_t>(i) * size.width + j;
          mapU.pixels[cell] = static_cast<float>(u);
          mapV.pixels[cell] = static_cast<float>(v);
        }
      }
    });
  }
  K << pinhole.fx, 0.0, pinhole.cx, 0.0, pinhole.fy, pinhole.cy, 0.0, 0.0, 1.0;
}

}  // namespace libQuorvel
