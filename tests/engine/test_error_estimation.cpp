// The projection-error and triangulation-error estimates: the sample grid,
// agreement with a slow serial Monte-Carlo written here and with first-order
// propagation, bit-identical results whatever the thread count, the plane
// through the cameras, and the refusals.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ErrorEstimation.h"
#include "engine/ParameterSampling.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/models/CameraModelOpenCV.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

// One image size and the grid expected for it. first is the pixel of the first sample, step.y the
// distance down a column, and columnStep the distance between columns; a count of 0 means that no
// grid exists and the other values are not looked at.
struct GridCase {
  std::string name;
  ImageSize size;
  std::size_t count;
  Point2 first;
  Point2 step;  // to the next row, then (column) to the next column
  double columnStep;
};

// Carries the GridCase parameter; the grid is a pure function of the image size, so there is
// nothing to set up.
class ProjectionGrid : public ::testing::TestWithParam<GridCase> {};

// Samples run down a column before moving right, so grid[1] lies below grid[0] and grid[rows]
// opens the second column. Code that pairs results with grid pixels by index depends on this
// order.
TEST_P(ProjectionGrid, PixelsColumnByColumn) {
  const GridCase& test = GetParam();
  const std::vector<Point2> grid = projectionErrorGrid(test.size);
  ASSERT_EQ(grid.size(), test.count);
  // An empty grid has already met its expected count of 0, and the indexing below needs at least
  // ten samples.
  if (grid.empty()) return;
  EXPECT_DOUBLE_EQ(grid[0].x, test.first.x);
  EXPECT_DOUBLE_EQ(grid[0].y, test.first.y);
  // The grid has ten columns whatever the image size, so the row count follows from the total: 70
  // samples give 7 rows.
  const std::size_t rows = grid.size() / 10;
  // With a single row grid[1] is already in the next column, so there is no row step to check.
  if (rows > 1) {
    EXPECT_DOUBLE_EQ(grid[1].y - grid[0].y, test.step.y);
  }
  EXPECT_DOUBLE_EQ(grid[rows].x - grid[0].x, test.columnStep);
  EXPECT_DOUBLE_EQ(grid.back().x, test.first.x + 9 * test.columnStep);
}

// Steps are whole pixels while the first sample sits at an unrounded half cell. For 1295 x 1000
// the column step is 1295 / 10 = 129, the rows 1000 / 129 = 7 and the row step 1000 / 7 = 142, but
// the first sample is at 1295 / 20 = 64.75 and 1000 / 14. For 2000 x 150 the division 150 / 200
// gives 0 rows, yet one row at mid-height is expected. A width of 8 gives a column step of 0 and
// so no grid.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ProjectionGrid,
    ::testing::Values(
        GridCase{"FullHd", {1920, 1080}, 50, {96, 108}, {0, 216}, 192},
        GridCase{"Square", {1000, 1000}, 100, {50, 50}, {0, 100}, 100},
        GridCase{"Sxga", {1280, 1024}, 80, {64, 64}, {0, 128}, 128},
        GridCase{"WidthNotDivisible", {1295, 1000}, 70, {64.75, 1000.0 / 14}, {0, 142}, 129},
        GridCase{"StripWiderThanTenHeights", {2000, 150}, 10, {100, 75}, {0, 0}, 200},
        GridCase{"NarrowerThanTenPixels", {8, 600}, 0, {}, {}, 0},
        GridCase{"EmptyModel", {0, 0}, 0, {}, {}, 0}),
    [](const auto& test) { return test.param.name; });

// A synthetic rig with its true calibration and detections, together with the covariance estimated
// from them.
struct Scene {
  SyntheticRig rig;
  CovarianceResult covariance;
};

// Builds a rig of the given number of cameras and estimates the covariance at the true
// calibration, not at a fitted one. With fixSecondCamera the intrinsics of camera 1 are held
// constant.
Scene makeScene(int cameras, bool fixSecondCamera = false) {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera({640, 480}, 520.0));
  // A third camera set back, so that the three centres span a plane.
  if (cameras == 3) settings.cameras[2].transform.translation.z += 0.05;
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 6;
  settings.observation.noiseSigma = 0.3;
  Scene scene{makeSyntheticRig(settings), {}};
  // The states have to be set before estimateCovariance runs, because they decide which parameters
  // count as uncertain; the detections are not affected by them.
  if (fixSecondCamera) {
    CameraModelBase& model = *scene.rig.truth.cameras[1].model;
    for (const ParameterInfo& p : model.parameterNames())
      model.setParameterState(p.name, ParameterState::Fixed);
  }
  scene.covariance = scene.rig.truth.estimateCovariance(scene.rig.detections);
  return scene;
}

