// Image files that declare far more pixels than they hold, for the checks
// that must size an image before they decode it.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::test {

// A little-endian TIFF of one uncompressed 8-bit grey strip whose header
// declares width x height pixels, followed by `dataBytes` zero bytes of
// pixels (fewer than it declares, for a file of a few hundred bytes).
std::vector<std::uint8_t> tiffDeclaring(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t dataBytes);

}  // namespace quorvel::test
