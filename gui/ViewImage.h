// A zoomable, pannable picture: a project image with its detected features
// (green crosses), reprojection residuals (red circle at the reprojected
// point, red line ten times the error long), a grey tint when the image is
// excluded and a red "!" when nothing was found; or a plain picture made from
// a matrix (error and difference maps).
//
// Scene coordinates are image pixels with the top-left pixel's corner at
// (0, 0); detectors report pixel centres at integer coordinates, so every
// overlay sits at its record's position plus half a pixel.
#pragma once

#include <vector>

#include <QGraphicsItemGroup>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QImage>
#include <QString>
#include <QTransform>

#include <opencv2/core.hpp>

#include "app/DataModel.h"
#include "model/Types.h"

class QGraphicsScene;
class QGraphicsSimpleTextItem;

// One residual: child 0 the circle, child 1 the line. Item data roles 0 to 3
// hold pose, camera, target and feature index. A press on either child
// reaches this item (a group takes its children's events).
class ResidualItem : public QObject, public QGraphicsItemGroup {
  Q_OBJECT

 public:
  explicit ResidualItem(QGraphicsItem* parent = nullptr);

  Q_INVOKABLE void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  Q_INVOKABLE void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 signals:
  void selectionChange(int poseIdx, int cameraIdx, int targetIdx, int featureIdx);
};

class ViewImage : public QGraphicsView {
  Q_OBJECT

 public:
  explicit ViewImage(QWidget* parent = nullptr);
  ~ViewImage() override;

  // A picture file as read from disk; `found` is false when no regular file
  // exists at the path. An unreadable file gives found with a null image.
  struct Picture {
    bool found = false;
    QImage image;
  };
  // Needs no view and no GUI thread, so several files can be read at once.
  static Picture readPicture(const QString& filePath);
  // 8-bit grey or colour (blue, green, red), 16-bit colour (high byte kept),
  // or one-channel float stretched so its largest finite value is white.
  static QImage matToImage(cv::Mat image);

  // showImage for a file already read with readPicture.
  void showPicture(const QString& filePath, const Picture& picture,
                   const std::vector<libQuorvel::Detection>& detections, bool included,
                   DetectionStatus status,
                   const std::vector<libQuorvel::DetectionResiduals>& residuals);

 signals:
  void selectionChange(int poseIdx, int cameraIdx, int targetIdx, int featureIdx);

 public slots:
  void showImage(QString filePath, std::vector<libQuorvel::Detection> detections,
                 bool included = true, DetectionStatus status = NotDetected,
                 std::vector<libQuorvel::DetectionResiduals> residuals = {});
  virtual void fitImage();
  void setImageTransform(QTransform transform);
  void showImage(cv::Mat image);
  // -1 matches every value; matching residuals turn blue, the others red.
  void setSelection(int poseIdx, int cameraIdx, int targetIdx, int featureIdx);
  void saveAsImage();
  // The scene rectangle rendered at one pixel per scene unit.
  QImage renderImage();
  virtual void showContextMenu(QPoint pos);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setPicture(QImage image);
  void updateDragMode();

  QGraphicsScene* scene_;
  QGraphicsPixmapItem pictureItem_;
  QGraphicsItemGroup markerLayer_;
  QGraphicsItemGroup residualLayer_;
  QGraphicsSimpleTextItem* failureMark_ = nullptr;
  // The first picture arrived before the view had its size: fit once shown.
  bool fitWhenShown_ = false;
};
