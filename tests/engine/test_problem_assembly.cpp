// Problem assembly: the terms, constant blocks and fixed-value count of each
// target-geometry mode, the datum choice, parameter states, refused ids and
// the extra terms' values.
#include <gtest/gtest.h>

#include <ceres/crs_matrix.h>
#include <ceres/problem.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/Optimization.h"
#include "engine/ProblemAssembly.h"
#include "model/CameraModelBase.h"
#include "model/CameraModels.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

// Builds ceres problems from small synthetic scenes and inspects their structure: which blocks
// exist, which are constant, how many values are fixed, and what the extra terms evaluate to.
// Scene supplies a calibration and detections, build passes them to buildOptimizationProblem, and
// Assembly receives the outcome. The problem refers to parameters by their address inside the
// scene, and the tests look blocks up by those addresses. A scene must therefore outlive its
// assembly, and its cameras, poses, points and models must not be replaced or resized after build.
constexpr int kRows = 9;
constexpr int kCols = 6;
constexpr int kPoints = kRows * kCols;
constexpr double kSpacing = 0.03;
constexpr Id kUnobserved = kPoints - 1;  // the last point of every target is never seen
const ImageSize kImage{1280, 960};

// Two cameras and two 9 x 6 targets seen from two poses; one distance
// constraint between the targets.
struct Scene {
  Calibration calibration;
  std::vector<Detection> detections;
  // Observations left after the last point is dropped. Each gives one reprojection term, so this
  // is also the index of the first extra term.
  std::size_t features = 0;

  explicit Scene(int cameras = 2, int targets = 2) {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(cameras, makeOpenCvCamera(kImage, 1000.0));
    for (int k = 0; k < targets; ++k) {
      Target target = planarTarget(kRows, kCols, kSpacing);
      // Target k is shifted by 7 spacings, 0.21 per target, while the grid is only 5 spacings
      // wide, so neighbouring targets do not overlap.
      target.transform.translation.x = k * (kCols + 1) * kSpacing;
      settings.targets.push_back(target);
    }
    settings.poses = 2;
    // Without noise, and with the true calibration as start, the scene already fits its
    // detections.
    settings.observation.noiseSigma = 0.0;
    SyntheticRig rig = makeSyntheticRig(settings);
    calibration = rig.truth;
    for (Detection& d : rig.detections) {
      d.featurePoints.pop_back();  // ids in order: the last is kUnobserved
      features += d.featurePoints.size();
    }
    detections = rig.detections;
    // The values are target and feature of one end, target and feature of the other, then the
    // distance. The 0.25 differs on purpose from the real 0.21, so the term has a residual that is
    // not zero.
    if (targets > 1) calibration.distanceConstraints.push_back({0, 0, 1, 0, 0.25});
  }
};

struct Assembly {
  ceres::Problem problem;
  bool built = false;
  std::string message;
  // Starts at -1, which no count can be, so a build that leaves it unset shows up in the
  // comparisons.
  int nFixed = -1;
};

void build(Scene& scene, int targetGeometry, Assembly& a, int loss = 0) {
  a.built = scene.calibration.buildOptimizationProblem(scene.detections, loss, 1.0, targetGeometry,
                                                       a.problem, a.message, a.nFixed);
}

// Counts blocks held as a whole. Intrinsics with only some values fixed do not count here,
// although those values do count in nFixed.
int constantBlocks(const ceres::Problem& problem) {
  std::vector<double*> blocks;
  problem.GetParameterBlocks(&blocks);
  int count = 0;
  for (double* b : blocks) count += problem.IsParameterBlockConstant(b) ? 1 : 0;
  return count;
}

struct ModeCase {
  const char* name;
  int targetGeometry;
  // The distance constraint gives one term in each mode; best fit adds one more per target, 1 + 2
  // = 3.
  int extraResidualBlocks;  // beyond the reprojection terms
  int constantBlocks;
  // Counts single values, not blocks. A held transform is 2 blocks but 6 values, while a point
  // coordinate is a block of its own and counts once in both. Static thus has 2 + 2 + 318 = 322
  // constant blocks and 26 + 12 + 318 = 356 fixed values.
  int nFixed;
  // Only best fit brings these in, because its term takes every point of a target, seen or not: 3
  // coordinates for each of the 2 targets.
  int unobservedBlocks;  // blocks of points no feature sees
};

