/*
 * Converts option values between integer, real and boolean, reads them from text, and wraps grey
 * images as matrices. The lookups by key pass through the same conversions, so a detector gets the
 * type it asks for whatever kind was stored.
 */
#include "detection/DetectionTypes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace libQuorvel {

int OptionValue::toInt() const {
  // kind() is the variant's index, so Kind must list its values in the same order as the variant's
  // types, or std::get would throw.
  switch (kind()) {
    case Kind::Int:
      return std::get<int>(value_);
    case Kind::Double: {
      const double d = std::get<double>(value_);
      // Only NaN differs from itself. It and out-of-range values are handled before the cast,
      // whose result would otherwise be undefined; 2.9 becomes 2 and -2.9 becomes -2.
      if (!(d == d)) return 0;
      if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
      if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
      return static_cast<int>(d);
    }
    case Kind::Bool:
      return std::get<bool>(value_) ? 1 : 0;
  }
  return 0;
}

double OptionValue::toDouble() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(std::get<int>(value_));
    case Kind::Double:
      return std::get<double>(value_);
    case Kind::Bool:
      return std::get<bool>(value_) ? 1.0 : 0.0;
  }
  return 0.0;
}

bool OptionValue::toBool() const {
  switch (kind()) {
    case Kind::Int:
      return std::get<int>(value_) != 0;
    case Kind::Double:
      return std::get<double>(value_) != 0.0;
    case Kind::Bool:
      return std::get<bool>(value_);
  }
  return false;
}

OptionValue OptionValue::parse(const std::string& text) {
  if (!text.empty()) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long asLong = std::strtol(begin, &end, 10);
    // The whole text must be consumed, and leading white space, which strtol would skip, is
    // refused. "12" gives an integer, while "1e3" and "3000000000" go on to become doubles.
    if (errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0])) &&
        asLong >= INT_MIN && asLong <= INT_MAX) {
      return OptionValue(static_cast<int>(asLong));
    }
    errno = 0;
    const double asDouble = std::strtod(begin, &end);
    if (errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0]))) {
      return OptionValue(asDouble);
    }
  }
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Other text, such as "abc", counts as true.
  return OptionValue(!(lower.empty() || lower == "0" || lower == "false"));
}

int optionInt(const OptionalSettings& settings, const std::string& key, int fallback) {
  const auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second.toInt();
}

double optionDouble(const OptionalSettings& settings, const std::string& key, double fallback) {
  const auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second.toDouble();
}

bool optionBool(const OptionalSettings& settings, const std::string& key, bool fallback) {
  const auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second.toBool();
}

cv::Mat imageView(const GreyImage& image) {
  const int w = image.size.width, h = image.size.height;
  // Widening before the multiplication keeps large sizes from overflowing int. Surplus pixels are
  // accepted; too few would let the matrix read past the buffer.
  if (w <= 0 || h <= 0 || image.pixels.size() < static_cast<std::size_t>(w) * h) return {};
  // The matrix is valid only while the image lives and its pixel buffer stays in place. The
  // const_cast is needed because the constructor takes a mutable pointer.
  return cv::Mat(h, w, CV_8UC1, const_cast<std::uint8_t*>(image.pixels.data()));
}

cv::Mat imageToMatrix(const GreyImage& image) { return imageView(image).clone(); }

}  // namespace libQuorvel
