/*
 * Shows the uncertainty of triangulated points as ellipsoids that can be hovered, next to the
 * cameras. Changing the noise or offset box stores the setting and emits
 * computeTriangulationError; results come in through setData, which replaces cameras and
 * ellipsoids. Each ellipsoid is a shared sphere, whose radius holds the confidence level and the
 * display scale, stretched by its own transform to one standard deviation per axis, so the scale
 * box changes radii without new data. The shared spheres and materials stay through clear and are
 * used again.
 */
#include "gui/views3d/Widget3DTriangulationError.h"

#include <cmath>

#include <Eigen/Eigenvalues>
#include <QDoubleSpinBox>
#include <QGenericMatrix>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseSpecularMaterial>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DRender/QDirectionalLight>
#include <Qt3DRender/QObjectPicker>
#include <Qt3DRender/QPickEvent>

#include "gui/views3d/SceneParts.h"
#include "model/Geometry.h"

using libQuorvel::Point3;
using libQuorvel::PointCovariance;

namespace {

const QString kGroup = QStringLiteral("triangulationError");
const QString kFeatureNoiseKey = QStringLiteral("triangulationError/featureNoise");
const QString kPlaneOffsetKey = QStringLiteral("triangulationError/planeOffset");
const QString kEllipsoidScaleKey = QStringLiteral("triangulationError/ellipsoidScale");
const QString kEllipseColorKey = QStringLiteral("triangulationError/ellipseColor");
const QString kBackgroundKey = QStringLiteral("triangulationError/backgroundColor");
constexpr double kDefaultScale = 1000.0;
constexpr unsigned kDefaultEllipseColor = 0xFF0000;
constexpr unsigned kDefaultBackground = 0x4D4D4F;
constexpr float kShininess = 100.0f;
// Ellipsoids per shared mesh and material: adding an entity costs Qt 3D a
// scan over the other entities of each of its shared components.
constexpr qsizetype kEllipsoidsPerSharedPart = 128;
// (4/3) π 7.815^(3/2): the volume of the 95 % ellipsoid of a unit covariance.
constexpr double kUnitVolume95 = 91.51;
constexpr double kCubicMetreInCubicMillimetres = 1e9;

// With 7.815 as the 95 % quantile and a scale of 1000 the radius is about 2796. A standard
// deviation of 0.0001 m in an ellipsoid's transform then draws a semi-axis of 0.28 m.
float sphereRadius(double scale) {
  return static_cast<float>(std::sqrt(Widget3DTriangulationError::kChiSquare95) * scale);
}

// The range goes in before the value, since setValue clamps to the current range and a fresh box
// ends at 99.99, which would cut a scale of 1000. Label and box are created without a parent; the
// layout gives them to the group box it belongs to.
QDoubleSpinBox* addSpinBox(QHBoxLayout* layout, const QString& label, const QString& suffix,
                           double minimum, double maximum, double value) {
  layout->addWidget(new QLabel(label));
  auto* box = new QDoubleSpinBox();
  box->setSuffix(suffix);
  box->setRange(minimum, maximum);
  box->setValue(value);
  layout->addWidget(box);
  return box;
}

// The renderer rebuilds every transform from a translation, a rotation and
// a per-axis scale, so a sheared matrix such as the Cholesky factor would
// lose its shear. The principal axes give the same ellipsoid in that form:
// L·(unit sphere) = V·√Λ·(unit sphere) for Σ = L·Lᵀ = V·Λ·Vᵀ.
void placeEllipsoid(Qt3DCore::QTransform* transform, const Point3& p, const PointCovariance& c) {
  Eigen::Matrix3d sigma;
  sigma << c.xx, c.xy, c.xz, c.xy, c.yy, c.yz, c.xz, c.yz, c.zz;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(sigma);
  Eigen::Matrix3d axes = solver.eigenvectors();
  // A determinant of -1 means a mirrored frame, which a quaternion cannot express. Turning one
  // axis round makes it a rotation and leaves the ellipsoid as it was, since it is symmetric along
  // each axis.
  if (axes.determinant() < 0.0) axes.col(2) = -axes.col(2);
  // Rounding can push a tiny eigenvalue below zero, and its root would be not-a-number.
  const Eigen::Vector3d lengths = solver.eigenvalues().cwiseMax(0.0).cwiseSqrt();
  // QMatrix3x3 reads its array row by row, whatever Eigen's own storage order.
  float rows[9];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) rows[3 * r + k] = static_cast<float>(axes(r, k));
  transform->setRotation(QQuaternion::fromRotationMatrix(QMatrix3x3(rows)));
  transform->setScale3D(QVector3D(SceneParts::sceneFloat(lengths(0)),
                                  SceneParts::sceneFloat(lengths(1)),
                                  SceneParts::sceneFloat(lengths(2))));
  transform->setTranslation(QVector3D(SceneParts::sceneFloat(p.x), SceneParts::sceneFloat(p.y),
                                      SceneParts::sceneFloat(p.z)));
}

}  // namespace

