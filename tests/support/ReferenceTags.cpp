/*
 * Runs the reference AprilTag library on grey images and reads its tag drawings back as bit codes.
 * The constructor builds a second family that borrows the stock family's codes but has its own bit
 * positions and frame width, and registers it with a single-threaded detector that each detect
 * call reuses. The two free functions work apart from the class, each creating and destroying its
 * own stock family.
 */
#include "support/ReferenceTags.h"

#include <apriltag.h>
#include <common/image_u8.h>
#include <tag36h11.h>

#include <cstring>

namespace quorvel::test {

namespace {
constexpr int kDimension = 6;
// The library's corners sit half a pixel off the pixel-centre convention.
constexpr double kCornerOffset = 0.5;
char kFamilyName[] = "tag36h11";
}  // namespace

ReferenceTagDetector::ReferenceTagDetector(int blackBorder, int correctedBits)
    : base_(tag36h11_create()),
      family_(new apriltag_family()),
      detector_(apriltag_detector_create()) {
  // The library's family has a one-cell frame; a wider frame shifts every
  // bit inwards and widens the border square.
  const int extra = blackBorder - 1;
  *family_ = *base_;
  // The struct copy above is shallow, so its bit position pointers still lead to the stock
  // family's arrays. Shifting private copies leaves that family as the library made it, and the
  // vectors must live as long as family_ does.
  bitX_.assign(base_->bit_x, base_->bit_x + base_->nbits);
  bitY_.assign(base_->bit_y, base_->bit_y + base_->nbits);
  for (auto& v : bitX_) v += extra;
  for (auto& v : bitY_) v += extra;
  family_->bit_x = bitX_.data();
  family_->bit_y = bitY_.data();
  // With blackBorder 2, extra is 1 and both widths grow by two cells, one on each side.
  family_->width_at_border = base_->width_at_border + 2 * extra;
  family_->total_width = base_->total_width + 2 * extra;
  family_->name = kFamilyName;
  // A null impl makes the library build a decode table for this family when it is added below.
  family_->impl = nullptr;
  detector_->nthreads = 1;
  detector_->quad_decimate = 1.0f;
  detector_->quad_sigma = 0.0f;
  detector_->refine_edges = true;
  apriltag_detector_add_family_bits(detector_, family_, correctedBits);
}

ReferenceTagDetector::~ReferenceTagDetector() {
  // The detector goes first because destroying it still touches the families registered with it.
  apriltag_detector_destroy(detector_);
  delete family_;
  tag36h11_destroy(base_);
}

std::vector<ReferenceTag> ReferenceTagDetector::detect(const cv::Mat& grey) const {
  CV_Assert(grey.type() == CV_8UC1);
  // The image header below gives the column count as its stride, which holds only when rows follow
  // each other without padding.
  cv::Mat pixels = grey.isContinuous() ? grey : grey.clone();
  image_u8_t image{pixels.cols, pixels.rows, pixels.cols, pixels.ptr<std::uint8_t>()};
  zarray_t* found = apriltag_detector_detect(detector_, &image);
  std::vector<ReferenceTag> tags;
  for (int i = 0; i < zarray_size(found); ++i) {
    apriltag_detection_t* d = nullptr;
    zarray_get(found, i, &d);
    ReferenceTag tag;
    tag.id = d->id;
    tag.hamming = d->hamming;
    for (int j = 0; j < 4; ++j)
      tag.corners[j] = {d->p[j][0] - kCornerOffset, d->p[j][1] - kCornerOffset};
    tags.push_back(tag);
  }
  apriltag_detections_destroy(found);
  return tags;
}

int referenceTagCount36h11() {
  apriltag_family_t* family = tag36h11_create();
  const int count = static_cast<int>(family->ncodes);
  tag36h11_destroy(family);
  return count;
}

std::uint64_t referenceTagCells36h11(int id) {
  apriltag_family_t* family = tag36h11_create();
  image_u8_t* drawing = apriltag_to_image(family, id);
  // The drawing includes the frame around the data cells; one 10 pixels wide gives an offset of 2.
  const int offset = (drawing->width - kDimension) / 2;
  std::uint64_t cells = 0;
  for (int y = 0; y < kDimension; ++y) {
    for (int x = 0; x < kDimension; ++x) {
      const bool white = drawing->buf[(y + offset) * drawing->stride + x + offset] > 127;
      cells = (cells << 1) | (white ? 1u : 0u);
    }
  }
  image_u8_destroy(drawing);
  tag36h11_destroy(family);
  return cells;
}

}  // namespace quorvel::test
