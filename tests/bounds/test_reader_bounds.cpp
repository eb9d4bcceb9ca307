// The project reader on a valid document whose bulk is a member it does not
// read: its memory follows what it keeps, not the size of the file.
#include "model/Json.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "model/JsonNumbers.h"
#include "model/ProjectFile.h"

using namespace libQuorvel;

namespace {

// The zeros of the ignored member: 64 MB of text, which as a document tree
// would take over half a gigabyte.
constexpr std::size_t kIgnoredZeros = 32u << 20;
constexpr long kAllowedGrowthKiB = 96 * 1024;

// Produces `{"ignored": [0,0,...,0], <members of tail>` without holding it:
// tail is a whole document whose opening brace is replaced.
class GeneratedProject : public std::streambuf {
 public:
  GeneratedProject(std::size_t zeros, std::string tail)
      : zeros_(zeros), tail_("], " + tail.substr(1)) {
    setg(chunk_, chunk_, chunk_);
  }

 protected:
  int_type underflow() override {
    std::size_t length = 0;
    if (!headDone_) {
      const char head[] = "{\"ignored\": [0";
      length = sizeof head - 1;
      std::memcpy(chunk_, head, length);
      headDone_ = true;
      if (zeros_ > 0) --zeros_;
    } else if (zeros_ > 0) {
      const std::size_t pairs = std::min(zeros_, sizeof chunk_ / 2);
      for (std::size_t i = 0; i < pairs; ++i) {
        chunk_[2 * i] = ',';
        chunk_[2 * i + 1] = '0';
      }
      zeros_ -= pairs;
      length = 2 * pairs;
    } else if (tailAt_ < tail_.size()) {
      length = std::min(sizeof chunk_, tail_.size() - tailAt_);
      std::memcpy(chunk_, tail_.data() + tailAt_, length);
      tailAt_ += length;
    } else {
      return traits_type::eof();
    }
    setg(chunk_, chunk_, chunk_ + length);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  char chunk_[1 << 16];
  std::size_t zeros_;
  std::string tail_;
  std::size_t tailAt_ = 0;
  bool headDone_ = false;
};

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A small project with a camera, a pose, a detection and its target.
std::string smallProjectText() {
  FileLists files = {{{"a.png", FileStatus::Detected, true}}};
  Detection detection;
  detection.featurePoints = {{{1.0, 2.0}, 0}, {{3.0, 4.0}, 1}};
  Calibration calibration;
  calibration.poses.resize(1);
  Target target;
  target.objectPoints = {{0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}};
  calibration.targets = {target};
  calibration.cameras.resize(1);
  std::ostringstream out;
  const FileResult written =
      writeProject(out, files, {detection}, {}, calibration, CovarianceResult(), {target});
  EXPECT_TRUE(written.ok) << written.error;
  return out.str();
}

}  // namespace

TEST(ReaderBounds, IgnoredMemberIsLeftOutOfTheArchivesText) {
  const std::string project = smallProjectText();
  GeneratedProject generated(kIgnoredZeros, project);
  std::istream in(&generated);
  std::string text;
  std::string error;
  ASSERT_TRUE(exactJsonText(in, text, error, [](const std::string& name, std::size_t) {
    return name != "ignored";
  })) << error;
  // What is kept is the small project's members, whatever the ignored one held.
  EXPECT_LT(text.size(), project.size());
  EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST(ReaderBounds, LargeIgnoredMemberReadsInBoundedMemory) {
  const std::string project = smallProjectText();
  GeneratedProject generated(kIgnoredZeros, project);
  std::istream in(&generated);
  const long before = peakResidentKiB();
  FileLists files;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
  Calibration calibration;
  std::vector<Target> targets;
  const FileResult result = readProject(in, files, detections, residuals, calibration, targets);
  const long growth = peakResidentKiB() - before;
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(detections.size(), 1u);
  EXPECT_EQ(targets.size(), 1u);
  EXPECT_LT(growth, kAllowedGrowthKiB) << "peak resident memory grew by " << growth << " KiB";
}
