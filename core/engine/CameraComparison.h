// Compares two calibrations of the same camera pixel by pixel: each pixel is
// unprojected with the first model and projected again with the second; the
// difference is the projection difference between the two.
#pragma once

#include <memory>
#include <string>

#include "model/Types.h"

namespace libQuorvel {

class CameraModelBase;

inline constexpr const char* kComparisonSuccess = "Success";
inline constexpr const char* kComparisonSizeMismatch = "Camera image sizes do not match";

struct CameraComparison {
  bool success = false;  // false when the two image sizes differ or it was refused
  // kComparisonSuccess or kComparisonSizeMismatch; otherwise why nothing was
  // compared (no model, or not enough memory for the maps), and the maps are
  // empty.
  std::string message;
  double rms = 0.0;      // RMS of the difference lengths over all pixels, pixels
  double max = 0.0;      // largest difference length, pixels
  // Difference length per pixel of the first camera's image, with a legend
  // disc in the bottom-left corner (centre 0, rim the maximum).
  Image<float> magnitude;
  // Colour (blue, green, red) of the difference direction per pixel, with the
  // same legend disc running through all directions.
  Image3b directions;
};

// The comparison over the first model's image grid. A size mismatch is
// reported in success and message only; the maps and numbers are still
// computed. A pixel that either model maps to no finite position, or whose
// ray the first model does not project back onto it, stays 0 and black and is
// left out of rms and max; the difference of the others is that of the two
// projections of the pixel's ray.
CameraComparison compareCameras(const std::shared_ptr<const CameraModelBase>& first,
                                const std::shared_ptr<const CameraModelBase>& second);

}  // namespace libQuorvel