class TargetGeometryModes : public ::testing::TestWithParam<ModeCase> {};

// Per camera 13 of the 18 OpenCV intrinsics are not free; camera 0 and
// target 0 hold 6 each; 2 x 53 observed points of 3 coordinates.
const ModeCase kModes[] = {
    {"Static", kTargetGeometryStatic, 1, 2 + 2 + 3 * 106, 2 * 13 + 12 + 3 * 106, 0},
    {"OtherValueActsAsStatic", 7, 1, 2 + 2 + 3 * 106, 2 * 13 + 12 + 3 * 106, 0},
    {"DatumPoints", kTargetGeometryDatum, 1, 2 + 2 + 2 * 7, 2 * 13 + 12 + 2 * 7, 0},
    {"BestFit", kTargetGeometryBestFit, 1 + 2, 2 + 2, 2 * 13 + 12, 2 * 3},
};

TEST_P(TargetGeometryModes, BlocksConstantsAndFixedCount) {
  const ModeCase& c = GetParam();
  Scene scene;
  Assembly a;
  build(scene, c.targetGeometry, a);
  ASSERT_TRUE(a.built) << a.message;
  EXPECT_EQ(a.problem.NumResidualBlocks(),
            static_cast<int>(scene.features) + c.extraResidualBlocks);
  EXPECT_EQ(constantBlocks(a.problem), c.constantBlocks);
  EXPECT_EQ(a.nFixed, c.nFixed);
  // Intrinsics 2, camera transforms 4, poses 4, target transforms 4, points.
  EXPECT_EQ(a.problem.NumParameterBlocks(), 14 + 3 * 106 + c.unobservedBlocks);
  // The block is looked up by the address of x, which stands for all three coordinates of the
  // point.
  const Point3& unseen = scene.calibration.targets[1].objectPoints[kUnobserved];
  EXPECT_EQ(a.problem.HasParameterBlock(&unseen.x), c.unobservedBlocks > 0);
  for (Camera& camera : scene.calibration.cameras) {
    // 18 intrinsics less the 13 that are not free leave 5 the solver can move, while the block
    // itself stays variable.
    EXPECT_EQ(a.problem.ParameterBlockTangentSize(camera.model->parameters()), 5);
  }
  // The gauge: camera 0 and target 0 held, camera 1 and target 1 free.
  const auto constant = [&](const double* b) { return a.problem.IsParameterBlockConstant(b); };
  // The poses could absorb a common motion of all cameras or of all targets without changing any
  // projection, so one camera and one target are held. One block of each transform is probed here;
  // the constant block count above covers its partner.
  EXPECT_TRUE(constant(&scene.calibration.cameras[0].transform.rotation.rx));
  EXPECT_TRUE(constant(&scene.calibration.targets[0].transform.translation.x));
  EXPECT_FALSE(constant(&scene.calibration.cameras[1].transform.rotation.rx));
  EXPECT_FALSE(constant(&scene.calibration.targets[1].transform.translation.x));
}

INSTANTIATE_TEST_SUITE_P(Assembly, TargetGeometryModes, ::testing::ValuesIn(kModes),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ProblemAssembly, ReprojectionTermsComeFirstInDetectionOrder) {
  // One target means no distance constraint, and static geometry adds no term, so the reprojection
  // terms are the only ones.
  Scene scene(1, 1);
  Assembly a;
  build(scene, kTargetGeometryStatic, a, kLossHuber);
  ASSERT_TRUE(a.built);
  std::vector<ceres::ResidualBlockId> blocks;
  a.problem.GetResidualBlocks(&blocks);
  const Detection& last = scene.detections.back();
  const FeaturePoint& feature = last.featurePoints.back();
  const ceres::ResidualBlockId id = blocks[scene.features - 1];
  std::vector<double*> parameters;
  a.problem.GetParameterBlocksForResidualBlock(id, &parameters);
  // One block of intrinsics, three transforms of rotation and translation, and three point
  // coordinates: 1 + 6 + 3 = 10. The indices below rely on that order.
  ASSERT_EQ(parameters.size(), 10u);
  EXPECT_EQ(parameters[0], scene.calibration.cameras[last.cameraId].model->parameters());
  EXPECT_EQ(parameters[3], &scene.calibration.poses[last.poseId].transform.translation.x);
  EXPECT_EQ(parameters[9], &scene.calibration.targets[0].objectPoints[feature.id].z);
  // ceres returns null for a term without a loss, so this shows that the Huber loss reached the
  // term.
  EXPECT_NE(a.problem.GetLossFunctionForResidualBlock(id), nullptr);
}

