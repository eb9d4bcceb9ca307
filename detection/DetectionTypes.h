// What every detector receives and returns. A detector has the shape
//   bool detectX(const GreyImage&, type-specific inputs, outputs)
// It returns true when it found the target and filled its outputs (passed in
// empty), never throws and logs nothing. On false the outputs must not be used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"

namespace libQuorvel {

// 8-bit grey image; pixel (x, y) at y * width + x.
using GreyImage = Image<std::uint8_t>;

// Rows first. What they count depends on the target type: inner corners for
// the checkerboards and ChArUco, tags for "Kalibr", circles for the grids.
struct GridSize {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

using PointList = std::vector<Point2>;
using IdList = std::vector<std::uint64_t>;
// Four corners per marker, parallel to an IdList of marker ids.
using MarkerList = std::vector<PointList>;

// One optional-setting value with its kind. Readers convert numerically to
// the kind they need: an integer read as a double gives the same number.
class OptionValue {
 public:
  enum class Kind { Int, Double, Bool };

  OptionValue() : value_(0) {}
  OptionValue(int v) : value_(v) {}
  OptionValue(double v) : value_(v) {}
  OptionValue(bool v) : value_(v) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  int toInt() const;
  double toDouble() const;
  bool toBool() const;

  // The value the way the worker parses a line "key=text": an integer when
  // the text is a base-10 integer, else a double when it is a real number,
  // else a boolean (false for "", "0" or "false" in any case).
  static OptionValue parse(const std::string& text);

 private:
  std::variant<int, double, bool> value_;
};

using OptionalSettings = std::map<std::string, OptionValue>;

// Looks a key up; the default when it is absent.
int optionInt(const OptionalSettings& settings, const std::string& key, int fallback);
double optionDouble(const OptionalSettings& settings, const std::string& key, double fallback);
bool optionBool(const OptionalSettings& settings, const std::string& key, bool fallback);

// A single-channel 8-bit matrix, height x width, owning a copy of the pixels.
cv::Mat imageToMatrix(const GreyImage& image);

// A matrix header over the image's own pixels, without a copy, for library
// calls that only read their input: a 12-megapixel copy per call costs more
// than the copying itself, through the allocator. Empty for an image whose
// pixels do not match its size. Never write through it.
cv::Mat imageView(const GreyImage& image);

}  // namespace libQuorvel
