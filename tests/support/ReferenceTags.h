// The reference AprilTag library (Debian's libapriltag) as an independent
// check of our tag detector, in tests and benchmarks only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct apriltag_detector;
struct apriltag_family;

namespace quorvel::test {

struct ReferenceTag {
  int id = -1;
  int hamming = 0;
  // Corners in the pixel-centre convention, in the library's own order.
  std::array<cv::Point2d, 4> corners{};
};

// The library's 36h11 detector for tags with a black frame `blackBorder`
// cells wide (2 on the "Kalibr" grid, 1 on the library's own tags), one
// thread, no decimation, correcting up to `correctedBits` wrong bits.
class ReferenceTagDetector {
 public:
  explicit ReferenceTagDetector(int blackBorder = 2, int correctedBits = 1);
  ~ReferenceTagDetector();
  ReferenceTagDetector(const ReferenceTagDetector&) = delete;
  ReferenceTagDetector& operator=(const ReferenceTagDetector&) = delete;

  std::vector<ReferenceTag> detect(const cv::Mat& grey) const;

 private:
  apriltag_family* base_;
  apriltag_family* family_;
  std::vector<std::uint32_t> bitX_, bitY_;
  apriltag_detector* detector_;
};

// Number of codes of the library's 36h11 family.
int referenceTagCount36h11();

// The cells of the library's own drawing of a 36h11 tag, read row by row
// from the top-left, the first cell in bit 35, white = 1.
std::uint64_t referenceTagCells36h11(int id);

}  // namespace quorvel::test