struct StateCase {
  const char* name;
  std::vector<std::string> fixed;  // parameters set to "fixed"; the rest free
  int nFixed;                      // of the camera's intrinsics, plus 6 + 6 + points
  // When every intrinsic is fixed the block is set constant as a whole instead of being
  // restricted, and ceres then still reports its full size of 18, not 0.
  int tangentSize;
  bool constant;
};

class IntrinsicStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(IntrinsicStates, ConstantSubsetOfTheIntrinsics) {
  const StateCase& c = GetParam();
  Scene scene(1, 1);
  CameraModelBase& model = *scene.calibration.cameras[0].model;
  // Every state is set, free ones included, so the result does not depend on the states the camera
  // starts with.
  for (const ParameterInfo& info : model.parameterNames()) {
    const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), info.name) != c.fixed.end();
    model.setParameterState(info.name, fixed ? ParameterState::Fixed : ParameterState::Free);
  }
  Assembly a;
  build(scene, kTargetGeometryDatum, a);
  ASSERT_TRUE(a.built);
  // Added to the intrinsics are camera 0, target 0 and the seven datum coordinates; with two
  // intrinsics fixed that makes 21.
  EXPECT_EQ(a.nFixed, c.nFixed + 6 + 6 + 7);
  EXPECT_EQ(a.problem.ParameterBlockTangentSize(model.parameters()), c.tangentSize);
  EXPECT_EQ(a.problem.IsParameterBlockConstant(model.parameters()), c.constant);
}

// Must name every intrinsic of the model, since one left out would be set free and the AllFixed
// case would no longer be constant. The order does not matter, as names are searched for.
const std::vector<std::string> kAllOpenCv = {"f",  "ar", "cx", "cy", "k1",   "k2",
                                             "k3", "k4", "k5", "k6", "p1",   "p2",
                                             "s1", "s2", "s3", "s4", "tauX", "tauY"};

INSTANTIATE_TEST_SUITE_P(Assembly, IntrinsicStates,
                         ::testing::Values(StateCase{"AllFree", {}, 0, 18, false},
                                           StateCase{"SomeFixed", {"ar", "k3"}, 2, 16, false},
                                           StateCase{"AllFixed", kAllOpenCv, 18, 18, true}),
                         [](const auto& test) { return std::string(test.param.name); });

struct DatumCase {
  const char* name;
  // Index of the point preferred as the second held point; -1 and 99 show that values outside the
  // target are tolerated.
  int refIdx;
  bool refObserved;
  bool onlyFirstRow;
  std::set<Id> fullyHeld;  // x, y and z constant
  Id thirdPoint;           // z constant
};

class DatumChoice : public ::testing::TestWithParam<DatumCase> {};

