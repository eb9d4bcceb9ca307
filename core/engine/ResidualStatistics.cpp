/*
 * Sorts the residual vectors, their lengths and the matching points into one pooled group and into
 * groups by camera, target, pose and feature id, then reduces each group to summary numbers. A
 * single pass over the detections fills all groups; the statistics are computed only afterwards,
 * from the finished lists. Normality tests see a random sample of large groups, while dependence
 * tests get each row. Groups come into being with their first residual, so an id without residuals
 * has no entry in the result maps.
 */
#include "engine/ResidualStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>

#include "engine/DependenceTest.h"
#include "engine/NormalityTest.h"
#include "model/Numerics.h"

namespace libQuorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int keyOf(Id id) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(id)); }

// Rows of an n x columns matrix, appended one at a time.
struct RowList {
  // Must match the add function in use before matrix() is called, since it alone decides where a
  // row ends: six values are three rows of 2 or two rows of 3.
  int columns = 2;
  std::vector<double> values;

  void add2(double x, double y) { values.insert(values.end(), {x, y}); }
  void add3(double x, double y, double z) { values.insert(values.end(), {x, y, z}); }
  Eigen::MatrixXd matrix() const {
    const Eigen::Index rows = static_cast<Eigen::Index>(values.size()) / columns;
    // The values lie row after row, hence the row-major view; returning it as a MatrixXd copies
    // them, so the result does not depend on this list's lifetime.
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        values.data(), rows, columns);
  }
};

// Row i of points, row i of residuals and lengths[i] belong to the same feature; the dependence
// test relies on that pairing, so all are appended together.
struct PointGroup {
  RowList points;  // image points (2 columns) or target points (3 columns)
  RowList residuals;
  std::vector<double> lengths;
};

std::pair<double, double> normalityOf(const RowList& residuals) {
  std::pair<double, double> result;
  henzeZirklerTest(sampleRows(residuals.matrix(), kNormalityTestRows), result.first, result.second,
                   true);
  return result;
}

std::pair<double, double> dependenceOf(const RowList& points, const RowList& residuals) {
  std::pair<double, double> result;
  dependenceWithPValue(points.matrix(), residuals.matrix(), result.first, result.second,
                       kDependenceProjections);
  return result;
}

void summarise(const std::map<int, std::vector<double>>& groups, std::map<int, double>& rms,
               std::map<int, double>& mean, std::map<int, double>& median) {
  for (const auto& [key, lengths] : groups) {
    rms[key] = rootMeanSquare(lengths);
    mean[key] = meanOf(lengths);
    median[key] = medianOf(lengths);
  }
}

}  // namespace

// For lengths 3 and 4 this is sqrt(25 / 2), about 3.54, against a mean of 3.5: large residuals
// weigh more.
double rootMeanSquare(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v * v;
  return values.empty() ? kNaN : std::sqrt(sum / static_cast<double>(values.size()));
}

double meanOf(const std::vector<double>& values) {
  if (values.empty()) return kNaN;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double medianOf(const std::vector<double>& values) { return median(values); }

Eigen::MatrixXd sampleRows(const Eigen::MatrixXd& matrix, int m) {
  const Eigen::Index rows = matrix.rows();
  // With exactly m rows the code goes on to the shuffle, so all rows are returned but in random
  // order.
  if (rows < m) return matrix;
  // A negative m counts as 0 and yields a matrix without rows.
  const Eigen::Index count = std::max(m, 0);
  std::vector<Eigen::Index> index(static_cast<std::size_t>(rows));
  std::iota(index.begin(), index.end(), Eigen::Index{0});
  std::mt19937 generator(std::random_device{}());
  std::shuffle(index.begin(), index.end(), generator);
  // Row i goes to row index[i]; the rows landing on 0 .. count-1 are kept.
  Eigen::MatrixXd sample(count, matrix.cols());
  // The index list is a permutation, so each of the count target rows is written exactly once and
  // none stays uninitialised. With count 2 and index {2, 0, 1}, row 0 is dropped, row 1 becomes
  // row 0 and row 2 becomes row 1.
  for (Eigen::Index i = 0; i < rows; ++i) {
    const Eigen::Index target = index[static_cast<std::size_t>(i)];
    if (target < count) sample.row(target) = matrix.row(i);
  }
  return sample;
}

ResidualStatistics computeSampledStatistics(const std::vector<DetectionResiduals>& residuals) {
  PointGroup pooled;
  std::map<int, PointGroup> cameras, targets;
  std::map<int, std::vector<double>> poses, features;
  for (const DetectionResiduals& detection : residuals) {
    for (const FeatureResidual& entry : detection.residuals) {
      const double length =
          std::sqrt(entry.error.x * entry.error.x + entry.error.y * entry.error.y);
      for (PointGroup* group : {&pooled, &cameras[keyOf(detection.cameraId)]}) {
        group->points.add2(entry.point.x, entry.point.y);
        group->residuals.add2(entry.error.x, entry.error.y);
        group->lengths.push_back(length);
      }
      PointGroup& target = targets[keyOf(detection.targetId)];
      // Target points have three coordinates while a new list assumes two; setting this at each
      // entry covers groups just created by the lookup.
      target.points.columns = 3;
      target.points.add3(entry.objectPoint.x, entry.objectPoint.y, entry.objectPoint.z);
      target.residuals.add2(entry.error.x, entry.error.y);
      poses[keyOf(detection.poseId)].push_back(length);
      // Equal feature ids seen on different targets or by different cameras share one list.
      features[keyOf(entry.id)].push_back(length);
    }
  }

  ResidualStatistics statistics;
  // Without any residuals the pooled RMS and mean are NaN, and the loops below add nothing.
  statistics.rmsRpe = rootMeanSquare(pooled.lengths);
  statistics.meanRpe = meanOf(pooled.lengths);
  statistics.medianRpe = medianOf(pooled.lengths);
  std::tie(statistics.normalityHz, statistics.normalityP) = normalityOf(pooled.residuals);
  std::tie(statistics.dcorPointsResiduals, statistics.dcorPointsResidualsP) =
      dependenceOf(pooled.points, pooled.residuals);

  for (const auto& [key, group] : cameras) {
    statistics.cameraRmsRpe[key] = rootMeanSquare(group.lengths);
    statistics.cameraMeanRpe[key] = meanOf(group.lengths);
    statistics.cameraMedianRpe[key] = medianOf(group.lengths);
    statistics.cameraNormality[key] = normalityOf(group.residuals);
    statistics.cameraDcor[key] = dependenceOf(group.points, group.residuals);
  }
  for (const auto& [key, group] : targets) {
    statistics.targetDcor[key] = dependenceOf(group.points, group.residuals);
  }
  summarise(poses, statistics.poseRmsRpe, statistics.poseMeanRpe, statistics.poseMedianRpe);
  summarise(features, statistics.featureRmsRpe, statistics.featureMeanRpe,
            statistics.featureMedianRpe);
  return statistics;
}

}  // namespace libQuorvel
