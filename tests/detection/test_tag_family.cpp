// The 36h11 code table and the matching of observed code words.
#include <gtest/gtest.h>

#include <limits>

#include "detection/apriltag/DetectedTag.h"
#include "detection/apriltag/TagFamily.h"
#include "support/ReferenceTags.h"

namespace {

using namespace AprilTags;

// Ones in the 36 bits a code word uses. The 64-bit operand is needed because shifting a 32-bit int
// by 36 is undefined.
constexpr std::uint64_t kLow36 = (std::uint64_t{1} << 36) - 1;

// An empty argument stands for the full table, so this helper cannot build a family without codes;
// EmptyFamilyMatchesNothing calls the constructor directly for that.
TagFamily family36h11(std::vector<std::uint64_t> codes = {}) {
  if (codes.empty()) codes.assign(tagCodes36h11().begin(), tagCodes36h11().end());
  return TagFamily(TagCodeTable{36, 11, std::move(codes)}, 2);
}

// Starts from a default DetectedTag, so a field matchCode leaves alone shows its default.
DetectedTag match(const TagFamily& family, std::uint64_t observed) {
  DetectedTag tag;
  family.matchCode(observed, tag);
  return tag;
}

TEST(TagCodes36h11, EqualTheReferenceLibrarysDrawnTags) {
  // Must be fatal: with differing counts the loop would ask one side for an id it lacks.
  ASSERT_EQ(quorvel::test::referenceTagCount36h11(), static_cast<int>(kTagCodes36h11Count));
  for (std::size_t id = 0; id < kTagCodes36h11Count; ++id) {
    EXPECT_EQ(tagCodes36h11()[id], quorvel::test::referenceTagCells36h11(static_cast<int>(id)))
        << "id " << id;
  }
}

// Turning both codes of a pair by the same amount keeps their distance, so it is enough to turn
// one of them, and to visit each pair once with j > i.
TEST(TagCodes36h11, DifferInAtLeastElevenBitsUnderEveryRotation) {
  const auto& codes = tagCodes36h11();
  int smallest = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    std::uint64_t r = codes[i];
    // Starts at 1 because an unturned code is at distance 0 from itself. A code close to its own
    // quarter turn would leave the tag's orientation ambiguous.
    for (int k = 1; k < 4; ++k) {
      r = rotateCode90(r, 6);
      smallest = std::min(smallest, bitDistance(r, codes[i]));
    }
    for (std::size_t j = i + 1; j < codes.size(); ++j) {
      std::uint64_t rj = codes[j];
      for (int k = 0; k < 4; ++k, rj = rotateCode90(rj, 6))
        smallest = std::min(smallest, bitDistance(rj, codes[i]));
    }
  }
  EXPECT_GE(smallest, kTagMinimumHamming36h11);
}

TEST(BitDistance, CountsDifferingBits) {
  EXPECT_EQ(bitDistance(0x123456789ULL, 0x123456789ULL), 0);
  EXPECT_EQ(bitDistance(0, kLow36), 36);
  // Bits above the 36 of a code word count as well; the function does not mask its arguments.
  EXPECT_EQ(bitDistance(0, ~std::uint64_t{0}), 64);
  EXPECT_EQ(bitDistance(std::uint64_t{1} << 63, 0), 1);
}

TEST(RotateCode90, TurnsTheCellGridAQuarterTurn) {
  // Cell (row, column) of the grid sits in bit d*d - 1 - (row * d + column).
  const int d = 6;
  // For d = 6 the top-left cell is bit 35, the top-right bit 30 and the bottom-right bit 0.
  const auto cellBit = [&](int row, int column) {
    return std::uint64_t{1} << (d * d - 1 - (row * d + column));
  };
  // A quarter turn clockwise carries the top-left cell to the top-right,
  // the top-right to the bottom-right.
  EXPECT_EQ(rotateCode90(cellBit(0, 0), d), cellBit(0, d - 1));
  EXPECT_EQ(rotateCode90(cellBit(0, d - 1), d), cellBit(d - 1, d - 1));
  // In general (row, column) moves to (column, d - 1 - row): cell (2, 1), bit 22, lands on (1, 3),
  // bit 26.
  EXPECT_EQ(rotateCode90(cellBit(2, 1), d), cellBit(1, d - 1 - 2));
  const std::uint64_t code = tagCodes36h11()[17];
  EXPECT_EQ(rotateCode90(rotateCode90(rotateCode90(rotateCode90(code, d), d), d), d), code);
}

