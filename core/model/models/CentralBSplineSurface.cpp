/*
 * Maps pixels to unit rays by blending a grid of control rays with cubic B-spline weights, and
 * finds the pixel of a given point by a damped least-squares search over that surface. Control
 * rays are computed from their angle pairs on first use and cached, with one bit per point telling
 * which are ready. The search evaluates the surface and its pixel derivatives, and the Jacobian
 * function reruns it with slightly moved inputs. Const evaluations can fill the cache, so threads
 * must not share a surface that is still being filled.
 */
#include "model/models/CentralBSplineSurface.h"

#include <cmath>
#include <limits>

namespace libQuorvel {
namespace bspline {

namespace {

constexpr int kMaxAcceptedSteps = 100;
constexpr int kMaxRejectedTrials = 10;
// On the squared distance of two unit rays: about 1e-6 rad.
constexpr double kConvergedResidual = 1e-12;
constexpr double kInitialDampingFactor = 0.005;
constexpr double kDampingDecrease = 0.5;
constexpr double kDampingIncrease = 2.0;
// Ceres' central differences: relative step, never below sqrt(epsilon).
constexpr double kRelativeStep = 1e-6;
const double kMinimumStep = std::sqrt(std::numeric_limits<double>::epsilon());

// The two angles give the slopes x/z and y/z, so (0, 0) becomes the optical axis (0, 0, 1) and
// (pi/4, 0) becomes about (0.707, 0, 0.707).
Ray controlRay(double a, double b) {
  const Ray ray(std::tan(a), std::tan(b), 1.0);
  return ray / ray.norm();
}

// The floor is about 1.5e-8 and takes over below |value| of about 0.015: 0.5 gives a step of 5e-7,
// while 0.001 gives the floor instead of 1e-9.
double stepFor(double value) { return std::max(kMinimumStep, std::abs(value) * kRelativeStep); }

}  // namespace

// The grid domain accepts pixels up to one span outside the image on each side. The angles are
// read lazily, so the caller's array must stay alive and unchanged while the surface is in use.
RaySurface::RaySurface(const ImageSize& size, const double* angles, Domain domain)
    : width_(size.width),
      height_(size.height),
      marginX_(domain == Domain::Grid ? width_ / kSpansX : 0.0),
      marginY_(domain == Domain::Grid ? height_ / kSpansY : 0.0),
      scaleX_(static_cast<float>(kSpansX) / static_cast<float>(size.width)),
      scaleY_(static_cast<float>(kSpansY) / static_cast<float>(size.height)),
      angles_(angles) {}

// Replaces one cached ray without touching the angle array. Setting the ready bit keeps a later
// preparePatch from recomputing the ray from the stored angles. Point 70, for example, is bit 6 of
// word 1.
void RaySurface::setControlRay(int point, double a, double b) {
  rays_[point] = controlRay(a, b);
  ready_[point / 64] |= std::uint64_t{1} << (point % 64);
}

// Once this has run, evaluations find every ready bit set and no longer write to the cache.
void RaySurface::prepareAll() const {
  for (int point = 0; point < kControlPoints; ++point) {
    if ((ready_[point / 64] >> (point % 64)) & 1u) continue;
    rays_[point] = controlRay(angles_[2 * point], angles_[2 * point + 1]);
    ready_[point / 64] |= std::uint64_t{1} << (point % 64);
  }
}

void RaySurface::preparePatch(const Patch& patch) const {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int point = (patch.row + r) * kGridColumns + patch.column + c;
      if ((ready_[point / 64] >> (point % 64)) & 1u) continue;
      rays_[point] = controlRay(angles_[2 * point], angles_[2 * point + 1]);
      ready_[point / 64] |= std::uint64_t{1} << (point % 64);
    }
  }
}

bool RaySurface::patchAt(double u, double v, Patch& patch) const {
  // Written as a negated conjunction so that NaN coordinates are rejected too.
  if (!(u >= -marginX_ && u < width_ + marginX_ && v >= -marginY_ && v < height_ + marginY_)) {
    return false;
  }
  // Grid coordinate 1 lies at the left image edge and kSpansX + 1 at the right one, which leaves
  // control column 0 outside the image as a neighbour for the first patch. The offset tx is
  // therefore measured from column patch.column + 1.
  const double gx = u * kSpansX / width_ + 1.0;
  const double gy = v * kSpansY / height_ + 1.0;
  patch.column = patchStart(gx, kSpansX);
  patch.row = patchStart(gy, kSpansY);
  patch.tx = gx - (patch.column + 1);
  patch.ty = gy - (patch.row + 1);
  patch.wx = weights(patch.tx);
  patch.wy = weights(patch.ty);
  return true;
}

