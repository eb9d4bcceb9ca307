// Residual summaries: the grouping by camera, target, pose and feature id,
// the RMS, mean and median, and the row sampling of the normality tests.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "engine/ResidualStatistics.h"

using namespace libQuorvel;

namespace {

// Builds one detection whose contents depend only on the arguments, so equal calls give equal
// data. Feature ids run from 0 to count - 1 in every detection, which makes detections share ids
// and lets the per-feature groups span several of them. A count of 0 gives a detection with its
// ids set but no residuals.
DetectionResiduals detection(Id camera, Id pose, Id target, int count, unsigned seed,
                             double scale = 1.0) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, scale);
  std::uniform_real_distribution<double> position(0.0, 640.0);
  DetectionResiduals d;
  d.cameraId = camera;
  d.poseId = pose;
  d.targetId = target;
  for (int i = 0; i < count; ++i) {
    FeatureResidual r;
    r.id = static_cast<Id>(i);
    r.point = {position(generator), position(generator)};
    // A planar grid ten points wide: i / 10 is integer division, so i = 23 gives (0.03, 0.02, 0).
    r.objectPoint = {0.01 * (i % 10), 0.01 * (i / 10), 0.0};
    r.error = {normal(generator), normal(generator)};
    d.residuals.push_back(r);
  }
  return d;
}

// Pools the error lengths of all given detections. Passing just the detections of one camera or
// pose gives the reference values for that group.
std::vector<double> lengthsOf(const std::vector<DetectionResiduals>& detections) {
  std::vector<double> lengths;
  for (const auto& d : detections)
    for (const auto& r : d.residuals) lengths.push_back(std::hypot(r.error.x, r.error.y));
  return lengths;
}

}  // namespace

TEST(ResidualSummaries, RmsMeanMedian) {
  struct Case {
    std::vector<double> values;
    double rms, mean, median;
  };
  // First row by hand: the squares sum to 114, so the RMS is sqrt(114 / 4) = sqrt(28.5); the mean
  // is 16 / 4 and the median lies halfway between 2 and 3. The second and fourth rows are
  // unsorted, so a median taken without ordering the values would fail.
  const Case cases[] = {{{1, 2, 3, 10}, std::sqrt(28.5), 4.0, 2.5},
                        {{10, 1, 3}, std::sqrt(110.0 / 3), 14.0 / 3, 3.0},
                        {{5}, 5.0, 5.0, 5.0},
                        {{4, 4, 1, 9, 2, 7}, std::sqrt(167.0 / 6), 27.0 / 6, 4.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(rootMeanSquare(c.values), c.rms);
    EXPECT_DOUBLE_EQ(meanOf(c.values), c.mean);
    EXPECT_DOUBLE_EQ(medianOf(c.values), c.median);
  }
  EXPECT_TRUE(std::isnan(rootMeanSquare({})) && std::isnan(meanOf({})) && std::isnan(medianOf({})));
}

TEST(ResidualSummaries, SampleRows) {
  Eigen::MatrixXd m(50, 2);
  // The first column identifies the row and the second is its negative, so a sample that mixed
  // entries of different rows would show.
  for (int i = 0; i < 50; ++i) m.row(i) << i, -i;
  EXPECT_EQ(sampleRows(m, 51), m);  // fewer rows: all, in order
  const Eigen::MatrixXd sample = sampleRows(m, 20);
  ASSERT_EQ(sample.rows(), 20);
  std::set<double> seen;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(sample(i, 1), -sample(i, 0));  // whole rows
    seen.insert(sample(i, 0));
  }
  EXPECT_EQ(seen.size(), 20u);  // without replacement
}

