/*
 * Tests a camera model whose projection needs the positive root rho of a polynomial equation,
 * P(rho) = (z / radius) rho, followed by an affine stretch to the pixel. Hand-computed pixels and
 * round trips check the values, while the implicit derivative of the root and central differences
 * check the Jacobians. Further tests cover initialisation with parameter states, the undistortion
 * maps including rays without a root, and concurrent use of a model and its clone.
 */
#include <ceres/jet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "model/models/CameraModelOCamCalib.h"
#include "support/ReprojectionTerm.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr ImageSize kImage{1280, 960};

// a0 = 300, a2 = -0.0015, centre (640, 480), c = 1, d = e = 0.
CameraModelOCamCalib exampleModel() {
  CameraModelOCamCalib model(kImage);
  // The order is a0 to a4, xc, yc, c, d, e; code below indexes plain arrays by these positions.
  model.setParameters({300.0, 0.0, -0.0015, 0.0, 0.0, 640.0, 480.0, 1.0, 0.0, 0.0});
  return model;
}

struct ProjectionCase {
  const char* name;
  double x, y, z;
  bool projects;
  double u, v;
};

TEST(OCamCalib, WorkedProjections) {
  // With a1 to a4 at zero the equation is linear, rho = a0 radius / z, which is an ordinary
  // pinhole of focal length 300.
  CameraModelOCamCalib linear(kImage);
  linear.setParameters({300.0, 0.0, 0.0, 0.0, 0.0, 640.0, 480.0, 1.0, 0.0, 0.0});
  const CameraModelOCamCalib quadratic = exampleModel();
  // For (1, 0, 1) the equation 300 - 0.0015 rho^2 = rho has the positive root 224.440, so u = 640
  // + 224.440. For z = -1 the positive root is 891.107, which still gives a pixel. The linear
  // model behind the camera gets rho = -300, and a negative root is rejected.
  const std::vector<std::pair<const CameraModelOCamCalib*, ProjectionCase>> cases = {
      {&quadratic, {"positive root of the quadratic", 1.0, 0.0, 1.0, true, 864.440, 480.0}},
      {&quadratic, {"oblique point", 0.3, -0.2, 1.0, true, 725.273, 423.151}},
      {&quadratic, {"behind the camera", 1.0, 0.0, -1.0, true, 1531.107, 480.0}},
      {&linear, {"linear branch is a pinhole", 1.0, 0.5, 2.0, true, 790.0, 555.0}},
      {&linear, {"linear branch, negative root", 1.0, 0.0, -1.0, false, 0.0, 0.0}},
      {&quadratic, {"on the axis", 0.0, 0.0, 2.0, true, 640.0, 480.0}},
      {&quadratic, {"on the axis, behind", 0.0, 0.0, -2.0, false, 0.0, 0.0}},
  };
  for (const auto& [model, c] : cases) {
    SCOPED_TRACE(c.name);
    double u = 0.0, v = 0.0;
    ASSERT_EQ(model->project(c.x, c.y, c.z, u, v), c.projects);
    if (!c.projects) continue;
    // The expected pixels are written to three decimals, so the tolerance is half a unit of the
    // last one.
    EXPECT_NEAR(u, c.u, 5e-4);
    EXPECT_NEAR(v, c.v, 5e-4);
  }
  double u = 0.0, v = 0.0;
  // Without any parameters set, even an ordinary point in front of the camera is refused.
  EXPECT_FALSE(CameraModelOCamCalib(kImage).project(0.1, 0.2, 1.0, u, v));
}