// The static scene is built on the first call and then shared by the tests, which saves repeating
// the covariance estimate. It is const: a test that needs a different rig calls makeScene or
// changes a copy.
const Scene& twoCameras() {
  static const Scene scene = makeScene(2);
  return scene;
}

// Image::at takes column then row while Eigen takes row then column, hence the swapped arguments.
Eigen::MatrixXd matrixOf(const Image<double>& image) {
  Eigen::MatrixXd m(image.size.height, image.size.width);
  for (int r = 0; r < m.rows(); ++r)
    for (int c = 0; c < m.cols(); ++c) m(r, c) = image.at(c, r);
  return m;
}

// Outputs of estimateProjectionError: rms and maximum hold one value per camera, and pixels holds
// for each camera the grid pixels with the covariance of their displacement.
struct ProjectionResult {
  std::vector<double> rms, maximum;
  std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels;
};

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; after a
// failure the caller still receives whatever the outputs hold.
ProjectionResult projectionError(const Calibration& calibration, const CovarianceResult& c) {
  ProjectionResult r;
  EXPECT_TRUE(calibration.estimateProjectionError(c, r.rms, r.maximum, r.pixels));
  return r;
}

// Checks the estimate twice: against a plain loop over the draws, which tests the numbers closely,
// and against the analytic propagation, which uses no random numbers and so would also reveal an
// error shared by both samplings.
TEST(ProjectionError, EqualsSerialMonteCarloAndFirstOrderPropagation) {
  const Scene& scene = twoCameras();
  ASSERT_TRUE(scene.covariance.succeeded) << scene.covariance.statusString;
  const Calibration& calibration = scene.rig.truth;
  const ProjectionResult result = projectionError(calibration, scene.covariance);
  ASSERT_EQ(result.rms.size(), 2u);

  // One draw after the other, offsets as W z, each perturbed model projecting
  // the kept ray exactly; displacements from the unperturbed projection. On
  // this well-conditioned rig the estimate's first-order displacements agree
  // with these to second order.
  const Eigen::MatrixXd w = matrixOf(covarianceSquareRoot(scene.covariance.covarianceMatrix));
  const int n = static_cast<int>(w.rows());
  ParameterSampler sampler;
  // Indexed by camera, then grid pixel, then draw.
  std::vector<std::vector<std::array<Point2, kProjectionErrorDraws>>> samples(2);
  std::vector<std::vector<Point2>> grids(2);
  std::vector<std::vector<Point3>> rays(2);
  std::vector<std::vector<Point2>> unperturbed(2);
  for (int c = 0; c < 2; ++c) {
    grids[c] = projectionErrorGrid(calibration.cameras[c].model->imageSize);
    samples[c].resize(grids[c].size());
    for (const Point2& g : grids[c]) {
      Point3 ray;
      calibration.cameras[c].model->unproject(g.x, g.y, ray.x, ray.y, ray.z);
      rays[c].push_back(ray);
      // The reference is the ray projected back, not the grid pixel itself, so that the small
      // residual of the numerical unprojection does not count as a displacement.
      Point2 back;
      calibration.cameras[c].model->project(ray.x, ray.y, ray.z, back.x, back.y);
      unperturbed[c].push_back(back);
    }
  }
  for (int s = 0; s < kProjectionErrorDraws; ++s) {
    // All n normals of one draw are taken before the next draw begins. Another loop order would
    // hand the same random sequence to other parameters and so produce different offsets.
    Eigen::VectorXd z(n);
    for (int i = 0; i < n; ++i) z(i) = sampler.normal();
    const Eigen::VectorXd delta = w * z;
    // One offset vector perturbs the whole rig at once, so both cameras of a draw come from the
    // same sample; labels tell which entry of delta belongs to which parameter.
    const std::vector<Camera> drawn = calibration.perturbCameras(
        scene.covariance.labels, std::vector<double>(delta.data(), delta.data() + n));
    for (int c = 0; c < 2; ++c) {
      for (std::size_t g = 0; g < grids[c].size(); ++g) {
        double u = grids[c][g].x, v = grids[c][g].y;
        drawn[c].model->project(rays[c][g].x, rays[c][g].y, rays[c][g].z, u, v);
        samples[c][g][s] = {unperturbed[c][g].x - u, unperturbed[c][g].y - v};
      }
    }
  }
  // The rms averages squared displacement lengths over pixels and draws, without halving for the
  // two axes: a constant displacement of (3, 4) would give 5. The maximum is the longest single
  // displacement; it rests on one extreme draw, where second-order terms weigh most, and so gets
  // the looser tolerance.
  for (int c = 0; c < 2; ++c) {
    double sum = 0.0, largest = 0.0;
    for (const auto& pixel : samples[c]) {
      for (const Point2& d : pixel) {
        sum += d.x * d.x + d.y * d.y;
        largest = std::max(largest, d.x * d.x + d.y * d.y);
      }
    }
    EXPECT_NEAR(result.rms[c], std::sqrt(sum / (grids[c].size() * kProjectionErrorDraws)),
                1e-3 * result.rms[c]);
    EXPECT_NEAR(result.maximum[c], std::sqrt(largest), 1e-2 * result.maximum[c]);
    ASSERT_EQ(result.pixels[c].size(), grids[c].size());

    // First order: the displacement covariance is J C Jᵀ, J the derivative of
    // the projection of the fixed ray by the camera's intrinsics.
    const CameraModelBase& model = *calibration.cameras[c].model;
    const int count = model.parameterCount();
    const Eigen::MatrixXd cov = matrixOf(scene.covariance.covarianceMatrix);
    // Finds where the camera's block starts in the covariance. Taking count rows from there needs
    // the camera's intrinsics to be all present, adjacent and in the model's own parameter order,
    // which holds here because none of them is fixed.
    int first = 0;
    while (std::get<0>(scene.covariance.labels[first]) != c) ++first;
    double predictedTrace = 0.0, sampledTrace = 0.0;
    for (std::size_t g = 0; g < grids[c].size(); ++g) {
      const PixelCovariance& p = result.pixels[c][g].second;
      // Exact comparison on purpose: the estimate must report the very grid pixels, in the same
      // order, or the covariances would be matched with the wrong rays.
      EXPECT_EQ(result.pixels[c][g].first.x, grids[c][g].x);
      EXPECT_EQ(result.pixels[c][g].first.y, grids[c][g].y);
      Eigen::MatrixXd j(2, count);
      for (int k = 0; k < count; ++k) {
        // The step grows with the parameter but never drops below 1e-6, so a distortion
        // coefficient of zero still gets a usable step; a parameter of 520 is moved by 5.2e-4.
        const double h = 1e-6 * std::max(1.0, std::abs(model.parameter(k)));
        std::unique_ptr<CameraModelBase> plus = model.clone(), minus = model.clone();
        plus->setParameter(k, model.parameter(k) + h);
        minus->setParameter(k, model.parameter(k) - h);
        double up = 0, vp = 0, um = 0, vm = 0;
        plus->project(rays[c][g].x, rays[c][g].y, rays[c][g].z, up, vp);
        minus->project(rays[c][g].x, rays[c][g].y, rays[c][g].z, um, vm);
        j(0, k) = (up - um) / (2 * h);
        j(1, k) = (vp - vm) / (2 * h);
      }
      // The trace of this 2 x 2 matrix is the expected squared displacement length, the same
      // quantity as p.xx + p.yy.
      const Eigen::Matrix2d predicted = j * cov.block(first, first, count, count) * j.transpose();
      predictedTrace += predicted.trace();
      sampledTrace += p.xx + p.yy;
    }
    // Only the sums over the grid are compared, which averages out part of the scatter of single
    // pixels; the 10 percent left over is for the finite number of draws.
    EXPECT_NEAR(sampledTrace / predictedTrace, 1.0, 0.1) << "camera " << c;
  }
}

