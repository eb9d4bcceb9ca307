/*
 * Does the rotation arithmetic on unit quaternions: an axis-angle vector becomes one, which
 * rotates a point or is multiplied with another, and the result is turned back into a vector.
 * Reading a rotation matrix ends in the same conversion, while writing one uses Rodrigues' formula
 * directly. The functions share no state.
 */
#include "model/Geometry.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <Eigen/Eigenvalues>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace libQuorvel {
namespace {

struct Quaternion {
  double w;
  Point3 v;
};

Point3 cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Quaternion quaternionOf(const Point3& r) {
  const double theta2 = dot(r, r);
  if (theta2 > 0.0) {
    const double theta = std::sqrt(theta2);
    return {std::cos(theta / 2.0), r * (std::sin(theta / 2.0) / theta)};
  }
  // The limit of sin(theta/2)/theta at zero is 1/2; this also avoids 0/0 when the squared length
  // underflows.
  return {1.0, r * 0.5};
}

Point3 axisAngleOf(const Quaternion& q) {
  const double s2 = dot(q.v, q.v);
  if (s2 > 0.0) {
    const double s = std::sqrt(s2);
    // q and -q are the same rotation, so a negative w flips both signs and keeps the angle within
    // [-pi, pi]. A turn of 270 degrees has w = -0.707 and s = 0.707, giving 2 * -45 = -90 degrees.
    const double angle = q.w < 0.0 ? 2.0 * std::atan2(-s, -q.w) : 2.0 * std::atan2(s, q.w);
    return q.v * (angle / s);
  }
  return q.v * 2.0;
}

}  // namespace

Point3 rotatePoint(const Point3& r, const Point3& p) {
  const Quaternion q = quaternionOf(r);
  // Expands q p q* without building a matrix; it holds only for a unit quaternion.
  const Point3 u = cross(q.v, p) * 2.0;
  return p + q.w * u + cross(q.v, u);
}

Point3 rotatePoint(const Rotation& r, const Point3& p) { return rotatePoint(toPoint3(r), p); }

Point3 transformPoint(const RotoTranslation& t, const Point3& p) {
  return rotatePoint(t.rotation, p) + toPoint3(t.translation);
}

Point3 composeRotations(const Point3& a, const Point3& b) {
  const Quaternion qa = quaternionOf(a);
  const Quaternion qb = quaternionOf(b);
  const Quaternion product{qa.w * qb.w - dot(qa.v, qb.v),
                           qa.w * qb.v + qb.w * qa.v + cross(qa.v, qb.v)};
  return axisAngleOf(product);
}

std::array<Point3, 3> rotationMatrixFromAxisAngle(const Point3& r) {
  const double theta2 = dot(r, r);
  // The test is on the squared angle, so the first-order form serves angles below about 1.5e-8,
  // where the dropped terms are under double rounding.
  if (theta2 > std::numeric_limits<double>::epsilon()) {
    const double theta = std::sqrt(theta2);
    const double wx = r.x / theta, wy = r.y / theta, wz = r.z / theta;
    const double c = std::cos(theta), s = std::sin(theta), k = 1.0 - c;
    return {{{c + wx * wx * k, wx * wy * k - wz * s, wy * s + wx * wz * k},
             {wz * s + wx * wy * k, c + wy * wy * k, -wx * s + wy * wz * k},
             {-wy * s + wx * wz * k, wx * s + wy * wz * k, c + wz * wz * k}}};
  }
  return {{{1.0, -r.z, r.y}, {r.z, 1.0, -r.x}, {-r.y, r.x, 1.0}}};
}

Point3 angleAxisFromRotationMatrix(const std::array<double, 9>& m) {
  const auto R = [&m](int i, int j) { return m[3 * i + j]; };
  Quaternion q{};
  const double trace = R(0, 0) + R(1, 1) + R(2, 2);
  // The trace is 4w² - 1, so here w is at least 1/2 and t at least 1, which keeps the division
  // well conditioned.
  if (trace >= 0.0) {
    const double t = std::sqrt(trace + 1.0);
    q.w = t / 2.0;
    q.v = Point3{R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1)} * (0.5 / t);
  } else {
    // With w small, the largest diagonal entry marks the largest vector component, so t again
    // stays away from zero. A half turn about x, diag(1, -1, -1), gives i = 0, t = 2, v = (1, 0,
    // 0), w = 0 and the result (pi, 0, 0).
    int i = 0;
    if (R(1, 1) > R(0, 0)) i = 1;
    if (R(2, 2) > R(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const double t = std::sqrt(R(i, i) - R(j, j) - R(k, k) + 1.0);
    const double f = 0.5 / t;
    double v[3];
    v[i] = t / 2.0;
    q.w = (R(k, j) - R(j, k)) * f;
    v[j] = (R(j, i) + R(i, j)) * f;
    v[k] = (R(k, i) + R(i, k)) * f;
    q.v = {v[0], v[1], v[2]};
  }
  return axisAngleOf(q);
}

Point3 covarianceEigenvalues(const PointCovariance& c) {
  Eigen::Matrix3d m;
  m << c.xx, c.xy, c.xz, c.xy, c.yy, c.yz, c.xz, c.yz, c.zz;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m, Eigen::EigenvaluesOnly);
  const Eigen::Vector3d e = solver.eigenvalues();
  // Eigen returns the eigenvalues in increasing order.
  return {e(2), e(1), e(0)};
}

bool writeFloatImage(const Image<float>& image, const std::string& path) {
  const auto& size = image.size;
  // The view below reads width * height floats from the buffer, so the count must match exactly;
  // the cast comes before the product to avoid int overflow.
  if (size.width <= 0 || size.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(size.width) * size.height) {
    return false;
  }
  try {
    const cv::Mat view(image.size.height, image.size.width, CV_32FC1,
                       const_cast<float*>(image.pixels.data()));
    const cv::Mat copy = view.clone();
    return cv::imwrite(path, copy);
  } catch (const std::exception&) {
    return false;
  }
}

std::string transformToText(const RotoTranslation& t) {
  std::ostringstream out;
  out << "(" << t.rotation.rx << ", " << t.rotation.ry << ", " << t.rotation.rz << ")"
      << "(" << t.translation.x << ", " << t.translation.y << ", " << t.translation.z << ")";
  return out.str();
}

std::string poseToText(const Pose& pose) { return transformToText(pose.transform) + "\n"; }

std::string targetToText(const Target& target) { return transformToText(target.transform) + "\n"; }

}  // namespace libQuorvel
