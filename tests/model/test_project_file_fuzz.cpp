// A damaged project file gets a clear failure, never a crash, an escaped
// exception or a half-changed destination.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "model/Json.h"
#include "model/ProjectFile.h"

using namespace libQuorvel;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncations, byte flips, deletions and insertions of JSON punctuation, with
// a fixed seed so every run sees the same documents.
std::string mutate(const std::string& text, std::mt19937& rng) {
  static const char kPieces[] = "{}[]\":,0-9.eE+ntfaINFNa\\u";
  std::string out = text;
  std::uniform_int_distribution<int> kind(0, 3);
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !out.empty(); ++e) {
    const std::size_t at = rng() % out.size();
    switch (kind(rng)) {
      case 0:
        out.resize(at);
        break;
      case 1:
        out[at] = static_cast<char>(rng() % 256);
        break;
      case 2:
        out.erase(at, 1 + rng() % 8);
        break;
      default:
        out.insert(at, 1, kPieces[rng() % (sizeof(kPieces) - 1)]);
        break;
    }
  }
  return out;
}

}  // namespace

TEST(ProjectFileFuzz, DamagedDocumentsFailCleanly) {
  const std::string golden = readFile(std::string(QUORVEL_TEST_DATA_DIR) + "/project_small.json");
  ASSERT_FALSE(golden.empty());
  {
    std::istringstream in(golden);
    FileLists files;
    std::vector<Detection> detections;
    std::vector<DetectionResiduals> residuals;
    Calibration calibration;
    std::vector<Target> targets;
    ASSERT_TRUE(readProject(in, files, detections, residuals, calibration, targets).ok);
  }

  std::mt19937 rng(20261231);
  int failed = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string damaged = mutate(golden, rng);
    std::istringstream in(damaged);
    FileLists files{{FileInfo{"keep.png", 1, true}}};
    std::vector<Detection> detections(2);
    std::vector<DetectionResiduals> residuals(3);
    Calibration calibration;
    calibration.poses.resize(4);
    std::vector<Target> targets(5);
    FileResult result;
    ASSERT_NO_THROW(result = readProject(in, files, detections, residuals, calibration, targets))
        << "case " << i;
    if (!result.ok) {
      ++failed;
      EXPECT_FALSE(result.error.empty()) << "case " << i;
      // Nothing the caller holds changes on a failed read.
      EXPECT_EQ(files.size(), 1u);
      EXPECT_EQ(detections.size(), 2u);
      EXPECT_EQ(residuals.size(), 3u);
      EXPECT_EQ(calibration.poses.size(), 4u);
      EXPECT_EQ(targets.size(), 5u);
    }
    std::istringstream again(damaged);
    Calibration parameters;
    ASSERT_NO_THROW(readCalibrationParameters(again, parameters)) << "case " << i;
  }
  EXPECT_GT(failed, 2500);  // almost every damage is caught
}