// On the 9 x 6 grid (id = 6 r + c), with first point 0 and second point 5, the
// farthest points from both are 48 and 53 (tie, the lower kept); with second
// point 1 it is 53.
TEST_P(DatumChoice, SevenCoordinatesOnANineBySixGrid) {
  const DatumCase& c = GetParam();
  Scene scene(1, 1);
  Target& target = scene.calibration.targets[0];
  target.refIdx = c.refIdx;
  for (Detection& d : scene.detections) {
    // Every point observed, except the reference point or all rows but the first.
    d.featurePoints.clear();
    // Replaces the scene's detections, so point 53, dropped by Scene, is observed again and can
    // become the third point. The pixels all lie on one line, which does not matter here: the
    // choice rests on the ids seen and the target's own geometry.
    for (Id id = 0; id < static_cast<Id>(kPoints); ++id) {
      if (!c.refObserved && static_cast<int>(id) == c.refIdx) continue;
      if (c.onlyFirstRow && id >= static_cast<Id>(kCols)) continue;
      d.featurePoints.push_back({{100.0 + id, 100.0}, id});
    }
  }
  Assembly a;
  build(scene, kTargetGeometryDatum, a);
  // The first row is a single line, so no third point can stop the target from turning about it,
  // and the build is refused.
  if (c.onlyFirstRow) {
    EXPECT_FALSE(a.built);
    EXPECT_EQ(a.message, "No non-collinear fix points observed - cannot optimize target geometry.");
    return;
  }
  ASSERT_TRUE(a.built) << a.message;
  // Seven coordinates remove position, orientation and scale: two points held fully leave only the
  // turn about the line through them, and the z of a third point stops that.
  EXPECT_EQ(a.nFixed, 13 + 6 + 6 + 7);
  for (Id id = 0; id < static_cast<Id>(kPoints); ++id) {
    const Point3& p = target.objectPoints[id];
    // A reference point that is never observed has no block, and asking ceres about an unknown
    // block would abort the test.
    if (!a.problem.HasParameterBlock(&p.x)) continue;
    const bool full = c.fullyHeld.count(id) > 0;
    EXPECT_EQ(a.problem.IsParameterBlockConstant(&p.x), full) << id;
    EXPECT_EQ(a.problem.IsParameterBlockConstant(&p.y), full) << id;
    EXPECT_EQ(a.problem.IsParameterBlockConstant(&p.z), full || id == c.thirdPoint) << id;
  }
}

// Where the reference is missing, unseen, outside the target or the same as the first point, point
// 1 takes its place as second point, which moves the third point from 48 to 53.
INSTANTIATE_TEST_SUITE_P(
    Assembly, DatumChoice,
    ::testing::Values(DatumCase{"ReferenceObserved", 5, true, false, {0, 5}, 48},
                      DatumCase{"ReferenceNeverObserved", 5, false, false, {0, 1}, 53},
                      DatumCase{"NoReference", -1, true, false, {0, 1}, 53},
                      DatumCase{"ReferenceOutsideTarget", 99, true, false, {0, 1}, 53},
                      DatumCase{"ReferenceIsFirstPoint", 0, true, false, {0, 1}, 53},
                      DatumCase{"AllObservedOnOneLine", 5, true, true, {}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

struct IdCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*corrupt)(Scene&);
  const char* message;
};

class RefusedIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(RefusedIds, RefusedWithAMessageBeforeAnyTerm) {
  const IdCase& c = GetParam();
  // The default scene is needed: the cases reach into the fourth detection, the second camera and
  // the distance constraint.
  Scene scene;
  c.corrupt(scene);
  std::string message;
  // The same message has to come from all three entry points: the check itself, the build and the
  // whole optimisation.
  EXPECT_FALSE(scene.calibration.checkOptimizationIds(scene.detections, message));
  EXPECT_EQ(message, c.message);

  Assembly a;
  build(scene, kTargetGeometryStatic, a);
  EXPECT_FALSE(a.built);
  EXPECT_EQ(a.message, c.message);
  // The ids are checked before the first term is added, so a refused build leaves no half-filled
  // problem behind.
  EXPECT_EQ(a.problem.NumResidualBlocks(), 0);

  // Read after the corruption, which is possible in every case because only camera 1 ever loses
  // its model.
  const double f = scene.calibration.cameras[0].model->parameter("f");
  const OptimizationResult result =
      scene.calibration.optimizeCalibration(scene.detections, OptimizationOptions{}, {});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.status, c.message);
  EXPECT_TRUE(result.residuals.empty());
  EXPECT_EQ(scene.calibration.cameras[0].model->parameter("f"), f);
}

