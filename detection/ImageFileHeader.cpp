/*
 * Recognises an image format from the first 12 bytes of a file and lets the parser for that format
 * find width and height. The parsers fetch bytes through FileBytes::read, which refuses ranges
 * past the end of the file or past kMaxHeaderReach, and pass the sides they find to sized().
 * Reading ties them to one open file and one result header. A parser that returns false has
 * already put the reason in header.problem; most of those texts quote header.format, so the format
 * must be set before the parser runs.
 */
#include "detection/ImageFileHeader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace libQuorvel {

namespace {

// The headers looked at never lie further into a file than this (JPEG
// segments before the frame header, a TIFF's first directory, EXR
// attributes): a file that needs more is refused instead of read through.
constexpr std::uint64_t kMaxHeaderReach = std::uint64_t{64} << 20;

// Random access to the bytes of one open regular file.
class FileBytes {
 public:
  ~FileBytes() { close(); }

  bool open(const std::string& path, std::string& problem) {
#ifdef _WIN32
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return fail(problem, "the file does not exist");
    if (!std::filesystem::is_regular_file(path, error)) return fail(problem, "not a regular file");
    stream_.open(path, std::ios::binary);
    if (!stream_) return fail(problem, "the file cannot be opened");
    size_ = std::filesystem::file_size(path, error);
    return true;
#else
    // Without O_NONBLOCK opening a FIFO waits for a writer; the type is
    // checked on the descriptor, so a file swapped after a path check
    // cannot slip through.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      return fail(problem, errno == ENOENT ? std::string("the file does not exist")
                                           : "the file cannot be opened (" +
                                                 std::string(std::strerror(errno)) + ")");
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
      return fail(problem, "not a regular file");
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
#endif
  }

  std::uint64_t size() const { return size_; }

  // n bytes at offset; false when the file ends before.
  bool read(std::uint64_t offset, std::size_t n, std::vector<std::uint8_t>& out) {
    // out gets n bytes whatever the outcome, so its size tells which request came last; tiff()
    // relies on this to tell its 16-byte read from the 8-byte fallback.
    out.assign(n, 0);
    // Testing offset first keeps size_ - offset from wrapping below zero. Once both tests pass,
    // offset + n is at most size_, so that sum cannot wrap either.
    if (offset > size_ || n > size_ - offset || offset + n > kMaxHeaderReach) return false;
#ifdef _WIN32
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(stream_.gcount()) == n;
#else
    std::size_t done = 0;
    // pread may deliver fewer bytes than asked for. An interrupted call is repeated; 0 means the
    // file ends before n bytes.
    while (done < n) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
#endif
  }

 private:
  static bool fail(std::string& problem, const std::string& text) {
    problem = text;
    return false;
  }
  void close() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

#ifdef _WIN32
  std::ifstream stream_;
#else
  int fd_ = -1;
#endif
  std::uint64_t size_ = 0;
};

using Bytes = std::vector<std::uint8_t>;

// None of these byte readers checks bounds: the caller must have fetched b[i] up to the last byte
// used. The bytes 02 80 give 640 with be16, and 80 02 give 640 with le16.
std::uint32_t be16(const Bytes& b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) << 8 | b[i + 1];
}
std::uint32_t be32(const Bytes& b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le16(const Bytes& b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i];
}
std::uint32_t le32(const Bytes& b, std::size_t i) { return le16(b, i + 2) << 16 | le16(b, i); }
std::uint64_t le64(const Bytes& b, std::size_t i) {
  return static_cast<std::uint64_t>(le32(b, i + 4)) << 32 | le32(b, i);
}

bool startsWith(const Bytes& b, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= n && std::memcmp(b.data(), text, n) == 0;
}

struct Reading {
  ImageFileHeader& header;
  FileBytes& file;