Widget3DTriangulationError::Widget3DTriangulationError(QWidget* parent) : Widget3D(parent) {
  QSettings settings;
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(this);
  auto* boxLayout = new QHBoxLayout(box);
  featureNoise_ = addSpinBox(boxLayout, tr("Feature noise:"), QStringLiteral("px"), 0.0, 100.0,
                             settings.value(kFeatureNoiseKey, 0.0).toDouble());
  planeOffset_ = addSpinBox(boxLayout, tr("Plane offset:"), QStringLiteral("m"), -100000.0,
                            100000.0, settings.value(kPlaneOffsetKey, 0.0).toDouble());
  ellipsoidScale_ = addSpinBox(boxLayout, tr("Ellipsoid scale:"), QString(), 0.1, 10000.0,
                               settings.value(kEllipsoidScaleKey, kDefaultScale).toDouble());
  boxLayout->addStretch();
  layout->addWidget(box);
  layout->addWidget(container(), 1);

  // The spin boxes repeat valueChanged for an unchanged value when editing
  // ends (Enter, focus out); only a new value is a change, so each one asks
  // for one estimate.
  const auto onChange = [this](QDoubleSpinBox* spinBox, auto handler) {
    // The lambda keeps its own copies of handler and last, as both must outlive the constructor.
    // last starts from the value loaded from the settings, which was set before the connection and
    // so reports no change.
    connect(spinBox, &QDoubleSpinBox::valueChanged, this,
            [handler, last = spinBox->value()](double value) mutable {
              if (value == last) return;
              last = value;
              handler(value);
            });
  };
  onChange(featureNoise_, [this](double value) {
    QSettings().setValue(kFeatureNoiseKey, value);
    emit computeTriangulationError();
  });
  onChange(planeOffset_, [this](double value) {
    QSettings().setValue(kPlaneOffsetKey, value);
    emit computeTriangulationError();
  });
  onChange(ellipsoidScale_, [this](double value) {
    // setData takes the scale from this setting and not from the box, so without the write the
    // next data would be drawn at the old scale.
    QSettings().setValue(kEllipsoidScaleKey, value);
    rescaleEllipsoids(value);
  });

  setBackgroundColor(SceneParts::colorSetting(kBackgroundKey, kDefaultBackground));
  setUpViewCamera(kGroup, {QVector3D(0.0f, 0.0f, -1.0f), QVector3D(0.0f, 1.0f, 0.0f),
                           QVector3D(0.0f, 0.0f, 1.0f)});

  auto* lights = new Qt3DCore::QEntity(rootEntity());
  auto* light = new Qt3DRender::QDirectionalLight(lights);
  light->setColor(QColor(QStringLiteral("white")));
  light->setIntensity(1.0f);
  light->setWorldDirection(QVector3D(0.0f, -1.0f, 0.0f));
  auto* lightPlacement = new Qt3DCore::QTransform(lights);
  lightPlacement->setTranslation(QVector3D(0.5f, 0.5f, 1.0f));
  lights->addComponent(light);
  lights->addComponent(lightPlacement);
}

Widget3DTriangulationError::~Widget3DTriangulationError() { saveViewCamera(kGroup); }