// rotation counts the quarter turns that bring the observed word back to the table code, which is
// why a word turned once reports 3. With two wrong bits the id is still filled in but good is
// false, so callers must test good before using the id.
TEST(MatchCode, ReportsTheNearestCodeAndItsRotation) {
  const TagFamily family = family36h11();
  const std::uint64_t code5 = tagCodes36h11()[5];
  struct Case {
    const char* name;
    std::uint64_t observed;
    int id, rotation, hamming;
    bool good;
  };
  const Case cases[] = {
      {"exact", code5, 5, 0, 0, true},
      {"one bit wrong", code5 ^ (1ULL << 7), 5, 0, 1, true},
      {"two bits wrong", code5 ^ (1ULL << 7) ^ (1ULL << 30), 5, 0, 2, false},
      {"turned once", rotateCode90(code5, 6), 5, 3, 0, true},
      {"turned twice", rotateCode90(rotateCode90(code5, 6), 6), 5, 2, 0, true},
  };
  for (const Case& c : cases) {
    const DetectedTag tag = match(family, c.observed);
    EXPECT_EQ(tag.id, c.id) << c.name;
    EXPECT_EQ(tag.rotation, c.rotation) << c.name;
    EXPECT_EQ(tag.hammingDistance, c.hamming) << c.name;
    EXPECT_EQ(tag.good, c.good) << c.name;
    // observedCode keeps the word as it was read, unturned, while matchedCode is the table entry.
    EXPECT_EQ(tag.observedCode, c.observed) << c.name;
    EXPECT_EQ(tag.matchedCode, code5) << c.name;
  }
}

TEST(MatchCode, TiesGoToTheLowerIndexThenTheLowerRotation) {
  const std::uint64_t code = tagCodes36h11()[3];
  // The same code stands at index 0 and 1, both at distance 0, and the first one must win.
  EXPECT_EQ(match(family36h11({code, code}), code).id, 0);
  // A code equal to all its own rotations matches at rotation 0.
  const DetectedTag blank = match(family36h11({0, kLow36}), 0);
  // The word 0 is unchanged by turning, so all four rotations tie at distance 0; kLow36 is 36 bits
  // away.
  EXPECT_EQ(blank.id, 0);
  EXPECT_EQ(blank.rotation, 0);
}

TEST(MatchCode, EmptyFamilyMatchesNothing) {
  const TagFamily family(TagCodeTable{36, 11, {}}, 2);
  const DetectedTag tag = match(family, 0x5ULL);
  EXPECT_EQ(tag.id, -1);
  EXPECT_FALSE(tag.good);
  // The distance remains at its largest value, so any real match would compare as better.
  EXPECT_EQ(tag.hammingDistance, std::numeric_limits<int>::max());
  EXPECT_EQ(tag.rotation, 0);
  EXPECT_EQ(tag.matchedCode, 0u);
}

TEST(TagFamily, NonSquareBitCountWarnsAndUsesTheTruncatedRoot) {
  testing::internal::CaptureStderr();
  const TagFamily family(TagCodeTable{35, 11, {0x1ULL}}, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: TagFamily constructor called with bits=35; must be a square number!\n");
  // The root of 35 is about 5.9 and is cut to 5, giving a 5 x 5 grid.
  EXPECT_EQ(family.dimension(), 5);
  EXPECT_EQ(family.errorRecoveryBits(), 1);
  // The rotation acts on the low 25 bits only.
  EXPECT_EQ(rotateCode90(std::uint64_t{1} << 40, 5), 0u);
}

}  // namespace
