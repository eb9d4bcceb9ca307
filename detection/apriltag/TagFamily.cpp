/*
 * Matches an observed code word against a family by brute force. matchCode() builds the four
 * quarter-turn versions of the word with rotateCode90() and compares each with every code through
 * bitDistance(), which counts differing bits twelve at a time from a table.
 */
#include "detection/apriltag/TagFamily.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "detection/apriltag/DetectedTag.h"

namespace AprilTags {

namespace {

constexpr int kChunkBits = 12;
constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;

// Set bits of every 12-bit value, built at compile time.
constexpr std::array<std::uint8_t, kChunkMask + 1> makeBitCountTable() {
  std::array<std::uint8_t, kChunkMask + 1> table{};
  // Halving i gives a smaller, already filled entry: 6 takes the count 2 of 3 and adds its low bit
  // 0.
  for (std::size_t i = 1; i < table.size(); ++i)
    table[i] = static_cast<std::uint8_t>(table[i >> 1] + (i & 1));
  return table;
}
constexpr auto kBitCounts = makeBitCountTable();

}  // namespace

int bitDistance(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a ^ b;
  int distance = 0;
  // Ends once no set bits remain, after at most three rounds for a 36-bit word.
  while (x != 0) {
    distance += kBitCounts[x & kChunkMask];
    x >>= kChunkBits;
  }
  return distance;
}

std::uint64_t rotateCode90(std::uint64_t word, int dimension) {
  std::uint64_t rotated = 0;
  for (int row = dimension - 1; row >= 0; --row) {
    for (int column = 0; column < dimension; ++column) {
      // For dimension 2 the bits are read in the order 1, 3, 0, 2, so 0010 becomes 1000.
      rotated = (rotated << 1) | ((word >> (row + dimension * column)) & 1u);
    }
  }
  return rotated;
}

TagFamily::TagFamily(const TagCodeTable& table, int blackBorder)
    : blackBorder_(blackBorder),
      bits_(table.bits),
      dimension_(static_cast<int>(std::sqrt(static_cast<float>(table.bits)))),
      minimumHammingDistance_(table.minimumHammingDistance),
      errorRecoveryBits_(1),
      codes_(table.codes) {
  if (bits_ != dimension_ * dimension_) {
    std::cerr << "Error: TagFamily constructor called with bits=" << bits_
              << "; must be a square number!" << std::endl;
  }
}

void TagFamily::matchCode(std::uint64_t observed, DetectedTag& tag) const {
  std::array<std::uint64_t, 4> rotations{observed, 0, 0, 0};
  for (std::size_t k = 1; k < rotations.size(); ++k)
    rotations[k] = rotateCode90(rotations[k - 1], dimension_);

  int bestDistance = std::numeric_limits<int>::max();
  int bestId = -1;
  int bestRotation = 0;
  std::uint64_t bestCode = 0;
  for (std::size_t i = 0; i < codes_.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const int h = bitDistance(rotations[k], codes_[i]);
      // On ties the lower id wins, then the smaller rotation.
      if (h < bestDistance) {
        bestDistance = h;
        bestId = static_cast<int>(i);
        bestRotation = k;
        bestCode = codes_[i];
      }
    }
  }
  tag.id = bestId;
  tag.hammingDistance = bestDistance;
  tag.rotation = bestRotation;
  // With an empty code list the distance stays at the integer maximum, so the tag is not good and
  // its id is -1.
  tag.good = bestDistance <= errorRecoveryBits_;
  tag.observedCode = observed;
  tag.matchedCode = bestCode;
}

}  // namespace AprilTags
