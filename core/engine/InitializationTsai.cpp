// Tsai's two-stage calibration from one view: the radial alignment constraint
// gives the rotation and Tx, Ty up to the focal length; the focal length and
// Tz follow from a second linear system, refined with one radial term.
// R. Y. Tsai, "A versatile camera calibration technique for high-accuracy 3D
// machine vision metrology using off-the-shelf TV cameras and lenses", 1987.
#include <cmath>
#include <iostream>

#include "engine/IntrinsicMethods.h"
#include "model/Geometry.h"

namespace libQuorvel {
namespace {

constexpr double kConvergence = 1e-6;  // relative change of f and Tz
// An upper limit for the planar refinement, which can stop earlier on convergence, but the exact
// number of passes in the general branch.
constexpr int kRefinementIterations = 30;

// Returns false so that a caller can report and fail in one statement.
bool reportIllPosed() {
  std::cerr << "initializationTsai: problem not well-constrained.";
  return false;
}

// Index of the point farthest from the principal point by |xd| + |yd|; the
// first of equal maxima.
Eigen::Index referencePoint(const Eigen::VectorXd& xd, const Eigen::VectorXd& yd) {
  // Reading element 0 needs at least one point; initializationTsai returns on empty input before
  // it gets here.
  Eigen::Index best = 0;
  double bestSum = std::abs(xd(0)) + std::abs(yd(0));
  for (Eigen::Index i = 1; i < xd.size(); ++i) {
    const double sum = std::abs(xd(i)) + std::abs(yd(i));
    if (sum > bestSum) {
      bestSum = sum;
      best = i;
    }
  }
  return best;
}

// Row-major rotation and translation that take target coordinates into the camera's.
struct TsaiPose {
  double r[9] = {};
  double Tx = 0.0, Ty = 0.0, Tz = 0.0;
};

void writePose(const TsaiPose& pose, Rotation& rotation, Translation& translation) {
  std::array<double, 9> rowMajor{};
  for (int i = 0; i < 9; ++i) rowMajor[i] = pose.r[i];
  rotation = toRotation(angleAxisFromRotationMatrix(rowMajor));
  translation = {pose.Tx, pose.Ty, pose.Tz};
}

// With Z = 0 everywhere the third column of the rotation drops out of the alignment equations. The
// branch solves for the upper-left 2x2 block, rebuilds the rest from orthonormality, and then
// finds f and Tz.
bool planarBranch(const Eigen::VectorXd& X, const Eigen::VectorXd& Y, const Eigen::VectorXd& xd,
                  const Eigen::VectorXd& yd, double& f, TsaiPose& pose) {
  const Eigen::Index n = X.size();
  Eigen::MatrixXd A(n, 5);
  // Each row is yd*(r0*X + r1*Y + Tx) - xd*(r3*X + r4*Y) = xd*Ty, divided by Ty. Focal length and
  // radial distortion cancel because they scale xd and yd alike.
  A.col(0) = yd.cwiseProduct(X);
  A.col(1) = yd.cwiseProduct(Y);
  A.col(2) = yd;
  A.col(3) = -xd.cwiseProduct(X);
  A.col(4) = -xd.cwiseProduct(Y);
  Eigen::VectorXd a;
  if (!solveLeastSquaresSvd(A, xd, a)) return false;

  const double S = a(0) * a(0) + a(1) * a(1) + a(3) * a(3) + a(4) * a(4);
  const double C = a(0) * a(4) - a(1) * a(3);
  // Ty restores the scale at which the 2x2 block can belong to a rotation. In this form C = 0
  // causes no division by zero. An unrotated target with Ty = 2 has a(0) = a(4) = 0.5, so S = 0.5,
  // C = 0.25 and the root gives 2 again.
  double Ty = std::sqrt(2.0 / (S + std::sqrt(S * S - 4.0 * C * C)));
  double* r = pose.r;
  r[0] = Ty * a(0);
  r[1] = Ty * a(1);
  double Tx = Ty * a(2);
  r[3] = Ty * a(3);
  r[4] = Ty * a(4);
  // The root leaves the sign of Ty open. A point must land on the same side of the principal point
  // as its image, and the farthest point is the one whose sign noise is least likely to flip. On a
  // mismatch all quantities scaled by Ty change sign together.
  const Eigen::Index c = referencePoint(xd, yd);
  const double x = r[0] * X(c) + r[1] * Y(c) + Tx;
  const double y = r[3] * X(c) + r[4] * Y(c) + Ty;
  if (x * xd(c) < 0.0 || y * yd(c) < 0.0) {
    Ty = -Ty;
    r[0] = -r[0];
    r[1] = -r[1];
    Tx = -Tx;
    r[3] = -r[3];
    r[4] = -r[4];
  }
  // Unit row length gives the size of the missing entries. As r[2] is not negative, s picks the
  // sign of r[5] that makes the two rows orthogonal. The opposite signs for both would fit equally
  // well; the sign of f decides between them below.
  r[2] = std::sqrt(1.0 - r[0] * r[0] - r[1] * r[1]);
  const double s = r[0] * r[3] + r[1] * r[4] > 0.0 ? -1.0 : 1.0;
  r[5] = s * std::sqrt(1.0 - r[3] * r[3] - r[4] * r[4]);
  // The third row is the cross product of the first two, which makes the rotation right-handed.
  r[6] = r[1] * r[5] - r[2] * r[4];
  r[7] = r[2] * r[3] - r[0] * r[5];
  r[8] = r[0] * r[4] - r[1] * r[3];

  const Eigen::VectorXd xc = r[0] * X + r[1] * Y + Eigen::VectorXd::Constant(n, Tx);
  const Eigen::VectorXd yc = r[3] * X + r[4] * Y + Eigen::VectorXd::Constant(n, Ty);
  Eigen::VectorXd w = r[6] * X + r[7] * Y;

  Eigen::MatrixXd B(n, 2);
  // From yd = f*yc/(w + Tz): f*yc - Tz*yd = w*yd. This first estimate ignores distortion.
  B.col(0) = yc;
  B.col(1) = -yd;
  Eigen::VectorXd solution;
  if (!solveLeastSquaresSvd(B, w.cwiseProduct(yd), solution)) return false;
  f = solution(0);
  double Tz = solution(1);
  // A negative f means the other sign of r[2] and r[5] was the right one. Flipping them negates
  // r[6], r[7] and w, and negating f and Tz keeps the equations satisfied. r[8] does not depend on
  // the flipped entries.
  if (f < 0.0) {
    r[2] = -r[2];
    r[5] = -r[5];
    r[6] = -r[6];
    r[7] = -r[7];
    w = -w;
    f = -f;
    Tz = -Tz;
  }

  const Eigen::VectorXd rr = xd.cwiseAbs2() + yd.cwiseAbs2();
  // Starting above the tolerance guarantees at least one refinement pass.
  double changeF = 1.0, changeTz = 1.0;
  for (int iteration = 0;
       (changeF > kConvergence || changeTz > kConvergence) && iteration < kRefinementIterations;
       ++iteration) {
    const Eigen::VectorXd depth = w + Eigen::VectorXd::Constant(n, Tz);
    // With f and Tz held, f*xc = depth*xd*(1 + k1*rr) is linear in k1, and p and q are its two
    // sides. The system below then holds k1 and solves f and Tz again, this time from the x
    // coordinates.
    const Eigen::VectorXd p = depth.cwiseProduct(xd).cwiseProduct(rr);
    const Eigen::VectorXd q = f * xc - depth.cwiseProduct(xd);
    const double k1 = p.dot(q) / p.squaredNorm();
    const Eigen::VectorXd distortion = Eigen::VectorXd::Ones(n) + k1 * rr;
    B.col(0) = xc;
    B.col(1) = -xd.cwiseProduct(distortion);
    if (!solveLeastSquaresSvd(B, w.cwiseProduct(xd).cwiseProduct(distortion), solution)) {
      return false;
    }
    // The changes are measured against the previous values, so this has to come before they are
    // overwritten.
    changeF = std::abs(f - solution(0)) / f;
    changeTz = std::abs((Tz - solution(1)) / Tz);
    f = solution(0);
    Tz = solution(1);
  }
  pose.Tx = Tx;
  pose.Ty = Ty;
  pose.Tz = Tz;
  return true;
}

// Points with depth variation also fix the horizontal scale sx, so this branch returns an aspect
// ratio as well. Seven ratios to Ty are solved first, then f, Tz and one radial term.
bool generalBranch(const Eigen::VectorXd& X, const Eigen::VectorXd& Y, const Eigen::VectorXd& Z,
                   const Eigen::VectorXd& xd, const Eigen::VectorXd& yd, double& f, double& ar,
                   TsaiPose& pose) {
  const Eigen::Index n = X.size();
  Eigen::MatrixXd A(n, 7);
  A.col(0) = yd.cwiseProduct(X);
  A.col(1) = yd.cwiseProduct(Y);
  A.col(2) = yd.cwiseProduct(Z);
  A.col(3) = yd;
  A.col(4) = -xd.cwiseProduct(X);
  A.col(5) = -xd.cwiseProduct(Y);
  A.col(6) = -xd.cwiseProduct(Z);
  Eigen::VectorXd a;
  if (!solveLeastSquaresSvd(A, xd, a)) return false;

  // The second rotation row has length 1, which gives |Ty|; the first row's length then gives sx.
  // Norms 0.25 and 0.2 yield |Ty| = 4, sx = 0.8 and ar = 1.25.
  const double absTy = 1.0 / std::sqrt(a(4) * a(4) + a(5) * a(5) + a(6) * a(6));
  const double sx = absTy * std::sqrt(a(0) * a(0) + a(1) * a(1) + a(2) * a(2));
  ar = 1.0 / sx;
  const Eigen::Index c = referencePoint(xd, yd);
  // These are the camera coordinates divided by Ty, hence the constant 1. Their signs match the
  // image for a positive Ty, and a mismatch selects the negative one.
  const double x = a(0) * X(c) + a(1) * Y(c) + a(2) * Z(c) + a(3);
  const double y = a(4) * X(c) + a(5) * Y(c) + a(6) * Z(c) + 1.0;
  const double Ty = x * xd(c) < 0.0 || y * yd(c) < 0.0 ? -absTy : absTy;
  double* r = pose.r;
  r[0] = Ty * a(0) / sx;
  r[1] = Ty * a(1) / sx;
  r[2] = Ty * a(2) / sx;
  const double Tx = Ty * a(3) / sx;
  r[3] = Ty * a(4);
  r[4] = Ty * a(5);
  r[5] = Ty * a(6);
  r[6] = r[1] * r[5] - r[2] * r[4];
  r[7] = r[2] * r[3] - r[0] * r[5];
  r[8] = r[0] * r[4] - r[1] * r[3];

  const Eigen::VectorXd xc = r[0] * X + r[1] * Y + r[2] * Z + Eigen::VectorXd::Constant(n, Tx);
  const Eigen::VectorXd yc = r[3] * X + r[4] * Y + r[5] * Z + Eigen::VectorXd::Constant(n, Ty);
  const Eigen::VectorXd w = r[6] * X + r[7] * Y + r[8] * Z;
  const Eigen::VectorXd rho = (xc.cwiseAbs2() + yc.cwiseAbs2()).cwiseSqrt();
  // sx brings yd to the scale of xd before both are joined into one radius.
  const Eigen::VectorXd rd2 = xd.cwiseAbs2() + sx * sx * yd.cwiseAbs2();
  const Eigen::VectorXd rd = rd2.cwiseSqrt();
  const Eigen::VectorXd rd3 = rd.cwiseProduct(rd2);
  const double D = rd3.squaredNorm();

  double k1 = 0.0, scaledF = 0.0, Tz = 0.0;
  Eigen::MatrixXd B(n, 2);
  B.col(0) = rho;
  Eigen::VectorXd solution;
  // Alternates two linear solves: f and Tz with k1 held, then k1 with those held. The first pass
  // starts without distortion.
  for (int iteration = 0; iteration < kRefinementIterations; ++iteration) {
    const Eigen::VectorXd ru = rd - k1 * rd3;
    B.col(1) = -ru;
    if (!solveLeastSquaresSvd(B, ru.cwiseProduct(w), solution)) return false;
    scaledF = solution(0);
    Tz = solution(1);
    const Eigen::VectorXd depth = w + Eigen::VectorXd::Constant(n, Tz);
    k1 = (rd - rho.cwiseProduct(depth.cwiseInverse()) * scaledF).dot(rd3) / D;
  }
  f = scaledF / sx;
  pose.Tx = Tx;
  pose.Ty = Ty;
  pose.Tz = Tz;
  return true;
}

}  // namespace

bool initializationTsai(const std::vector<Point3>& objectPoints,
                        const std::vector<Point2>& imagePoints, int width, int height, double& f,
                        double& ar, double& cx, double& cy, Rotation& rotation,
                        Translation& translation) {
  ar = 1.0;
  cx = 0.5 * width - 0.5;
  cy = 0.5 * height - 0.5;
  f = 0.0;
  const auto n = static_cast<Eigen::Index>(std::min(objectPoints.size(), imagePoints.size()));
  if (n == 0) return reportIllPosed();
  Eigen::VectorXd X(n), Y(n), Z(n), xd(n), yd(n);
  bool planar = true;
  for (Eigen::Index i = 0; i < n; ++i) {
    X(i) = objectPoints[i].x;
    Y(i) = objectPoints[i].y;
    Z(i) = objectPoints[i].z;
    // An exact test: one point with a nonzero Z sends the whole view to the general branch.
    planar = planar && Z(i) == 0.0;
    xd(i) = imagePoints[i].x - cx;
    yd(i) = imagePoints[i].y - cy;
  }
  TsaiPose pose;
  double focal = 0.0;
  // The planar branch does not estimate the aspect ratio, so ar keeps its value of 1.
  const bool solved = planar ? planarBranch(X, Y, xd, yd, focal, pose)
                             : generalBranch(X, Y, Z, xd, yd, focal, ar, pose);
  if (!solved) return reportIllPosed();
  f = focal;
  Rotation r;
  Translation t;
  writePose(pose, r, t);
  // A negative radicand in the rotation's completion leaves NaNs, which are
  // reported as an infeasible solution instead of a success.
  if (!isFeasibleSolution(f, ar, cx, cy, {r}, {t})) return false;
  // The pose outputs are written only after the feasibility test, whereas f, ar, cx and cy may
  // already have changed when the function returns false.
  rotation = r;
  translation = t;
  return true;
}

}  // namespace libQuorvel