// A rational lens whose numerator and denominator share a factor (1 + a r²)
// with its root just beside the sample ray: moving the coefficients along
// that factor's a leaves every projection where it is, so the derivative
// along it is zero however large the single columns grow near the root
// (here thousands of pixels). A covariance along the valley must then not
// move the ray's projection; central differences in the coefficients, whose
// truncation errors do not cancel, once moved it by up to several pixels.
TEST(ProjectionError, DerivativeAlongARationalValleyIsZero) {
  const double n1 = 0.25, n2 = 0.01, d1 = 0.6, d2 = 0.02;
  const double root = 0.08;  // r² where the shared factor vanishes
  // Makes 1 + a r² vanish at the root: a = -1 / 0.08 = -12.5.
  const double a = -1.0 / root;
  auto model = std::make_unique<CameraModelOpenCV>(ImageSize{6000, 3376});
  model->setParameter("f", 5000.0);
  model->setParameter("cx", 3000.0);
  model->setParameter("cy", 1688.0);
  // Coefficients of (1 + a r²)(1 + n1 r² + n2 r⁴) for the numerator and the same with d1, d2 for
  // the denominator. Multiplied out, the r² term is n1 + a = -12.25, the r⁴ term n2 + a n1 =
  // -3.115 and the r⁶ term a n2 = -0.125.
  const std::vector<std::pair<std::string, double>> k = {{"k1", n1 + a},      {"k2", n2 + a * n1},
                                                         {"k3", a * n2},      {"k4", d1 + a},
                                                         {"k5", d2 + a * d1}, {"k6", a * d2}};
  // d k / d a, and the projection's derivative by f, (u - cx) / f.
  const std::vector<double> valley = {1.0, n1, n2, 1.0, d1, d2};
  std::vector<IntrinsicDirection> directions;
  // The first entry is the column of the Jacobian that the direction fills: f takes column 0 and
  // k1 to k6 take columns 1 to 6, the layout read back below.
  directions.push_back({0, CameraModelOpenCV::Index::f, 1.0});
  for (std::size_t i = 0; i < k.size(); ++i) {
    model->setParameter(k[i].first, k[i].second);
    directions.push_back({i + 1, CameraModelOpenCV::Index::k1 + static_cast<int>(i), 10.0});
  }
  // The radii lie on both sides of the root: 1 + a r² is 0.00625, -0.0025 and -0.00625, so
  // numerator and denominator are both small and change sign together.
  for (const double r2 : {0.0795, 0.0802, 0.0805}) {
    SCOPED_TRACE(r2);
    // With x = 0.2 and z = 1, x² is 0.04, so this y gives the ray exactly the squared radius r2.
    const Point3 ray{0.2, std::sqrt(r2 - 0.04), 1.0};
    std::vector<bool> ok;
    const ProjectionJacobian j = projectionJacobians(*model, {ray}, directions, ok)[0];
    ASSERT_TRUE(ok[0]);
    Point2 pixel;
    ASSERT_TRUE(model->project(ray.x, ray.y, ray.z, pixel.x, pixel.y));
    EXPECT_NEAR(j(0, 0), (pixel.x - 3000.0) / 5000.0, 1e-9);
    // Makes sure that the single columns really are huge; if they were small, the cancellation
    // checked next would prove nothing.
    EXPECT_GT(j.rightCols(6).norm(), 1e3);
    Eigen::Vector2d along = Eigen::Vector2d::Zero();
    // Chain rule: the sum of each coefficient's column times its derivative by a is the pixel's
    // derivative by a, which must vanish because the shared factor cancels.
    for (int i = 0; i < 6; ++i) along += j.col(i + 1) * valley[i];
    // Ten units of a would move the pixel by this times ten.
    EXPECT_LT(along.norm() * 10.0, 1e-3) << along.transpose();
  }
}

