#include "model/Json.h"

#include "model/JsonNumbers.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <system_error>

namespace libQuorvel {

namespace {

namespace rj = rapidjson;

// Exponents beyond this cannot change whether a number is in the double range
// for any text that fits in memory; saturating there keeps the sum in range.
constexpr long long kExponentSaturation = 1000000000;

// The parse of the archive: what a number token turns into there.
constexpr unsigned kArchiveFlags = rj::kParseFullPrecisionFlag | rj::kParseNanAndInfFlag;
// The pre-pass: numbers arrive as their text.
constexpr unsigned kTextFlags =
    rj::kParseNumbersAsStringsFlag | rj::kParseNanAndInfFlag | rj::kParseIterativeFlag;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Captures the one number of a document made of a single number token.
struct NumberCapture : rj::BaseReaderHandler<rj::UTF8<>, NumberCapture> {
  double value = 0.0;
  bool isDouble = false;
  bool Default() { return false; }
  bool Double(double d) {
    value = d;
    isDouble = true;
    return true;
  }
};

// The double RapidJSON's archive parse makes of a token, if it makes one.
bool archiveReading(const char* token, double& value) {
  rj::Reader reader;
  NumberCapture capture;
  rj::StringStream stream(token);
  if (reader.Parse<kArchiveFlags>(stream, capture).IsError() || !capture.isDouble) return false;
  value = capture.value;
  return true;
}

// A token without fraction or exponent that fits the 64-bit integer RapidJSON
// stores it in: such integers are read exactly and must keep their type.
bool isPlain64BitInteger(const char* text, rj::SizeType length) {
  const bool negative = length > 0 && text[0] == '-';
  const char* digits = text + (negative ? 1 : 0);
  const char* end = text + length;
  if (digits == end) return false;
  for (const char* c = digits; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  if (negative) {
    std::int64_t value = 0;
    return std::from_chars(text, end, value).ec == std::errc();
  }
  std::uint64_t value = 0;
  return std::from_chars(digits, end, value).ec == std::errc();
}

// For a finite decimal token outside the double range: true when it is too
// small (it rounds to zero), false when it is too large.
bool isBelowDoubleRange(const char* text, const char* end) {
  const char* c = text;
  if (c != end && *c == '-') ++c;
  long long integerDigits = 0;
  long long firstSignificant = 0;  // decimal order of the first non-zero digit
  bool found = false;
  for (; c != end && *c >= '0' && *c <= '9'; ++c, ++integerDigits) {
    if (!found && *c != '0') {
      found = true;
      firstSignificant = integerDigits;  // made relative below
    }
  }
  long long order = found ? integerDigits - 1 - firstSignificant : 0;
  if (c != end && *c == '.') {
    long long position = 0;
    for (++c; c != end && *c >= '0' && *c <= '9'; ++c) {
      ++position;
      if (!found && *c != '0') {
        found = true;
        order = -position;
      }
    }
  }
  long long exponent = 0;
  if (c != end && (*c == 'e' || *c == 'E')) {
    ++c;
    const bool negative = c != end && *c == '-';
    if (c != end && (*c == '-' || *c == '+')) ++c;
    for (; c != end && *c >= '0' && *c <= '9'; ++c) {
      if (exponent < kExponentSaturation) exponent = exponent * 10 + (*c - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent < 0;
}

// The nearest double to a decimal token, as strtod gives it; false when the
// token lies beyond the double range.
bool nearestDouble(const char* text, rj::SizeType length, double& value) {
  const char* end = text + length;
  const char* digits = text[0] == '-' ? text + 1 : text;
  double magnitude = 0.0;
  const std::from_chars_result result = std::from_chars(digits, end, magnitude);
  if (result.ptr != end) return false;
  if (result.ec == std::errc::result_out_of_range) {
    if (!isBelowDoubleRange(text, end)) return false;
    magnitude = 0.0;
  } else if (result.ec != std::errc()) {
    return false;
  }
  value = digits == text ? magnitude : -magnitude;
  return true;
}

// Forwards every event to the writer, numbers made exact on the way.
class ExactNumbers : public rj::BaseReaderHandler<rj::UTF8<>, ExactNumbers> {
 public:
  explicit ExactNumbers(rj::Writer<rj::StringBuffer>& writer) : writer_(writer) {}

  const std::string& error() const { return error_; }

  bool Null() { return writer_.Null(); }
  bool Bool(bool b) { return writer_.Bool(b); }
  bool String(const char* s, rj::SizeType length, bool) { return writer_.String(s, length); }
  bool Key(const char* s, rj::SizeType length, bool) { return writer_.Key(s, length); }
  bool StartObject() { return writer_.StartObject(); }
  bool EndObject(rj::SizeType count) { return writer_.EndObject(count); }
  bool StartArray() { return writer_.StartArray(); }
  bool EndArray(rj::SizeType count) { return writer_.EndArray(count); }

  bool RawNumber(const char* text, rj::SizeType length, bool) {
    // NaN and the infinities are tokens, not conversions.
    if (std::memchr(text, 'N', length) || std::memchr(text, 'I', length) ||
        isPlain64BitInteger(text, length)) {
      return number(text, length);
    }
    double value = 0.0;
    if (!nearestDouble(text, length, value)) {
      return fail("Number beyond the range of a double: ", text, length);
    }
    char exact[64];
    if (!exactForm(value, exact)) {
      return fail("Number that cannot be read exactly: ", text, length);
    }
    return number(exact, std::strlen(exact));
  }

 private:
  // A token the archive converts to exactly value, always with an exponent so
  // that it stays a floating-point number and never becomes an integer.
  static bool exactForm(double value, char (&token)[64]) {
    const std::to_chars_result shortest =
        std::to_chars(token, token + sizeof token - 1, value, std::chars_format::scientific);
    *shortest.ptr = '\0';
    double read = 0.0;
    if (archiveReading(token, read) && sameBits(read, value)) return true;
    const std::to_chars_result full =
        std::to_chars(token, token + sizeof token - 1, value, std::chars_format::scientific, 17);
    *full.ptr = '\0';
    return archiveReading(token, read) && sameBits(read, value);
  }

  // The writer's own RawNumber quotes the token: it would become a string.
  bool number(const char* token, std::size_t length) {
    return writer_.RawValue(token, length, rj::kNumberType);
  }

  bool fail(const char* why, const char* text, rj::SizeType length) {
    constexpr rj::SizeType kShown = 40;  // a hostile number may be megabytes long
    error_ = why + std::string(text, length < kShown ? length : kShown);
    if (length > kShown) error_ += "...";
    return false;
  }

  rj::Writer<rj::StringBuffer>& writer_;
  std::string error_;
};

}  // namespace

bool exactJsonText(std::istream& in, std::string& text, std::string& error) {
  rj::IStreamWrapper stream(in);
  rj::StringBuffer buffer;
  rj::Writer<rj::StringBuffer> writer(buffer);
  ExactNumbers handler(writer);
  rj::Reader reader;
  const rj::ParseResult result = reader.Parse<kTextFlags>(stream, handler);
  if (!handler.error().empty()) {
    error = handler.error();
    return false;
  }
  if (result.Code() == rj::kParseErrorNumberTooBig) {
    error = "Number beyond the range of a double at offset " + std::to_string(result.Offset());
    return false;
  }
  if (result.IsError()) {
    text.clear();
    return true;
  }
  text.assign(buffer.GetString(), buffer.GetSize());
  return true;
}

}  // namespace libQuorvel
