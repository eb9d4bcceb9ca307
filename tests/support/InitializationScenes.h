// Synthetic views and rigs with known intrinsics and transforms, projected by
// OpenCV (cv::projectPoints, cv::fisheye::projectPoints) as the independent
// reference, for the initialisation tests and benchmark.
#pragma once

#include <vector>

#include "model/Types.h"

namespace quorvel::test {

struct PinholeIntrinsics {
  double fx = 800.0;
  double fy = 800.0;
  double cx = 639.5;
  double cy = 479.5;
  libQuorvel::ImageSize size{1280, 960};
};

// rows x columns points of spacing `spacing` in the plane z = 0, row-major,
// the first at the origin.
std::vector<libQuorvel::Point3> planarGrid(int rows, int columns, double spacing);

// count rigid transforms that put a target whose centre is `centre` (in its
// own frame) about `distance` in front of a camera, tilted up to maxTilt
// radians about x and y and rolled freely. Deterministic for a seed.
std::vector<libQuorvel::RotoTranslation> viewingPoses(int count, const libQuorvel::Point3& centre,
                                                      double distance, double maxTilt,
                                                      unsigned seed);

// Pixels of the points under the pose through an undistorted pinhole.
std::vector<libQuorvel::Point2> projectPinhole(const PinholeIntrinsics& camera,
                                               const libQuorvel::RotoTranslation& pose,
                                               const std::vector<libQuorvel::Point3>& points);

// Pixels under the equidistant projection (image radius f * theta).
std::vector<libQuorvel::Point2> projectEquidistant(double f, double cx, double cy,
                                                   const libQuorvel::RotoTranslation& pose,
                                                   const std::vector<libQuorvel::Point3>& points);

// Adds Gaussian noise of sigma pixels per axis.
void addPixelNoise(std::vector<libQuorvel::Point2>& points, double sigma, unsigned seed);

// Views of a planar grid through an undistorted equidistant lens whose image
// circle of fieldOfView degrees fills a square image; only the points inside
// the field of view are kept, with their grid indices.
struct FisheyeViews {
  double f = 0.0;
  libQuorvel::ImageSize size{1024, 1024};
  std::vector<std::vector<libQuorvel::Point3>> object;
  std::vector<std::vector<libQuorvel::Point2>> image;
  std::vector<std::vector<libQuorvel::Id>> ids;
  std::vector<libQuorvel::RotoTranslation> poses;
};

FisheyeViews makeFisheyeViews(double fieldOfViewDegrees, int count, unsigned seed);

// A rig of pinhole cameras looking at a row of planar grid targets: every
// camera sees every target at every pose.
struct RigScene {
  libQuorvel::Calibration calibration;  // OpenCV models of the right size, zero transforms
  std::vector<libQuorvel::Detection> detections;
  std::vector<PinholeIntrinsics> intrinsics;
  std::vector<libQuorvel::RotoTranslation> cameras;  // rig into camera; camera 0 identity
  std::vector<libQuorvel::RotoTranslation> poses;    // target 0 into rig
  std::vector<libQuorvel::RotoTranslation> targets;  // target into target 0; target 0 identity
};

struct RigSpec {
  int cameras = 1;
  int targets = 1;
  int poses = 10;
  int rows = 8;
  int columns = 11;
  double spacing = 0.04;
  double noise = 0.0;  // pixels
  unsigned seed = 1;
};

RigScene makeRigScene(const RigSpec& spec);

// The target-into-camera transform of every detection of the scene, in
// detection order: C_c o P_p o T_k.
libQuorvel::RotoTranslation trueViewTransform(const RigScene& scene,
                                              const libQuorvel::Detection& detection);

// A o B, and the inverse, as the tests compose transforms independently of the
// engine: through rotation matrices.
libQuorvel::RotoTranslation composeTransforms(const libQuorvel::RotoTranslation& a,
                                              const libQuorvel::RotoTranslation& b);
libQuorvel::RotoTranslation invertTransform(const libQuorvel::RotoTranslation& a);

// Largest component difference of rotation vectors and of translations.
double rotationDifference(const libQuorvel::RotoTranslation& a,
                          const libQuorvel::RotoTranslation& b);
double translationDifference(const libQuorvel::RotoTranslation& a,
                             const libQuorvel::RotoTranslation& b);

}  // namespace quorvel::test