// The values are compared with EXPECT_EQ, which permits no rounding difference at all. Random
// numbers drawn or sums added in an order that depends on the threads would fail here.
TEST(ProjectionError, BitIdenticalOnRepeatAndOnOneThread) {
  const Scene& scene = twoCameras();
  const ProjectionResult a = projectionError(scene.rig.truth, scene.covariance);
  const ProjectionResult b = projectionError(scene.rig.truth, scene.covariance);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const ProjectionResult serial = projectionError(scene.rig.truth, scene.covariance);
  // The thread count is global to the process, so it is put back before the comparisons and later
  // tests run as usual.
  cv::setNumThreads(threads);
  for (const ProjectionResult* other : {&b, &serial}) {
    EXPECT_EQ(a.rms, other->rms);
    EXPECT_EQ(a.maximum, other->maximum);
    for (std::size_t c = 0; c < a.pixels.size(); ++c) {
      for (std::size_t g = 0; g < a.pixels[c].size(); ++g) {
        EXPECT_EQ(a.pixels[c][g].second.xx, other->pixels[c][g].second.xx);
        EXPECT_EQ(a.pixels[c][g].second.yy, other->pixels[c][g].second.yy);
        EXPECT_EQ(a.pixels[c][g].second.xy, other->pixels[c][g].second.xy);
      }
    }
  }
}

