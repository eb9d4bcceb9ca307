// The per-pixel stages refuse, before they allocate, what the available
// memory cannot hold, and say so; the limit is set here in place of the
// system's figure, so the cases run in little memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CameraComparison.h"
#include "engine/ResidualMaps.h"
#include "model/CameraModels.h"
#include "model/MemoryBudget.h"

using namespace libQuorvel;

namespace {

constexpr std::uint64_t kMegabyte = 1u << 20;

// Sets the limit for one test and returns to the system's figure after it.
class MemoryLimit {
 public:
  explicit MemoryLimit(std::uint64_t bytes) { setAvailableMemoryLimit(bytes); }
  ~MemoryLimit() { setAvailableMemoryLimit(0); }
};

DetectionResiduals residualsOfCamera0() {
  DetectionResiduals record;
  FeatureResidual residual;
  residual.point = {100.0, 100.0};
  residual.error = {0.5, -0.25};
  record.residuals = {residual};
  return record;
}

}  // namespace

TEST(MemoryBounds, SystemFigureIsWithinThePhysicalMemory) {
  const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t available = availableMemoryBytes();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, physical);
  {
    const MemoryLimit limit(64 * kMegabyte);
    EXPECT_EQ(availableMemoryBytes(), 64 * kMegabyte);
  }
  EXPECT_NE(availableMemoryBytes(), 64 * kMegabyte);
}

TEST(MemoryBounds, ShortfallSaysWhatWouldNeedHowMuch) {
  const MemoryLimit limit(100 * kMegabyte);
  EXPECT_EQ(memoryShortfall("The maps", 80 * kMegabyte), "");  // 80 % of what is available
  EXPECT_EQ(memoryShortfall("The maps", 80 * kMegabyte + 1),
            "The maps would need 81 MB; 100 MB are available.");
  // A count of bytes that does not fit in 64 bits saturates instead of wrapping.
  EXPECT_EQ(bytesFor(std::uint64_t{1} << 40, std::uint64_t{1} << 30), UINT64_MAX);
  EXPECT_NE(memoryShortfall("The maps", bytesFor(std::uint64_t{1} << 40, 1u << 30)), "");
}

// 65536 x 65536 pixels, the largest size a project may declare: two maps of
// 12.9 GB each that the stage refuses instead of allocating.
TEST(MemoryBounds, ErrorMapsOfAHugeCameraAreRefused) {
  const MemoryLimit limit(256 * kMegabyte);
  const std::vector<ImageSize> sizes = {{65536, 65536}};
  EXPECT_EQ(errorMapsShortfall(sizes), "The error maps would need 98304 MB; 256 MB are available.");
  EXPECT_TRUE(computeErrorMaps({residualsOfCamera0()}, sizes).empty());
  // Sizes that fit are computed as before.
  const std::vector<ImageSize> small = {{320, 240}};
  EXPECT_EQ(errorMapsShortfall(small), "");
  const auto maps = computeErrorMaps({residualsOfCamera0()}, small);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].first.size.width, 320);
  EXPECT_EQ(maps[0].second.pixels.size(), 320u * 240u);
}

TEST(MemoryBounds, ComparisonOfHugeCamerasIsRefused) {
  const MemoryLimit limit(64 * kMegabyte);
  const auto model = std::make_shared<CameraModelOpenCV>(ImageSize{16384, 16384});
  const CameraComparison result = compareCameras(model, model);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "The comparison of 16384 x 16384 pixels would need 4096 MB; 64 MB are available.");
  EXPECT_TRUE(result.magnitude.pixels.empty());
  EXPECT_TRUE(result.directions.pixels.empty());
  // One that fits runs as before.
  const auto small = std::make_shared<CameraModelOpenCV>(ImageSize{640, 480});
  EXPECT_EQ(compareCameras(small, small).message, "Success");
}
