/*
 * Embeds a Qt 3D window in a widget and supplies what its scenes share: a root entity, a
 * mouse-controlled camera, a context menu and image capture. The constructor wires these up, with
 * a capture node placed on top of the frame graph. Captures finish asynchronously, so saveAsImage
 * continues in writeCapture once the reply completes, while renderImage waits in a local event
 * loop. Both note the outstanding reply in pendingCapture_ and clear it when done. The camera's
 * view is saved and restored per settings group.
 */
#include "gui/views3d/Widget3D.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>
#include <QToolTip>
#include <Qt3DCore/QEntity>
#include <Qt3DExtras/QForwardRenderer>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DInput/QInputAspect>
#include <Qt3DInput/QMouseDevice>
#include <Qt3DInput/QMouseEvent>
#include <Qt3DInput/QMouseHandler>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QRenderCapture>
#include <Qt3DRender/QRenderSettings>

#include "app/WholeFile.h"
#include "gui/ImageSaving.h"
#include "gui/views3d/CameraController.h"

namespace {

constexpr int kDefaultSamples = 4;
constexpr float kLookSpeed = 180.0f;
constexpr float kLinearSpeed = 10.0f;
constexpr float kAcceleration = 10.0f;
constexpr float kFieldOfViewDegrees = 45.0f;
constexpr float kAspectRatio = 16.0f / 9.0f;
constexpr float kNearPlane = 0.01f;
constexpr float kFarPlane = 1000.0f;

// The group "rig" and the property "position" give "rig/viewCamera/position". Saving and restoring
// both build their keys here, so they cannot drift apart.
QString cameraKey(const QString& group, const char* property) {
  return group + QStringLiteral("/viewCamera/") + QLatin1String(property);
}

}  // namespace

Widget3D::Widget3D(QWidget* parent) : QWidget(parent), window3D_(new Qt3DExtras::Qt3DWindow()) {
  // Frames are rendered only when something in the scene changes, not continuously.
  window3D_->renderSettings()->setRenderPolicy(Qt3DRender::QRenderSettings::OnDemand);

  QSurfaceFormat format = window3D_->format();
  format.setSamples(QSettings().value(QStringLiteral("aaSamples"), kDefaultSamples).toInt());
  // A window takes its format when its native surface is created, so the sample count has to be
  // set before it is shown.
  window3D_->setFormat(format);

  // The container takes ownership of the 3D window, which is why the window is created without a
  // parent.
  container_ = QWidget::createWindowContainer(window3D_, this);

  rootEntity_ = new Qt3DCore::QEntity();
  viewCamera_ = window3D_->camera();
  window3D_->registerAspect(new Qt3DInput::QInputAspect());

  // The controller is itself an entity and has to be part of the scene to receive input every
  // frame.
  cameraController_ = new CameraController(rootEntity_);
  cameraController_->minimumDistance = 0.01f;
  cameraController_->setLookSpeed(kLookSpeed);
  cameraController_->setLinearSpeed(kLinearSpeed);
  cameraController_->setAcceleration(kAcceleration);
  cameraController_->setCamera(viewCamera_);

  window3D_->setRootEntity(rootEntity_);

  // The capture node sits above the forward renderer, so a capture holds
  // exactly what the renderer draws.
  renderCapture_ = new Qt3DRender::QRenderCapture();
  // The current graph has to be fetched and moved under the capture node before the next line
  // replaces it as the active one.
  window3D_->activeFrameGraph()->setParent(renderCapture_);
  window3D_->setActiveFrameGraph(renderCapture_);

  auto* mouseDevice = new Qt3DInput::QMouseDevice(rootEntity_);
  auto* mouseHandler = new Qt3DInput::QMouseHandler(rootEntity_);
  mouseHandler->setSourceDevice(mouseDevice);
  // Mouse input over the view goes to the embedded 3D window, so the right click is picked up
  // through Qt 3D, and its window coordinates are mapped to the screen for the menu.
  connect(mouseHandler, &Qt3DInput::QMouseHandler::clicked, this,
          [this](Qt3DInput::QMouseEvent* mouse) {
            if (mouse->button() != Qt3DInput::QMouseEvent::RightButton) return;
            execContextMenu(window3D_->mapToGlobal(QPoint(mouse->x(), mouse->y())));
          });
}

Widget3D::~Widget3D() = default;

void Widget3D::showContextMenu(QPoint pos) { execContextMenu(mapToGlobal(pos)); }

