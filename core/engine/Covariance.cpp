#include "engine/Covariance.h"

#include <ceres/crs_matrix.h>
#include <ceres/problem.h>

namespace libQuorvel {

bool computeCovariance(ceres::Problem&, const std::vector<CovarianceBlock>&,
                       Eigen::MatrixXd& covariance, std::string& status) {
  covariance.setZero();
  status += kReducedInverseFailed;
  return false;
}

Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& matrix, double) {
  return Eigen::MatrixXd(matrix.rows(), 0);
}

Eigen::SparseMatrix<double> crsToSparse(const ceres::CRSMatrix& crs) {
  return Eigen::SparseMatrix<double>(crs.num_rows, crs.num_cols);
}

CovarianceResult Calibration::estimateCovariance(const std::vector<Detection>&) const { return {}; }

}  // namespace libQuorvel
