#include "gui/ViewImage.h"

#include <cmath>
#include <cstdint>
#include <iostream>

#include <QFile>
#include <QFileInfo>
#include <QGraphicsColorizeEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtDebug>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/DetectionLimits.h"
#include "detection/ImageFileHeader.h"
#include "gui/ImageSaving.h"
#include "model/MemoryBudget.h"

namespace {

constexpr double kZoomStep = 1.3;
// The largest picture shown: the largest image feature detection takes, so
// every image of a calibration can be looked at, where its decoded pixels
// and the display copy (up to 7 bytes a pixel) fit into the memory there is.
constexpr std::uint64_t kMaxViewPixels = libQuorvel::kMaxDetectionPixels;
constexpr std::uint64_t kViewBytesPerPixel = 7;
constexpr double kMaxScale = 100.0;
constexpr double kMinScale = 0.01;
// Detectors put pixel centres at integer coordinates; the picture puts the
// top-left pixel's corner at the scene origin.
constexpr double kPixelCentre = 0.5;
constexpr double kResidualLineScale = 10.0;

const QColor kMarkerColour(0, 255, 0);
const QColor kExcludedMarkerColour(150, 150, 150);
const QColor kExcludedTint(200, 200, 200);
const QColor kResidualColour(255, 0, 0);
const QColor kSelectedResidualColour(0, 0, 255);

QPen overlayPen(const QColor& colour, double width, bool cosmetic) {
  QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  pen.setCosmetic(cosmetic);
  return pen;
}

QPainterPath crossPath() {
  QPainterPath path;
  path.moveTo(-10, 0);
  path.lineTo(10, 0);
  path.moveTo(0, -10);
  path.lineTo(0, 10);
  return path;
}

// Overlays farther out than this (pixels; far beyond any image) are not
// drawn: one marker or residual at 1e300 would make the fitted view shrink
// the picture to nothing.
constexpr double kLargestOverlayCoordinate = 1.0e6;

bool drawable(double x, double y) {
  return std::abs(x) <= kLargestOverlayCoordinate && std::abs(y) <= kLargestOverlayCoordinate;
}

QPointF overlayPosition(const libQuorvel::Point2& point) {
  return {point.x + kPixelCentre, point.y + kPixelCentre};
}

QGraphicsColorizeEffect* excludedTint() {
  auto* effect = new QGraphicsColorizeEffect;
  effect->setColor(kExcludedTint);
  effect->setStrength(1.0);
  return effect;
}

// The format the raster paint engine draws fastest. Grey and RGB pixels
// convert to it exactly; an image already in it is passed through.
QImage displayFormat(QImage image) {
  if (image.isNull() || image.format() == QImage::Format_RGB32) return image;
  return image.convertToFormat(QImage::Format_RGB32);
}

void setResidualPen(QGraphicsItem* residual, const QPen& pen) {
  const QList<QGraphicsItem*> parts = residual->childItems();
  if (parts.size() < 2) return;
  if (auto* circle = dynamic_cast<QAbstractGraphicsShapeItem*>(parts[0])) circle->setPen(pen);
  if (auto* line = dynamic_cast<QGraphicsLineItem*>(parts[1])) line->setPen(pen);
}

}  // namespace

// ---------------------------------------------------------------------------

ResidualItem::ResidualItem(QGraphicsItem* parent) : QObject(), QGraphicsItemGroup(parent) {}

void ResidualItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  emit selectionChange(static_cast<int>(data(0).toUInt()), static_cast<int>(data(1).toUInt()),
                       static_cast<int>(data(2).toUInt()), static_cast<int>(data(3).toUInt()));
  event->accept();
}

void ResidualItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) { event->accept(); }

// ---------------------------------------------------------------------------

