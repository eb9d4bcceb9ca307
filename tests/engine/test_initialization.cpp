// initializeCalibration, initializeIntrinsics and initializeExtrinsics: every
// status text, exact transforms of synthetic rigs, the median merge of
// repeated links and the spanning-tree walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "engine/Initialization.h"
#include "support/InitializationScenes.h"

namespace libQuorvel {
namespace {

using quorvel::test::RigScene;
using quorvel::test::RigSpec;

// Allowance for rounding where the input views are exact. Tests that start from pixels need wider
// limits, such as 1e-5 or 2e-5.
constexpr double kExact = 1e-9;

// Filters the detections in their existing order. Later detections move down to fill the gaps, so
// an index used before this call may name another detection after it.
void keepDetections(RigScene& scene, const std::function<bool(const Detection&)>& keep) {
  std::vector<Detection> kept;
  for (const Detection& d : scene.detections) {
    if (keep(d)) kept.push_back(d);
  }
  scene.detections = kept;
}

// The camera must have at least one detection, because the search result is dereferenced without a
// check against the end. The reference points into the scene's vector and is lost once
// keepDetections assigns a new one.
Detection& firstDetection(RigScene& scene, Id camera) {
  return *std::find_if(scene.detections.begin(), scene.detections.end(),
                       [camera](const Detection& d) { return d.cameraId == camera; });
}

// A quarter turn in radians, used to turn the target until its plane contains the line of sight.
constexpr double kHalfPi = 1.5707963267948966;

std::vector<Point3> gridOf(const RigScene& scene) {
  return scene.calibration.targets[0].objectPoints;
}

// Returns a copy in feature order, so a caller can pass the pixels to setView while that same
// detection is being rewritten.
std::vector<Point2> pixelsOf(const Detection& detection) {
  std::vector<Point2> pixels;
  for (const FeaturePoint& feature : detection.featurePoints) pixels.push_back(feature.point);
  return pixels;
}

// The detection's features, in grid order, at these pixels plus Gaussian
// noise of sigma.
void setView(Detection& detection, std::vector<Point2> pixels, double sigma) {
  // The seed lives across calls, so two calls with the same pixels still get different noise: the
  // first uses 12, the next 13. The noise a case receives therefore depends on how many calls came
  // before it.
  static unsigned seed = 11;
  quorvel::test::addPixelNoise(pixels, sigma, ++seed);
  detection.featurePoints.clear();
  for (std::size_t j = 0; j < pixels.size(); ++j) {
    // The id is the position in the list, so pixel j must be the image of target point j, and
    // there may be no more pixels than target points.
    detection.featurePoints.push_back({pixels[j], static_cast<Id>(j)});
  }
}

// Selects which of the three initialization functions a case calls. The calibration entry goes
// from detections to the full rig, and the other two each run one half of that path.
enum class Entry { Calibration, Intrinsics, Extrinsics };

// One row of the status table: a scene is built from spec, damaged by change, and passed to the
// chosen entry. The status must match to the last character, so rewording a message in the engine
// means editing its row here.
struct MessageCase {
  const char* name;
  RigSpec spec;
  int method;
  Entry entry;
  // May be null, which leaves the generated scene as it is.
  std::function<void(RigScene&)> change;
  bool success;
  const char* status;
};

// The numbers are cameras, targets and poses, in that order.
const RigSpec kStereo{2, 1, 3};
// Four poses let the detections be split into two halves of two poses each, which is how the
// disconnected target case is made.
const RigSpec kStereoTwoTargets{2, 2, 4};

// Detections are listed pose by pose and camera by camera within a pose. With two cameras and one
// target, the index is 2 * pose + camera: detection 2 is pose 1, camera 0, and detection 3 is pose
// 1, camera 1. The expected texts rely on this order.
std::vector<MessageCase> messageCases() {
  return {
      {"noCamera", kStereo, 0, Entry::Calibration,
       [](RigScene& s) { s.calibration.cameras.clear(); }, false,
       "At least one camera must be present."},
      {"noDetection", kStereo, 0, Entry::Calibration, [](RigScene& s) { s.detections.clear(); },
       false, "At least one detection must be present."},
      {"twoFeaturesAreCollinear", kStereo, 0, Entry::Calibration,
       [](RigScene& s) {
         // Two points always lie on one line, so the expected message is the one about collinear
         // points, although the count is also below four.
         Detection& d = s.detections[2];
         d.featurePoints.resize(2);
       },
       false, "Object points are collinear in pose 1, camera 0, target 0."},
      {"threeFeatures", kStereo, 0, Entry::Calibration,
       [](RigScene& s) {
         Detection& d = firstDetection(s, 1);
         // Feature 20 lies off the line through features 0 and 1. The three points thus pass the
         // collinearity check and fail on the minimum of four correspondences instead.
         d.featurePoints = {d.featurePoints[0], d.featurePoints[1], d.featurePoints[20]};
       },
       false,
       "Cannot estimate homography. Less than 4 correspondences in pose 0, camera 1, target 0."},
      {"tsaiWithSeveralPoses", kStereo, 3, Entry::Calibration, nullptr, false,
       "Cannot initialize Tsai's method with more than one pose."},
      {"tsaiWithoutDetection", kStereo, 3, Entry::Calibration,
       [](RigScene& s) { keepDetections(s, [](const Detection& d) { return d.cameraId == 1; }); },
       false, "Cannot initialize Tsai's method with more than one pose."},
      {"onePose", kStereo, 1, Entry::Calibration,
       [](RigScene& s) {
         // Camera 0 keeps all its views and camera 1 keeps only the one at pose 2, so the message
         // has to name camera 1 and not the first camera.
         keepDetections(s, [](const Detection& d) { return d.cameraId == 0 || d.poseId == 2; });
       },
       false, "Not enough poses to initialize camera 1. At least 2 are needed."},
      // The target's plane passes through camera 0's centre at pose 1: its
      // image is the vertical line u = cx, up to the detector's noise.
      {"edgeOnView", kStereo, 1, Entry::Calibration,
       [](RigScene& s) {
         // The quarter turn about y lays the target's x axis along the viewing direction. With a
         // translation of 0 in x, the grid points then share camera x = 0, while their y values
         // still spread them along the line.
         const RotoTranslation edgeOn{{0.0, kHalfPi, 0.0}, {0.0, -0.15, 0.8}};
         // The noise of 0.3 pixels keeps the points from being exactly collinear, so the edge-on
         // check has to work with a tolerance.
         setView(s.detections[2], quorvel::test::projectPinhole(s.intrinsics[0], edgeOn, gridOf(s)),
                 0.3);
       },
       false,
       "Image points are collinear in pose 1, camera 0, target 0: the target is seen "
       "edge-on."},
      // A camera that never moved: every image of camera 1 is its first one
      // again, with fresh detector noise.
      {"repeatedView", RigSpec{2, 1, 10}, 0, Entry::Calibration,
       [](RigScene& s) {
         // Copied before the loop because the loop also rewrites the detection it came from.
         // Reading the pixels afresh each time would pick up noise already added.
         const std::vector<Point2> first = pixelsOf(firstDetection(s, 1));
         for (Detection& d : s.detections) {
           // Each call draws new noise, so the ten views differ by about 0.2 pixels but never by a
           // real change of pose. They must still count as one view.
           if (d.cameraId == 1) setView(d, first, 0.2);
         }
       },
       false,
       "Not enough different poses to initialize camera 1. At least 2 views that differ "
       "are needed."},
      {"repeatedViewVanishingPoints", RigSpec{1, 1, 10}, 1, Entry::Calibration,
       [](RigScene& s) {
         const std::vector<Point2> first = pixelsOf(s.detections[0]);
         // With sigma 0 the views are exact copies, the limiting case of a camera that never
         // moved. The rig has one camera, so no filter on the camera id is needed.
         for (Detection& d : s.detections) setView(d, first, 0.0);
       },
       false,
       "Not enough different poses to initialize camera 0. At least 2 views that differ "
       "are needed."},
      // Two targets in one image are two views.
      {"oneImageOfTwoTargets", RigSpec{1, 2, 1}, 0, Entry::Intrinsics, nullptr, true,
       "Intrinsics initialized."},
      {"nonFiniteObservation", kStereo, 0, Entry::Calibration,
       [](RigScene& s) {
         // Index 3 is 2 * 1 + 1, hence pose 1, camera 1 in the message. One coordinate is infinite
         // and the other not a number, so both kinds show up in the printed text.
         s.detections[3].featurePoints[5].point = {std::numeric_limits<double>::infinity(),
                                                   std::numeric_limits<double>::quiet_NaN()};
       },
       false,
       "Detection 3 (pose 1, camera 1, target 0): the image point of feature 5 is not "
       "finite (inf, nan)."},
      {"nonFiniteTargetPoint", kStereo, 1, Entry::Calibration,
       [](RigScene& s) {
         // Only z is damaged. The message still prints the intact x and y, which helps to find the
         // point in the target.
         s.calibration.targets[0].objectPoints[7].z = std::numeric_limits<double>::infinity();
       },
       false, "Target 0: point 7 is not finite (0.28, 0, inf)."},
      {"unknownMethod", kStereo, 4, Entry::Calibration, nullptr, false,
       "Could not initialize camera 0. Non-feasible linear solution."},
      {"unknownPose", kStereo, 0, Entry::Calibration,
       [](RigScene& s) { firstDetection(s, 1).poseId = 3; }, false,
       "Unknown pose id in pose 3, camera 1, target 0."},
      {"unknownTarget", kStereo, 0, Entry::Calibration,
       [](RigScene& s) { firstDetection(s, 0).targetId = 1; }, false,
       "Unknown target id in pose 0, camera 0, target 1."},
      {"unknownFeature", kStereo, 0, Entry::Calibration,
       [](RigScene& s) { firstDetection(s, 0).featurePoints[5].id = 88; }, false,
       "Unknown feature id 88 in pose 0, camera 0, target 0."},
      {"targetsNeverSeenTogether", kStereoTwoTargets, 0, Entry::Calibration,
       [](RigScene& s) {
         // Keeps target 0 in poses 0 and 1 and target 1 in poses 2 and 3. Each target is still
         // seen often enough for the intrinsics, but no image holds both, so nothing links them.
         keepDetections(s, [](const Detection& d) { return (d.poseId < 2) == (d.targetId == 0); });
       },
       false,
       "Targets graph is disconnected. All targets need to be linked through common images."},
      {"camerasWithoutCommonPose", RigSpec{2, 1, 4}, 0, Entry::Calibration,
       [](RigScene& s) {
         // Camera 0 keeps poses 0 and 1, camera 1 keeps poses 2 and 3. With a single target the
         // target step has nothing to link, so the failure comes from the camera and pose step.
         keepDetections(s, [](const Detection& d) { return (d.poseId < 2) == (d.cameraId == 0); });
       },
       false,
       "Camera/pose graph is disconnected. All poses and cameras need to be linked through "
       "common images."},
      {"intrinsicsOnly", kStereo, 0, Entry::Intrinsics, nullptr, true, "Intrinsics initialized."},
      {"success", kStereoTwoTargets, 0, Entry::Calibration, nullptr, true, "Successful."},
      {"extrinsicsWithoutTarget", kStereo, 0, Entry::Extrinsics,
       [](RigScene& s) { s.calibration.targets.clear(); }, false,
       "At least one target must be present."},
      {"viewOfUnknownCamera", kStereo, 0, Entry::Extrinsics,
       [](RigScene& s) { s.calibration.cameras.pop_back(); }, false,
       "A target view names a camera, pose or target that does not exist."},
  };
}

// True views of the scene's detections, as the intrinsic step would give them.
std::vector<TargetView> trueViews(const RigScene& scene) {
  // The outer loop over cameras gives the views camera by camera, in detection order within each,
  // the same order that initializeIntrinsics is tested to produce.
  std::vector<TargetView> views;
  for (std::size_t c = 0; c < scene.calibration.cameras.size(); ++c) {
    for (const Detection& d : scene.detections) {
      if (d.cameraId != c) continue;
      const RotoTranslation v = quorvel::test::trueViewTransform(scene, d);
      views.push_back({v.rotation, v.translation, static_cast<int>(d.cameraId),
                       static_cast<int>(d.targetId), static_cast<int>(d.poseId)});
    }
  }
  return views;
}

TEST(InitializationMessages, EveryStatusTextHasACase) {
  for (const MessageCase& c : messageCases()) {
    RigScene scene = quorvel::test::makeRigScene(c.spec);
    // Taken before the change is applied. In the case of the unknown camera, the views therefore
    // still name camera 1 after it has been removed from the calibration.
    const std::vector<TargetView> views = trueViews(scene);
    if (c.change) c.change(scene);
    InitializationResult result;
    // Filled only by the intrinsic entry; its content is checked in a separate test.
    std::vector<TargetView> produced;
    switch (c.entry) {
      case Entry::Calibration:
        result = initializeCalibration(scene.calibration, scene.detections, c.method);
        break;
      case Entry::Intrinsics:
        result = initializeIntrinsics(scene.calibration, scene.detections, c.method, produced);
        break;
      case Entry::Extrinsics:
        result = initializeExtrinsics(scene.calibration, views);
        break;
    }
    EXPECT_EQ(result.success, c.success) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    // A successful intrinsic step must leave the flag unset, since the camera, pose and target
    // transforms are not known yet.
    EXPECT_EQ(scene.calibration.isInitialized, c.success && c.entry != Entry::Intrinsics) << c.name;
  }
}

TEST(InitializeIntrinsics, ViewsComeCameraByCameraInDetectionOrder) {
  RigScene scene = quorvel::test::makeRigScene({3, 2, 3});
  // Reversing makes the cameras come last to first and the poses descend. The expected grouping by
  // camera then cannot arise just from copying the input order.
  std::reverse(scene.detections.begin(), scene.detections.end());
  std::vector<TargetView> views;
  ASSERT_TRUE(initializeIntrinsics(scene.calibration, scene.detections, 0, views).success);
  // Has to stop the test on failure, because the loops below index views by a running counter.
  ASSERT_EQ(views.size(), scene.detections.size());
  // Runs on across cameras and is not reset, so it checks the grouping by camera and the order
  // within each group together.
  std::size_t next = 0;
  for (int c = 0; c < 3; ++c) {
    for (const Detection& d : scene.detections) {
      if (static_cast<int>(d.cameraId) != c) continue;
      const TargetView& v = views[next++];
      EXPECT_EQ(v.cameraId, c);
      EXPECT_EQ(v.poseId, static_cast<int>(d.poseId));
      EXPECT_EQ(v.targetId, static_cast<int>(d.targetId));
      const RotoTranslation truth = quorvel::test::trueViewTransform(scene, d);
      EXPECT_LT(quorvel::test::rotationDifference({v.rotation, v.translation}, truth), 1e-5);
    }
  }
}

void expectTransformNear(const RotoTranslation& found, const RotoTranslation& truth,
                         double tolerance, const std::string& what) {
  EXPECT_LT(quorvel::test::rotationDifference(found, truth), tolerance) << what;
  EXPECT_LT(quorvel::test::translationDifference(found, truth), tolerance) << what;
}

// Compares the estimated transforms in the calibration with the true ones kept beside it in the
// scene. This works without aligning the two only because the reference camera and target start at
// their true transforms.
void expectRigTransforms(const RigScene& scene, double tolerance) {
  const Calibration& calibration = scene.calibration;
  for (std::size_t c = 0; c < scene.cameras.size(); ++c) {
    expectTransformNear(calibration.cameras[c].transform, scene.cameras[c], tolerance,
                        "camera " + std::to_string(c));
  }
  for (std::size_t p = 0; p < scene.poses.size(); ++p) {
    expectTransformNear(calibration.poses[p].transform, scene.poses[p], tolerance,
                        "pose " + std::to_string(p));
  }
  for (std::size_t k = 0; k < scene.targets.size(); ++k) {
    expectTransformNear(calibration.targets[k].transform, scene.targets[k], tolerance,
                        "target " + std::to_string(k));
  }
}

struct RigCase {
  int cameras;
  int targets;
};

class SyntheticRig : public ::testing::TestWithParam<RigCase> {};

TEST_P(SyntheticRig, ExactViewsGiveExactTransforms) {
  RigScene scene = quorvel::test::makeRigScene({GetParam().cameras, GetParam().targets, 5});
  // Feeds the true views straight in, so any error beyond rounding comes from the linking of
  // cameras, poses and targets and not from the images.
  const InitializationResult result = initializeExtrinsics(scene.calibration, trueViews(scene));
  ASSERT_TRUE(result.success) << result.status;
  EXPECT_TRUE(scene.calibration.isInitialized);
  expectRigTransforms(scene, kExact);
}

// Same rigs as above, but through the whole path: pixels to homographies, homographies to views,
// views to rig.
TEST_P(SyntheticRig, NoiseFreeDetectionsGiveTheTransforms) {
  RigScene scene = quorvel::test::makeRigScene({GetParam().cameras, GetParam().targets, 5});
  const InitializationResult result =
      initializeCalibration(scene.calibration, scene.detections, kInitializationHomography);
  ASSERT_TRUE(result.success) << result.status;
  // The homographies are estimated from single-precision points.
  expectRigTransforms(scene, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Rigs, SyntheticRig,
                         ::testing::Values(RigCase{2, 1}, RigCase{2, 3}, RigCase{3, 2},
                                           RigCase{4, 1}, RigCase{4, 3}),
                         [](const auto& test) {
                           // Test names may hold only letters, digits and underscores, so the
                           // counts are joined without separators: two cameras and three targets
                           // give 2cameras3targets.
                           return std::to_string(test.param.cameras) + "cameras" +
                                  std::to_string(test.param.targets) + "targets";
                         });

// Three rotation components come first, then the three translation components.
RotoTranslation transformOf(double a, double b, double c, double x, double y, double z) {
  return {{a, b, c}, {x, y, z}};
}

// The three ids are plain integers in the order camera, target, pose, so the compiler will not
// notice a swap.
TargetView viewOf(const RotoTranslation& t, int camera, int target, int pose) {
  return {t.rotation, t.translation, camera, target, pose};
}

// Takes a copy, so sorting leaves the caller's values alone. The list must not be empty. For an
// even count the two middle values are averaged: 0.10, 0.12, 0.09, 0.11 gives 0.105.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

TEST(InitializeExtrinsics, RepeatedTargetLinksMergeByComponentMedian) {
  // Camera 0 at the identity sees target 0 at the identity at every pose, so
  // each link 0 -> 1 is target 1's view; one image lists target 1 first.
  Calibration calibration = quorvel::test::makeRigScene({1, 2, 4}).calibration;
  // Translation x tells the median from the mean: sorted it is 0.28, 0.30, 0.31, 0.35, with median
  // 0.305 and mean 0.31. The median is taken for each component alone, so the result need not
  // equal any one of these links.
  const std::vector<RotoTranslation> links = {
      transformOf(0.10, -0.20, 0.05, 0.30, 0.01, 0.02),
      transformOf(0.12, -0.18, 0.02, 0.31, 0.00, 0.05),
      transformOf(0.09, -0.25, 0.04, 0.28, 0.03, 0.01),
      transformOf(0.11, -0.21, 0.07, 0.35, 0.02, 0.00),
  };
  std::vector<TargetView> views;
  for (int p = 0; p < 4; ++p) {
    const TargetView first = viewOf(RotoTranslation{}, 0, 0, p);
    const TargetView second = viewOf(links[p], 0, 1, p);
    // With target 1 listed first, the link must still enter the merge as 0 -> 1. Merging its
    // inverse with the other three would shift the medians.
    if (p == 2) {
      views.push_back(second);
      views.push_back(first);
    } else {
      views.push_back(first);
      views.push_back(second);
    }
  }
  ASSERT_TRUE(initializeExtrinsics(calibration, views).success);
  const auto component = [&links](auto get) {
    std::vector<double> values;
    for (const RotoTranslation& t : links) values.push_back(get(t));
    return medianOf(values);
  };
  // Target 0 is the reference at the identity, so target 1's transform is the merged link itself.
  const RotoTranslation& merged = calibration.targets[1].transform;
  EXPECT_NEAR(merged.rotation.rx, component([](const RotoTranslation& t) { return t.rotation.rx; }),
              kExact);
  EXPECT_NEAR(merged.rotation.ry, component([](const RotoTranslation& t) { return t.rotation.ry; }),
              kExact);
  EXPECT_NEAR(merged.rotation.rz, component([](const RotoTranslation& t) { return t.rotation.rz; }),
              kExact);
  EXPECT_NEAR(merged.translation.x,
              component([](const RotoTranslation& t) { return t.translation.x; }), kExact);
  EXPECT_NEAR(merged.translation.y,
              component([](const RotoTranslation& t) { return t.translation.y; }), kExact);
  EXPECT_NEAR(merged.translation.z,
              component([](const RotoTranslation& t) { return t.translation.z; }), kExact);
}

TEST(InitializeExtrinsics, TheTreeTakesTheDirectLinkOfATriangle) {
  // Targets 0-1, 1-2 and 0-2 are each seen together once, inconsistently:
  // from target 0 the tree takes 0-1, then 0-2 (before 1-2).
  Calibration calibration = quorvel::test::makeRigScene({1, 3, 3}).calibration;
  const RotoTranslation t01 = transformOf(0, 0, 0, 1, 0, 0);
  const RotoTranslation t12 = transformOf(0, 0, 0, 1, 0, 0);
  // Going through target 1 would give x = 1 + 1 = 2, while the direct link says 2.5, so the result
  // shows which path was taken.
  const RotoTranslation t02 = transformOf(0, 0, 0, 2.5, 0, 0);  // not t01 o t12
  // One image per pair of targets. The first target of each pair is at the identity, so the view
  // of the second equals the link between them.
  const std::vector<TargetView> views = {
      viewOf(RotoTranslation{}, 0, 0, 0), viewOf(t01, 0, 1, 0),
      viewOf(RotoTranslation{}, 0, 1, 1), viewOf(t12, 0, 2, 1),
      viewOf(RotoTranslation{}, 0, 0, 2), viewOf(t02, 0, 2, 2),
  };
  ASSERT_TRUE(initializeExtrinsics(calibration, views).success);
  EXPECT_NEAR(calibration.targets[1].transform.translation.x, 1.0, kExact);
  EXPECT_NEAR(calibration.targets[2].transform.translation.x, 2.5, kExact);
}

TEST(InitializeExtrinsics, ReferencesAndUnobservedPosesKeepTheirTransforms) {
  RigScene scene = quorvel::test::makeRigScene({2, 2, 4});
  const RotoTranslation unobserved = transformOf(0.3, 0.2, 0.1, 1, 2, 3);
  // Added behind the four generated poses, so no view refers to it.
  scene.calibration.poses.push_back({unobserved});
  const RotoTranslation camera0 = transformOf(0.01, 0.02, 0.03, 0.1, 0.2, 0.3);
  // A start away from the identity shows that the rig is built from the transform already stored
  // for camera 0.
  scene.calibration.cameras[0].transform = camera0;
  ASSERT_TRUE(initializeExtrinsics(scene.calibration, trueViews(scene)).success);
  // Compared with exactly 0, without a tolerance: the stored transform has to be left untouched,
  // not recomputed to nearly the same value.
  EXPECT_EQ(
      quorvel::test::translationDifference(scene.calibration.poses.back().transform, unobserved),
      0.0);
  EXPECT_EQ(quorvel::test::rotationDifference(scene.calibration.cameras[0].transform, camera0),
            0.0);
  EXPECT_EQ(quorvel::test::translationDifference(scene.calibration.targets[0].transform, {}), 0.0);
  // Camera 1 keeps its place relative to camera 0.
  const RotoTranslation relative = quorvel::test::composeTransforms(
      scene.calibration.cameras[1].transform,
      quorvel::test::invertTransform(scene.calibration.cameras[0].transform));
  // Composing with the inverse of camera 0 cancels the start it was given, leaving the placement
  // of camera 1 as seen from camera 0.
  EXPECT_LT(quorvel::test::translationDifference(relative, scene.cameras[1]), kExact);
}

TEST(InitializeExtrinsics, ASecondPhaseFailureKeepsTheTargetTransforms) {
  RigScene scene = quorvel::test::makeRigScene({2, 2, 4});
  // Both targets stay visible together in each remaining image, so the target step can succeed
  // before the camera and pose step fails.
  std::vector<TargetView> views = trueViews(scene);
  // Camera 1 sees only poses 2 and 3, camera 0 only poses 0 and 1.
  views.erase(
      std::remove_if(views.begin(), views.end(),
                     [](const TargetView& v) { return (v.poseId < 2) != (v.cameraId == 0); }),
      views.end());
  const InitializationResult result = initializeExtrinsics(scene.calibration, views);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(scene.calibration.isInitialized);
  // The target transforms are written before the second step and are not rolled back, so a failed
  // call can leave the calibration partly changed. Callers have to go by success or isInitialized.
  EXPECT_LT(quorvel::test::translationDifference(scene.calibration.targets[1].transform,
                                                 scene.targets[1]),
            kExact);
}

}  // namespace
}  // namespace libQuorvel
