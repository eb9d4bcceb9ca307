/*
 * Finds a 3D point from its observations by solving a linear system and then refining the solution
 * with Gauss-Newton steps on the reprojection error. The refinement expresses the point in a frame
 * built around the linear start, so three unknowns suffice and the start itself is the zero
 * offset.
 */
#include "engine/Triangulation.h"

#include <Eigen/Dense>
#include <limits>

namespace libQuorvel {

namespace {

using Vector4 = Eigen::Vector4d;

// Scale and sign of the vector cancel here, so either sign of a singular vector gives the same
// point.
Point3 dehomogenise(const Vector4& x) { return {x(0) / x(3), x(1) / x(3), x(2) / x(3)}; }

}  // namespace

Point3 triangulateLinear(const std::vector<Point2>& observations,
                         const std::vector<ProjectionMatrix>& matrices) {
  const int views = static_cast<int>(observations.size());
  // A single view gives fewer rows than unknowns: pad to a square system.
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(std::max(2 * views, 4), 4);
  for (int i = 0; i < views; ++i) {
    const ProjectionMatrix& p = matrices[i];
    // The observations come from single-precision image data; digits below
    // that precision must not move the start.
    const double u = static_cast<float>(observations[i].x);
    const double v = static_cast<float>(observations[i].y);
    // Subtracting the rows this way removes the unknown depth: the product with the homogeneous
    // point is zero when it projects exactly to u.
    a.row(2 * i) = u * p.row(2) - p.row(0);
    a.row(2 * i + 1) = v * p.row(2) - p.row(1);
    for (int r = 2 * i; r <= 2 * i + 1; ++r) {
      const double norm = a.row(r).norm();
      // Unit rows give the equations equal weight; a zero row is left alone to avoid dividing by
      // zero.
      if (norm > 0.0) a.row(r) /= norm;
    }
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  // Singular values are sorted in decreasing order, so the last column belongs to the smallest.
  return dehomogenise(svd.matrixV().col(3));
}

Point3 triangulatePoint(const std::vector<Point2>& observations,
                        const std::vector<ProjectionMatrix>& matrices) {
  const int views = static_cast<int>(observations.size());
  const Point3 start = triangulateLinear(observations, matrices);
  const Vector4 x(start.x, start.y, start.z, 1.0);

  // A frame of the homogeneous point: three directions orthogonal to it and
  // the unit vector along it, so that delta = 0 is the linear start.
  Eigen::Matrix4d first = Eigen::Matrix4d::Zero();
  // With one nonzero row the matrix has rank one: its first right singular vector is parallel to
  // x, the other three are orthogonal to it.
  first.row(0) = x.transpose();
  const Eigen::JacobiSVD<Eigen::Matrix4d> frameSvd(first, Eigen::ComputeFullV);
  const Eigen::Matrix4d& v = frameSvd.matrixV();
  Eigen::Matrix4d h;
  h << v.col(1), v.col(2), v.col(3), v.col(0);

  std::vector<ProjectionMatrix> local(views);
  for (int i = 0; i < views; ++i) local[i] = matrices[i] * h;

  Eigen::Vector3d delta = Eigen::Vector3d::Zero();
  // The huge start value makes the first relative decrease practically 1, so the first step is not
  // stopped.
  Eigen::VectorXd previous =
      Eigen::VectorXd::Constant(2 * views, std::numeric_limits<float>::max());
  Eigen::VectorXd r(2 * views);
  Eigen::MatrixXd j(2 * views, 3);
  for (int iteration = 0; iteration < kTriangulationMaxIterations; ++iteration) {
    const Vector4 local4(delta(0), delta(1), delta(2), 1.0);
    for (int i = 0; i < views; ++i) {
      const ProjectionMatrix& p = local[i];
      const Eigen::Vector3d m = p * local4;
      const double e = m(2);
      const float ef = static_cast<float>(e);
      const double e2 = static_cast<double>(ef * ef);
      r(2 * i) = m(0) / e - observations[i].x;
      r(2 * i + 1) = m(1) / e - observations[i].y;
      for (int k = 0; k < 3; ++k) {
        // Quotient rule for m(0) / e, where column k of the local matrix is the derivative of m by
        // delta(k).
        j(2 * i, k) = (p(0, k) * e - p(2, k) * m(0)) / e2;
        j(2 * i + 1, k) = (p(1, k) * e - p(2, k) * m(1)) / e2;
      }
    }
    // Tested before the step: a norm going from 0.5 to 0.4 gives 0.2 and continues, one rising to
    // 0.6 gives -0.2 and stops with the current delta.
    if (1.0 - r.norm() / previous.norm() < kTriangulationRelativeDecrease) break;
    previous = r;
    delta -= j.colPivHouseholderQr().solve(r);
  }
  return dehomogenise(h * Vector4(delta(0), delta(1), delta(2), 1.0));
}

}  // namespace libQuorvel
