/*
 * Allocates the pairs of float maps that the lens sweeps fill and spreads the sweeps' rows over
 * OpenCV's worker threads. A sweep sizes its maps first and then tests one for emptiness, so a
 * refused size reaches the caller as two empty maps, not as an error.
 */
#include "model/LensMaps.h"

#include <new>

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

void sizeMaps(Image<float>& a, Image<float>& b, const ImageSize& size) {
  const std::size_t cells = isValidImageSize(size) ? static_cast<std::size_t>(size.width) *
                                                         static_cast<std::size_t>(size.height)
                                                   : 0;
  // Resizing keeps the buffer of a map of the same size: the sweep overwrites
  // every cell anyway.
  const auto resize = [](Image<float>& map, const ImageSize& mapSize, std::size_t mapCells) {
    map.size = mapSize;
    map.pixels.resize(mapCells);
  };
  // 16384 x 16384 is exactly kMaxMapCells and passes here; one more row is refused.
  if (cells == 0 || cells > kMaxMapCells) {
    resize(a, ImageSize{}, 0);
    resize(b, ImageSize{}, 0);
    return;
  }
  try {
    resize(a, size, cells);
    resize(b, size, cells);
  } catch (const std::bad_alloc&) {
    // The second resize can fail after the first succeeded, so both maps are reset together.
    a = Image<float>();
    b = Image<float>();
  }
}

}  // namespace libQuorvel
