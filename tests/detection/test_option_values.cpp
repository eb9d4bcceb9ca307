// Optional settings as the worker parses them and the detectors read them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "detection/DetectionTypes.h"

using libQuorvel::OptionValue;
using Kind = OptionValue::Kind;

// A number must take up the whole text: " 1" and "1x" fall through to Boolean. There, the empty
// text and the spellings of false give false, while the other texts listed give true.
TEST(OptionValue, ParsesTextAsIntegerThenRealThenBoolean) {
  struct Case {
    const char* text;
    Kind kind;
    double number;  // toDouble()
  };
  const Case cases[] = {
      {"1", Kind::Int, 1.0},
      {"-7", Kind::Int, -7.0},
      {"0", Kind::Int, 0.0},
      {"2147483647", Kind::Int, 2147483647.0},
      {"2147483648", Kind::Double, 2147483648.0},  // beyond a 32-bit integer
      {"0.7777777777777778", Kind::Double, 0.7777777777777778},
      {"1e-3", Kind::Double, 1e-3},
      {"1.", Kind::Double, 1.0},
      {"true", Kind::Bool, 1.0},
      {"TRUE", Kind::Bool, 1.0},
      {"yes", Kind::Bool, 1.0},
      {"false", Kind::Bool, 0.0},
      {"False", Kind::Bool, 0.0},
      {"", Kind::Bool, 0.0},
      {" 1", Kind::Bool, 1.0},
      {"1x", Kind::Bool, 1.0},
  };
  for (const Case& c : cases) {
    const OptionValue value = OptionValue::parse(c.text);
    // The kind needs its own check, because "1", "1." and "true" all read as 1.0.
    EXPECT_EQ(value.kind(), c.kind) << '"' << c.text << '"';
    EXPECT_EQ(value.toDouble(), c.number) << '"' << c.text << '"';
  }
}

// The stored kind follows from how the text was written, not from what the setting means, so each
// reader has to accept kinds other than its own.
TEST(OptionValue, ReadersConvertToTheKindTheyNeed) {
  const libQuorvel::OptionalSettings settings = {
      {"relMarkerSize", OptionValue::parse("1")},
      {"minMarkers", OptionValue::parse("2.9")},
      {"legacyPattern", OptionValue::parse("0")},
      {"withCovariance", OptionValue::parse("true")},
      {"huge", OptionValue(1e300)},
      {"nan", OptionValue(std::numeric_limits<double>::quiet_NaN())},
  };
  // An integer read as a double gives the same number.
  EXPECT_EQ(libQuorvel::optionDouble(settings, "relMarkerSize", 7.0 / 9.0), 1.0);
  // Reading 2.9 as an integer drops the fraction; rounding to 3 would fail.
  EXPECT_EQ(libQuorvel::optionInt(settings, "minMarkers", 2), 2);
  // The default is the opposite of the expected value, so the stored integer 0 must really be read
  // as false.
  EXPECT_FALSE(libQuorvel::optionBool(settings, "legacyPattern", true));
  EXPECT_TRUE(libQuorvel::optionBool(settings, "withCovariance", false));
  EXPECT_EQ(libQuorvel::optionInt(settings, "withCovariance", 0), 1);
  // Values beyond the integer range saturate, since a plain cast of 1e300 to int is undefined in
  // C++.
  EXPECT_EQ(libQuorvel::optionInt(settings, "huge", 0), std::numeric_limits<int>::max());
  // A stored NaN reads as 0. The default of 5 is for absent keys and does not replace it.
  EXPECT_EQ(libQuorvel::optionInt(settings, "nan", 5), 0);
  // Absent keys, and keys that differ only in case, give the default.
  EXPECT_EQ(libQuorvel::optionDouble(settings, "relWinSize", 0.1), 0.1);
  EXPECT_EQ(libQuorvel::optionDouble(settings, "RelMarkerSize", 0.5), 0.5);
}