TEST(ResidualStatistics, GroupsByIds) {
  // Camera 0 sees targets 0 and 1 in pose 0 (one camera and pose group, two
  // target groups); camera 1 has 3 entries only; feature ids repeat across
  // cameras and detections.
  std::vector<DetectionResiduals> detections = {detection(0, 0, 0, 30, 1),
                                                detection(0, 0, 1, 20, 2), detection(1, 1, 0, 3, 3),
                                                detection(0, 2, 0, 0, 4)};
  // The sum is 0x1FFFFFFFF, which does not fit into 32 bits. The other pose with entries is 0, so
  // the key -1 has to come first in the map.
  detections[2].poseId = 0xFFFFFFFFull + 0x100000000ull;  // low 32 bits: -1
  const ResidualStatistics s = computeSampledStatistics(detections);

  const std::vector<double> all = lengthsOf(detections);
  EXPECT_DOUBLE_EQ(s.rmsRpe, rootMeanSquare(all));
  EXPECT_DOUBLE_EQ(s.meanRpe, meanOf(all));
  EXPECT_DOUBLE_EQ(s.medianRpe, medianOf(all));
  EXPECT_TRUE(std::isfinite(s.normalityHz) && std::isfinite(s.normalityP));
  EXPECT_TRUE(std::isfinite(s.dcorPointsResiduals));

  EXPECT_EQ(s.cameraMeanRpe.size(), 2u);
  EXPECT_DOUBLE_EQ(s.cameraMeanRpe.at(0), meanOf(lengthsOf({detections[0], detections[1]})));
  EXPECT_DOUBLE_EQ(s.cameraMedianRpe.at(1), medianOf(lengthsOf({detections[2]})));
  // Three entries are too few for the dependence measure. The camera still keeps its key, with NaN
  // in both halves of the pair.
  EXPECT_TRUE(std::isnan(s.cameraDcor.at(1).first) && std::isnan(s.cameraDcor.at(1).second));
  EXPECT_TRUE(std::isfinite(s.cameraDcor.at(0).first));

  EXPECT_EQ(s.targetDcor.size(), 2u);
  // A detection without entries adds no pose; the wrapped pose id is -1.
  ASSERT_EQ(s.poseMeanRpe.size(), 2u);
  EXPECT_EQ(s.poseMeanRpe.begin()->first, -1);
  EXPECT_DOUBLE_EQ(s.poseRmsRpe.at(0), rootMeanSquare(lengthsOf({detections[0], detections[1]})));

  // Feature 0 is seen in three detections over both cameras.
  ASSERT_EQ(s.featureMeanRpe.size(), 30u);
  std::vector<double> feature0;
  // Stops before the fourth detection, which has no residuals to index. Entry 0 carries id 0 in
  // each of the others.
  for (int d = 0; d < 3; ++d) {
    const auto& e = detections[d].residuals[0].error;
    feature0.push_back(std::hypot(e.x, e.y));
  }
  EXPECT_DOUBLE_EQ(s.featureMedianRpe.at(0), medianOf(feature0));
  EXPECT_EQ(s.featureRmsRpe.size(), 30u);
}

TEST(ResidualStatistics, EmptyInput) {
  // The detection exists but holds no entries: overall values become NaN, while the group maps
  // stay empty instead of gaining NaN entries.
  const ResidualStatistics s = computeSampledStatistics({detection(0, 0, 0, 0, 1)});
  EXPECT_TRUE(std::isnan(s.rmsRpe) && std::isnan(s.meanRpe) && std::isnan(s.medianRpe));
  EXPECT_TRUE(std::isnan(s.normalityHz) && std::isnan(s.dcorPointsResiduals));
  EXPECT_TRUE(s.cameraMeanRpe.empty() && s.targetDcor.empty() && s.poseMeanRpe.empty() &&
              s.featureMeanRpe.empty());
}

TEST(ResidualStatistics, NormalityIsSampledAboveTheRowLimit) {
  const std::vector<DetectionResiduals> whole = {detection(0, 0, 0, kNormalityTestRows - 1, 5)};
  const ResidualStatistics a = computeSampledStatistics(whole), b = computeSampledStatistics(whole);
  // Below the limit no rows are drawn at random, so two runs agree exactly. NaN never equals
  // itself, so this also requires a real number.
  EXPECT_EQ(a.normalityHz, b.normalityHz);
  EXPECT_EQ(a.cameraNormality.at(0), b.cameraNormality.at(0));

  const std::vector<DetectionResiduals> sampled = {detection(0, 0, 0, kNormalityTestRows + 500, 6)};
  const ResidualStatistics c = computeSampledStatistics(sampled),
                           d = computeSampledStatistics(sampled);
  // Above the limit each call tests its own random subset of rows, so even the same input gives
  // two different statistics.
  EXPECT_NE(c.normalityHz, d.normalityHz);
  EXPECT_EQ(c.dcorPointsResiduals, d.dcorPointsResiduals);  // dependence uses every row
}
