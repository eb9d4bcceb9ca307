/*
 * Assembles a one-directory TIFF byte by byte, with the declared size and the pixel bytes present
 * set independently.
 */
#include "support/DeclaredImages.h"

namespace quorvel::test {

std::vector<std::uint8_t> tiffDeclaring(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t dataBytes) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t entries = 8;
  // Header 8, entry count 2, eight entries of 12 and the next-directory offset 4 put the pixels at
  // byte 110; a new entry must also raise the count.
  const std::uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
  u16(entries);
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    // Short values may be written as 32 bits because little-endian order puts their two bytes
    // first in the field.
    u32(value);
  };
  entry(256, 4, width);           // ImageWidth, LONG
  entry(257, 4, height);          // ImageLength, LONG
  entry(258, 3, 8);               // BitsPerSample
  entry(259, 3, 1);               // no compression
  entry(262, 3, 1);               // black is zero
  entry(273, 4, dataOffset);      // StripOffsets
  entry(278, 4, height);          // RowsPerStrip
  entry(279, 4, width * height);  // StripByteCounts
  u32(0);                         // no further directory
  b.resize(b.size() + dataBytes, 0);
  return b;
}

}  // namespace quorvel::test
