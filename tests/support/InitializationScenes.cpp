/*
 * Generates synthetic calibration data with known answers: single pinhole or fisheye views of a
 * flat grid, and whole rigs of cameras and targets. Poses are drawn from a seeded generator,
 * points are projected through OpenCV, and noise is added to the pixels last. A transform maps x
 * to R * x + t, with R held as a rotation vector. The rig scene stores the true transforms beside
 * a calibration that does not receive them, so a test can compare an estimate with the truth.
 */
#include "support/InitializationScenes.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "model/CameraModels.h"

namespace quorvel::test {

using libQuorvel::Point2;
using libQuorvel::Point3;
using libQuorvel::RotoTranslation;

namespace {

cv::Matx33d matrixOf(const libQuorvel::Rotation& r) {
  // Rodrigues reads the vector's direction as the axis and its length as the angle in radians;
  // rotationOf is the way back.
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(r.rx, r.ry, r.rz), R);
  return R;
}

libQuorvel::Rotation rotationOf(const cv::Matx33d& R) {
  cv::Vec3d v;
  cv::Rodrigues(R, v);
  return {v[0], v[1], v[2]};
}

cv::Vec3d vectorOf(const libQuorvel::Translation& t) { return {t.x, t.y, t.z}; }

std::vector<cv::Point3d> toCv(const std::vector<Point3>& points) {
  std::vector<cv::Point3d> out;
  out.reserve(points.size());
  for (const Point3& p : points) out.emplace_back(p.x, p.y, p.z);
  return out;
}

std::vector<Point2> fromCv(const std::vector<cv::Point2d>& points) {
  std::vector<Point2> out;
  out.reserve(points.size());
  for (const cv::Point2d& p : points) out.push_back({p.x, p.y});
  return out;
}

}  // namespace

std::vector<Point3> planarGrid(int rows, int columns, double spacing) {
  std::vector<Point3> points;
  for (int r = 0; r < rows; ++r) {
    // Row-major order makes a point's index r * columns + c, which the views below use as its id.
    for (int c = 0; c < columns; ++c) points.push_back({c * spacing, r * spacing, 0.0});
  }
  return points;
}

std::vector<RotoTranslation> viewingPoses(int count, const Point3& centre, double distance,
                                          double maxTilt, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> tilt(-maxTilt, maxTilt);
  std::uniform_real_distribution<double> roll(-3.14159, 3.14159);
  std::uniform_real_distribution<double> offset(-0.1 * distance, 0.1 * distance);
  std::uniform_real_distribution<double> depth(0.8 * distance, 1.2 * distance);
  std::vector<RotoTranslation> poses;
  // All draws come from one generator, so an added or removed draw changes the poses that follow
  // for the same seed.
  for (int i = 0; i < count; ++i) {
    cv::Matx33d Rx, Ry, Rz;
    cv::Rodrigues(cv::Vec3d(tilt(random), 0, 0), Rx);
    cv::Rodrigues(cv::Vec3d(0, tilt(random), 0), Ry);
    cv::Rodrigues(cv::Vec3d(0, 0, roll(random)), Rz);
    const cv::Matx33d R = Rx * Ry * Rz;
    const cv::Vec3d place(offset(random), offset(random), depth(random));
    // Solves R * centre + t = place, so the target's centre lands at the chosen spot in front of
    // the camera whatever the rotation.
    const cv::Vec3d t = place - R * cv::Vec3d(centre.x, centre.y, centre.z);
    poses.push_back({rotationOf(R), {t[0], t[1], t[2]}});
  }
  return poses;
}

std::vector<Point2> projectPinhole(const PinholeIntrinsics& camera, const RotoTranslation& pose,
                                   const std::vector<Point3>& points) {
  const cv::Matx33d K(camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1);
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(toCv(points), cv::Vec3d(pose.rotation.rx, pose.rotation.ry, pose.rotation.rz),
                    vectorOf(pose.translation), K, cv::noArray(), pixels);
  return fromCv(pixels);
}

std::vector<Point2> projectEquidistant(double f, double cx, double cy, const RotoTranslation& pose,
                                       const std::vector<Point3>& points) {
  const cv::Matx33d K(f, 0, cx, 0, f, cy, 0, 0, 1);
  std::vector<cv::Point2d> pixels;
  cv::fisheye::projectPoints(toCv(points), pixels,
                             cv::Vec3d(pose.rotation.rx, pose.rotation.ry, pose.rotation.rz),
                             vectorOf(pose.translation), K, cv::Vec4d(0, 0, 0, 0));
  return fromCv(pixels);
}

