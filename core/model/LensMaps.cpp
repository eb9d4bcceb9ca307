#include "model/LensMaps.h"

#include <opencv2/core/utility.hpp>

namespace libQuorvel {

void forEachRowInParallel(int height, const std::function<void(int)>& rowBody) {
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int i = rows.start; i < rows.end; ++i) rowBody(i);
  });
}

PinholeCamera namedPinhole(const CameraModelBase& model) {
  const double f = model.parameter("f");
  return PinholeCamera{f, model.parameter("ar") * f, model.parameter("cx"), model.parameter("cy")};
}

void sizeMap(Image<float>& map, const ImageSize& size) {
  // Resizing keeps the buffer of a map of the same size: the sweep overwrites
  // every cell anyway.
  const bool empty = size.width <= 0 || size.height <= 0;
  map.size = size;
  map.pixels.resize(empty ? 0
                          : static_cast<std::size_t>(size.width) *
                                static_cast<std::size_t>(size.height));
}

}  // namespace libQuorvel