// Computes the lower Cholesky factor by hand and uses it to test whether the point can be drawn.
// For xx = 4, xy = 2, yy = 5, zz = 9 and no other terms the rows are (2, 0, 0), (1, 2, 0) and (0,
// 0, 3). With xx = 1, xy = 2, yy = 1, l11 is the root of -3, which is not a number, and the result
// is empty.
std::optional<Widget3DTriangulationError::Ellipsoid> Widget3DTriangulationError::ellipsoidOf(
    const Point3& point, const PointCovariance& c) {
  Ellipsoid e;
  e.point = point;
  e.covariance = c;
  const double l00 = std::sqrt(c.xx);
  const double l10 = c.xy / l00;
  const double l20 = c.xz / l00;
  const double l11 = std::sqrt(c.yy - l10 * l10);
  const double l21 = (c.yz - l10 * l20) / l11;
  const double l22 = std::sqrt(c.zz - l21 * l21 - l20 * l20);
  e.cholesky = {l00, 0.0, 0.0, l10, l11, 0.0, l20, l21, l22};
  // A covariance that is not positive definite has no real factor; such a
  // point cannot be drawn.
  for (double v : e.cholesky)
    if (!std::isfinite(v)) return std::nullopt;
  // A zero l22 is finite and passes the loop; it belongs to an ellipsoid flattened to a disc.
  if (!(l00 > 0.0 && l11 > 0.0 && l22 > 0.0)) return std::nullopt;
  const Point3 eigenvalues = libQuorvel::covarianceEigenvalues(c);
  e.sigmaMax = std::sqrt(eigenvalues.x);
  e.sigmaMin = std::sqrt(eigenvalues.z);
  // Written as a negation so that not-a-number is refused too; it also keeps the divisor in the
  // next test above zero.
  if (!(e.sigmaMin > 0.0)) return std::nullopt;
  if (e.sigmaMax / e.sigmaMin > kMaxElongation) return std::nullopt;
  return e;
}

QString Widget3DTriangulationError::ellipsoidTooltip(const Ellipsoid& e) {
  const PointCovariance& c = e.covariance;
  // The product of the factor's diagonal is the root of the covariance's determinant, by which the
  // volume for a unit covariance is multiplied. Three deviations of 0.0001 m give 1e-12 times
  // 91.51 times 1e9, about 0.0915 mm³.
  const double volume =
      e.cholesky[0] * e.cholesky[4] * e.cholesky[8] * kUnitVolume95 * kCubicMetreInCubicMillimetres;
  return QStringLiteral(
             "Point:\n(%1, %2, %3)mm\n\nσₘᵢₙ: %4mm\n\nσₘₐₓ: %5mm\n\nVol. 95% ellipsoid: "
             "%6mm³\n\nCovariance:\n%7 %8 %9\n%10 %11 %12\n%13 %14 %15")
      .arg(e.point.x * 1000.0, 5, 'f', 3)
      .arg(e.point.y * 1000.0, 5, 'f', 3)
      .arg(e.point.z * 1000.0, 5, 'f', 3)
      .arg(e.sigmaMin * 1000.0, 6, 'f', 3)
      .arg(e.sigmaMax * 1000.0, 6, 'f', 3)
      .arg(volume, 6, 'f')
      .arg(c.xx, 4, 'e', 3)
      .arg(c.xy, 4, 'e', 3)
      .arg(c.xz, 4, 'e', 3)
      .arg(c.xy, 4, 'e', 3)
      .arg(c.yy, 4, 'e', 3)
      .arg(c.yz, 4, 'e', 3)
      .arg(c.xz, 4, 'e', 3)
      .arg(c.yz, 4, 'e', 3)
      .arg(c.zz, 4, 'e', 3);
}