// Builds its own scene because the shared one has free intrinsics in both cameras. Camera 0 must
// still move, which shows that the zero for camera 1 comes from its fixed parameters and not from
// an estimate that sampled nothing.
TEST(ProjectionError, CameraWithFixedIntrinsicsDoesNotMove) {
  const Scene scene = makeScene(2, true);
  ASSERT_TRUE(scene.covariance.succeeded);
  const ProjectionResult r = projectionError(scene.rig.truth, scene.covariance);
  // What remains is the model's own unprojection round trip.
  EXPECT_GT(r.rms[0], 1e-3);
  EXPECT_LT(r.rms[1], 1e-9);
  EXPECT_LT(r.maximum[1], 1e-9);
  for (const auto& [pixel, c] : r.pixels[1]) {
    // A variance of 1e-24 is a standard deviation of 1e-12 pixels, far tighter than the 1e-9
    // allowed for the rms above.
    EXPECT_LT(c.xx, 1e-24);
    EXPECT_LT(c.yy, 1e-24);
    EXPECT_LT(std::abs(c.xy), 1e-24);
  }
}

// Each case starts from valid inputs and breaks one thing, so a refusal can only come from that
// change. Both estimates must refuse all four.
TEST(ProjectionError, RefusesWhatCannotBeSampled) {
  const Scene& scene = twoCameras();
  struct Case {
    std::string name;
    Calibration calibration;
    CovarianceResult covariance;
  };
  std::vector<Case> cases;
  cases.push_back({"EmptyImageSize", scene.rig.truth, scene.covariance});
  cases.back().calibration.cameras[1].model->imageSize = {0, 0};
  cases.push_back({"CovarianceOfAnotherRig", scene.rig.truth, scene.covariance});
  // The labels still name camera 1, which this calibration no longer has.
  cases.back().calibration.cameras.pop_back();
  cases.push_back({"MatrixSmallerThanLabels", scene.rig.truth, scene.covariance});
  cases.back().covariance.covarianceMatrix = Image<double>(3, 3, 0.0);
  cases.push_back({"FailedCovariance", scene.rig.truth, scene.covariance});
  // Labels and matrix stay intact, so only the flag can cause the refusal.
  cases.back().covariance.succeeded = false;
  for (const Case& test : cases) {
    // The outputs start out filled, to show that a refusal clears them rather than leaving old
    // values that look like results.
    std::vector<double> rms{1.0}, maximum{1.0};
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels(1);
    EXPECT_FALSE(test.calibration.estimateProjectionError(test.covariance, rms, maximum, pixels))
        << test.name;
    EXPECT_TRUE(rms.empty() && maximum.empty() && pixels.empty()) << test.name;
    double r = 0, m = 0;
    std::vector<std::pair<Point3, PointCovariance>> points;
    std::vector<std::array<Point3, 100>> errors;
    EXPECT_FALSE(test.calibration.estimateTriangulationErrorOnPlane(test.covariance, r, m, points,
                                                                    errors, 0.0, 0.5))
        << test.name;
  }
}

// Return value and outputs of estimateTriangulationErrorOnPlane. points and errors run in
// parallel: errors[i] holds the error vectors of the single draws at points[i].
struct TriangulationResult {
  bool ok = false;
  double rms = 0.0, maximum = 0.0;
  std::vector<std::pair<Point3, PointCovariance>> points;
  std::vector<std::array<Point3, 100>> errors;
};

// Keeps the return value in ok instead of checking it, so the caller decides whether a failure is
// fatal. offset shifts the evaluation plane along its normal and noise is the standard deviation
// of the pixel noise.
TriangulationResult triangulationError(const Calibration& calibration, const CovarianceResult& c,
                                       double offset, double noise) {
  TriangulationResult r;
  r.ok = calibration.estimateTriangulationErrorOnPlane(c, r.rms, r.maximum, r.points, r.errors,
                                                       offset, noise);
  return r;
}

// Zeroes only the matrix entries and keeps labels, size and success flag, so the estimate accepts
// the result as valid while the calibration does not vary.
CovarianceResult zeroCovariance(const CovarianceResult& like) {
  CovarianceResult zero = like;
  std::fill(zero.covarianceMatrix.pixels.begin(), zero.covarianceMatrix.pixels.end(), 0.0);
  return zero;
}

