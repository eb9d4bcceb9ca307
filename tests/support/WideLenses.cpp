/*
 * Supplies wide-angle and spline cameras with known parameters, and measures how well an estimated
 * model reproduces a true one. The lens makers set the distortion first and then let
 * fitFieldOfView choose the focal length that puts the wanted field on the image diagonal.
 * projectionError compares two models in pixels after removing the rotation between their camera
 * frames, since poses can absorb such a rotation. observedPixels and observedArea collect the
 * image positions where detections support such a comparison.
 */
#include "support/WideLenses.h"

#include <Eigen/Dense>

#include <cmath>
#include <memory>

#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "model/models/CameraModelDoubleSphere.h"
#include "model/models/CameraModelOpenCV.h"
#include "model/models/CameraModelOpenCVFisheye.h"

namespace quorvel::test {

using namespace libQuorvel;

namespace {

constexpr double kDegree = M_PI / 180.0;
// A fixed number of steps, without a convergence test.
constexpr int kRotationRefinements = 10;
// Radians, for forward differences: at a focal length of 1000 it moves a pixel near the axis by
// about 1e-4.
constexpr double kRotationStep = 1e-7;

// Sets "f" so that the ray at half the diagonal field of view along the image
// diagonal projects onto the corner, and the principal point to the centre.
void fitFieldOfView(CameraModelBase& model, double fieldOfViewDegrees) {
  // The distortion parameters must already be set, because the focal length is derived from a
  // projection through them.
  const ImageSize size = model.imageSize;
  const double halfField = 0.5 * fieldOfViewDegrees * kDegree;
  const double azimuth = std::atan2(size.height, size.width);
  // With unit focal length, square pixels and no offset, the projection is the bare distance from
  // the axis, which grows in proportion to "f".
  model.setParameter("f", 1.0);
  model.setParameter("ar", 1.0);
  model.setParameter("cx", 0.0);
  model.setParameter("cy", 0.0);
  double u = 0.0, v = 0.0;
  // Sine and cosine describe the ray, not a tangent, so fields of 180 degrees and more work: a 190
  // degree field gives z = cos(95 degrees) = -0.087.
  model.project(std::sin(halfField) * std::cos(azimuth), std::sin(halfField) * std::sin(azimuth),
                std::cos(halfField), u, v);
  const Point2 centre = imageCentre(size);
  // Half the diagonal over the unit distance: 1280 x 960 has a half diagonal of 800, so a unit
  // distance of 0.8 gives f = 1000.
  model.setParameter("f", std::hypot(0.5 * size.width, 0.5 * size.height) / std::hypot(u, v));
  model.setParameter("cx", centre.x);
  model.setParameter("cy", centre.y);
}

Camera cameraWith(std::unique_ptr<CameraModelBase> model) {
  Camera camera;
  camera.model = std::move(model);
  return camera;
}

// A smooth pattern over the control grid, within [-1, 1].
double ripplePattern(int row, int column, int component) {
  // The two components follow different waves, so the distortion is not symmetric about the image
  // centre.
  return component == 0 ? std::sin(0.7 * column + 0.3 * row) : std::cos(0.5 * row - 0.4 * column);
}

Eigen::Vector3d unitRay(const CameraModelBase& model, const Point2& pixel, bool& ok) {
  Eigen::Vector3d ray;
  // A ray that is not finite or has zero length counts as a failure, as it cannot be normalised.
  ok = model.unproject(pixel.x, pixel.y, ray.x(), ray.y(), ray.z()) && ray.allFinite() &&
       ray.norm() > 0.0;
  return ok ? Eigen::Vector3d(ray.normalized()) : Eigen::Vector3d::Zero();
}

// Pixel differences of the true rays turned by R and projected through the
// estimate, started at the true pixel; non-finite where it cannot project.
Eigen::VectorXd differences(const CameraModelBase& estimate, const std::vector<Point2>& pixels,
                            const std::vector<Eigen::Vector3d>& rays, const Eigen::Matrix3d& R) {
  // Entries 2k and 2k + 1 hold the x and y differences of pixel k; projectionError relies on this
  // layout.
  Eigen::VectorXd out(2 * pixels.size());
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const Eigen::Vector3d p = R * rays[k];
    double u = pixels[k].x, v = pixels[k].y;
    const bool ok = estimate.project(p.x(), p.y(), p.z(), u, v);
    // NaN keeps a failed point in its place, so results for different rotations can be subtracted
    // row by row.
    out[2 * k] = ok ? u - pixels[k].x : NAN;
    out[2 * k + 1] = ok ? v - pixels[k].y : NAN;
  }
  return out;
}

Eigen::Matrix3d rotationOf(const Eigen::Vector3d& w) {
  const double angle = w.norm();
  // A zero vector has no axis to divide out. A NaN vector also ends here and gives the identity.
  if (!(angle > 0.0)) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

}  // namespace

Camera makeOpenCvFisheyeCamera(ImageSize size, double fieldOfViewDegrees,
                               const std::array<double, 4>& k) {
  auto model = std::make_unique<CameraModelOpenCVFisheye>(size);
  // Sets "k1" to "k4" ahead of the fit, which depends on them.
  for (int i = 0; i < 4; ++i) model->setParameter("k" + std::to_string(i + 1), k[i]);
  fitFieldOfView(*model, fieldOfViewDegrees);
  return cameraWith(std::move(model));
}

Camera makeDoubleSphereCamera(ImageSize size, double fieldOfViewDegrees, double xi, double alpha) {
  auto model = std::make_unique<CameraModelDoubleSphere>(size);
  model->setParameter("xi", xi);
  model->setParameter("alpha", alpha);
  fitFieldOfView(*model, fieldOfViewDegrees);
  return cameraWith(std::move(model));
}

Camera makeRationalOpenCvCamera(ImageSize size, double fieldOfViewDegrees,
                                const std::array<double, 6>& k) {
  auto model = std::make_unique<CameraModelOpenCV>(size);
  for (int i = 0; i < 6; ++i) model->setParameter("k" + std::to_string(i + 1), k[i]);
  fitFieldOfView(*model, fieldOfViewDegrees);
  return cameraWith(std::move(model));
}

Camera makeCentralBSplineCamera(ImageSize size, double f, double k1, double ripple) {
  auto model = std::make_unique<CameraModelCentralBSpline>(size);
  const Point2 centre = imageCentre(size);
  // Starts from a regular lens; the ripple is then added to its control values, so ripple = 0
  // leaves that lens unchanged.
  model->initializeParameters(f, 1.0, centre.x, centre.y, k1);
  for (int row = 0; row < bspline::kGridRows; ++row) {
    for (int column = 0; column < bspline::kGridColumns; ++column) {
      for (int component = 0; component < 2; ++component) {
        const int k = bspline::valueIndex(row, column, component);
        model->setParameter(k,
                            model->parameter(k) + ripple * ripplePattern(row, column, component));
      }
    }
  }
  return cameraWith(std::move(model));
}

Camera makeCentralBSplineFastCamera(ImageSize size, double f, double ripple) {
  auto model = std::make_unique<CameraModelCentralBSplineFast>(size);
  model->setParameter("f", f);
  for (int row = 0; row < bspline::kGridRows; ++row) {
    for (int column = 0; column < bspline::kGridColumns; ++column) {
      for (int component = 0; component < 2; ++component) {
        // Control values start one index later than in the other spline model, hence the 1. They
        // are replaced here, not added to.
        model->setParameter(1 + bspline::valueIndex(row, column, component),
                            ripple * ripplePattern(row, column, component));
      }
    }
  }
  return cameraWith(std::move(model));
}

std::vector<WideLens> wideLenses(ImageSize size) {
  std::vector<WideLens> lenses;
  lenses.push_back(
      {"Equidistant90", makeOpenCvFisheyeCamera(size, 90.0, {0.02, -0.01, 0.002, 0.0})});
  lenses.push_back(
      {"Equidistant120", makeOpenCvFisheyeCamera(size, 120.0, {0.05, -0.01, 0.002, 0.0})});
  lenses.push_back({"Equidistant180",
                    makeOpenCvFisheyeCamera(size, 180.0, {0.03, -0.005, 0.001, 0.0}),
                    80.0 * kDegree});
  // Half of 190 degrees is 95, so the corner ray points behind the camera plane. The lenses of 180
  // degrees and more carry an extra 80 degree value, stored in radians (1.396).
  lenses.push_back(
      {"DoubleSphere190", makeDoubleSphereCamera(size, 190.0, -0.2, 0.6), 80.0 * kDegree});
  // Close to the Pade form of atan: r (15 + 4 r^2) / (15 + 9 r^2).
  lenses.push_back(
      {"Rational125", makeRationalOpenCvCamera(size, 125.0, {0.25, 0.01, 0.0, 0.6, 0.02, 0.0})});
  return lenses;
}

ProjectionError projectionError(const CameraModelBase& truth, const CameraModelBase& estimate,
                                const std::vector<Point2>& pixels) {
  std::vector<Point2> used;
  std::vector<Eigen::Vector3d> trueRays;
  Eigen::Matrix3d correlation = Eigen::Matrix3d::Zero();
  ProjectionError error;
  for (const Point2& pixel : pixels) {
    bool trueOk = false, estimateOk = false;
    const Eigen::Vector3d t = unitRay(truth, pixel, trueOk);
    const Eigen::Vector3d e = unitRay(estimate, pixel, estimateOk);
    // Without a true ray there is nothing to compare, so the pixel is left out of count and failed
    // alike.
    if (!trueOk) continue;
    if (!estimateOk) {
      ++error.failed;
      continue;
    }
    used.push_back(pixel);
    trueRays.push_back(t);
    // The order matters: estimate times true transposed makes U * V^T turn true rays onto
    // estimated ones, while the transposed sum would give the inverse rotation.
    correlation += e * t.transpose();
  }
  // Kabsch: the rotation taking the true rays onto the estimate's.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(correlation,
                                              Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d sign = Eigen::Matrix3d::Identity();
  // U * V^T can be a reflection. Flipping the direction of the smallest singular value then gives
  // the best proper rotation.
  sign(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  Eigen::Matrix3d R = svd.matrixU() * sign * svd.matrixV().transpose();
  // A model whose unprojection ignores part of its parameters (the
  // "CentralBSplineFast" offsets) gives a poor Kabsch rotation: start from
  // the identity where that fits better.
  const auto squaredSum = [&](const Eigen::Matrix3d& rotation) {
    const Eigen::VectorXd r = differences(estimate, used, trueRays, rotation);
    double sum = 0.0;
    // A failed projection costs as much as an error of a million pixels per coordinate, so a start
    // that loses points does not win by having fewer terms.
    for (Eigen::Index i = 0; i < r.size(); ++i) sum += std::isfinite(r[i]) ? r[i] * r[i] : 1e12;
    return sum;
  };
  if (squaredSum(Eigen::Matrix3d::Identity()) < squaredSum(R)) R = Eigen::Matrix3d::Identity();

  // Then Gauss-Newton on the pixel differences themselves.
  for (int iteration = 0; iteration < kRotationRefinements; ++iteration) {
    const Eigen::VectorXd r = differences(estimate, used, trueRays, R);
    Eigen::MatrixXd J(r.size(), 3);
    for (int a = 0; a < 3; ++a) {
      Eigen::Vector3d w = Eigen::Vector3d::Zero();
      w[a] = kRotationStep;
      // The small turn multiplies R from the left, and the update below must do the same for these
      // derivatives to apply.
      J.col(a) = (differences(estimate, used, trueRays, rotationOf(w) * R) - r) / kRotationStep;
    }
    // A row needs a finite residual and three finite derivatives; a single NaN would otherwise
    // spoil the whole normal matrix.
    const Eigen::Array<bool, Eigen::Dynamic, 1> finite =
        r.array().isFinite() && J.array().isFinite().rowwise().all();
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
    for (Eigen::Index i = 0; i < r.size(); ++i) {
      if (!finite[i]) continue;
      normal += J.row(i).transpose() * J.row(i);
      gradient += J.row(i).transpose() * r[i];
    }
    // Solves J^T J w = -J^T r for the turn that cancels the residuals to first order. If the
    // solution is NaN, rotationOf returns the identity and R stays as it was.
    R = rotationOf(-normal.ldlt().solve(gradient)) * R;
  }

  // Evaluated again because the last update changed R after its residuals were taken.
  const Eigen::VectorXd r = differences(estimate, used, trueRays, R);
  double sum = 0.0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    const double d = std::hypot(r[2 * k], r[2 * k + 1]);
    if (!std::isfinite(d)) {
      // Points the estimate cannot project after the rotation join those it could not unproject,
      // so each pixel with a true ray ends up in either count or failed.
      ++error.failed;
      continue;
    }
    sum += d * d;
    error.max = std::max(error.max, d);
    ++error.count;
  }
  // Distances of 3 and 4 pixels give sqrt(25 / 2) = 3.54. With no measured pixel the result is
  // NaN, so a check such as rms < limit fails instead of passing on no data.
  error.rms = error.count > 0 ? std::sqrt(sum / error.count) : NAN;
  return error;
}

std::vector<Point2> observedPixels(const std::vector<Detection>& exact, Id camera) {
  std::vector<Point2> pixels;
  for (const Detection& detection : exact) {
    if (detection.cameraId != camera) continue;
    for (const FeaturePoint& feature : detection.featurePoints) pixels.push_back(feature.point);
  }
  return pixels;
}

std::vector<Point2> observedArea(const Calibration& truth, const std::vector<Detection>& exact,
                                 int rows, int columns) {
  // The detected points come first; the loop below adds the projected centres of the grid cells
  // between them. Both rows and columns must match the targets' grid, and the detections must
  // index into this truth.
  std::vector<Point2> pixels = observedPixels(exact);
  const CameraModelBase& model = *truth.cameras[0].model;
  for (const Detection& detection : exact) {
    if (detection.cameraId != 0) continue;
    // Indexed by feature id, with null for points not detected. The pointers refer into exact,
    // which does not change here.
    std::vector<const Point2*> seen(static_cast<std::size_t>(rows) * columns, nullptr);
    for (const FeaturePoint& feature : detection.featurePoints) {
      // Ids beyond the grid are ignored.
      if (feature.id < seen.size()) seen[feature.id] = &feature.point;
    }
    const Target& target = truth.targets[detection.targetId];
    // Takes target points through target 0's frame and the rig into camera 0.
    const RotoTranslation chain =
        compose(compose(truth.cameras[0].transform, truth.poses[detection.poseId].transform),
                target.transform);
    // A grid of 9 x 6 points has 8 x 5 = 40 cells; with fewer than two rows or columns there are
    // none.
    for (int r = 0; r + 1 < rows; ++r) {
      for (int c = 0; c + 1 < columns; ++c) {
        const std::size_t corners[4] = {static_cast<std::size_t>(r * columns + c),
                                        static_cast<std::size_t>(r * columns + c + 1),
                                        static_cast<std::size_t>((r + 1) * columns + c),
                                        static_cast<std::size_t>((r + 1) * columns + c + 1)};
        Point3 centre{0.0, 0.0, 0.0};
        Point2 start{0.0, 0.0};
        bool whole = true;
        for (std::size_t k : corners) {
          if (!seen[k]) {
            whole = false;
            break;
          }
          const Point3& p = target.objectPoints[k];
          centre = {centre.x + 0.25 * p.x, centre.y + 0.25 * p.y, centre.z + 0.25 * p.z};
          // The mean of the four corner pixels lies close to the centre's projection and serves as
          // its search start.
          start = {start.x + 0.25 * seen[k]->x, start.y + 0.25 * seen[k]->y};
        }
        // Cells with a missing corner are skipped, so no centre is added where the detections do
        // not enclose it.
        if (!whole) continue;
        const Point3 p = transformPoint(chain, centre);
        Point2 pixel = start;
        // The true model is projected instead of keeping the pixel mean, because perspective and
        // distortion move a cell's centre away from that mean.
        if (model.project(p.x, p.y, p.z, pixel.x, pixel.y)) pixels.push_back(pixel);
      }
    }
  }
  return pixels;
}

}  // namespace quorvel::test