ViewImage::ViewImage(QWidget* parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this)) {
  setScene(scene_);
  scene_->addItem(&pictureItem_);
  scene_->addItem(&markerLayer_);
  scene_->addItem(&residualLayer_);
  // The layers are only parents: a press belongs to the item under it (a
  // group would otherwise take its children's presses).
  markerLayer_.setHandlesChildEvents(false);
  residualLayer_.setHandlesChildEvents(false);
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &ViewImage::showContextMenu);
  setRenderHint(QPainter::Antialiasing);
}

ViewImage::~ViewImage() = default;

ViewImage::Picture ViewImage::readPicture(const QString& filePath) {
  Picture picture;
  if (!QFileInfo(filePath).isFile()) return picture;
  picture.found = true;
  // Nothing is decoded before the header has given a size the view can
  // hold: a small file can declare billions of pixels.
  const libQuorvel::ImageFileHeader header =
      libQuorvel::readImageFileHeader(QFile::encodeName(filePath).toStdString());
  if (!header.readable) return picture;
  const std::uint64_t pixels = static_cast<std::uint64_t>(header.size.width) *
                               static_cast<std::uint64_t>(header.size.height);
  if (pixels > kMaxViewPixels ||
      !libQuorvel::memoryShortfall("", libQuorvel::bytesFor(pixels, kViewBytesPerPixel)).empty())
    return picture;
  try {
    cv::Mat image =
        cv::imread(filePath.toStdString(), cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION);
    // Grey and colour files go to the display format in one pass, here on
    // the reader's thread: the same pixels as matToImage's picture, without
    // its intermediate copy and without work for the window.
    if (image.type() == CV_8UC1 || image.type() == CV_8UC3) {
      static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 pixels are B, G, R, A bytes");
      picture.image = QImage(image.cols, image.rows, QImage::Format_RGB32);
      if (picture.image.isNull()) return picture;  // too large to hold
      cv::Mat display(image.rows, image.cols, CV_8UC4, picture.image.bits(),
                      static_cast<std::size_t>(picture.image.bytesPerLine()));
      cv::cvtColor(image, display,
                   image.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    } else {
      picture.image = displayFormat(matToImage(image));
    }
  } catch (const cv::Exception&) {
    picture.image = QImage();
  }
  return picture;
}

QImage ViewImage::matToImage(cv::Mat image) {
  if (image.empty()) return {};
  switch (image.type()) {
    case CV_8UC1:
      return QImage(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step),
                    QImage::Format_Grayscale8)
          .copy();
    case CV_16UC3:
      image.convertTo(image, CV_8UC3, 1.0 / 256.0, 0.0);
      [[fallthrough]];
    case CV_8UC3: {
      cv::Mat rgb;
      cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
      return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                    QImage::Format_RGB888)
          .copy();
    }
    case CV_32FC1: {
      // Not-a-number and infinite values (pixels a model could not map)
      // must not decide the stretch; the conversion saturates them to black.
      float largest = 0.0f;
      bool anyFinite = false;
      for (int r = 0; r < image.rows; ++r) {
        const float* row = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
          if (!std::isfinite(row[c])) continue;
          largest = anyFinite ? std::max(largest, row[c]) : row[c];
          anyFinite = true;
        }
      }
      const double scale = largest > 0.0f ? 255.0 / largest : 0.0;
      cv::Mat grey;
      image.convertTo(grey, CV_8UC1, scale, 0.0);
      return matToImage(grey);
    }
    default:
      std::cerr << "ImageView: unknown file encoding.";
      return {};
  }
}

void ViewImage::setPicture(QImage image) {
  const bool first = pictureItem_.pixmap().isNull();
  pictureItem_.setPixmap(
      QPixmap::fromImage(displayFormat(std::move(image)), Qt::NoFormatConversion));
  if (!first) return;
  fitImage();
  // A view that was never shown has no size of its own yet.
  fitWhenShown_ = !isVisible();
}

void ViewImage::showImage(QString filePath, std::vector<libQuorvel::Detection> detections,
                          bool included, DetectionStatus status,
                          std::vector<libQuorvel::DetectionResiduals> residuals) {
  showPicture(filePath, readPicture(filePath), detections, included, status, residuals);
}