TEST(OCamCalib, UnprojectionInvertsProjection) {
  CameraModelOCamCalib stretched = exampleModel();
  // Non-trivial c, d and e make unprojection undo a real 2x2 stretch, and a3 and a4 bring in the
  // full quartic.
  stretched.setParameter("c", 1.01);
  stretched.setParameter("d", 0.02);
  stretched.setParameter("e", -0.01);
  stretched.setParameter("a3", 2e-7);
  stretched.setParameter("a4", -1e-9);
  const std::vector<std::array<double, 3>> points = {
      {0.3, -0.2, 1.0}, {1.0, 0.0, 1.0}, {-0.7, 0.4, 1.0}, {0.05, 0.02, 1.0}, {0.9, 0.8, 0.5}};
  for (const CameraModelOCamCalib* model : {&stretched}) {
    for (const auto& p : points) {
      double u = 0.0, v = 0.0, x = 0.0, y = 0.0, z = 0.0;
      ASSERT_TRUE(model->project(p[0], p[1], p[2], u, v));
      ASSERT_TRUE(model->unproject(u, v, x, y, z));
      EXPECT_EQ(z, 1.0);
      // Unprojection recovers the direction scaled to z = 1, so the depth is divided out before
      // comparing: (0.9, 0.8, 0.5) must come back as (1.8, 1.6, 1).
      EXPECT_NEAR(x, p[0] / p[2], 1e-12) << p[0] << " " << p[1];
      EXPECT_NEAR(y, p[1] / p[2], 1e-12) << p[0] << " " << p[1];
    }
  }
  // Behind the camera: the ray comes back scaled by a negative factor.
  const CameraModelOCamCalib model = exampleModel();
  double u = 0.0, v = 0.0, x = 0.0, y = 0.0, z = 0.0;
  // Here rho = 891.107 and P(rho) = -891.107; dividing the ray (891.107, 0, -891.107) by its z
  // gives (-1, 0, 1).
  ASSERT_TRUE(model.project(1.0, 0.0, -1.0, u, v));
  ASSERT_TRUE(model.unproject(u, v, x, y, z));
  EXPECT_NEAR(x, -1.0, 1e-12);
  EXPECT_NEAR(y, 0.0, 1e-12);
  // The centre pixel has rho = 0, where a division by the radius would give NaN; the axis itself
  // must come back exactly.
  ASSERT_TRUE(model.unproject(640.0, 480.0, x, y, z));
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
}

// The derivatives of the projection on jets against the implicit derivative
// of the root: Q(rho) = a0 + (a1 - t) rho + ... + a4 rho^4 = 0 gives
// d rho / d ai = -rho^i / Q'(rho) and d rho / d t = rho / Q'(rho).
TEST(OCamCalib, JacobianMatchesImplicitDerivativeOfTheRoot) {
  using Jet = ceres::Jet<double, 13>;  // ten parameters, then x, y, z
  // The second polynomial has all five coefficients non-zero, so no power of rho drops out of the
  // slope.
  const std::vector<std::array<double, 5>> polynomials = {{300.0, 0.0, -0.0015, 0.0, 0.0},
                                                          {310.0, 0.02, -0.0012, 3e-7, -4e-10}};
  const double stretch[5] = {640.0, 480.0, 1.01, 0.02, -0.01};
  for (const auto& a : polynomials) {
    CameraModelOCamCalib model(kImage);
    std::vector<double> values(a.begin(), a.end());
    values.insert(values.end(), stretch, stretch + 5);
    model.setParameters(values);
    const double x = 0.4, y = -0.3, z = 1.0;
    Jet parameters[10];
    // Seeds slot k with derivative 1, so after the call u.v[k] is the derivative of u by parameter
    // k.
    for (int k = 0; k < 10; ++k) parameters[k] = Jet(values[k], k);
    Jet u, v;
    ASSERT_TRUE(model.projectPoint(Jet(x, 10), Jet(y, 11), Jet(z, 12), u, v, parameters));

    const double radius = std::hypot(x, y);
    const double t = z / radius;
    // The root from the projected value, through the stretch.
    const double rho = (v.a - values[6]) * radius / (values[9] * x + y);
    // This is Q'(rho), the denominator that the implicit derivatives share.
    const double slope =
        (a[1] - t) + 2.0 * a[2] * rho + 3.0 * a[3] * rho * rho + 4.0 * a[4] * rho * rho * rho;
    const double c = values[7], d = values[8];
    // From u = xc + (c x + d y) rho / radius; the stretch does not move the root, so the chain
    // rule has this single factor.
    const double duDrho = (c * x + d * y) / radius;
    for (int i = 0; i < 5; ++i) {
      // The minus applies to the whole power, so i = 0 gives -1 / Q'(rho).
      const double expected = duDrho * -std::pow(rho, i) / slope;
      EXPECT_NEAR(u.v[i], expected, 1e-6 * std::abs(expected)) << "a" << i;
    }
    EXPECT_DOUBLE_EQ(u.v[5], 1.0);                // xc
    EXPECT_NEAR(u.v[7], x / radius * rho, 1e-9);  // c: the sensor X
    // d rho / d z through t = z / radius.
    const double drhoDz = rho / slope / radius;
    // z enters through t alone, and dt/dz = 1 / radius supplies the extra division.
    EXPECT_NEAR(u.v[12], duDrho * drhoDz, 1e-6 * std::abs(duDrho * drhoDz));
    double uPlain = 0.0, vPlain = 0.0;
    ASSERT_TRUE(model.project(x, y, z, uPlain, vPlain));
    // Equality is exact: the value part of the jets must follow the same arithmetic as the plain
    // call.
    EXPECT_EQ(u.a, uPlain);
    EXPECT_EQ(v.a, vPlain);
  }
}

