// libFuzzer targets for the worker's text inputs: the option lines of a
// target description and Base64 decoding. Both take any bytes without a
// crash; Base64 decodes what it encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QString>

#include "app/Worker.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::cerr << "fuzz: " << what << std::endl;
  std::abort();
}

[[maybe_unused]] void fuzzOptionParser(const std::string& bytes) {
  const libQuorvel::OptionalSettings options = parseOptionalSettings(QString::fromUtf8(bytes));
  for (const auto& [key, value] : options) {
    // Every reader of a value converts it without trouble, whatever its kind.
    (void)value.toInt();
    (void)value.toDouble();
    (void)value.toBool();
    if (key.find('\n') != std::string::npos) fault("a key holds a line break");
  }
  (void)parseStartIds(QString::fromUtf8(bytes));
}

[[maybe_unused]] void fuzzBase64(const std::string& bytes) {
  static Worker worker;
  const std::string decoded = worker.base64_decode(bytes);
  if (decoded.size() > bytes.size()) fault("decoding made more bytes than it was given");
  if (worker.base64_decode(worker.base64_encode(bytes)) != bytes) {
    fault("decoding does not give back what was encoded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
#if defined(QUORVEL_FUZZ_OPTION_PARSER)
  fuzzOptionParser(bytes);
#elif defined(QUORVEL_FUZZ_BASE64)
  fuzzBase64(bytes);
#else
#error "choose a text input to fuzz"
#endif
  return 0;
}
