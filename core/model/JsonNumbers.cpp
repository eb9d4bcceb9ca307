#include "model/Json.h"

#include "model/JsonNumbers.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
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

// "NaN", "Inf" or "Infinity", with or without a minus sign: the tokens the
// reader's NaN-and-infinity option stands for.
bool isNanOrInfinity(const char* text, rj::SizeType length) {
  std::string_view token(text, length);
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  return token == "NaN" || token == "Inf" || token == "Infinity";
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes of the document as the reader sees them, with one change: the
// exponent of a number whose digits are all zero becomes "0", since the
// reader refuses "0e400" as too big although it is zero. Tell() counts the
// bytes of the file, so the reader's offsets are the file's.
class DocumentStream {
 public:
  typedef char Ch;

  explicit DocumentStream(std::istream& in) : in_(in) {}

  Ch Peek() {
    if (number_ == Number::ZeroExponent) {
      while (isDigit(rawPeek())) rawTake();
    }
    const Ch c = rawPeek();
    return number_ == Number::ExponentStart && allZero_ && isDigit(c) ? '0' : c;
  }
  Ch Take() {
    const Ch c = Peek();
    rawTake();
    follow(c);
    return c;
  }
  std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(next_ - buffer_); }
  // The byte after the last one read, or EOF when the file ended there.
  int following() {
    return rawPeek() == '\0' && next_ == end_ ? std::char_traits<char>::eof()
                                              : static_cast<unsigned char>(*next_);
  }

  // The reader only reads this stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  enum class Text { Outside, InString, Escape };
  enum class Number { None, Mantissa, ExponentStart, ZeroExponent, Exponent };

  // Follows strings and numbers well enough to know where a number's
  // exponent begins; the reader itself judges the syntax.
  void follow(Ch c) {
    switch (text_) {
      case Text::InString:
        if (c == '\\') text_ = Text::Escape;
        if (c == '"') text_ = Text::Outside;
        return;
      case Text::Escape:
        text_ = Text::InString;
        return;
      case Text::Outside:
        break;
    }
    switch (number_) {
      case Number::Mantissa:
        if (isDigit(c)) {
          allZero_ = allZero_ && c == '0';
          return;
        }
        if (c == '.') return;
        if (c == 'e' || c == 'E') {
          number_ = Number::ExponentStart;
          return;
        }
        break;
      case Number::ExponentStart:
        if (c == '+' || c == '-') return;
        if (isDigit(c)) {
          number_ = allZero_ ? Number::ZeroExponent : Number::Exponent;
          return;
        }
        break;
      case Number::ZeroExponent:
      case Number::Exponent:
        if (isDigit(c)) return;
        break;
      case Number::None:
        break;
    }
    number_ = Number::None;
    if (c == '"') {
      text_ = Text::InString;
    } else if (c == '-' || isDigit(c)) {
      number_ = Number::Mantissa;
      allZero_ = c == '-' || c == '0';
    }
  }

  // The file's bytes, read in blocks; '\0' at its end, as the reader expects.
  Ch rawPeek() {
    if (next_ == end_ && !refill()) return '\0';
    return *next_;
  }
  void rawTake() {
    if (next_ != end_ || refill()) ++next_;
  }
  bool refill() {
    consumed_ += static_cast<std::size_t>(end_ - buffer_);
    next_ = end_ = buffer_;
    if (in_.rdbuf() == nullptr) return false;
    const std::streamsize read = in_.rdbuf()->sgetn(buffer_, sizeof buffer_);
    if (read <= 0) return false;
    end_ = buffer_ + read;
    return true;
  }

  std::istream& in_;
  char buffer_[1 << 16];
  char* next_ = buffer_;
  char* end_ = buffer_;
  std::size_t consumed_ = 0;  // bytes before buffer_
  Text text_ = Text::Outside;
  Number number_ = Number::None;
  bool allZero_ = false;
};

// Forwards every event to the writer, numbers made exact on the way, except
// the root members that the filter refuses.
class ExactNumbers : public rj::BaseReaderHandler<rj::UTF8<>, ExactNumbers> {
 public:
  ExactNumbers(rj::Writer<rj::StringBuffer>& writer, const RootMemberFilter& keep)
      : writer_(writer), keep_(keep) {}

  const std::string& error() const { return error_; }