void Widget3DTriangulationError::setData(std::vector<libQuorvel::RotoTranslation> cameras,
                                         std::vector<std::pair<Point3, PointCovariance>> pc,
                                         std::vector<std::array<Point3, 100>> /*errors*/) {
  clear();
  // The selection outlives the old data: the new camera at index selectedCamera_ is highlighted
  // again.
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    cameraEntities_.append(
        SceneParts::addCamera(cameras[i], static_cast<int>(i) == selectedCamera_, rootEntity()));
  }

  const QColor diffuse = SceneParts::colorSetting(kEllipseColorKey, kDefaultEllipseColor);
  const QColor ambient(diffuse.red() / 2, diffuse.green() / 2, diffuse.blue() / 2, 255);
  const float radius =
      sphereRadius(QSettings().value(kEllipsoidScaleKey, kDefaultScale).toDouble());
  // These parts were made for earlier data and take over the current colour and scale here; parts
  // first made in the loop below get them there.
  for (const SharedParts& parts : sharedParts_) {
    parts.material->setDiffuse(diffuse);
    parts.material->setAmbient(ambient);
    parts.sphere->setRadius(radius);
  }

  ellipsoidEntities_.reserve(static_cast<qsizetype>(pc.size()));
  for (const auto& [point, covariance] : pc) {
    const std::optional<Ellipsoid> ellipsoid = ellipsoidOf(point, covariance);
    // An undrawable point is skipped, so positions in ellipsoidEntities_ can differ from those in
    // pc.
    if (!ellipsoid) continue;
    auto* entity = new Qt3DCore::QEntity(rootEntity());
    entity->setObjectName(QStringLiteral("ellipsoid"));
    auto* transform = new Qt3DCore::QTransform(entity);
    placeEllipsoid(transform, point, covariance);
    auto* picker = new Qt3DRender::QObjectPicker(entity);
    picker->setHoverEnabled(true);
    picker->setDragEnabled(true);
    picker->setEnabled(true);
    connect(picker, &Qt3DRender::QObjectPicker::moved, this,
            [this, e = *ellipsoid](Qt3DRender::QPickEvent* pick) {
              showTooltipAt(pick->position(), ellipsoidTooltip(e));
            });
    const SharedParts parts = sharedParts(ellipsoidEntities_.size());
    parts.material->setDiffuse(diffuse);
    parts.material->setAmbient(ambient);
    parts.sphere->setRadius(radius);
    entity->addComponent(parts.sphere);
    entity->addComponent(transform);
    entity->addComponent(parts.material);
    entity->addComponent(picker);
    ellipsoidEntities_.append(entity);
  }
}

void Widget3DTriangulationError::resizeEvent(QResizeEvent*) {}

void Widget3DTriangulationError::setSelection(int cameraIdx) {
  SceneParts::moveLensSelection(cameraEntities_, selectedCamera_, cameraIdx);
  selectedCamera_ = cameraIdx;
}

// Each ellipsoid takes its transform and picker with it, as their parent. The shared meshes and
// materials belong to the root entity and stay, ready for the next setData.
void Widget3DTriangulationError::clear() {
  for (Qt3DCore::QEntity* entity : cameraEntities_) entity->deleteLater();
  cameraEntities_.clear();
  for (Qt3DCore::QEntity* entity : ellipsoidEntities_) entity->deleteLater();
  ellipsoidEntities_.clear();
}

// Touches one mesh per group and no entity: with 1000 ellipsoids in eight groups, eight radius
// changes rescale them all.
void Widget3DTriangulationError::rescaleEllipsoids(double scale) {
  for (const SharedParts& parts : sharedParts_) parts.sphere->setRadius(sphereRadius(scale));
}

// Ellipsoids 0 to 127 use group 0, and 128 starts group 1. A missing group is created on demand,
// owned by the root entity so that it outlives the ellipsoids; its colour and radius are left to
// the caller.
Widget3DTriangulationError::SharedParts Widget3DTriangulationError::sharedParts(
    qsizetype ellipsoidIndex) {
  const qsizetype group = ellipsoidIndex / kEllipsoidsPerSharedPart;
  while (sharedParts_.size() <= group) {
    auto* material = new Qt3DExtras::QDiffuseSpecularMaterial(rootEntity());
    material->setShininess(kShininess);
    sharedParts_.append({new Qt3DExtras::QSphereMesh(rootEntity()), material});
  }
  return sharedParts_[group];
}
