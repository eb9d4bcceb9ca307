/*
 * Tells whether a planned allocation fits into the memory at hand, and words the refusal. The
 * figure is read anew for each question unless a limit is set. An unknown figure refuses nothing.
 */
#include "model/MemoryBudget.h"

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace libQuorvel {

namespace {

// 0 stands for no limit, so a limit of zero bytes cannot be expressed.
std::atomic<std::uint64_t> limit{0};

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMegabyte = 1u << 20;

// MemAvailable in bytes; kUnknown when the file or the line is missing.
std::uint64_t systemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> key >> kibibytes) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return bytesFor(kibibytes, 1024);
  }
  return kUnknown;
}

}  // namespace

std::uint64_t bytesFor(std::uint64_t count, std::uint64_t itemBytes) {
  // Dividing first keeps the test itself from wrapping: 2^60 items of 16 bytes exceed kUnknown /
  // 16 = 2^60 - 1 and saturate.
  if (itemBytes != 0 && count > kUnknown / itemBytes) return kUnknown;
  return count * itemBytes;
}

std::uint64_t availableMemoryBytes() {
  const std::uint64_t set = limit.load();
  return set != 0 ? set : systemAvailable();
}

void setAvailableMemoryLimit(std::uint64_t bytes) { limit.store(bytes); }

std::string memoryShortfall(const std::string& what, std::uint64_t bytes) {
  const std::uint64_t available = availableMemoryBytes();
  if (available == kUnknown) return {};
  // With 1000 MB available, 800 MB still pass.
  if (static_cast<double>(bytes) <= kUsableMemoryShare * static_cast<double>(available)) return {};
  std::ostringstream text;
  text << what << " would need " << (bytes + kMegabyte - 1) / kMegabyte << " MB; "
       << available / kMegabyte << " MB are available.";
  return text.str();
}

}  // namespace libQuorvel
