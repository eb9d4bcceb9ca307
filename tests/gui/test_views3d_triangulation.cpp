// The triangulation error view without drawing: which points get an
// ellipsoid, its shape against the covariance itself, the tooltip, the
// spin boxes' settings and signals, and the lens selection.
#include <gtest/gtest.h>

#include <cmath>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSignalSpy>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseSpecularMaterial>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DRender/QObjectPicker>

#include <Eigen/Cholesky>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "QtTestSupport.h"
#include "gui/views3d/Widget3DTriangulationError.h"

namespace {

using libQuorvel::Point3;
using libQuorvel::PointCovariance;
using Qt3DCore::QEntity;
using PointList = std::vector<std::pair<Point3, PointCovariance>>;

// Returns the entity's first component of type T, or null when it has none. Call sites that
// dereference the result directly rely on the view having attached one.
template <typename T>
T* component(QEntity* entity) {
  const auto found = entity->componentsOfType<T>();
  return found.isEmpty() ? nullptr : found.front();
}

// Spreads the six stored values over a full symmetric matrix. The rows read xx, xy, xz, while the
// struct is initialised with the three variances first, so the two orders must not be mixed.
Eigen::Matrix3d matrixOf(const PointCovariance& c) {
  Eigen::Matrix3d m;
  m << c.xx, c.xy, c.xz, c.xy, c.yy, c.yz, c.xz, c.yz, c.zz;
  return m;
}

// A covariance with standard deviations sx, sy, sz along axes turned by
// the rotation vector r.
PointCovariance rotatedCovariance(double sx, double sy, double sz, const cv::Vec3d& r) {
  cv::Matx33d R;
  cv::Rodrigues(r, R);
  // Squaring the deviations on the diagonal and turning them as R D Rᵀ keeps sx², sy² and sz² as
  // the eigenvalues, so the ratio of longest to shortest axis stays what the caller passed,
  // whatever r is.
  const cv::Matx33d S = R * cv::Matx33d::diag({sx * sx, sy * sy, sz * sz}) * R.t();
  // The aggregate's order is xx, yy, zz, xy, xz, yz; the lower half of S is dropped because S is
  // symmetric.
  return {S(0, 0), S(1, 1), S(2, 2), S(0, 1), S(0, 2), S(1, 2)};
}

const std::vector<libQuorvel::RotoTranslation> kTwoCameras = {{}, {{0, -0.1, 0}, {-0.2, 0, 0}}};

// The view loads its spin box values from the settings, so each test starts with them cleared;
// otherwise a scale stored by one test would change the radii another expects.
class TriangulationTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::clearSettings(); }
};

}  // namespace