  bool damaged() {
    header.problem = "damaged or truncated " + header.format + " header";
    return false;
  }
  bool sized(std::uint64_t width, std::uint64_t height) {
    // Sides arrive as 64-bit values so that the range check comes before the narrowing to int.
    constexpr std::uint64_t kMaxSide = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
      std::ostringstream s;
      s << "the " << header.format << " header gives no usable size (" << width << " x " << height
        << ")";
      header.problem = s.str();
      return false;
    }
    header.size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
  }

  bool png() {
    Bytes b;
    // After the signature come chunk length, chunk type, width and height, 4 bytes each, so the
    // sides sit at 8 and 12. IHDR must be the first chunk.
    if (!file.read(8, 16, b) || std::memcmp(b.data() + 4, "IHDR", 4) != 0) return damaged();
    return sized(be32(b, 8), be32(b, 12));
  }

  bool jpeg() {
    Bytes b;
    std::uint64_t at = 2;
    // Every turn that continues moves at forward, and read() refuses positions past the end, so
    // damaged data cannot keep the loop running.
    for (;;) {
      if (!file.read(at, 2, b)) return damaged();
      if (b[0] != 0xFF) return damaged();
      const std::uint8_t marker = b[1];
      if (marker == 0xFF) {  // fill byte
        ++at;
        continue;
      }
      at += 2;
      if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
      // Image data or its end before any frame header.
      if (marker == 0xD9 || marker == 0xDA) return damaged();
      if (!file.read(at, 2, b) || be16(b, 0) < 2) return damaged();
      // The length counts its own two bytes. With a marker at offset 2 and a length of 16, at is 4
      // here and the next marker is expected at 20.
      const std::uint32_t length = be16(b, 0);
      // C4, C8 and CC fall inside the range of frame markers but do not start a frame: C4 holds
      // Huffman tables, CC arithmetic coding conditions, and C8 is reserved.
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        // Seven bytes are the length itself, the sample precision, the height and the width;
        // height comes before width.
        if (length < 7 || !file.read(at + 2, 5, b)) return damaged();
        // A height of 0 would come later in the data (DNL): not sized here.
        return sized(be16(b, 3), be16(b, 1));
      }
      at += length;
    }
  }

  bool bmp() {
    Bytes b;
    if (!file.read(14, 4, b)) return damaged();
    const std::uint32_t infoSize = le32(b, 0);
    if (infoSize == 12) {
      if (!file.read(18, 4, b)) return damaged();
      return sized(le16(b, 0), le16(b, 2));
    }
    if (infoSize < 16 || !file.read(18, 8, b)) return damaged();
    const auto width = static_cast<std::int32_t>(le32(b, 0));
    const auto height = static_cast<std::int32_t>(le32(b, 4));
    // A negative height stores the rows top-down.
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    // A negative width would turn into a huge number in the unsigned cast, so it is reported as 0
    // x 0. A height of -480 arrives as 480; -2^31 becomes 2^31 in 64 bits, which sized() refuses.
    return width > 0 ? sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows))
                     : sized(0, 0);
  }

  bool tiff(bool little) {
    Bytes b;
    // The 8 bytes of a classic header suffice if 16 cannot be read; BigTIFF keeps its directory
    // offset in bytes 8 to 15, hence the size test below.
    if (!file.read(0, 16, b) && !file.read(0, 8, b)) return damaged();
    auto u16 = [&](const Bytes& v, std::size_t i) { return little ? le16(v, i) : be16(v, i); };
    auto u32 = [&](const Bytes& v, std::size_t i) { return little ? le32(v, i) : be32(v, i); };
    auto u64 = [&](const Bytes& v, std::size_t i) {
      return little ? le64(v, i) : static_cast<std::uint64_t>(be32(v, i)) << 32 | be32(v, i + 4);
    };
    const bool big = u16(b, 2) == 43;
    if (big && b.size() < 16) return damaged();
    const std::uint64_t directory = big ? u64(b, 8) : u32(b, 4);
    const std::size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
    if (!file.read(directory, countSize, b)) return damaged();
    const std::uint64_t entries = big ? u64(b, 0) : u16(b, 0);
    // The bound limits the next buffer to 4096 * 20 = 81920 bytes, even if a damaged count is
    // enormous.
    if (entries == 0 || entries > 4096) return damaged();
    if (!file.read(directory + countSize, static_cast<std::size_t>(entries) * entrySize, b))
      return damaged();
    std::uint64_t width = 0, height = 0;
    // A tag that is absent leaves its side at 0, which sized() refuses; if one is repeated, the
    // last wins.
    for (std::size_t e = 0; e < entries; ++e) {
      const std::size_t at = e * entrySize;
      const std::uint32_t tag = u16(b, at), type = u16(b, at + 2);
      if (tag != 256 && tag != 257) continue;
      // The value field follows tag, type and a count of 4 or 8 bytes. Short values sit at its
      // start in either byte order: big-endian 640 is 02 80 00 00, which read as 32 bits would
      // give 41943040.
      const std::size_t value = at + (big ? 12 : 8);
      std::uint64_t v = 0;
      if (type == 3) {
        v = u16(b, value);
      } else if (type == 4) {
        v = u32(b, value);
      } else if (type == 16 && big) {
        v = u64(b, value);
      } else {
        return damaged();
      }
      (tag == 256 ? width : height) = v;
    }
    return sized(width, height);
  }

  // The PNM family: "P1" to "P6", then width and height as decimal numbers
  // between blanks and "#" comments.
  bool pnm() {
    Bytes b;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 4096));
    if (!file.read(0, n, b)) return damaged();
    std::size_t i = 2;
    // Reads the next number and leaves i behind its last digit, so two calls give width and then
    // height: "640 # note" and "480" on the next line yield 640 and 480.
    auto number = [&](std::uint64_t& value) {
      for (;;) {
        while (i < b.size() && std::isspace(b[i])) ++i;
        if (i < b.size() && b[i] == '#') {
          while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
          continue;
        }
        break;
      }
      if (i >= b.size() || !std::isdigit(b[i])) return false;
      value = 0;
      for (; i < b.size() && std::isdigit(b[i]); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(b[i] - '0');
        // Checked after each digit, so value is below 2^32 before it is multiplied and cannot
        // overflow 64 bits.
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      }
      return true;
    };
    std::uint64_t width = 0, height = 0;
    if (!number(width) || !number(height)) return damaged();
    return sized(width, height);
  }

  // PAM: "P7", then lines of a keyword and a value up to "ENDHDR".
  bool pam() {
    Bytes b;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 4096));
    if (!file.read(0, n, b)) return damaged();
    std::istringstream lines(std::string(b.begin() + 2, b.end()));
    std::string line;
    std::uint64_t width = 0, height = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string key;
      if (!(words >> key) || key[0] == '#') continue;
      // The size is judged only at the end of the header, so WIDTH and HEIGHT may come in either
      // order; one that is missing is still 0 and gets refused.
      if (key == "ENDHDR") return sized(width, height);
      std::uint64_t value = 0;
      if (key == "WIDTH" && (words >> value)) width = value;
      if (key == "HEIGHT" && (words >> value)) height = value;
    }
    return damaged();
  }

  // OpenEXR: attributes of a name, a type name, a byte count and the value,
  // up to an empty name; the size is that of "dataWindow".
  bool exr() {
    Bytes b;
    std::uint64_t at = 8;
    auto text = [&](std::string& out) {
      out.clear();
      for (;;) {
        // Accepts up to 255 characters; without a zero byte by then the header counts as damaged.
        // On success, at is just behind that zero byte.
        if (out.size() > 255 || !file.read(at++, 1, b)) return false;
        if (b[0] == 0) return true;
        out.push_back(static_cast<char>(b[0]));
      }
    };
    for (int attribute = 0; attribute < 1024; ++attribute) {
      std::string name, type;
      if (!text(name)) return damaged();
      if (name.empty()) break;
      if (!text(type) || !file.read(at, 4, b)) return damaged();
      const std::uint32_t length = le32(b, 0);
      at += 4;
      if (name == "dataWindow") {
        if (type != "box2i" || length != 16 || !file.read(at, 16, b)) return damaged();
        const auto xMin = static_cast<std::int32_t>(le32(b, 0));
        const auto yMin = static_cast<std::int32_t>(le32(b, 4));
        const auto xMax = static_cast<std::int32_t>(le32(b, 8));
        const auto yMax = static_cast<std::int32_t>(le32(b, 12));
        // Both corners belong to the window, so 0 to 639 is 640 wide. The 64-bit type is needed
        // because the full int range spans 2^32.
        const std::int64_t width = std::int64_t{xMax} - xMin + 1;
        const std::int64_t height = std::int64_t{yMax} - yMin + 1;
        if (width <= 0 || height <= 0) return sized(0, 0);
        return sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
      }
      at += length;
    }
    header.problem = "the OpenEXR header has no data window";
    return false;
  }

  bool webp() {
    Bytes b;
    if (!file.read(12, 18, b)) return damaged();
    if (std::memcmp(b.data(), "VP8 ", 4) == 0) {
      if (b[11] != 0x9D || b[12] != 0x01 || b[13] != 0x2A) return damaged();
      return sized(le16(b, 14) & 0x3FFF, le16(b, 16) & 0x3FFF);
    }
    if (std::memcmp(b.data(), "VP8L", 4) == 0) {
      if (b[8] != 0x2F) return damaged();
      // Two 14-bit fields, each holding the side minus one: 639 in the low bits and 479 above them
      // mean 640 x 480.
      const std::uint32_t bits = le32(b, 9);
      return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(b.data(), "VP8X", 4) == 0) {
      const std::uint32_t width = le32(b, 12) & 0xFFFFFF;
      // The height is the 24 bits at b[15] to b[17]. Reading from b[14] and dropping that byte
      // stays within the 18 bytes fetched; le32(b, 15) would reach b[18].
      const std::uint32_t height = le32(b, 14) >> 8;
      return sized(width + std::uint64_t{1}, height + std::uint64_t{1});
    }
    return damaged();
  }
};

}  // namespace