bool RaySurface::ray(double u, double v, Ray& n, ReadControlPoints* read) const {
  Patch patch;
  if (!patchAt(u, v, patch)) return false;
  if (read) read->markPatch(patch.row, patch.column);
  preparePatch(patch);
  Ray sum = Ray::Zero();
  for (int r = 0; r < 4; ++r) {
    const Ray* row = &rays_[(patch.row + r) * kGridColumns + patch.column];
    const Ray blend =
        patch.wx[0] * row[0] + patch.wx[1] * row[1] + patch.wx[2] * row[2] + patch.wx[3] * row[3];
    sum += patch.wy[r] * blend;
  }
  const double squaredNorm = sum.squaredNorm();
  // A blend of rays is generally shorter than 1, so it is normalised again; a zero sum is returned
  // as it is to avoid dividing by zero.
  n = squaredNorm > 0.0 ? Ray(sum / std::sqrt(squaredNorm)) : sum;
  return true;
}

bool RaySurface::rayWithDerivatives(double u, double v, Ray& n, Ray& du, Ray& dv,
                                    ReadControlPoints* read) const {
  Patch patch;
  if (!patchAt(u, v, patch)) return false;
  if (read) read->markPatch(patch.row, patch.column);
  preparePatch(patch);
  const std::array<double, 4> dwx = weightDerivatives(patch.tx);
  const std::array<double, 4> dwy = weightDerivatives(patch.ty);
  Ray sum = Ray::Zero();
  Ray sumX = Ray::Zero();
  Ray sumY = Ray::Zero();
  for (int r = 0; r < 4; ++r) {
    const Ray* row = &rays_[(patch.row + r) * kGridColumns + patch.column];
    const Ray blend =
        patch.wx[0] * row[0] + patch.wx[1] * row[1] + patch.wx[2] * row[2] + patch.wx[3] * row[3];
    const Ray blendX = dwx[0] * row[0] + dwx[1] * row[1] + dwx[2] * row[2] + dwx[3] * row[3];
    sum += patch.wy[r] * blend;
    sumX += patch.wy[r] * blendX;
    sumY += dwy[r] * blend;
  }
  const double norm = sum.norm();
  const double cube = norm * norm * norm;
  n = sum / norm;
  // Derivative of s / |s|: the change of s divided by its length, minus the part that only alters
  // the length. The weights are differentiated by grid coordinate, so scaleX_ and scaleY_ convert
  // the result to change per pixel.
  du = (sumX / norm - sum * (sum.dot(sumX) / cube)) * scaleX_;
  dv = (sumY / norm - sum * (sum.dot(sumY) / cube)) * scaleY_;
  return true;
}

// Minimises the squared distance between the surface ray and the normalised target. On entry pixel
// is the start, which must lie in the domain; on return it holds the last accepted position, even
// when the result is false.
bool RaySurface::searchPixel(const Ray& target, Eigen::Vector2d& pixel,
                             ReadControlPoints* read) const {
  const double targetNorm = target.squaredNorm();
  const Ray t = targetNorm > 0.0 ? Ray(target / std::sqrt(targetNorm)) : target;
  double lambda = 0.0;
  bool lambdaSet = false;
  for (int step = 0; step < kMaxAcceptedSteps; ++step) {
    Ray n;
    Ray ju;
    Ray jv;
    if (!rayWithDerivatives(pixel.x(), pixel.y(), n, ju, jv, read)) return false;
    const Ray d = n - t;
    const double e = d.squaredNorm();
    const double a = ju.dot(d);
    const double b = jv.dot(d);
    const double guu = ju.squaredNorm();
    const double gvv = jv.squaredNorm();
    const double guv = ju.dot(jv);
    if (!lambdaSet) {
      // Damping is scaled to the first normal matrix, so guu = 3 and gvv = 1 give 0.02. Later
      // steps carry the adapted value on rather than resetting it.
      lambda = kInitialDampingFactor * (guu + gvv);
      lambdaSet = true;
    }
    bool accepted = false;
    for (int trial = 0; trial < kMaxRejectedTrials && !accepted; ++trial) {
      const double duu = guu + lambda;
      // Solves the damped 2x2 normal equations by eliminating deltaU first, then substituting
      // deltaV back.
      const double deltaV = (b - guv / duu * a) / (gvv + lambda - guv * guv / duu);
      const double deltaU = (a - deltaV * guv) / duu;
      const Eigen::Vector2d candidate(pixel.x() - deltaU, pixel.y() - deltaV);
      Ray candidateRay;
      // A candidate outside the domain counts as infinitely bad. It is rejected, and the doubled
      // damping shortens the next trial.
      const double candidateResidual = ray(candidate.x(), candidate.y(), candidateRay, read)
                                           ? (candidateRay - t).squaredNorm()
                                           : std::numeric_limits<double>::infinity();
      if (e > candidateResidual) {
        lambda *= kDampingDecrease;
        pixel = candidate;
        accepted = true;
      } else {
        lambda *= kDampingIncrease;
      }
    }
    // This test must precede the one for rejection: at an exact match no candidate can improve on
    // e = 0, so all trials fail although the search has succeeded. Here e belongs to the position
    // before this step, and an accepted step has already moved pixel to a smaller residual.
    if (e < kConvergedResidual) return true;
    if (!accepted) return false;
  }
  return false;
}