TEST(TriangulationEllipsoid, FactorAndDeviationsMatchReferences) {
  // The last case has an axis ratio of 9.5e-3 / 1e-4 = 95, just under the limit of 100 beyond
  // which no ellipsoid is returned.
  const struct {
    const char* name;
    PointCovariance covariance;
  } cases[] = {
      {"round", {1e-8, 1e-8, 1e-8, 0, 0, 0}},
      {"axis aligned", {4e-8, 1e-8, 9e-6, 0, 0, 0}},
      {"turned", rotatedCovariance(2e-4, 5e-4, 3e-3, {0.3, -0.8, 0.4})},
      {"elongated, still drawn", rotatedCovariance(1e-4, 1e-4, 9.5e-3, {1.0, 0.2, 0.0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ellipsoid = Widget3DTriangulationError::ellipsoidOf({0.1, 0.2, 1.0}, c.covariance);
    ASSERT_TRUE(ellipsoid.has_value());
    // Eigen's independent factorisation serves as the reference. L is lower triangular, so the
    // loop also checks that the entries above the diagonal are zero. The factor under test is
    // stored row by row, entry (r, k) at 3 * r + k.
    const Eigen::Matrix3d L = matrixOf(c.covariance).llt().matrixL();
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(ellipsoid->cholesky[3 * r + k], L(r, k), 1e-9 * L(0, 0) + 1e-15);
    cv::Matx33d sigma(c.covariance.xx, c.covariance.xy, c.covariance.xz, c.covariance.xy,
                      c.covariance.yy, c.covariance.yz, c.covariance.xz, c.covariance.yz,
                      c.covariance.zz);
    cv::Mat eigenvalues;
    // OpenCV sorts the eigenvalues in descending order, so index 0 is the largest variance and
    // index 2 the smallest. For the axis aligned case the roots are 3e-3 and 1e-4.
    cv::eigen(sigma, eigenvalues);
    EXPECT_NEAR(ellipsoid->sigmaMax, std::sqrt(eigenvalues.at<double>(0)), 1e-9);
    EXPECT_NEAR(ellipsoid->sigmaMin, std::sqrt(eigenvalues.at<double>(2)), 1e-9);
  }
}

TEST(TriangulationEllipsoid, UndrawablePointsAreSkipped) {
  const double nan = std::nan("");
  // The first case is just past the limit: 1.01e-2 / 1e-4 = 101. In the indefinite one both
  // variances look valid, but the covariance of 2e-8 between x and y gives the eigenvalues 3e-8
  // and -1e-8. The singular one has no extent in z.
  const struct {
    const char* name;
    PointCovariance covariance;
  } cases[] = {
      {"more than 100 times longer than wide",
       rotatedCovariance(1e-4, 1e-4, 1.01e-2, {0.2, 0.1, 0})},
      {"negative variance", {1e-8, -1e-8, 1e-8, 0, 0, 0}},
      {"indefinite", {1e-8, 1e-8, 1e-8, 2e-8, 0, 0}},
      {"zero", {0, 0, 0, 0, 0, 0}},
      {"singular", {1e-8, 1e-8, 0, 0, 0, 0}},
      {"not a number", {nan, 1e-8, 1e-8, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Widget3DTriangulationError::ellipsoidOf({0, 0, 1}, c.covariance).has_value());
  }
}

TEST(TriangulationEllipsoid, TooltipShowsMillimetres) {
  const auto round =
      Widget3DTriangulationError::ellipsoidOf({0.1, -0.02, 1.5}, {1e-8, 1e-8, 1e-8, 0, 0, 0});
  ASSERT_TRUE(round.has_value());
  // The volume is 4/3 π · 7.815^1.5 · σ³. With σ = 0.1 mm that is 91.51 · 0.001 = 0.0915 mm³. The
  // covariance itself stays in square metres while everything above it is in millimetres.
  EXPECT_EQ(Widget3DTriangulationError::ellipsoidTooltip(*round),
            "Point:\n(100.000, -20.000, 1500.000)mm\n\n"
            "σₘᵢₙ:  0.100mm\n\nσₘₐₓ:  0.100mm\n\n"
            "Vol. 95% ellipsoid: 0.091510mm³\n\n"
            "Covariance:\n1.000e-08 0.000e+00 0.000e+00\n0.000e+00 1.000e-08 0.000e+00\n"
            "0.000e+00 0.000e+00 1.000e-08");
  // Unequal off-diagonal values, one of them negative, show up any swap of xy, xz and yz in the
  // printed matrix.
  const auto skew = Widget3DTriangulationError::ellipsoidOf(
      {0, 0, 2}, {4e-6, 1e-6, 2.5e-5, 1e-6 * 0.5, -2e-6, 0});
  ASSERT_TRUE(skew.has_value());
  const QString text = Widget3DTriangulationError::ellipsoidTooltip(*skew);
  EXPECT_TRUE(
      text.endsWith("4.000e-06 5.000e-07 -2.000e-06\n5.000e-07 1.000e-06 0.000e+00\n"
                    "-2.000e-06 0.000e+00 2.500e-05"))
      << text.toStdString();
  EXPECT_TRUE(text.startsWith("Point:\n(0.000, 0.000, 2000.000)mm\n\n")) << text.toStdString();
}

// The renderer composes each transform from translation, rotation and a
// per-axis scale; what it draws must be the 95 % ellipsoid of the
// covariance: (R S)(R S)ᵀ = Σ.
TEST_F(TriangulationTest, EllipsoidsAreTheCovariancesShape) {
  const PointList points = {
      {{0.1, 0.0, 1.2}, rotatedCovariance(2e-4, 5e-4, 3e-3, {0.3, -0.8, 0.4})},
      {{-0.2, 0.1, 1.0}, {1e-8, 1e-8, 1e-8, 0, 0, 0}},
      {{0.0, 0.3, 1.1}, rotatedCovariance(1e-4, 1e-4, 2e-2, {0.1, 0, 0})},  // too elongated
      {{0.3, 0.3, 1.4}, rotatedCovariance(1e-3, 2e-3, 5e-3, {-0.5, 0.2, 1.1})},
  };
  Widget3DTriangulationError view;
  view.setData(kTwoCameras, points, {});
  ASSERT_EQ(view.ellipsoidEntities().size(), 3);
  // Maps each entity to its index in points: the third point has an axis ratio of 200 and gets no
  // entity, so entity 2 belongs to point 3.
  const int drawn[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QEntity* entity = view.ellipsoidEntities()[i];
    const auto& [p, c] = points[drawn[i]];
    EXPECT_EQ(entity->objectName(), "ellipsoid");
    EXPECT_EQ(entity->parentEntity(), view.rootEntity());
    auto* sphere = component<Qt3DExtras::QSphereMesh>(entity);
    ASSERT_NE(sphere, nullptr);
    // The radius carries the 95 % factor, the root of the chi-square quantile 7.815 for three
    // degrees of freedom, and the default scale of 1000. The transform holds only the covariance's
    // shape.
    EXPECT_FLOAT_EQ(sphere->radius(), float(std::sqrt(7.815) * 1000));
    auto* t = component<Qt3DCore::QTransform>(entity);
    // Each call multiplies from the right, so the result is T · R · S and its upper left 3 x 3
    // block is R S.
    QMatrix4x4 rebuilt;
    rebuilt.translate(t->translation());
    rebuilt.rotate(t->rotation());
    rebuilt.scale(t->scale3D());
    Eigen::Matrix3d A;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) A(r, k) = rebuilt(r, k);
    const Eigen::Matrix3d sigma = matrixOf(c);
    // Comparing A Aᵀ rather than A leaves the view free to order the axes or flip their signs,
    // which changes A but not the ellipsoid. The tolerance is relative because the transform is
    // kept in floats.
    EXPECT_LT((A * A.transpose() - sigma).norm(), 1e-5 * sigma.norm());
    EXPECT_NEAR(rebuilt(0, 3), p.x, 1e-6);
    EXPECT_NEAR(rebuilt(1, 3), p.y, 1e-6);
    EXPECT_NEAR(rebuilt(2, 3), p.z, 1e-6);
    auto* picker = component<Qt3DRender::QObjectPicker>(entity);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isHoverEnabled());
    EXPECT_TRUE(picker->isDragEnabled());
    auto* material = component<Qt3DExtras::QDiffuseSpecularMaterial>(entity);
    EXPECT_EQ(material->diffuse().value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(material->ambient(), QColor(127, 0, 0));
    EXPECT_FLOAT_EQ(material->shininess(), 100.0f);
  }
  // A round point of σ = 0.1 mm is a sphere of about 0.28 m in the scene.
  const QVector3D scale = component<Qt3DCore::QTransform>(view.ellipsoidEntities()[1])->scale3D();
  EXPECT_NEAR(std::sqrt(7.815) * 1000 * scale.x(), 0.2796, 1e-4);

  ASSERT_EQ(view.cameraEntities().size(), 2);
  for (QEntity* camera : view.cameraEntities()) {
    EXPECT_EQ(camera->objectName(), "camera");
    EXPECT_NE(camera->findChild<Qt3DExtras::QPhongMaterial*>("lensMaterial"), nullptr);
    // Body and lens; no axis lines in this view.
    EXPECT_EQ(camera->findChildren<QEntity*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
  }
}

TEST_F(TriangulationTest, ScaleRedrawsAndNoiseAsksForANewEstimate) {
  // Stored before the view is built. The integer packs red, green and blue as 0x40, 0x80 and 0xFF.
  QSettings().setValue("triangulationError/ellipseColor", 0x4080FF);
  Widget3DTriangulationError view;
  EXPECT_DOUBLE_EQ(view.ellipsoidScaleBox()->value(), 1000.0);
  EXPECT_DOUBLE_EQ(view.featureNoiseBox()->value(), 0.0);
  EXPECT_EQ(view.featureNoiseBox()->suffix(), "px");
  EXPECT_EQ(view.planeOffsetBox()->suffix(), "m");
  EXPECT_DOUBLE_EQ(view.planeOffsetBox()->minimum(), -100000.0);
  EXPECT_DOUBLE_EQ(view.ellipsoidScaleBox()->minimum(), 0.1);
  EXPECT_FALSE(
      QSettings().contains("triangulationError/ellipsoidScale"));  // construction writes nothing

  view.setData(
      kTwoCameras,
      {{{0, 0, 1}, {1e-8, 1e-8, 1e-8, 0, 0, 0}}, {{0.1, 0, 1}, {1e-8, 2e-8, 1e-8, 0, 0, 0}}}, {});
  auto* material = component<Qt3DExtras::QDiffuseSpecularMaterial>(view.ellipsoidEntities()[0]);
  EXPECT_EQ(material->diffuse().value<QColor>(), QColor(0x40, 0x80, 0xFF));
  // Ambient is half the diffuse colour, rounded down: 0xFF becomes 0x7F.
  EXPECT_EQ(material->ambient(), QColor(0x20, 0x40, 0x7F));

  QSignalSpy requests(&view, &Widget3DTriangulationError::computeTriangulationError);
  // The scale only changes how large the ellipsoids are drawn, so the radii follow at once, to
  // about 1398, and no new estimate is requested.
  view.ellipsoidScaleBox()->setValue(500);
  EXPECT_EQ(requests.count(), 0);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/ellipsoidScale").toDouble(), 500.0);
  for (QEntity* e : view.ellipsoidEntities())
    EXPECT_FLOAT_EQ(component<Qt3DExtras::QSphereMesh>(e)->radius(), float(std::sqrt(7.815) * 500));

  // Noise and plane offset change the covariances themselves, so each edit emits one request. The
  // spy's count is cumulative.
  view.featureNoiseBox()->setValue(0.5);
  EXPECT_EQ(requests.count(), 1);
  view.planeOffsetBox()->setValue(-2);
  EXPECT_EQ(requests.count(), 2);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/featureNoise").toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/planeOffset").toDouble(), -2.0);

  // A new view starts from what was stored.
  Widget3DTriangulationError next;
  EXPECT_DOUBLE_EQ(next.ellipsoidScaleBox()->value(), 500.0);
  EXPECT_DOUBLE_EQ(next.featureNoiseBox()->value(), 0.5);
  EXPECT_DOUBLE_EQ(next.planeOffsetBox()->value(), -2.0);
}

TEST_F(TriangulationTest, SelectionSurvivesNewData) {
  const QColor blue(0, 0, 255), red(255, 0, 0);
  const auto lens = [](QEntity* camera) {
    return camera->findChild<Qt3DExtras::QPhongMaterial*>("lensMaterial")->diffuse();
  };
  Widget3DTriangulationError view;
  // The nested braces make a list of one default pose, not an empty list.
  view.setData({{}}, {}, {});
  EXPECT_TRUE(view.ellipsoidEntities().isEmpty());
  ASSERT_EQ(view.cameraEntities().size(), 1);
  view.setSelection(0);  // a single camera is highlighted too
  EXPECT_EQ(lens(view.cameraEntities()[0]), blue);

  view.setData(kTwoCameras, {}, {});
  // No selection call came in between: the new camera entities take their highlight from the
  // remembered index.
  EXPECT_EQ(lens(view.cameraEntities()[0]), blue);
  EXPECT_EQ(lens(view.cameraEntities()[1]), red);
  view.setSelection(1);
  EXPECT_EQ(lens(view.cameraEntities()[0]), red);
  EXPECT_EQ(lens(view.cameraEntities()[1]), blue);
  EXPECT_EQ(
      view.cameraEntities()[1]->findChild<Qt3DExtras::QPhongMaterial*>("lensMaterial")->ambient(),
      QColor(0, 0, 128));

  view.clear();
  EXPECT_TRUE(view.cameraEntities().isEmpty());
  // Deferred deletions wait for an event loop, which this test never enters, so they are delivered
  // by hand before looking for leftover camera entities.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.rootEntity()->findChildren<QEntity*>("camera").isEmpty());
  // Clearing removes the entities but keeps the selected index.
  EXPECT_EQ(view.selectedCamera(), 1);
}