// Several ids lie exactly one past the end: camera 2 and target 2 of two, feature 54 of 54. A
// check that let an id equal to the count through would fail here. Feature 53 would be accepted,
// since existing is enough and being observed is not required.
INSTANTIATE_TEST_SUITE_P(
    Assembly, RefusedIds,
    ::testing::Values(
        IdCase{"Camera", [](Scene& s) { s.detections[3].cameraId = 2; },
               "Detection 3 refers to camera 2, which does not exist."},
        IdCase{"Pose", [](Scene& s) { s.detections[1].poseId = 9; },
               "Detection 1 refers to pose 9, which does not exist."},
        IdCase{"Target", [](Scene& s) { s.detections[0].targetId = 2; },
               "Detection 0 refers to target 2, which does not exist."},
        IdCase{"Feature", [](Scene& s) { s.detections[2].featurePoints[4].id = 54; },
               "Detection 2 refers to feature 54 of target 0, which does not exist."},
        IdCase{"ConstraintTarget",
               [](Scene& s) { s.calibration.distanceConstraints[0].targetId1 = 5; },
               "Distance constraint 0 refers to target 5, which does not exist."},
        IdCase{"ConstraintFeature",
               [](Scene& s) { s.calibration.distanceConstraints[0].featureId0 = 1000; },
               "Distance constraint 0 refers to feature 1000 of target 0, which does not exist."},
        IdCase{"CameraWithoutModel", [](Scene& s) { s.calibration.cameras[1].model.reset(); },
               "Camera 1 has no camera model."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ProblemAssembly, DistanceTermMeasuresTheGapBetweenTargets) {
  Scene scene;
  Assembly a;
  build(scene, kTargetGeometryStatic, a);
  ASSERT_TRUE(a.built);
  std::vector<ceres::ResidualBlockId> blocks;
  a.problem.GetResidualBlocks(&blocks);
  double cost = 0.0;
  double residual = 0.0;
  // The distance term is added after the reprojection terms, so it is the last block. Passing
  // false leaves any loss out, which gives the bare residual.
  ASSERT_TRUE(a.problem.EvaluateResidualBlock(blocks.back(), false, &cost, &residual, nullptr));
  // Point 0 of target 1 lies (kCols + 1) spacings along x from point 0 of target 0.
  EXPECT_NEAR(residual, (0.25 - (kCols + 1) * kSpacing) * kDistanceWeight, 1e-6);
}

TEST(ProblemAssembly, DistanceWithinOneTargetAddsNoTerm) {
  Scene scene;
  // Both ends lie on target 1, points 0 and 5, five spacings or 0.15 apart. Such a constraint is
  // skipped without being an error, so the build and the solve below still succeed.
  scene.calibration.distanceConstraints = {{1, 0, 1, 5, 0.15}};
  Assembly a;
  build(scene, kTargetGeometryStatic, a);
  ASSERT_TRUE(a.built) << a.message;
  EXPECT_EQ(a.problem.NumResidualBlocks(), static_cast<int>(scene.features));
  const OptimizationResult result =
      scene.calibration.optimizeCalibration(scene.detections, OptimizationOptions{}, {});
  EXPECT_TRUE(result.converged) << result.status;
}

TEST(ProblemAssembly, BestFitTermVanishesAtTheStartingGeometry) {
  Scene scene(1, 1);
  Assembly a;
  build(scene, kTargetGeometryBestFit, a);
  ASSERT_TRUE(a.built);
  std::vector<ceres::ResidualBlockId> blocks;
  a.problem.GetResidualBlocks(&blocks);
  std::vector<double*> parameters;
  a.problem.GetParameterBlocksForResidualBlock(blocks.back(), &parameters);
  // All 54 points enter, the unobserved one too, with one block per coordinate: 162.
  EXPECT_EQ(parameters.size(), 3u * kPoints);
  double residuals[kBestFitResiduals];
  double cost = 1.0;
  ASSERT_TRUE(a.problem.EvaluateResidualBlock(blocks.back(), false, &cost, residuals, nullptr));
  // The term compares the points with the geometry they had at build time, so it is zero until the
  // solver moves them.
  for (double r : residuals) EXPECT_NEAR(r, 0.0, 1e-9);

  // A shifted and rotated copy of the points is penalised.
  CostFunctionTargetBestFit term(scene.calibration.targets[0].objectPoints);
  std::vector<double> moved;
  for (const Point3& p : scene.calibration.targets[0].objectPoints) {
    // A turn of about 0.01 rad around z plus a shift of 0.001 along x, stored as x, y, z for each
    // point in the order the term reads its blocks.
    moved.insert(moved.end(), {p.x - 0.01 * p.y + 0.001, p.y + 0.01 * p.x, p.z});
  }
  // Pointers are taken only once moved is complete, because growing the vector could reallocate it
  // and leave earlier pointers dangling. The loop needs a reference for the same reason: a copy's
  // address would be useless.
  std::vector<const double*> values;
  for (const double& v : moved) values.push_back(&v);
  ASSERT_TRUE(term(values.data(), residuals));
  // The first residual is the weighted mean shift in x. The rows average 4 spacings in y, 0.12, so
  // the turn contributes -0.0012 against the shift of 0.001, giving about -20.
  EXPECT_NEAR(residuals[0], 0.001 * 99999.9 - 0.01 * 99999.9 * 4 * kSpacing, 1e-6);
  // Only the size is checked here: the turn must show in this residual as well.
  EXPECT_GT(std::abs(residuals[3]), 1.0);
}

// The B-spline models' searches keep no state in the model, so their terms
// run concurrently like every other model's: evaluating the problem on many
// threads gives bit for bit the residuals and Jacobian one thread gives (the
// gradient up to the order of its sums).
TEST(ProblemAssembly, BSplineTermsEvaluateConcurrentlyAsOnOneThread) {
  Scene scene(2, 1);
  const Point2 centre = imageCentre(kImage);
  // The models are swapped before build, since the problem keeps the address of each model's
  // parameters. The detections still come from the OpenCV cameras, so the residuals need not be
  // zero; only their agreement between runs matters.
  scene.calibration.cameras[0].model = std::make_unique<CameraModelCentralBSpline>(kImage);
  scene.calibration.cameras[1].model = std::make_unique<CameraModelCentralBSplineFast>(kImage);
  for (Camera& camera : scene.calibration.cameras)
    camera.model->initializeParameters(1000.0, 1.0, centre.x, centre.y, -0.1);
  EXPECT_TRUE(allowsConcurrentEvaluation(*scene.calibration.cameras[0].model));
  EXPECT_TRUE(allowsConcurrentEvaluation(*scene.calibration.cameras[1].model));
  Assembly a;
  build(scene, kTargetGeometryStatic, a);
  ASSERT_TRUE(a.built) << a.message;
  // Evaluates the same problem at the same values, so the thread count is the only difference
  // between two calls.
  const auto evaluate = [&](int threads, std::vector<double>& residuals,
                            std::vector<double>& gradient, ceres::CRSMatrix& jacobian) {
    ceres::Problem::EvaluateOptions options;
    options.num_threads = threads;
    return a.problem.Evaluate(options, nullptr, &residuals, &gradient, &jacobian);
  };
  std::vector<double> residuals1, gradient1, residualsN, gradientN;
  ceres::CRSMatrix jacobian1, jacobianN;
  ASSERT_TRUE(evaluate(1, residuals1, gradient1, jacobian1));
  ASSERT_TRUE(evaluate(8, residualsN, gradientN, jacobianN));
  // Each residual is computed by one term alone, so even the last bit must agree; a difference
  // would point to state shared between threads.
  EXPECT_EQ(residuals1, residualsN);
  // Asserted, because the loop below indexes both vectors by the size of the first.
  ASSERT_EQ(gradient1.size(), gradientN.size());
  // A gradient entry sums contributions of many terms, and floating-point sums depend on their
  // order, which varies with the threads. The tolerance is relative for large entries and about
  // 1e-9 for those near zero.
  for (std::size_t i = 0; i < gradient1.size(); ++i)
    EXPECT_NEAR(gradient1[i], gradientN[i], 1e-9 * (1.0 + std::abs(gradient1[i]))) << i;
  // Jacobian entries belong to one term each and are not summed, so they are compared exactly,
  // together with the columns they stand in.
  EXPECT_EQ(jacobian1.values, jacobianN.values);
  EXPECT_EQ(jacobian1.cols, jacobianN.cols);
}

}  // namespace
