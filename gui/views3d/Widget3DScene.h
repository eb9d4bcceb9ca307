// The calibrated rig in 3D: every camera as a grey box with a lens cone and
// axes at its estimated pose, every target pose as a thin plate with axes.
// The selected pose's plate and the selected camera's lens are blue.
#pragma once

#include <utility>

#include <QColor>
#include <QList>
#include <QVector3D>
#include <Qt3DCore/QEntity>

#include "gui/views3d/SceneParts.h"
#include "gui/views3d/Widget3D.h"
#include "model/Types.h"

class QResizeEvent;
class QTimer;

class Widget3DScene : public Widget3D {
  Q_OBJECT

 public:
  using TargetEntry = std::pair<Qt3DCore::QEntity*, int>;  // entity, pose index

  explicit Widget3DScene(QWidget* parent = nullptr);
  ~Widget3DScene() override;

  const QList<Qt3DCore::QEntity*>& cameraEntities() const { return cameraEntities_; }
  const QList<TargetEntry>& targetEntries() const { return targetEntries_; }
  int selectedPose() const { return selectedPose_; }
  int selectedCamera() const { return selectedCamera_; }

 signals:
  void selectionChange(int poseIdx, int cameraIdx);

 public slots:
  // Removes every camera and target from the scene at once; the selection
  // stays. Qt 3D needs about half a millisecond to create or destroy one
  // target of a shown scene, so the targets are switched off, which hides
  // them, and kept as spares that the next addTarget calls set up anew;
  // the cameras are switched off and destroyed a few at a time from the
  // event loop. Clearing and refilling hundreds of poses does not hold up
  // the window.
  void clear();
  void addLine(QVector3D start, QVector3D end, QColor color, Qt3DCore::QEntity* parent);
  // A plate covering [0, width] x [0, height] of the target plane at pose T
  // (target to reference frame).
  void addTarget(libQuorvel::RotoTranslation T = {}, double width = 0.8, double height = 0.6,
                 int idx = -1);
  // A camera whose transform T maps the reference frame into the camera frame.
  void addCamera(libQuorvel::RotoTranslation T, int idx);
  void setSelection(int poseIdx, int cameraIdx);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void destroyRetiredBatch();

  SceneParts::UnitAxes axes_;
  // Switched off by clear: cameras still to be destroyed, targets for the
  // next addTarget to take up.
  QList<Qt3DCore::QEntity*> retired_;
  QList<Qt3DCore::QEntity*> spareTargets_;
  QTimer* retireTimer_ = nullptr;
  QList<Qt3DCore::QEntity*> cameraEntities_;
  QList<TargetEntry> targetEntries_;
  int selectedPose_ = -1;
  int selectedCamera_ = -1;
};
