/*
 * Checks the tables that pair enumerators with display texts by looking rows up in both
 * directions. A shared helper walks one table and feeds each row through the text lookup and the
 * enumerator lookup. The remaining tests pin down how a miss is handled, which differs by
 * function: some throw std::out_of_range, others return a fallback value.
 */
#include <gtest/gtest.h>

#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

template <typename Enum>
void expectRoundTrip(const std::map<Enum, std::string>& table, std::size_t rows) {
  // ASSERT_EQ leaves just this helper on a wrong row count, so the calling test still goes on to
  // its next table.
  ASSERT_EQ(table.size(), rows);
  int expected = 0;
  for (const auto& [value, text] : table) {
    // Works because std::map iterates by ascending key: a gap or a duplicated number in the enum
    // shifts the count here.
    EXPECT_EQ(static_cast<int>(value), expected++);  // values are 0..rows-1 in order
    EXPECT_EQ(enumeratorOf(table, text), value) << text;
    EXPECT_EQ(nameOf(table, value), text);
  }
}

}  // namespace

TEST(NameTables, EveryTableRoundTrips) {
  expectRoundTrip(TargetTypeNames, 8);
  expectRoundTrip(DictionaryNames, 9);
  expectRoundTrip(SubpixelMethodNames, 6);
  expectRoundTrip(ParameterStateNames, 3);
  expectRoundTrip(OutcomeNames, 3);
  ASSERT_EQ(CameraModelNames.size(), 12u);
  // This table is keyed by text, so the pair is unpacked the other way round and the shared helper
  // does not fit.
  for (const auto& [text, value] : CameraModelNames) {
    EXPECT_EQ(cameraModelTypeOf(text), value);
  }
}

TEST(NameTables, MissingEnumeratorThrows) {
  try {
    // The eight rows hold the values 0 to 7, so 8 is the first value past the end.
    nameOf(TargetTypeNames, static_cast<TargetType>(8));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
  EXPECT_THROW(nameOf(SubpixelMethodNames, static_cast<SubpixelMethod>(-1)), std::out_of_range);
}

struct TextCase {
  const char* name;
  std::string text;
  int expected;
};

TEST(NameTables, TextLookupIsExactWithFirstRowFallback) {
  // Expected 0 is the Checkerboard row, which an unmatched text also yields; the rows expecting 3
  // and 7 prove that real matches are found.
  const TextCase targetCases[] = {
      {"lower case", "checkerboard", 0},
      {"unknown", "Spiral", 0},
      {"Kalibr", "Kalibr", 3},
      {"AruCo Markers", "AruCo Markers", 7},
  };
  for (const auto& c : targetCases) {
    EXPECT_EQ(static_cast<int>(enumeratorOf(TargetTypeNames, c.text)), c.expected) << c.name;
  }
  EXPECT_EQ(static_cast<int>(enumeratorOf(DictionaryNames, "DICT_5X5_100")), 0);
  EXPECT_EQ(static_cast<int>(enumeratorOf(DictionaryNames, "DICT_APRILTAG_36h11")), 8);
  EXPECT_EQ(static_cast<int>(enumeratorOf(SubpixelMethodNames, "None")), 5);
  EXPECT_EQ(static_cast<int>(enumeratorOf(SubpixelMethodNames, "Edge crossing")), 1);
  // Only the fallback maps the plain-o spelling to method 0.
  EXPECT_EQ(static_cast<int>(enumeratorOf(SubpixelMethodNames, "Forstner operator")), 0);
}

TEST(NameTables, ForstnerTextIsUtf8) {
  const std::string& text = nameOf(SubpixelMethodNames, SubpixelMethod::ForstnerOperator);
  // The text has 17 characters but 18 bytes, because the o with umlaut takes the two bytes C3 B6.
  EXPECT_EQ(text.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(text[1]), 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(text[2]), 0xB6);
}

TEST(NameTables, CameraModelLookup) {
  EXPECT_EQ(cameraModelTypeOf("OCamCalib [Experimental]"), CameraModelType::OCamCalib);
  EXPECT_EQ(cameraModelTypeOf("Brown-Conrady"), CameraModelType::BrownConrady);
  // The key is the complete display text, so a missing "[Experimental]" suffix is a miss.
  EXPECT_THROW(cameraModelTypeOf("OpenCV fisheye"), std::out_of_range);
  EXPECT_THROW(cameraModelTypeOf("OCamCalib"), std::out_of_range);
  // The non-throwing form falls back to the model users pick first.
  EXPECT_EQ(cameraModelTypeOrDefault("OCamCalib"), CameraModelType::OpenCV);
  EXPECT_EQ(cameraModelTypeOrDefault(""), CameraModelType::OpenCV);
  EXPECT_EQ(cameraModelTypeOrDefault("Double Sphere"), CameraModelType::DoubleSphere);
}

TEST(NameTables, IterationOrder) {
  // Rows come out in enumerator order, not alphabetically, so renumbering an enum would reorder
  // these lists.
  std::vector<std::string> states;
  for (const auto& row : ParameterStateNames) states.push_back(row.second);
  EXPECT_EQ(states, (std::vector<std::string>{"free", "fixed", "disabled"}));
  std::vector<std::string> targets;
  for (const auto& row : TargetTypeNames) targets.push_back(row.second);
  EXPECT_EQ(targets, (std::vector<std::string>{"Checkerboard", "Checkerboard Marker", "ChAruCo",
                                               "Kalibr", "Symmetric Circles", "Asymmetric Circles",
                                               "AruCo Targets", "AruCo Markers"}));
  EXPECT_EQ(base64Alphabet.size(), 64u);
  // Index 26 is the first entry after the 26 capitals, and 63 is the last.
  EXPECT_EQ(base64Alphabet[26], 'a');
  EXPECT_EQ(base64Alphabet[63], '/');
}
