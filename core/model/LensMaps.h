// The lens-map sweeps shared by the camera models: every pixel of the model's
// image goes through the model's virtual project or unproject. Rows run in
// parallel, so the model's projection and unprojection must be safe to call
// from several threads at once.
#pragma once

#include <limits>

#include "model/CameraModelBase.h"

namespace libQuorvel {

// Cell value of an undistortion map whose ray the model cannot project: far
// outside any image, so remapping fills the border there.
constexpr float kUnmappedPixel = -1.0e6f;

// Cell value of an unprojection map whose pixel the model cannot unproject.
constexpr float kUnmappedRay = std::numeric_limits<float>::quiet_NaN();

// For each pixel (j, i) of the pinhole K = (f, 0, cx; 0, ar * f, cy; 0, 0, 1)
// built from the model's "f", "ar", "cx" and "cy": where its ray
// ((j - cx) / f, (i - cy) / (ar * f), 1) lands in the real image. Both maps
// take the model's image size; K is written in full.
void sweepUndistortMaps(const CameraModelBase& model, Image<float>& mapU, Image<float>& mapV,
                        PinholeMatrix& K);

// x / z and y / z of the viewing ray of every pixel (j, i) of the model's image.
void sweepUnprojectionMaps(const CameraModelBase& model, Image<float>& mapX,
                           Image<float>& mapY);

}  // namespace libQuorvel
