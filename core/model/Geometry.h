// Free functions on the value records: component-wise point arithmetic,
// axis-angle rotations, principal variances, float-image output and the
// one-line text of a transform.
#pragma once

#include <array>
#include <string>

#include "model/Types.h"

namespace libQuorvel {

// The one value of pi every module uses.
inline constexpr double kPi = 3.14159265358979323846;

inline Point2 operator-(const Point2& a, const Point2& b) { return {a.x - b.x, a.y - b.y}; }
inline Point2 operator+(const Point2& a, const Point2& b) { return {a.x + b.x, a.y + b.y}; }
inline Point3 operator-(const Point3& a, const Point3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Point3 operator+(const Point3& a, const Point3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Point3 operator*(const Point3& a, double s) { return {s * a.x, s * a.y, s * a.z}; }
inline Point3 operator*(double s, const Point3& a) { return a * s; }
// Flips the sign bit: 0.0 becomes -0.0.
inline Point3 operator-(const Point3& a) { return {-a.x, -a.y, -a.z}; }
inline Point3 makePoint3(double x, double y, double z) { return {x, y, z}; }

inline Point3 toPoint3(const Rotation& r) { return {r.rx, r.ry, r.rz}; }
inline Point3 toPoint3(const Translation& t) { return {t.x, t.y, t.z}; }
inline Rotation toRotation(const Point3& p) { return {p.x, p.y, p.z}; }
inline Translation toTranslation(const Point3& p) { return {p.x, p.y, p.z}; }

// R(r) * p for the axis-angle vector r.
Point3 rotatePoint(const Point3& r, const Point3& p);
Point3 rotatePoint(const Rotation& r, const Point3& p);

// R(t.rotation) * p + t.translation.
Point3 transformPoint(const RotoTranslation& t, const Point3& p);

// Axis-angle vector of R(a) * R(b): b is applied first.
Point3 composeRotations(const Point3& a, const Point3& b);

// A o B: apply b, then a. Rotation R(a) R(b), translation R(a) t(b) + t(a).
inline RotoTranslation compose(const RotoTranslation& a, const RotoTranslation& b) {
  RotoTranslation result;
  result.rotation = toRotation(composeRotations(toPoint3(a.rotation), toPoint3(b.rotation)));
  result.translation =
      toTranslation(rotatePoint(a.rotation, toPoint3(b.translation)) + toPoint3(a.translation));
  return result;
}

// The transform that undoes a: rotation -r(a), translation R(-r(a)) (-t(a)).
inline RotoTranslation inverse(const RotoTranslation& a) {
  const Point3 back = -toPoint3(a.rotation);
  return {toRotation(back), toTranslation(rotatePoint(back, -toPoint3(a.translation)))};
}

// R(r) as three rows: row i holds R(i,0), R(i,1), R(i,2).
std::array<Point3, 3> rotationMatrixFromAxisAngle(const Point3& r);

// Axis-angle vector of a rotation matrix given in row-major order.
Point3 angleAxisFromRotationMatrix(const std::array<double, 9>& rowMajor);

// Eigenvalues of the covariance matrix, largest in x, smallest in z.
Point3 covarianceEigenvalues(const PointCovariance& c);

// Writes a single-channel 32-bit float image; the format follows from the
// extension (".exr" for the lens maps). False when the codec fails or throws.
bool writeFloatImage(const Image<float>& image, const std::string& path);

// "(rx, ry, rz)(x, y, z)", each number as a default-formatted double.
std::string transformToText(const RotoTranslation& t);
// transformToText of the transform, then a line end.
std::string poseToText(const Pose& pose);
std::string targetToText(const Target& target);

}  // namespace libQuorvel
