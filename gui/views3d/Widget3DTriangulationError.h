// How precisely the calibrated rig triangulates: the 95 % confidence ellipsoid
// of each point (magnified by a user factor) among the cameras, with the
// numbers of an ellipsoid in a tooltip. The feature noise and the plane offset
// ask for a new estimate; the magnification only redraws.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QString>
#include <Qt3DCore/QEntity>

#include "gui/views3d/Widget3D.h"
#include "model/Types.h"

class QDoubleSpinBox;
class QResizeEvent;

namespace Qt3DExtras {
class QDiffuseSpecularMaterial;
class QSphereMesh;
}  // namespace Qt3DExtras

class Widget3DTriangulationError : public Widget3D {
  Q_OBJECT

 public:
  // What an ellipsoid shows: the point, its covariance (square metres), the
  // lower Cholesky factor L of the covariance (row by row) and the smallest
  // and largest standard deviations.
  struct Ellipsoid {
    libQuorvel::Point3 point;
    libQuorvel::PointCovariance covariance;
    std::array<double, 9> cholesky{};
    double sigmaMin = 0.0;
    double sigmaMax = 0.0;
  };

  // The 95 % quantile of χ² with 3 degrees of freedom: the covariance's
  // square root turns a sphere of radius √7.815 into the 95 % confidence
  // ellipsoid.
  static constexpr double kChiSquare95 = 7.815;
  // Points whose largest standard deviation exceeds the smallest by more than
  // this factor are too elongated to show.
  static constexpr double kMaxElongation = 100.0;

  explicit Widget3DTriangulationError(QWidget* parent = nullptr);
  ~Widget3DTriangulationError() override;

  // None when the covariance is not positive definite or too elongated.
  static std::optional<Ellipsoid> ellipsoidOf(const libQuorvel::Point3& point,
                                              const libQuorvel::PointCovariance& covariance);
  static QString ellipsoidTooltip(const Ellipsoid& ellipsoid);

  const QList<Qt3DCore::QEntity*>& cameraEntities() const { return cameraEntities_; }
  const QList<Qt3DCore::QEntity*>& ellipsoidEntities() const { return ellipsoidEntities_; }
  int selectedCamera() const { return selectedCamera_; }
  QDoubleSpinBox* featureNoiseBox() const { return featureNoise_; }
  QDoubleSpinBox* planeOffsetBox() const { return planeOffset_; }
  QDoubleSpinBox* ellipsoidScaleBox() const { return ellipsoidScale_; }

 signals:
  void computeTriangulationError();

 public slots:
  // Replaces the drawing: cameras (reference-to-camera transforms) and one
  // ellipsoid per point; the error samples are not drawn.
  void setData(std::vector<libQuorvel::RotoTranslation> cameras,
               std::vector<std::pair<libQuorvel::Point3, libQuorvel::PointCovariance>> pc,
               std::vector<std::array<libQuorvel::Point3, 100>> errors);
  void resizeEvent(QResizeEvent* event) override;
  void setSelection(int cameraIdx);
  void clear();

 private:
  void rescaleEllipsoids(double scale);

  QList<Qt3DCore::QEntity*> cameraEntities_;
  QList<Qt3DCore::QEntity*> ellipsoidEntities_;
  int selectedCamera_ = -1;
  QDoubleSpinBox* featureNoise_;
  QDoubleSpinBox* planeOffset_;
  QDoubleSpinBox* ellipsoidScale_;
  // Every ellipsoid is the one sphere shaped by its own transform, in the
  // one colour, so ellipsoids share their mesh and material. Qt 3D looks up
  // a component's entities one by one whenever another entity takes it, so
  // each shared pair serves a bounded number of ellipsoids; the pairs are
  // kept for the next data set.
  struct SharedParts {
    Qt3DExtras::QSphereMesh* sphere;
    Qt3DExtras::QDiffuseSpecularMaterial* material;
  };
  SharedParts sharedParts(qsizetype ellipsoidIndex);
  QList<SharedParts> sharedParts_;
};
