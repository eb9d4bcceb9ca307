// AprilTag code families and the matching of observed code words against
// them, tolerant of the four quarter turns of a tag and of one wrong bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace AprilTags {

struct DetectedTag;

// The raw description of a family: code length, minimum Hamming distance
// (informational) and the code words, of which only the low `bits` are used.
struct TagCodeTable {
  int bits = 0;
  int minimumHammingDistance = 0;
  std::vector<std::uint64_t> codes;
};

inline constexpr std::size_t kTagCodes36h11Count = 587;
inline constexpr int kTagBits36h11 = 36;
inline constexpr int kTagMinimumHamming36h11 = 11;

// The 587 codes of the 36h11 family in published order.
const std::array<std::uint64_t, kTagCodes36h11Count>& tagCodes36h11();

// Number of bit positions in which two words differ.
int bitDistance(std::uint64_t a, std::uint64_t b);

// The code word of the same d x d cell grid turned by a quarter turn.
std::uint64_t rotateCode90(std::uint64_t word, int dimension);

// A family as the detector uses it; never changes after construction, so one
// family may serve several detector calls, also in parallel.
class TagFamily {
 public:
  // bits must be a square number; otherwise a message goes to the standard
  // error stream and the truncated square root serves as the dimension.
  TagFamily(const TagCodeTable& table, int blackBorder);

  // Fills good, observed code, matched code, id, Hamming distance and rotation
  // of the tag with the nearest code word over all four rotations.
  void matchCode(std::uint64_t observed, DetectedTag& tag) const;

  int blackBorder() const { return blackBorder_; }
  int bits() const { return bits_; }
  int dimension() const { return dimension_; }
  int minimumHammingDistance() const { return minimumHammingDistance_; }
  // Largest Hamming distance at which a match counts as good.
  int errorRecoveryBits() const { return errorRecoveryBits_; }
  // A code's index is the tag id that matching reports.
  const std::vector<std::uint64_t>& codes() const { return codes_; }

 private:
  int blackBorder_;
  int bits_;
  int dimension_;
  int minimumHammingDistance_;
  int errorRecoveryBits_;
  std::vector<std::uint64_t> codes_;
};

}  // namespace AprilTags