  bool Null() {
    return value([&] { return writer_.Null(); });
  }
  bool Bool(bool b) {
    return value([&] { return writer_.Bool(b); });
  }
  bool String(const char* s, rj::SizeType length, bool) {
    return value([&] { return writer_.String(s, length); });
  }
  bool Key(const char* s, rj::SizeType length, bool) {
    if (skipping_) return true;
    if (depth_ == 1 && keep_) {
      skipping_ = !keep_(std::string(s, length), rootMembers_);
      ++rootMembers_;
      if (skipping_) return true;
    }
    return writer_.Key(s, length);
  }
  bool StartObject() {
    ++depth_;
    return skipping_ || writer_.StartObject();
  }
  bool EndObject(rj::SizeType count) { return close() || writer_.EndObject(count); }
  bool StartArray() {
    ++depth_;
    return skipping_ || writer_.StartArray();
  }
  bool EndArray(rj::SizeType count) { return close() || writer_.EndArray(count); }

  bool RawNumber(const char* text, rj::SizeType length, bool) {
    return value([&] { return exactNumber(text, length); });
  }

 private:
  bool exactNumber(const char* text, rj::SizeType length) {
    // NaN and the infinities are tokens, not conversions. The reader also
    // lets a fraction or an exponent follow them ("NaN.0", "Inf.5e3"), which
    // its conversion then mistakes for digits: such a token is no number.
    if (std::memchr(text, 'N', length) || std::memchr(text, 'I', length)) {
      if (!isNanOrInfinity(text, length)) return fail("Not a number: ", text, length);
      return number(text, length);
    }
    if (isPlain64BitInteger(text, length)) return number(text, length);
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

  // A scalar value, written unless it belongs to a member left out (whose
  // value it is, or ends). A document that is one scalar is refused.
  template <class Write>
  bool value(Write&& write) {
    if (depth_ == 0) {
      error_ = "Not a JSON object: the document is a single value";
      return false;
    }
    if (!skipping_) return write();
    if (depth_ == 1) skipping_ = false;
    return true;
  }
  // True when the container closed belongs to a member left out.
  bool close() {
    --depth_;
    if (!skipping_) return false;
    if (depth_ == 1) skipping_ = false;
    return true;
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
  const RootMemberFilter& keep_;
  std::string error_;
  int depth_ = 0;                // containers open around the next event
  bool skipping_ = false;        // inside a root member left out
  std::size_t rootMembers_ = 0;  // root members met so far
};

// What the reader found wrong, and where.
std::string parseErrorText(const rj::ParseResult& result, int firstByte, bool zeroByteAtError,
                           bool atEnd) {
  const std::string offset = " at byte offset " + std::to_string(result.Offset());
  if (firstByte == 0xEF) {
    return "Not a JSON document: it begins with a byte-order mark; the file must be UTF-8 "
           "without one";
  }
  if (firstByte == 0xFE || firstByte == 0xFF || firstByte == 0 || zeroByteAtError) {
    return "Not a JSON document: a zero byte or a UTF-16 byte-order mark" + offset +
           "; the file must be UTF-8";
  }
  switch (result.Code()) {
    case rj::kParseErrorDocumentEmpty:
      return "Not a JSON document: the file is empty or blank";
    case rj::kParseErrorDocumentRootNotSingular:
      return "Not a JSON document: text follows the document" + offset;
    default:
      break;
  }
  if (atEnd) return "Not a JSON document: it ends early" + offset + " (truncated?)";
  std::string reason = rj::GetParseError_En(result.Code());
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return "Not a JSON document: " + reason + offset;
}

}  // namespace

bool exactJsonText(std::istream& in, std::string& text, std::string& error,
                   const RootMemberFilter& keep) {
  const int firstByte = in.peek();
  // Large: its block buffer lives on the heap.
  auto owned = std::make_unique<DocumentStream>(in);
  DocumentStream& stream = *owned;
  rj::StringBuffer buffer;
  rj::Writer<rj::StringBuffer> writer(buffer);
  ExactNumbers handler(writer, keep);
  rj::Reader reader;
  const rj::ParseResult result = reader.Parse<kTextFlags>(stream, handler);
  if (!handler.error().empty()) {
    error = handler.error();
    return false;
  }
  if (result.Code() == rj::kParseErrorNumberTooBig) {
    error = "Number beyond the range of a double at byte offset " + std::to_string(result.Offset());
    return false;
  }
  if (result.IsError()) {
    // The reader sees a zero byte and the end of the file alike.
    const int next = stream.following();
    const bool atEnd = next == std::char_traits<char>::eof();
    error = parseErrorText(result, firstByte, next == 0, atEnd);
    return false;
  }
  text.assign(buffer.GetString(), buffer.GetSize());
  return true;
}

}  // namespace libQuorvel