bool searchProjection(const ImageSize& size, const double* angles, const double point[3],
                      const Point2& start, double pixel[2]) {
  const RaySurface surface(size, angles);
  // The surface places pixel centres at half-integers, so callers' coordinates are shifted by 0.5
  // on the way in and back on the way out.
  Eigen::Vector2d shifted(start.x + 0.5, start.y + 0.5);
  const bool found = surface.searchPixel(Ray(point[0], point[1], point[2]), shifted, nullptr);
  pixel[0] = shifted.x() - 0.5;
  pixel[1] = shifted.y() - 0.5;
  return found;
}

bool searchProjectionWithJacobian(const ImageSize& size, const double* angles,
                                  const double point[3], const Point2& start, double pixel[2],
                                  double* pointJacobian, double* angleJacobian,
                                  ReadControlPoints* read, Domain domain) {
  RaySurface surface(size, angles, domain);
  const Eigen::Vector2d startShifted(start.x + 0.5, start.y + 0.5);
  // Records the control points of rejected candidates as well, since those also influence which
  // steps the search takes.
  ReadControlPoints readHere;
  Ray target(point[0], point[1], point[2]);
  Eigen::Vector2d found = startShifted;
  if (!surface.searchPixel(target, found, &readHere)) return false;
  pixel[0] = found.x() - 0.5;
  pixel[1] = found.y() - 0.5;

  // One column of central differences: (r(x + h) - r(x - h)) / (2 h). At
  // the edge of the field the pixel of one side may leave the image (often
  // the solver drives a point there); the other side then gives a one-sided
  // difference, so that a point the search reaches always has a Jacobian and
  // the solver is never stopped at an accepted step.
  const auto column = [&](double value, const auto& searchAt, double* out, int stride) {
    const double h = stepFor(value);
    // Both sides restart from the original start, not from the found pixel. Only then does the
    // perturbed search follow the base search when an unread control point changes, which is what
    // allows such points to be skipped below.
    Eigen::Vector2d plus = startShifted;
    Eigen::Vector2d minus = startShifted;
    const bool plusFound = searchAt(value + h, plus);
    const bool minusFound = searchAt(value - h, minus);
    Eigen::Vector2d slope;
    if (plusFound && minusFound) {
      slope = (plus - minus) * (1.0 / h / 2.0);
    } else if (plusFound) {
      slope = (plus - found) * (1.0 / h);
    } else if (minusFound) {
      slope = (found - minus) * (1.0 / h);
    } else {
      return false;
    }
    out[0] = slope.x();
    out[stride] = slope.y();
    return true;
  };

  if (pointJacobian) {
    for (int i = 0; i < 3; ++i) {
      const auto searchAt = [&](double moved, Eigen::Vector2d& p) {
        Ray perturbed = target;
        perturbed[i] = moved;
        return surface.searchPixel(perturbed, p, nullptr);
      };
      // Row-major 2x3 layout: the u derivatives fill entries 0 to 2 and the v derivatives entries
      // 3 to 5.
      if (!column(point[i], searchAt, pointJacobian + i, 3)) return false;
    }
  }
  if (angleJacobian) {
    // Columns of skipped control points are never written, so their zeros have to be set here.
    std::fill(angleJacobian, angleJacobian + 2 * kControlValues, 0.0);
    for (int controlPoint = 0; controlPoint < kControlPoints; ++controlPoint) {
      // A control point the search never read cannot change its result.
      if (!readHere.contains(controlPoint)) continue;
      for (int component = 0; component < 2; ++component) {
        const int k = 2 * controlPoint + component;
        const auto searchAt = [&](double moved, Eigen::Vector2d& p) {
          double a = angles[2 * controlPoint];
          double b = angles[2 * controlPoint + 1];
          (component == 0 ? a : b) = moved;
          surface.setControlRay(controlPoint, a, b);
          return surface.searchPixel(target, p, nullptr);
        };
        const bool ok = column(angles[k], searchAt, angleJacobian + k, kControlValues);
        // Restores the unperturbed ray before the result is checked; otherwise the cached change
        // would leak into the columns of the following angles.
        surface.setControlRay(controlPoint, angles[2 * controlPoint], angles[2 * controlPoint + 1]);
        if (!ok) return false;
      }
    }
  }
  // The caller's record is written only when the search and all requested derivatives succeeded,
  // whereas pixel is already set once the search succeeds.
  if (read) *read = readHere;
  return true;
}

}  // namespace bspline
}  // namespace libQuorvel
