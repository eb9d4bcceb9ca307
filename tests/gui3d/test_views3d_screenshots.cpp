// Screenshots of the three 3D views with a realistic rig: four cameras, 30
// target poses, a bent board and the ellipsoid field of a stereo pair. Each
// also checks that the picture is not empty.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <QSettings>
#include <Qt3DRender/QCamera>

#include <Eigen/Dense>

#include "QtTestSupport.h"
#include "Views3dTestSupport.h"
#include "gui/views3d/Widget3DScene.h"
#include "gui/views3d/Widget3DTargetGeometry.h"
#include "gui/views3d/Widget3DTriangulationError.h"
#include "model/Geometry.h"
#include "support/SyntheticRig.h"

namespace {

using libQuorvel::Point3;
using libQuorvel::PointCovariance;
using libQuorvel::RotoTranslation;

const QSize kShotSize(1280, 800);

quorvel::test::SyntheticRig realisticRig() {
  quorvel::test::SyntheticRigSettings settings;
  settings.cameras = quorvel::test::sideBySideRig(
      4, quorvel::test::makeOpenCvCamera({1280, 960}, 1000.0), 0.12, -0.04);
  settings.targets = {quorvel::test::planarTarget(9, 6, 0.03)};
  settings.poses = 30;
  settings.seed = 3;
  return quorvel::test::makeSyntheticRig(settings);
}

void setViewCamera(const QString& group, QVector3D position, QVector3D centre, QVector3D up) {
  QSettings settings;
  settings.setValue(group + "/viewCamera/position", position);
  settings.setValue(group + "/viewCamera/viewCenter", centre);
  settings.setValue(group + "/viewCamera/upVector", up);
}

// Share of pixels that differ from the colour at the top-left corner.
double drawnShare(const QImage& image) {
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  int drawn = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) drawn += image.pixel(x, y) != background;
  return drawn / double((image.width() / 4) * (image.height() / 4));
}

// Σ = σ² (Σᵢ Jᵢᵀ Jᵢ)⁻¹ for a pinhole of focal length f in each camera: the
// first-order covariance of a point triangulated from noisy pixels.
PointCovariance triangulationCovariance(const Point3& X,
                                        const std::vector<RotoTranslation>& cameras, double f,
                                        double sigma) {
  Eigen::Matrix3d information = Eigen::Matrix3d::Zero();
  for (const RotoTranslation& T : cameras) {
    const auto rows = libQuorvel::rotationMatrixFromAxisAngle(libQuorvel::toPoint3(T.rotation));
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r) R.row(r) << rows[r].x, rows[r].y, rows[r].z;
    const Point3 c = libQuorvel::transformPoint(T, X);
    Eigen::Matrix<double, 2, 3> projection;
    projection << 1, 0, -c.x / c.z, 0, 1, -c.y / c.z;
    const Eigen::Matrix<double, 2, 3> J = (f / c.z) * projection * R;
    information += J.transpose() * J;
  }
  const Eigen::Matrix3d S = sigma * sigma * information.inverse();
  return {S(0, 0), S(1, 1), S(2, 2), S(0, 1), S(0, 2), S(1, 2)};
}

class Views3dScreenshots : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::clearSettings(); }
};

}  // namespace

TEST_F(Views3dScreenshots, RigScene) {
  const quorvel::test::SyntheticRig rig = realisticRig();
  setViewCamera("sceneView", {-1.1f, -0.9f, -0.9f}, {0.1f, 0.05f, 0.45f}, {0, -1, 0});
  Widget3DScene scene;
  for (std::size_t c = 0; c < rig.truth.cameras.size(); ++c)
    scene.addCamera(rig.truth.cameras[c].transform, int(c));
  for (std::size_t p = 0; p < rig.truth.poses.size(); ++p)
    scene.addTarget(rig.truth.poses[p].transform, 0.15, 0.24, int(p));
  scene.setSelection(4, 2);
  const QImage shot = quorvel::test::viewScreenshot(scene, kShotSize);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(drawnShare(shot), 0.05);
  EXPECT_TRUE(quorvel::test::saveScreenshot(shot, "views3d_rig_scene"));
}

TEST_F(Views3dScreenshots, TargetGeometry) {
  // A 9 x 6 board whose estimate bows 0.4 mm out of its plane, with 20 µm
  // of measurement noise; the definition is the flat board.
  const libQuorvel::Target board = quorvel::test::planarTarget(9, 6, 0.03);
  std::vector<Point3> estimate = board.objectPoints;
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 2e-5);
  for (Point3& p : estimate) {
    const double u = (p.x - 0.075) / 0.075, v = (p.y - 0.12) / 0.12;
    p.z += 4e-4 * (1 - 0.5 * (u * u + v * v)) + noise(random);
    p.x += noise(random);
    p.y += noise(random);
  }
  // Drawn, the board's long side is 1 long; the view stands back a little
  // from its default so the whole board is in the picture.
  setViewCamera("targetView", {0.35f, -0.75f, 0.95f}, {0.3f, 0.45f, 0.05f}, {0, 1, 0});
  Widget3DTargetGeometry view;
  view.setTarget(board.objectPoints, estimate);
  const QImage shot = quorvel::test::viewScreenshot(view, kShotSize);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(drawnShare(shot), 0.05);
  EXPECT_TRUE(quorvel::test::saveScreenshot(shot, "views3d_target_geometry"));
}

TEST_F(Views3dScreenshots, TriangulationError) {
  const quorvel::test::SyntheticRig rig = realisticRig();
  std::vector<RotoTranslation> cameras;
  for (const auto& camera : rig.truth.cameras) cameras.push_back(camera.transform);
  std::vector<std::pair<Point3, PointCovariance>> field;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 11; ++c) {
      const Point3 X{-0.4 + 0.1 * c, -0.3 + 0.1 * r, 1.2};
      field.push_back({X, triangulationCovariance(X, cameras, 1000.0, 0.3)});
    }
  QSettings().setValue("triangulationError/ellipsoidScale", 8.0);
  setViewCamera("triangulationError", {-1.3f, -0.8f, -0.2f}, {0.1f, 0, 1.0f}, {0, -1, 0});
  Widget3DTriangulationError view;
  view.setData(cameras, field, {});
  view.setSelection(0);
  EXPECT_EQ(view.ellipsoidEntities().size(), qsizetype(field.size()));
  const QImage shot = quorvel::test::viewScreenshot(view, kShotSize);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(drawnShare(shot), 0.05);
  EXPECT_TRUE(quorvel::test::saveScreenshot(shot, "views3d_triangulation_error"));
}