void addPixelNoise(std::vector<Point2>& points, double sigma, unsigned seed) {
  // The negated test also turns away NaN; the normal distribution needs a positive sigma.
  if (!(sigma > 0.0)) return;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (Point2& p : points) {
    p.x += noise(random);
    p.y += noise(random);
  }
}

FisheyeViews makeFisheyeViews(double fieldOfViewDegrees, int count, unsigned seed) {
  FisheyeViews views;
  const double halfField = 0.5 * fieldOfViewDegrees * CV_PI / 180.0;
  const double imageRadius = 0.5 * views.size.width - 8.0;
  // An equidistant lens images a ray at angle theta at f * theta from the centre, so this f puts
  // the edge of the field 8 pixels inside half the width. For 180 degrees and a width of 1000, 492
  // / 1.571 gives about 313.
  views.f = imageRadius / halfField;
  const double cx = views.size.width * 0.5 - 0.5, cy = views.size.height * 0.5 - 0.5;
  // 15 columns and 11 rows at 0.1 span 1.4 x 1.0, whose middle is the centre (0.7, 0.5) passed to
  // viewingPoses below.
  const std::vector<Point3> grid = planarGrid(11, 15, 0.1);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> side(-0.15 * halfField, 0.15 * halfField);
  // Close views with the target centre pushed towards the rim, so its rows
  // bend strongly.
  const std::vector<RotoTranslation> poses = viewingPoses(count, {0.7, 0.5, 0.0}, 0.3, 0.3, seed);
  for (const RotoTranslation& base : poses) {
    RotoTranslation pose = base;
    const double a = side(random), b = side(random);
    // Applying one turn to both translation and rotation swings the target about the camera's
    // centre: it moves across the view while its distance stays the same.
    const cv::Vec3d t = matrixOf({a, b, 0.0}) * vectorOf(base.translation);
    pose.rotation = rotationOf(matrixOf({a, b, 0.0}) * matrixOf(base.rotation));
    pose.translation = {t[0], t[1], t[2]};
    const std::vector<Point2> pixels = projectEquidistant(views.f, cx, cy, pose, grid);
    std::vector<Point3> object;
    std::vector<Point2> image;
    std::vector<libQuorvel::Id> ids;
    for (std::size_t j = 0; j < grid.size(); ++j) {
      const cv::Vec3d p = matrixOf(pose.rotation) * cv::Vec3d(grid[j].x, grid[j].y, grid[j].z) +
                          vectorOf(pose.translation);
      const double theta = std::acos(p[2] / cv::norm(p));
      // Drops points at or behind the camera plane and those outside the field. Object, image and
      // id lists grow together, so they stay paired although ids may have gaps.
      if (!(p[2] > 0.0) || theta > halfField) continue;
      object.push_back(grid[j]);
      image.push_back(pixels[j]);
      ids.push_back(j);
    }
    views.object.push_back(object);
    views.image.push_back(image);
    views.ids.push_back(ids);
    views.poses.push_back(pose);
  }
  return views;
}

// Applies b first, then a: Ra * (Rb * x + tb) + ta. Swapping the arguments generally gives another
// transform.
RotoTranslation composeTransforms(const RotoTranslation& a, const RotoTranslation& b) {
  const cv::Matx33d Ra = matrixOf(a.rotation);
  const cv::Vec3d t = Ra * vectorOf(b.translation) + vectorOf(a.translation);
  return {rotationOf(Ra * matrixOf(b.rotation)), {t[0], t[1], t[2]}};
}

RotoTranslation invertTransform(const RotoTranslation& a) {
  const cv::Matx33d Rt = matrixOf(a.rotation).t();
  // Solving y = R * x + t for x gives R^T * y - R^T * t, and a rotation's transpose is its
  // inverse.
  const cv::Vec3d t = -(Rt * vectorOf(a.translation));
  return {rotationOf(Rt), {t[0], t[1], t[2]}};
}

double rotationDifference(const RotoTranslation& a, const RotoTranslation& b) {
  // The largest gap between rotation vector components, in radians, not the angle between the two
  // rotations.
  return std::max({std::abs(a.rotation.rx - b.rotation.rx), std::abs(a.rotation.ry - b.rotation.ry),
                   std::abs(a.rotation.rz - b.rotation.rz)});
}

double translationDifference(const RotoTranslation& a, const RotoTranslation& b) {
  return std::max({std::abs(a.translation.x - b.translation.x),
                   std::abs(a.translation.y - b.translation.y),
                   std::abs(a.translation.z - b.translation.z)});
}