// The term's Jacobians against central differences with steps relative to
// each value (the gradient checker's smallest step of 1e-5 would move a4 by
// five orders of magnitude more than its size).
TEST(OCamCalib, ReprojectionTermJacobians) {
  CameraModelOCamCalib model = exampleModel();
  model.setParameters({310.0, 0.02, -0.0012, 3e-7, -4e-10, 640.0, 480.0, 1.01, 0.02, -0.01});
  TermInputs inputs;
  inputs.intrinsics = model.getParameters();
  inputs.cameraTranslation = {0.01, -0.02, 0.03};
  inputs.cameraRotation = {0.01, 0.02, -0.01};
  inputs.poseTranslation = {-0.05, 0.02, 0.1};
  inputs.poseRotation = {0.02, -0.01, 0.03};
  inputs.targetTranslation = {0.1, 0.0, 0.0};
  inputs.point = {0.4, -0.3, 1.5};
  // These are raw pointers to the parameter values, the intrinsics among them, so inputs must stay
  // alive and its intrinsics vector must not be resized while they are used.
  const std::vector<double*> blocks = inputs.blocks(inputs.intrinsics.data());
  const std::unique_ptr<ceres::CostFunction> term = model.makeCostFunction(Point2{800.0, 400.0});
  ASSERT_TRUE(term);
  const std::vector<int>& sizes = term->parameter_block_sizes();
  std::vector<std::vector<double>> jacobians;
  double residuals[2];
  ASSERT_TRUE(evaluateTerm(*term, blocks.data(), residuals, &jacobians));
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (int i = 0; i < sizes[b]; ++i) {
      const double keep = blocks[b][i];
      // A value of -4e-10 gets a step of 4e-15, while a zero, such as the second target
      // translation, has no size to scale by and gets 1e-6.
      const double h = keep != 0.0 ? 1e-5 * std::abs(keep) : 1e-6;
      double plus[2], minus[2];
      blocks[b][i] = keep + h;
      ASSERT_TRUE(evaluateTerm(*term, blocks.data(), plus));
      blocks[b][i] = keep - h;
      ASSERT_TRUE(evaluateTerm(*term, blocks.data(), minus));
      // Put the value back before the next entry, or later differences would be taken around a
      // shifted point.
      blocks[b][i] = keep;
      for (int r = 0; r < 2; ++r) {
        const double expected = (plus[r] - minus[r]) / (2.0 * h);
        // Jacobians are row-major, one row per residual, hence r * sizes[b] + i. The absolute 1e-6
        // covers derivatives that are zero or nearly so.
        EXPECT_NEAR(jacobians[b][r * sizes[b] + i], expected, 1e-5 * std::abs(expected) + 1e-6)
            << "block " << b << " entry " << i << " residual " << r;
      }
    }
  }
}

TEST(OCamCalib, InitialisationGivesAPinholeThatProjects) {
  CameraModelOCamCalib model(kImage);
  // The focal length lands in a0, and the stretch becomes the identity.
  model.initializeParameters(800.0, 1.0, 640.0, 480.0, 0.0);
  EXPECT_EQ(model.parameter("a0"), 800.0);
  EXPECT_EQ(model.parameter("c"), 1.0);
  EXPECT_EQ(model.parameter("d"), 0.0);
  EXPECT_EQ(model.parameter("e"), 0.0);
  EXPECT_EQ(model.parameter("xc"), 640.0);
  EXPECT_EQ(model.parameter("yc"), 480.0);
  for (const char* name : {"a1", "a2", "a3", "a4"}) EXPECT_EQ(model.parameter(name), 0.0);
  double u = 0.0, v = 0.0;
  ASSERT_TRUE(model.project(0.1, -0.2, 1.0, u, v));
  // 640 + 800 * 0.1 = 720 and 480 - 800 * 0.2 = 320, as for a pinhole.
  EXPECT_NEAR(u, 720.0, 1e-9);
  EXPECT_NEAR(v, 320.0, 1e-9);

  CameraModelOCamCalib states(kImage);
  // The three states behave differently on initialisation: the disabled xc ignores the 600 passed
  // in and ends at the image centre (1280 - 1) / 2 = 639.5, the free yc takes 470, and the fixed c
  // keeps 1.25.
  states.setParameterState("xc", ParameterState::Disabled);
  states.setParameter("c", 1.25);
  states.setParameterState("c", ParameterState::Fixed);
  states.initializeParameters(800.0, 1.0, 600.0, 470.0, 0.0);
  EXPECT_EQ(states.parameter("xc"), 639.5);
  EXPECT_EQ(states.parameter("yc"), 470.0);
  EXPECT_EQ(states.parameter("c"), 1.25);
  EXPECT_EQ(states.parameterState("c"), ParameterState::Fixed);
}

