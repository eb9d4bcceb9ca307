/*
 * Holds the numeric helpers for the linear initialisers: a least-squares solve that refuses
 * singular systems, and a final check on the numbers they produce.
 */
#include "engine/IntrinsicMethods.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

namespace libQuorvel {
namespace {

// Singular values at or below this bound make the system singular. Absolute,
// since the systems are formed in pixels and target units.
constexpr double kSingularValueBound = 1e-10;

bool isFinite(const Rotation& r) {
  return std::isfinite(r.rx) && std::isfinite(r.ry) && std::isfinite(r.rz);
}
bool isFinite(const Translation& t) {
  return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z);
}

}  // namespace

bool solveLeastSquaresSvd(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd projected = svd.matrixU().transpose() * b;
  const Eigen::VectorXd& sigma = svd.singularValues();
  // The solution is summed one singular direction at a time, so x must start at zero.
  x = Eigen::VectorXd::Zero(A.cols());
  for (Eigen::Index j = 0; j < sigma.size(); ++j) {
    // Written as a negated comparison so that NaN is refused too. Singular values come in
    // decreasing order: with 5, 2 and 1e-12, x holds the first two terms when the third returns
    // false.
    if (!(sigma(j) > kSingularValueBound)) return false;
    x += (projected(j) / sigma(j)) * svd.matrixV().col(j);
  }
  return true;
}

bool isFeasibleSolution(double f, double ar, double cx, double cy,
                        const std::vector<Rotation>& rotations,
                        const std::vector<Translation>& translations) {
  if (!(std::isfinite(f) && f > 0.0) || !(std::isfinite(ar) && ar > 0.0)) return false;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
  // Empty lists pass, and the number of poses is not compared with the number of views; isFeasible
  // in InitializeIntrinsics.cpp does that.
  return std::all_of(rotations.begin(), rotations.end(),
                     [](const Rotation& r) { return isFinite(r); }) &&
         std::all_of(translations.begin(), translations.end(),
                     [](const Translation& t) { return isFinite(t); });
}

}  // namespace libQuorvel
