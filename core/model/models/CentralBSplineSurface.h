// The ray surface of the Central B-spline model and the search that inverts
// it. Everything here works on values passed in: no state outlives a call,
// so one model may project on several threads at once.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>

#include "model/Types.h"
#include "model/models/BSplineGrid.h"

namespace libQuorvel {
namespace bspline {

using Ray = Eigen::Vector3d;

// The control points a search has read: bit j of rows[i] is point (i, j).
// Jacobian columns of the points not read are exactly zero.
struct ReadControlPoints {
  std::array<std::uint16_t, kGridRows> rows{};

  void markPatch(int row, int column) {
    const auto bits = static_cast<std::uint16_t>(0xFu << column);
    for (int r = 0; r < 4; ++r) rows[row + r] |= bits;
  }
  bool contains(int point) const {
    return (rows[point / kGridColumns] >> (point % kGridColumns)) & 1u;
  }
};

// Where the surface is evaluated: the image alone (the model's own
// projection and unprojection), or also the border band up to the outer
// control points, one span beyond each image edge, where the border
// patches' polynomials are extrapolated (the reprojection term's search, so
// that a feature near the edge whose point the current rays send just
// outside the image still has a residual and a derivative, instead of
// stopping the solve).
enum class Domain { Image, Grid };

// The unit control rays (tan a, tan b, 1) / norm over an image of a given
// size, pixel coordinates shifted by +0.5 (the image is 0 <= u' < W,
// 0 <= v' < H). A control ray is computed when a patch first reads it (a
// search reads a few patches of the 192 points), so a surface must not be
// shared between threads unless prepareAll has computed every ray. The
// angles must outlive the surface.
class RaySurface {
 public:
  RaySurface(const ImageSize& size, const double* angles, Domain domain = Domain::Image);

  // Unit ray of a shifted pixel; false, and nothing written, outside.
  bool ray(double u, double v, Ray& n, ReadControlPoints* read) const;
  // The unit ray and its derivatives with respect to u' and v'.
  bool rayWithDerivatives(double u, double v, Ray& n, Ray& du, Ray& dv,
                          ReadControlPoints* read) const;
  // Damped Gauss-Newton search for the shifted pixel whose ray points at
  // target, from and into pixel; pixel keeps the last accepted step.
  bool searchPixel(const Ray& target, Eigen::Vector2d& pixel, ReadControlPoints* read) const;

  void setControlRay(int point, double a, double b);
  // Computes every control ray; the surface is then only read.
  void prepareAll() const;

 private:
  struct Patch {
    int row;
    int column;
    std::array<double, 4> wx;
    std::array<double, 4> wy;
    double tx;
    double ty;
  };
  bool patchAt(double u, double v, Patch& patch) const;
  void preparePatch(const Patch& patch) const;

  double width_;
  double height_;
  double marginX_;  // shifted pixels beyond the image still evaluated
  double marginY_;
  double scaleX_;  // d gx / d u', as the single-precision ratio
  double scaleY_;
  const double* angles_;
  mutable std::array<Ray, kControlPoints> rays_;
  mutable std::array<std::uint64_t, (kControlPoints + 63) / 64> ready_{};
};

// Pixel of a point, the search starting at start (pixel coordinates); pixel
// receives the last accepted pixel also when the search fails.
bool searchProjection(const ImageSize& size, const double* angles, const double point[3],
                      const Point2& start, double pixel[2]);

// The same with the central-difference Jacobian of the pixel (Ceres' rule:
// step max(1e-6 |x|, 2^-26), every perturbed search from start) with respect
// to the point (2 x 3, row-major) and the 384 angles (2 x 384, row-major);
// either may be null. read, when given, receives the control points whose
// columns may be non-zero. Where the search of one side of a difference
// fails, the difference is one-sided. False when the search at the given
// values fails, or those of both sides of a difference.
bool searchProjectionWithJacobian(const ImageSize& size, const double* angles,
                                  const double point[3], const Point2& start, double pixel[2],
                                  double* pointJacobian, double* angleJacobian,
                                  ReadControlPoints* read, Domain domain = Domain::Image);

}  // namespace bspline
}  // namespace libQuorvel