TEST(OCamCalib, UndistortMapsFollowTheCentralPinhole) {
  CameraModelOCamCalib model(ImageSize{64, 48});
  model.setParameters({50.0, 0.0, -0.004, 0.0, 0.0, 31.5, 23.5, 1.0, 0.0, 0.0});
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  // The pinhole takes a0 as focal length on both axes, and xc and yc as its principal point.
  EXPECT_EQ(K(0, 0), 50.0);
  EXPECT_EQ(K(1, 1), 50.0);
  EXPECT_EQ(K(0, 2), 31.5);
  EXPECT_EQ(K(1, 2), 23.5);
  ASSERT_EQ(mapU.pixels.size(), 64u * 48u);
  // Each cell holds the model's projection of the pinhole ray of that cell.
  for (const auto& [j, i] :
       std::vector<std::pair<int, int>>{{0, 0}, {10, 40}, {63, 47}, {32, 24}}) {
    double u = 0.0, v = 0.0;
    // Inverts K for cell (j, i), giving the ray at z = 1 that the map entry must correspond to; j
    // is the column and i the row.
    ASSERT_TRUE(model.project((j - 31.5) / 50.0, (i - 23.5) / 50.0, 1.0, u, v));
    // The maps store floats, so the double is narrowed before comparing.
    EXPECT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(u));
    EXPECT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(v));
  }
  // Near the centre the pinhole and the model agree.
  EXPECT_NEAR(mapU.at(32, 24), 32.0, 1e-3);
  EXPECT_NEAR(mapV.at(32, 24), 24.0, 1e-3);
}

// P(rho) = 50 + 0.004 rho^2 meets z / |(x, y)| rho only for pinhole radii up
// to 50 / sqrt(0.8) = 55.9 pixels: the cells beyond have no pixel and are
// marked for remapping to fill the border.
TEST(OCamCalib, UndistortMapsMarkRaysWithoutARoot) {
  CameraModelOCamCalib model(ImageSize{128, 96});
  model.setParameters({50.0, 0.0, 0.004, 0.0, 0.0, 63.5, 47.5, 1.0, 0.0, 0.0});
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  ASSERT_EQ(mapU.pixels.size(), 128u * 96u);
  // With t = 50 / radius, 0.004 rho^2 - t rho + 50 = 0 has real roots only if t^2 >= 4 * 0.004 *
  // 50 = 0.8.
  const double limit = 50.0 / std::sqrt(0.8);
  for (int i = 0; i < 96; ++i) {
    for (int j = 0; j < 128; ++j) {
      const double radius = std::hypot(j - 63.5, i - 47.5);
      // Cells within 0.1 pixel of the limit are left out because rounding may decide them. Corners
      // lie about 79 pixels from the centre, so both branches are exercised.
      if (radius > limit + 0.1) {
        ASSERT_EQ(mapU.at(j, i), kUnmappedPixel) << j << ", " << i;
        ASSERT_EQ(mapV.at(j, i), kUnmappedPixel) << j << ", " << i;
      } else if (radius < limit - 0.1) {
        ASSERT_TRUE(std::isfinite(mapU.at(j, i)) && mapU.at(j, i) != kUnmappedPixel)
            << j << ", " << i;
        ASSERT_TRUE(std::isfinite(mapV.at(j, i)) && mapV.at(j, i) != kUnmappedPixel)
            << j << ", " << i;
      }
    }
  }
}

TEST(OCamCalib, CloneAndThreadsShareNoSolverState) {
  const CameraModelOCamCalib model = exampleModel();
  const std::unique_ptr<CameraModelBase> copy = model.clone();
  std::vector<double> expected(200);
  for (int k = 0; k < 100; ++k) {
    // The reference is computed on one thread before the others start; point k uses slots 2k and
    // 2k + 1.
    ASSERT_TRUE(model.project(0.01 * k - 0.5, 0.3, 1.0, expected[2 * k], expected[2 * k + 1]));
  }
  std::vector<std::vector<double>> results(4, std::vector<double>(200));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread writes to
    // its own row of results, so no lock is needed.
    threads.emplace_back([&, t] {
      // Odd threads share the original and even ones the clone, so two threads work on each object
      // at once.
      const CameraModelBase& user = t % 2 ? static_cast<const CameraModelBase&>(model) : *copy;
      for (int k = 0; k < 100; ++k) {
        user.project(0.01 * k - 0.5, 0.3, 1.0, results[t][2 * k], results[t][2 * k + 1]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exact comparison is intended: any shared scratch state could show up as a changed bit. It also
  // covers the return values the threads ignore.
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
