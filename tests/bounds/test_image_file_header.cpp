// The size of an image file from its header, for every format the image
// dialogs offer, against the size the image decoder (OpenCV, which detection
// uses) gives after decoding the whole file; and files that must be refused
// before any decoding: no regular file, nothing readable, absurd sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "detection/DetectionLimits.h"
#include "detection/ImageFileHeader.h"
#include "support/DeclaredImages.h"

using namespace libQuorvel;
using quorvel::test::tiffDeclaring;

namespace {

namespace fs = std::filesystem;

// A folder in the system's temporary directory that lives as long as the object and goes with its
// contents. The process id and clock ticks in its name keep parallel runs apart, so tests can use
// fixed file names. Pass it by reference, as the tables do: a copy's destructor would remove the
// folder while the original still uses it.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = fs::temp_directory_path() /
            ("quorvel-header-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    // With an error code, remove_all reports a failed removal without throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Only builds the path and creates nothing, which the rows for missing files rely on.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Binary mode keeps the '\n' and '\r' bytes of the signatures as given. An empty vector still
// leaves a file of zero bytes, because opening the stream creates it.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// One way of writing an image: the suffix selects OpenCV's encoder, type is the matrix element
// type, and parameters holds imwrite's key and value pairs. The name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct Encoded {
  const char* name;
  const char* suffix;
  int type;
  std::vector<int> parameters;
};

// Odd sizes, wider than high and the other way, so that a swapped or
// rounded width and height shows.
const Encoded kFormats[] = {
    {"Jpeg", "jpg", CV_8UC3, {}},
    {"JpegGrey", "jpeg", CV_8UC1, {}},
    {"JpegProgressive", "jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
    {"Png", "png", CV_8UC3, {}},
    {"Png16", "png", CV_16UC1, {}},
    {"Bmp", "bmp", CV_8UC3, {}},
    {"TiffGrey", "tif", CV_8UC1, {}},
    {"Tiff16", "tiff", CV_16UC3, {}},
    {"Ppm", "ppm", CV_8UC3, {}},
    {"Pgm", "pgm", CV_8UC1, {}},
    {"PgmAscii", "pgm", CV_8UC1, {cv::IMWRITE_PXM_BINARY, 0}},
    {"Pbm", "pbm", CV_8UC1, {}},
    {"Exr", "exr", CV_32FC1, {}},
    {"WebpLossy", "webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}},
    {"WebpLossless", "webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}},
    {"Pam", "pam", CV_8UC3, {}},
};

class HeaderSize : public ::testing::TestWithParam<Encoded> {};

// Writes an image, decodes it in full and compares the header's size with the decoded one. The
// decoder's result is the reference, not the size asked for.
TEST_P(HeaderSize, IsTheDecodersSize) {
  const Encoded& format = GetParam();
  ScratchFolder folder;
  // The first two sizes fit in one byte per side. 640 (0x0280) and 480 (0x01E0) need two, so a
  // reader that drops or swaps bytes of a size field fails there.
  for (const cv::Size size : {cv::Size(37, 23), cv::Size(19, 41), cv::Size(640, 480)}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    cv::Mat image(size, format.type);
    // Fills the matrix, whose memory is uninitialised until here. The upper bound is exclusive,
    // and float images get values from 0 to 1.
    cv::randu(image, 0, format.type == CV_32FC1 ? 1.0 : 255.0);
    const std::string path = folder.file(std::string("image.") + format.suffix);
    ASSERT_TRUE(cv::imwrite(path, image, format.parameters));

    // IMREAD_UNCHANGED also ignores any orientation tag, so the decoder cannot swap width and
    // height by turning the image.
    const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(decoded.empty());
    const ImageFileHeader header = readImageFileHeader(path);
    EXPECT_TRUE(header.readable) << header.problem;
    EXPECT_EQ(header.size.width, decoded.cols);
    EXPECT_EQ(header.size.height, decoded.rows);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOfferedFormat, HeaderSize, ::testing::ValuesIn(kFormats),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ImageFileHeader, SizeOfAHugeTiffComesFromItsHeader) {
  ScratchFolder folder;
  const std::string path = folder.file("huge.tif");
  // 30000 x 30000 is 900,000,000 pixels, against the 512 passed as the last argument; the small
  // file below passes 33 * 17 = 561, one for each of its pixels.
  writeBytes(path, tiffDeclaring(30000, 30000, 512));
  const ImageFileHeader header = readImageFileHeader(path);
  ASSERT_TRUE(header.readable) << header.problem;
  EXPECT_EQ(header.size.width, 30000);
  EXPECT_EQ(header.size.height, 30000);
  // ... which detection refuses before it decodes anything where the memory
  // it would take (some 70 GB) is not there.
  EXPECT_TRUE(imageSizeRefusal(header.size).empty());
  // The available memory is passed in as 8 GiB, so the outcome does not depend on the machine
  // running the test.
  EXPECT_FALSE(imageMemoryRefusal(header.size, std::uint64_t{8} << 30).empty());

  // The same layout at a sane size is what the decoder reads.
  const std::string small = folder.file("small.tif");
  writeBytes(small, tiffDeclaring(33, 17, 33 * 17));
  const cv::Mat decoded = cv::imread(small, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(decoded.empty());
  const ImageFileHeader smallHeader = readImageFileHeader(small);
  EXPECT_EQ(smallHeader.size.width, decoded.cols);
  EXPECT_EQ(smallHeader.size.height, decoded.rows);
}

// One path the reader must refuse. The table is built before any test has a folder, so make
// receives the folder later, creates what the case needs and returns the path.
struct Refused {
  const char* name;
  std::function<std::string(const ScratchFolder&)> make;
};

const Refused kRefused[] = {
    {"Missing", [](const ScratchFolder& f) { return f.file("missing.png"); }},
    {"Empty",
     [](const ScratchFolder& f) {
       writeBytes(f.file("empty.jpg"), {});
       return f.file("empty.jpg");
     }},
    {"Folder",
     [](const ScratchFolder& f) {
       fs::create_directories(f.file("folder.png"));
       return f.file("folder.png");
     }},
    // Opening a FIFO for reading waits for a writer: the reader must not.
    {"Fifo",
     [](const ScratchFolder& f) {
       ::mkfifo(f.file("fifo.png").c_str(), 0600);
       return f.file("fifo.png");
     }},
    {"Text",
     [](const ScratchFolder& f) {
       writeBytes(f.file("notes.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
       return f.file("notes.png");
     }},
    {"PngSignatureOnly",
     [](const ScratchFolder& f) {
       // The complete eight-byte signature, with no IHDR chunk after it to hold a size.
       writeBytes(f.file("cut.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
       return f.file("cut.png");
     }},
    {"JpegWithoutFrame",
     [](const ScratchFolder& f) {
       // The APP0 segment declares 0x0010 = 16 bytes, counting its two length bytes, but only six
       // follow the marker. The file ends before any frame header, where a JPEG keeps its size.
       writeBytes(f.file("cut.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
       return f.file("cut.jpg");
     }},
    {"PngOfZeroWidth",
     [](const ScratchFolder& f) {
       // All 13 bytes of IHDR data are there: width 0, height 5, depth 8. The refusal has to come
       // from the zero width, not from a missing field.
       writeBytes(f.file("zero.png"),
                  {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                   'R',  0,   0,   0,   0,    0,    0,    0,    5, 8, 0, 0,  0,   0});
       return f.file("zero.png");
     }},
    {"TiffDirectoryBeyondTheEnd",
     [](const ScratchFolder& f) {
       // Little-endian, so the directory offset reads 0x0FFFFFFF = 268,435,455, in a file of eight
       // bytes.
       writeBytes(f.file("cut.tif"), {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x0F});
       return f.file("cut.tif");
     }},
};

class RefusedFile : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFile, IsUnreadableWithAReason) {
  ScratchFolder folder;
  const std::string path = GetParam().make(folder);
  const ImageFileHeader header = readImageFileHeader(path);
  EXPECT_FALSE(header.readable);
  EXPECT_FALSE(header.problem.empty());
  // A refused file must leave the size at 0 x 0, so no half-read value reaches a caller.
  EXPECT_EQ(header.size.width, 0);
  EXPECT_EQ(header.size.height, 0);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // reason free. The camera size must not turn the answer into a size mismatch.
  EXPECT_EQ(imageFileRefusal(header, {640, 480}).rfind("unreadable: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(NoImage, RefusedFile, ::testing::ValuesIn(kRefused),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ImageFileHeader, RefusalNamesBothSizes) {
  ImageFileHeader header;
  header.readable = true;
  header.size = {320, 240};
  EXPECT_EQ(imageFileRefusal(header, {640, 480}), "320 x 240 pixels, camera 640 x 480");
  // An empty string means the file is accepted.
  EXPECT_EQ(imageFileRefusal(header, {320, 240}), "");
}

// A file that exists but cannot be opened is not said to be missing: the
// reason is the system's. Permissions bind only a reader without the right
// to read everything; a link to itself and a path through a file fail for
// every reader.
TEST(ImageFileHeader, FilesThatCannotBeOpenedGiveTheSystemsReason) {
  ScratchFolder folder;
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  struct Row {
    std::string path;
    std::string problem;
  };
  std::vector<Row> rows;
  rows.push_back({folder.file("missing.png"), "the file does not exist"});
  const std::string loop = folder.file("loop.png");
  // Resolving a link that points to itself never reaches a file, so opening it fails with ELOOP.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  rows.push_back({loop, std::string("the file cannot be opened (") + std::strerror(ELOOP) + ")"});
  writeBytes(folder.file("plain"), png);
  // A regular file stands where the path needs a folder, which gives ENOTDIR.
  rows.push_back({folder.file("plain") + "/image.png",
                  std::string("the file cannot be opened (") + std::strerror(ENOTDIR) + ")"});
  if (::geteuid() != 0) {
    const std::string locked = folder.file("locked.png");
    writeBytes(locked, png);
    // The mode is cleared after writing. Cleanup still works, since deleting a file needs rights
    // on its folder, not on the file.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    rows.push_back(
        {locked, std::string("the file cannot be opened (") + std::strerror(EACCES) + ")"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const ImageFileHeader header = readImageFileHeader(row.path);
    EXPECT_FALSE(header.readable);
    // The whole text is compared here, so a change of wording in the reader has to be made in
    // these rows too.
    EXPECT_EQ(header.problem, row.problem);
    EXPECT_EQ(imageFileRefusal(header, {640, 480}), "unreadable: " + row.problem);
  }
}

}  // namespace
