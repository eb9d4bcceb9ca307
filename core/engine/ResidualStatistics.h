// Summary of the reprojection residuals after an optimisation: the residual
// length (RPE) by RMS, mean and median, a normality test of the residual
// vectors and a test of their dependence on the feature positions, over all
// residuals pooled and per camera, target, pose and feature id.
#pragma once

#include <Eigen/Core>
#include <map>
#include <utility>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Rows handed to one normality test at most: its cost grows with n².
inline constexpr int kNormalityTestRows = 10000;
// Projection directions of every dependence test.
inline constexpr int kDependenceProjections = 10;

struct ResidualStatistics {
  double rmsRpe = 0.0;  // pixels
  double meanRpe = 0.0;
  double medianRpe = 0.0;
  double normalityHz = 0.0;  // Henze-Zirkler statistic of the pooled residual vectors
  double normalityP = 0.0;
  double dcorPointsResiduals = 0.0;  // image points against residual vectors
  double dcorPointsResidualsP = 0.0;
  // Keyed by camera, target, pose or feature id; (statistic, p-value) pairs.
  std::map<int, double> cameraRmsRpe;
  std::map<int, double> cameraMeanRpe;
  std::map<int, double> cameraMedianRpe;
  std::map<int, std::pair<double, double>> cameraNormality;
  std::map<int, std::pair<double, double>> cameraDcor;
  std::map<int, std::pair<double, double>> targetDcor;  // target points against residuals
  std::map<int, double> poseRmsRpe;
  std::map<int, double> poseMeanRpe;
  std::map<int, double> poseMedianRpe;
  std::map<int, double> featureRmsRpe;
  std::map<int, double> featureMeanRpe;
  std::map<int, double> featureMedianRpe;
};

// Detection and feature ids enter as the signed value of their low 32 bits.
// Feature ids are not qualified by target or camera. Normality tests run on
// at most kNormalityTestRows rows drawn at random (so larger groups vary from
// run to run); dependence tests on all rows. Values that cannot be computed
// are NaN.
ResidualStatistics computeSampledStatistics(const std::vector<DetectionResiduals>& residuals);

// NaN for an empty list.
double rootMeanSquare(const std::vector<double>& values);
double meanOf(const std::vector<double>& values);
// The mean of the two middle elements for an even count.
double medianOf(const std::vector<double>& values);

// min(m, rows) rows of the matrix: a copy in order when it has fewer than m
// rows, else m rows drawn without replacement from a new non-deterministic
// seed at every call.
Eigen::MatrixXd sampleRows(const Eigen::MatrixXd& matrix, int m);

}  // namespace libQuorvel