// Two centres fix only a line, so the direction of the plane about that line has to be chosen; the
// test pins it to horizontal with the normal towards negative y.
TEST(TriangulationErrorPlane, SideBySideCamerasGiveAHorizontalPlaneThroughThem) {
  const Calibration& calibration = twoCameras().rig.truth;
  const EvaluationPlane plane = triangulationErrorPlane(calibration, 0.0);
  EXPECT_NEAR(plane.normal.y, -1.0, 1e-6);
  for (const Camera& camera : calibration.cameras) {
    // The transform maps rig to camera coordinates as x = R X + t, so the centre, where x = 0, is
    // -Rᵀ t; negating the rotation vector gives the inverse rotation.
    const Point3 centre =
        -rotatePoint(-toPoint3(camera.transform.rotation), toPoint3(camera.transform.translation));
    const Point3 d = centre - plane.point;
    EXPECT_NEAR(d.x * plane.normal.x + d.y * plane.normal.y + d.z * plane.normal.z, 0.0, 1e-6);
  }
  // The offset is a signed distance along the normal. Only that component of the shift is checked,
  // so the reference point may also slide within the plane.
  const EvaluationPlane moved = triangulationErrorPlane(calibration, 0.1);
  const Point3 shift = moved.point - plane.point;
  EXPECT_NEAR(shift.x * plane.normal.x + shift.y * plane.normal.y + shift.z * plane.normal.z, 0.1,
              1e-6);
}

// The third camera is off the line of the other two, so the centres determine the plane. The tilt
// rules out a plane that is simply assumed to be horizontal, and the sign of normal.y checks that
// the normal keeps its side, since three points alone would allow either.
TEST(TriangulationErrorPlane, ThreeCamerasSpanThePlaneByTheirCentres) {
  Calibration calibration = makeScene(3).rig.truth;
  calibration.cameras[2].transform.translation.y -= 0.05;  // tilt the plane
  const EvaluationPlane plane = triangulationErrorPlane(calibration, 0.0);
  std::vector<Point3> centres;
  for (const Camera& camera : calibration.cameras)
    centres.push_back(
        -rotatePoint(-toPoint3(camera.transform.rotation), toPoint3(camera.transform.translation)));
  EXPECT_LT(plane.normal.y, 0.0);
  for (const Point3& c : centres) {
    const Point3 d = c - plane.point;
    EXPECT_NEAR(d.x * plane.normal.x + d.y * plane.normal.y + d.z * plane.normal.z, 0.0, 1e-6);
  }
}

// With 2 and 3 cameras: every evaluated point lies on the plane in front of
// the rig and inside every image; without calibration uncertainty and noise
// the errors are those of arithmetic; with noise alone they follow
// first-order propagation of the pixel noise.
class TriangulationError : public ::testing::TestWithParam<int> {};

