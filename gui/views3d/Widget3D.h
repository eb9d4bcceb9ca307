// The common base of the 3D result views: a Qt 3D window inside a widget that
// draws only when its scene changed, a mouse-steered view camera, a right-click
// "Save as image" and frame capture. Subclasses hang their entities below
// rootEntity() and keep their view camera in the settings (setUpViewCamera in
// the constructor, saveViewCamera in the destructor).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QVector3D>
#include <QWidget>

namespace Qt3DCore {
class QEntity;
}
namespace Qt3DRender {
class QCamera;
class QRenderCapture;
class QRenderCaptureReply;
}  // namespace Qt3DRender
namespace Qt3DExtras {
class Qt3DWindow;
}

class CameraController;

class Widget3D : public QWidget {
  Q_OBJECT

 public:
  // How long renderImage waits for a frame. A first frame takes about two
  // seconds on a software renderer; a hidden window never draws one.
  static constexpr int kFrameTimeoutMs = 15000;

  explicit Widget3D(QWidget* parent = nullptr);
  ~Widget3D() override;

  Qt3DExtras::Qt3DWindow* window3D() const { return window3D_; }
  QWidget* container() const { return container_; }
  Qt3DCore::QEntity* rootEntity() const { return rootEntity_; }
  Qt3DRender::QCamera* viewCamera() const { return viewCamera_; }
  CameraController* cameraController() const { return cameraController_; }
  Qt3DRender::QRenderCapture* renderCapture() const { return renderCapture_; }
  Qt3DRender::QRenderCaptureReply* pendingCapture() const { return pendingCapture_; }

 public slots:
  // Opens the "Save as image" menu at pos, given in this widget's coordinates.
  void showContextMenu(QPoint pos);
  // Asks for a file name and writes the next frame there; a failed write is
  // reported to the user.
  void saveAsImage();
  // Captures one frame and returns it, spinning a local event loop meanwhile.
  // A null image when no frame arrives within timeoutMs.
  QImage renderImage(int timeoutMs = kFrameTimeoutMs);

 protected:
  struct ViewCameraPlacement {
    QVector3D position;
    QVector3D upVector;
    QVector3D viewCenter;
  };

  // The clear colour of the window's forward renderer.
  void setBackgroundColor(const QColor& color);
  // A 45 degree perspective lens, then the camera's position, up vector and
  // view centre from "<group>/viewCamera/..." with the given defaults.
  void setUpViewCamera(const QString& group, const ViewCameraPlacement& defaults);
  // Writes the camera's position, up vector and view centre under the keys
  // setUpViewCamera reads.
  void saveViewCamera(const QString& group) const;
  // A tooltip at a position in the 3D window (as picking reports it).
  void showTooltipAt(const QPointF& windowPosition, const QString& text) const;

 private:
  void execContextMenu(const QPoint& globalPosition);
  void writeCapture(Qt3DRender::QRenderCaptureReply* reply, const QString& fileName);

  Qt3DExtras::Qt3DWindow* window3D_;
  QWidget* container_;
  Qt3DCore::QEntity* rootEntity_;
  Qt3DRender::QCamera* viewCamera_;
  CameraController* cameraController_;
  Qt3DRender::QRenderCapture* renderCapture_;
  Qt3DRender::QRenderCaptureReply* pendingCapture_ = nullptr;
};