void Widget3D::execContextMenu(const QPoint& globalPosition) {
  QMenu menu(this);
  menu.addAction(tr("Save as image"), this, &Widget3D::saveAsImage);
  menu.exec(globalPosition);
}

void Widget3D::saveAsImage() {
  const QString fileName = ImageSaving::askFileName(this, QStringLiteral("*.png"));
  if (fileName.isEmpty()) return;
  // The picture arrives with a later frame, after this method has returned, so the lambda holds
  // the reply and the file name by value.
  Qt3DRender::QRenderCaptureReply* reply = renderCapture_->requestCapture();
  pendingCapture_ = reply;
  connect(reply, &Qt3DRender::QRenderCaptureReply::completed, this,
          [this, reply, fileName]() { writeCapture(reply, fileName); });
}

void Widget3D::writeCapture(Qt3DRender::QRenderCaptureReply* reply, const QString& fileName) {
  const QImage image = reply->image();
  // Cleared only if it still refers to this reply, since another capture may have been requested
  // in the meantime.
  if (pendingCapture_ == reply) pendingCapture_ = nullptr;
  reply->deleteLater();
  QString error;
  bool written = false;
  if (ImageSaving::formatOf(fileName) == ImageSaving::Format::Png) {
    written = ImageSaving::writeImage(image, fileName, &error);
  } else {
    // A name typed with another suffix is written in the format it names.
    // Beside the name first, like every other picture, then moved over it.
    QByteArray bytes;
    // Encoding goes to memory first, so a format that cannot be encoded fails before the file is
    // touched. For "view.jpg" the suffix "jpg" selects the encoder.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString reason;
    if (!image.save(&buffer, QFileInfo(fileName).suffix().toLatin1().constData()))
      reason = tr("the picture could not be encoded");
    else
      reason = writeWholeFile(fileName, bytes);
    written = reason.isEmpty();
    if (!written) error = tr("Could not write %1: %2").arg(fileName, reason);
  }
  if (!written) ImageSaving::reportFailure(this, error);
}

// Blocks the caller for up to timeoutMs but keeps processing events, so other slots can run
// meanwhile. A null image is returned if the capture does not complete in time.
QImage Widget3D::renderImage(int timeoutMs) {
  Qt3DRender::QRenderCaptureReply* reply = renderCapture_->requestCapture();
  pendingCapture_ = reply;
  QImage image;
  QEventLoop loop;
  // The local loop is the receiver, so the connection ends with it and a late completion cannot
  // write to the image variable after this method has returned.
  connect(reply, &Qt3DRender::QRenderCaptureReply::completed, &loop, [&]() {
    image = reply->image();
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (!reply->isComplete()) loop.exec();
  if (pendingCapture_ == reply) pendingCapture_ = nullptr;
  reply->deleteLater();
  return image;
}

void Widget3D::setBackgroundColor(const QColor& color) {
  // The default frame graph is still the forward renderer, which does the clearing, even though
  // the capture node is now the active graph.
  window3D_->defaultFrameGraph()->setClearColor(color);
}

void Widget3D::setUpViewCamera(const QString& group, const ViewCameraPlacement& defaults) {
  viewCamera_->lens()->setPerspectiveProjection(kFieldOfViewDegrees, kAspectRatio, kNearPlane,
                                                kFarPlane);
  QSettings settings;
  // Each of the three values falls back to its own default, so a group that holds only some of
  // them still gives a complete placement.
  viewCamera_->setPosition(
      settings.value(cameraKey(group, "position"), defaults.position).value<QVector3D>());
  viewCamera_->setUpVector(
      settings.value(cameraKey(group, "upVector"), defaults.upVector).value<QVector3D>());
  viewCamera_->setViewCenter(
      settings.value(cameraKey(group, "viewCenter"), defaults.viewCenter).value<QVector3D>());
}

// Stores just the placement; the projection is not saved, as setUpViewCamera sets it from
// constants each time.
void Widget3D::saveViewCamera(const QString& group) const {
  QSettings settings;
  settings.setValue(cameraKey(group, "position"), viewCamera_->position());
  settings.setValue(cameraKey(group, "upVector"), viewCamera_->upVector());
  settings.setValue(cameraKey(group, "viewCenter"), viewCamera_->viewCenter());
}

void Widget3D::showTooltipAt(const QPointF& windowPosition, const QString& text) const {
  // The 3D window fills its container, so window coordinates can be mapped through the container.
  // An empty text hides a tooltip that is showing.
  QToolTip::showText(container_->mapToGlobal(windowPosition.toPoint()), text);
}