RigScene makeRigScene(const RigSpec& spec) {
  RigScene scene;
  std::mt19937 random(spec.seed);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  const std::vector<Point3> grid = planarGrid(spec.rows, spec.columns, spec.spacing);
  const double targetWidth = (spec.columns - 1) * spec.spacing;
  const double targetHeight = (spec.rows - 1) * spec.spacing;
  const double gap = 0.5 * targetWidth;

  for (int k = 0; k < spec.targets; ++k) {
    libQuorvel::Target target;
    target.objectPoints = grid;
    RotoTranslation placement;
    // Target 0 keeps the identity and so defines the frame of the poses. The others alternate
    // their turn: 0.15 for k = 1, -0.30 for k = 2.
    if (k > 0) {
      // Side by side, each turned a little about its vertical axis.
      placement.rotation = {0.0, 0.15 * k * (k % 2 == 0 ? -1 : 1), 0.05 * jitter(random)};
      placement.translation = {k * (targetWidth + gap), 0.02 * jitter(random),
                               0.05 * jitter(random)};
    }
    scene.targets.push_back(placement);
    // The calibration gets the grid with an identity transform; the true placement stays in
    // scene.targets.
    target.transform = RotoTranslation{};
    scene.calibration.targets.push_back(target);
  }
  const double spread = (spec.targets - 1) * (targetWidth + gap);
  // Middle of the whole row of targets, ignoring their small jitter. Two targets 0.8 wide and 0.5
  // high have a gap of 0.4 and a spread of 1.2, so the centre is (1.0, 0.25) and the distance 1.6
  // * 2.0 + 0.3 = 3.5.
  const Point3 centre{0.5 * (spread + targetWidth), 0.5 * targetHeight, 0.0};
  const double distance = 1.6 * std::max(spread + targetWidth, targetHeight) + 0.3;
  scene.poses = viewingPoses(spec.poses, centre, distance, 0.5, spec.seed + 17);

  for (int c = 0; c < spec.cameras; ++c) {
    PinholeIntrinsics camera;
    // Each camera differs, so mixed-up cameras show in the result: camera 2 has fx 980, fy 999.6
    // and centre (653.5, 469.5).
    camera.fx = 900.0 + 40.0 * c;
    camera.fy = camera.fx * (1.0 + 0.01 * c);
    camera.cx = 639.5 + 7.0 * c;
    camera.cy = 479.5 - 5.0 * c;
    scene.intrinsics.push_back(camera);
    RotoTranslation transform;
    // Camera 0 keeps the identity as the rig's reference. The transform maps rig to camera, so a
    // negative x shift places camera c at about +0.12 * c.
    if (c > 0) {
      transform.rotation = {0.02 * jitter(random), 0.05 * jitter(random), 0.02 * jitter(random)};
      transform.translation = {-0.12 * c, 0.01 * jitter(random), 0.01 * jitter(random)};
    }
    scene.cameras.push_back(transform);
    libQuorvel::Camera rigCamera;
    // The model is constructed from the image size alone; the true intrinsics stay in
    // scene.intrinsics.
    rigCamera.model = std::make_unique<libQuorvel::CameraModelOpenCV>(camera.size);
    scene.calibration.cameras.push_back(std::move(rigCamera));
  }
  // One default entry per pose, so a detection's poseId has a slot without revealing the true
  // pose.
  scene.calibration.poses.resize(scene.poses.size());

  unsigned noiseSeed = spec.seed * 7919u;
  for (int p = 0; p < spec.poses; ++p) {
    for (int c = 0; c < spec.cameras; ++c) {
      for (int k = 0; k < spec.targets; ++k) {
        libQuorvel::Detection detection;
        detection.cameraId = static_cast<libQuorvel::Id>(c);
        detection.poseId = static_cast<libQuorvel::Id>(p);
        detection.targetId = static_cast<libQuorvel::Id>(k);
        const RotoTranslation view = trueViewTransform(scene, detection);
        std::vector<Point2> pixels = projectPinhole(scene.intrinsics[c], view, grid);
        // The seed advances for each detection, so no two views in a scene repeat the same noise
        // pattern.
        addPixelNoise(pixels, spec.noise, ++noiseSeed);
        for (std::size_t j = 0; j < pixels.size(); ++j) {
          detection.featurePoints.push_back({pixels[j], static_cast<libQuorvel::Id>(j)});
        }
        scene.detections.push_back(std::move(detection));
      }
    }
  }
  return scene;
}

RotoTranslation trueViewTransform(const RigScene& scene, const libQuorvel::Detection& detection) {
  // Read from the inside out: target to rig frame through the placement, then the pose, then into
  // the camera. The detection's ids are used directly as indices into the scene's lists.
  return composeTransforms(
      scene.cameras[detection.cameraId],
      composeTransforms(scene.poses[detection.poseId], scene.targets[detection.targetId]));
}

}  // namespace quorvel::test