ImageFileHeader readImageFileHeader(const std::string& path) {
  ImageFileHeader header;
  FileBytes file;
  if (!file.open(path, header.problem)) return header;
  Bytes magic;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 12));
  if (n == 0) {
    header.problem = "the file is empty";
    return header;
  }
  file.read(0, n, magic);
  Reading reading{header, file};
  bool sized = false;
  // Returning true lets this stand last in each condition: it is reached only after the signature
  // matched, and sets the format before the parser runs.
  const auto is = [&](const char* format) {
    header.format = format;
    return true;
  };
  if (startsWith(magic, "\x89PNG\r\n\x1a\n") && is("PNG")) {
    sized = reading.png();
  } else if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF && is("JPEG")) {
    sized = reading.jpeg();
  } else if (startsWith(magic, "BM") && is("BMP")) {
    sized = reading.bmp();
  } else if ((startsWith(magic, "II*") || startsWith(magic, "II+")) && n >= 4 && magic[3] == 0 &&
             is("TIFF")) {
    sized = reading.tiff(true);
  } else if (n >= 4 && magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
             (magic[3] == '*' || magic[3] == '+') && is("TIFF")) {
    sized = reading.tiff(false);
  } else if (n >= 3 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' &&
             std::isspace(magic[2]) && is("PNM")) {
    sized = reading.pnm();
  } else if (n >= 3 && magic[0] == 'P' && magic[1] == '7' && std::isspace(magic[2]) && is("PAM")) {
    sized = reading.pam();
  } else if (n >= 4 && magic[0] == 0x76 && magic[1] == 0x2F && magic[2] == 0x31 &&
             magic[3] == 0x01 && is("OpenEXR")) {
    sized = reading.exr();
  } else if (n >= 12 && startsWith(magic, "RIFF") &&
             std::memcmp(magic.data() + 8, "WEBP", 4) == 0 && is("WebP")) {
    sized = reading.webp();
  } else {
    header.problem = "not an image file of a known format";
  }
  header.readable = sized;
  if (!sized) header.size = {};
  return header;
}

std::string imageFileRefusal(const ImageFileHeader& header, const ImageSize& cameraSize) {
  // Tested first, because the size means something only for a readable header.
  if (!header.readable) return "unreadable: " + header.problem;
  if (header.size.width == cameraSize.width && header.size.height == cameraSize.height) return {};
  std::ostringstream s;
  s << header.size.width << " x " << header.size.height << " pixels, camera " << cameraSize.width
    << " x " << cameraSize.height;
  return s.str();
}

}  // namespace libQuorvel