void ViewImage::showPicture(const QString& filePath, const Picture& picture,
                            const std::vector<libQuorvel::Detection>& detections, bool included,
                            DetectionStatus status,
                            const std::vector<libQuorvel::DetectionResiduals>& residuals) {
  if (!picture.found) {
    qWarning() << "Could not read image file " << filePath;
    return;
  }
  // A file the codecs cannot decode is said in the log too; its overlays
  // are still drawn on the empty picture.
  if (picture.image.isNull()) qWarning() << "Could not read image file " << filePath;
  setPicture(picture.image);

  qDeleteAll(markerLayer_.childItems());
  qDeleteAll(residualLayer_.childItems());
  delete failureMark_;
  failureMark_ = nullptr;

  const QPainterPath cross = crossPath();
  const QPen markerPen =
      included ? overlayPen(kMarkerColour, 2, true) : overlayPen(kExcludedMarkerColour, 1, false);
  for (const libQuorvel::Detection& detection : detections) {
    for (const libQuorvel::FeaturePoint& feature : detection.featurePoints) {
      if (!drawable(feature.point.x, feature.point.y)) continue;
      auto* marker = new QGraphicsPathItem(cross, &markerLayer_);
      marker->setPen(markerPen);
      marker->setFlag(QGraphicsItem::ItemIgnoresTransformations);
      marker->setPos(overlayPosition(feature.point));
      marker->setToolTip(QStringLiteral("target: %1\nid: %2\nx: %3\ny: %4")
                             .arg(detection.targetId)
                             .arg(feature.id)
                             .arg(feature.point.x, 0, 'f', 3)
                             .arg(feature.point.y, 0, 'f', 3));
    }
  }

  const QPen residualPen = overlayPen(kResidualColour, 2, true);
  for (const libQuorvel::DetectionResiduals& record : residuals) {
    for (const libQuorvel::FeatureResidual& residual : record.residuals) {
      const libQuorvel::Point2& p = residual.point;
      const libQuorvel::Point2& e = residual.error;
      if (!drawable(p.x, p.y) ||
          !drawable(p.x + kResidualLineScale * e.x, p.y + kResidualLineScale * e.y))
        continue;
      auto* item = new ResidualItem(&residualLayer_);
      item->setData(0, QVariant::fromValue<quint64>(record.poseId));
      item->setData(1, QVariant::fromValue<quint64>(record.cameraId));
      item->setData(2, QVariant::fromValue<quint64>(record.targetId));
      item->setData(3, QVariant::fromValue<quint64>(residual.id));
      connect(item, &ResidualItem::selectionChange, this, &ViewImage::selectionChange);

      auto* circle = new QGraphicsEllipseItem(-5, -5, 10, 10, item);
      circle->setPen(residualPen);
      circle->setFlag(QGraphicsItem::ItemIgnoresTransformations);
      circle->setPos(overlayPosition(
          {residual.point.x + residual.error.x, residual.point.y + residual.error.y}));
      auto* line = new QGraphicsLineItem(0, 0, kResidualLineScale * residual.error.x,
                                         kResidualLineScale * residual.error.y, item);
      line->setPen(residualPen);
      line->setPos(overlayPosition(residual.point));
    }
  }

  pictureItem_.setGraphicsEffect(included ? nullptr : excludedTint());
  markerLayer_.setGraphicsEffect(included ? nullptr : excludedTint());
  residualLayer_.setGraphicsEffect(included ? nullptr : excludedTint());

  if (status == DetectionFailed) {
    failureMark_ = new QGraphicsSimpleTextItem(QStringLiteral("!"));
    failureMark_->setPos(30, 20);
    failureMark_->setBrush(QColor(255, 0, 0));
    failureMark_->setPen(Qt::NoPen);
    QFont font(QStringLiteral("Helvetica"));
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    // Narrow pictures give 0, which a font does not take: it keeps its default.
    const int pointSize = picture.image.width() / 50;
    if (pointSize > 0) font.setPointSize(pointSize);
    failureMark_->setFont(font);
    scene_->addItem(failureMark_);
  }
}

