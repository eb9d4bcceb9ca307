// How much memory a per-pixel stage may take before it allocates: the
// system's available memory (MemAvailable of /proc/meminfo), or a limit that
// tests set in its place.
#pragma once

#include <cstdint>
#include <string>

namespace libQuorvel {

// Bytes a new allocation can still have: the limit when one is set, else the
// system's figure; the largest value when neither is known.
std::uint64_t availableMemoryBytes();

// Replaces the system's figure by bytes; 0 returns to the system's figure.
void setAvailableMemoryLimit(std::uint64_t bytes);

// The share of the available memory one stage may plan to use: the rest is
// left to the other threads and to the system.
inline constexpr double kUsableMemoryShare = 0.8;

// Empty when `bytes` fit into the usable share of the available memory, else
// why `what` is refused: "<what> would need 12903 MB; 7821 MB are available."
std::string memoryShortfall(const std::string& what, std::uint64_t bytes);

// Bytes of `count` items of `itemBytes` each, saturating instead of wrapping.
std::uint64_t bytesFor(std::uint64_t count, std::uint64_t itemBytes);

}  // namespace libQuorvel