TEST_P(TriangulationError, PlaneGridVisibilityAndNoisePropagation) {
  const Scene scene = makeScene(GetParam());
  const Calibration& calibration = scene.rig.truth;
  const double offset = 0.01;  // just off the cameras' own plane
  const EvaluationPlane plane = triangulationErrorPlane(calibration, offset);

  const TriangulationResult exact =
      triangulationError(calibration, zeroCovariance(scene.covariance), offset, 0.0);
  ASSERT_TRUE(exact.ok);
  // Guards the loops below, which would pass without checking anything if there were no points.
  ASSERT_GT(exact.points.size(), 20u);
  EXPECT_LT(exact.maximum, 1e-9);
  for (const auto& [p, c] : exact.points) {
    const Point3 d = p - plane.point;
    EXPECT_NEAR(d.x * plane.normal.x + d.y * plane.normal.y + d.z * plane.normal.z, 0.0, 1e-5);
    for (const Camera& camera : calibration.cameras) {
      const Point3 x = transformPoint(camera.transform, p);
      double u = 0, v = 0;
      ASSERT_TRUE(camera.model->project(x.x, x.y, x.z, u, v));
      EXPECT_GT(x.z, 0.0);
      // The lower bound leaves a margin of one pixel, while the upper bound is the image size
      // itself.
      EXPECT_GE(u, -1.0);
      EXPECT_LT(u, camera.model->imageSize.width);
      EXPECT_GE(v, -1.0);
      EXPECT_LT(v, camera.model->imageSize.height);
    }
  }

  const double sigma = 0.5;
  const TriangulationResult noisy =
      triangulationError(calibration, zeroCovariance(scene.covariance), offset, sigma);
  ASSERT_TRUE(noisy.ok);
  // Pixel noise must not change which points of the plane are evaluated.
  ASSERT_EQ(noisy.points.size(), exact.points.size());
  double predicted = 0.0, sampled = 0.0;
  for (const auto& [p, c] : noisy.points) {
    // Two rows per camera, u then v, and one column per coordinate of the point; two cameras give
    // 4 equations for 3 unknowns.
    Eigen::MatrixXd j(2 * calibration.cameras.size(), 3);
    for (std::size_t k = 0; k < calibration.cameras.size(); ++k) {
      const Camera& camera = calibration.cameras[k];
      for (int axis = 0; axis < 3; ++axis) {
        Point3 plus = p, minus = p;
        const double h = 1e-6;
        (axis == 0 ? plus.x : axis == 1 ? plus.y : plus.z) += h;
        (axis == 0 ? minus.x : axis == 1 ? minus.y : minus.z) -= h;
        const Point3 xp = transformPoint(camera.transform, plus);
        const Point3 xm = transformPoint(camera.transform, minus);
        double up = 0, vp = 0, um = 0, vm = 0;
        camera.model->project(xp.x, xp.y, xp.z, up, vp);
        camera.model->project(xm.x, xm.y, xm.z, um, vm);
        j(2 * k, axis) = (up - um) / (2 * h);
        j(2 * k + 1, axis) = (vp - vm) / (2 * h);
      }
    }
    // For a least-squares point from independent pixel noise of standard deviation sigma the
    // covariance is sigma² (Jᵀ J)⁻¹, and its trace is the expected squared distance from the true
    // point, to be compared with xx + yy + zz.
    predicted += (sigma * sigma * (j.transpose() * j).inverse()).trace();
    sampled += c.xx + c.yy + c.zz;
  }
  EXPECT_NEAR(sampled / predicted, 1.0, 0.1);
  EXPECT_GT(noisy.rms, 0.0);
  EXPECT_GE(noisy.maximum, noisy.rms);

  // With the calibration's own uncertainty the errors only grow, and the
  // same inputs repeat bit for bit, also on one thread.
  const TriangulationResult full = triangulationError(calibration, scene.covariance, offset, sigma);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const TriangulationResult serial =
      triangulationError(calibration, scene.covariance, offset, sigma);
  cv::setNumThreads(threads);
  EXPECT_GT(full.rms, noisy.rms);
  EXPECT_EQ(full.rms, serial.rms);
  EXPECT_EQ(full.maximum, serial.maximum);
  ASSERT_EQ(full.errors.size(), serial.errors.size());
  for (std::size_t i = 0; i < full.errors.size(); ++i) {
    // ASSERT stops at the first mismatch instead of reporting one failure per draw. The number of
    // draws must not exceed the 100 entries of each array.
    for (int s = 0; s < kTriangulationErrorDraws; ++s) {
      ASSERT_EQ(full.errors[i][s].x, serial.errors[i][s].x);
      ASSERT_EQ(full.errors[i][s].z, serial.errors[i][s].z);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, TriangulationError, ::testing::Values(2, 3),
                         [](const auto& test) { return std::to_string(test.param) + "Cameras"; });

// The normal points towards negative y, so an offset of -5 puts the plane far to the positive y
// side, where the cameras see none of it.
TEST(TriangulationError, PlaneOutOfViewGivesNoResult) {
  const Scene& scene = twoCameras();
  TriangulationResult r;
  // Sizes chosen only to be recognised afterwards: with no visible point the vectors must keep
  // their 3 and 2 entries, while rms and maximum become NaN, which cannot be mistaken for an error
  // of zero.
  r.points.resize(3);
  r.errors.resize(2);
  r.ok = scene.rig.truth.estimateTriangulationErrorOnPlane(scene.covariance, r.rms, r.maximum,
                                                           r.points, r.errors, -5.0, 0.5);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(std::isnan(r.rms));
  EXPECT_TRUE(std::isnan(r.maximum));
  EXPECT_EQ(r.points.size(), 3u);
  EXPECT_EQ(r.errors.size(), 2u);
}

}  // namespace