void ViewImage::showImage(cv::Mat image) { setPicture(matToImage(image)); }

void ViewImage::fitImage() {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSceneRect(scene_->itemsBoundingRect());
  fitInView(sceneRect(), Qt::KeepAspectRatio);
  scale(1.0 / kZoomStep, 1.0 / kZoomStep);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ViewImage::setImageTransform(QTransform transform) { pictureItem_.setTransform(transform); }

void ViewImage::setSelection(int poseIdx, int cameraIdx, int targetIdx, int featureIdx) {
  const int wanted[4] = {poseIdx, cameraIdx, targetIdx, featureIdx};
  const QPen selected = overlayPen(kSelectedResidualColour, 2, true);
  const QPen normal = overlayPen(kResidualColour, 2, true);
  for (QGraphicsItem* residual : residualLayer_.childItems()) {
    bool match = true;
    for (int role = 0; role < 4 && match; ++role) {
      match = wanted[role] == -1 || static_cast<int>(residual->data(role).toUInt()) == wanted[role];
    }
    setResidualPen(residual, match ? selected : normal);
  }
}

QImage ViewImage::renderImage() {
  const QRectF rect = sceneRect();
  QImage image(rect.size().toSize(), QImage::Format_ARGB32);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  scene_->render(&painter, QRectF(image.rect()), rect, Qt::KeepAspectRatio);
  return image;
}

void ViewImage::saveAsImage() {
  const QString fileName = ImageSaving::askFileName(this, QStringLiteral("*.png"));
  if (fileName.isEmpty()) return;
  QString error;
  if (!ImageSaving::writeImage(renderImage(), fileName, &error)) {
    ImageSaving::reportFailure(this, error);
  }
}

void ViewImage::showContextMenu(QPoint pos) {
  QMenu menu;
  QAction* reset = menu.addAction(tr("Reset view"));
  QAction* save = menu.addAction(tr("Save as image"));
  // A scroll area reports its menu requests in viewport coordinates.
  QAction* chosen = menu.exec(viewport()->mapToGlobal(pos));
  if (chosen == reset) {
    fitImage();
  } else if (chosen == save) {
    saveAsImage();
  }
}

void ViewImage::wheelEvent(QWheelEvent* event) {
  const double m11 = transform().m11();
  double factor = 0.0;
  if (event->angleDelta().y() > 0) {
    if (m11 < kMaxScale) factor = kZoomStep;
  } else if (m11 > kMinScale) {
    factor = 1.0 / kZoomStep;
  }
  if (factor == 0.0) {
    event->ignore();
    return;
  }
  // Keep the scene point under the pointer where it is.
  const QPointF pointer = event->position();
  const QPointF anchor = viewportTransform().inverted().map(pointer);
  scale(factor, factor);
  const QPointF moved = viewportTransform().map(anchor) - pointer;
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(moved.x()));
  verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(moved.y()));
  updateDragMode();
  event->accept();
}

void ViewImage::resizeEvent(QResizeEvent* event) {
  updateDragMode();
  QGraphicsView::resizeEvent(event);
}

void ViewImage::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  if (fitWhenShown_) {
    fitWhenShown_ = false;
    fitImage();
  }
}

void ViewImage::updateDragMode() {
  // The bars show or hide only later, from a queued call; their ranges are
  // already up to date, and a bar as needed is visible exactly when its
  // range is not empty.
  auto shown = [](const QScrollBar* bar) { return bar->maximum() > bar->minimum(); };
  const bool scrollable = shown(horizontalScrollBar()) || shown(verticalScrollBar());
  setDragMode(scrollable ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}
