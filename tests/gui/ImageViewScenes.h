// Pictures with known features for the image-view tests: a rendered
// checkerboard whose corners are the detections, residuals with chosen
// errors, and pixel counts read back from what the user sees.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <opencv2/imgcodecs.hpp>

#include "support/Render.h"
#include "model/Types.h"

namespace quorvel::test {

struct BoardImage {
  QString path;
  cv::Mat pixels;                           // as written, CV_8UC1
  std::vector<libQuorvel::Point2> corners;  // true corner positions, id = index
};

// A 4 x 5 inner-corner checkerboard seen slightly tilted, written as PNG.
inline BoardImage writeBoardImage(const QString& path, cv::Size size, double roll = 0.1) {
  const int rows = 4, cols = 5;
  const double square = 1.0;
  const cv::Matx33d H =
      viewHomography((cols + 1) * square, (rows + 1) * square, size, 0.2, -0.15, roll, 0.7);
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.supersampling = 4;
  BoardImage board;
  board.path = path;
  board.pixels = renderPlane(checkerboardPattern(rows, cols, square), H, settings);
  board.corners = applyHomography(H, checkerboardCorners(rows, cols, square));
  cv::imwrite(path.toStdString(), board.pixels);
  return board;
}

inline libQuorvel::Detection detectionOf(const std::vector<libQuorvel::Point2>& points,
                                         libQuorvel::Id pose, libQuorvel::Id camera,
                                         libQuorvel::Id target = 0) {
  libQuorvel::Detection d;
  d.poseId = pose;
  d.cameraId = camera;
  d.targetId = target;
  for (std::size_t i = 0; i < points.size(); ++i) d.featurePoints.push_back({points[i], i});
  return d;
}

// Residuals at the given points, feature i with error errorOf(i).
inline libQuorvel::DetectionResiduals residualsOf(
    const std::vector<libQuorvel::Point2>& points, libQuorvel::Id pose, libQuorvel::Id camera,
    libQuorvel::Id target, const std::function<libQuorvel::Point2(std::size_t)>& errorOf) {
  libQuorvel::DetectionResiduals r;
  r.poseId = pose;
  r.cameraId = camera;
  r.targetId = target;
  for (std::size_t i = 0; i < points.size(); ++i) {
    libQuorvel::FeatureResidual f;
    f.id = i;
    f.point = points[i];
    f.error = errorOf(i);
    r.residuals.push_back(f);
  }
  return r;
}

inline bool isRed(QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; }
inline bool isBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 90 && qGreen(c) < 90; }
inline bool isGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 90; }

inline int countPixels(const QImage& image, QRect area, bool (*test)(QRgb)) {
  area = area.intersected(image.rect());
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

// Weighted centre of the pixels passing `weight` (0 = not counted).
inline QPointF centroid(const QImage& image, QRect area,
                        const std::function<double(QRgb)>& weight) {
  area = area.intersected(image.rect());
  double sx = 0, sy = 0, sw = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const double w = weight(image.pixel(x, y));
      sx += w * x;
      sy += w * y;
      sw += w;
    }
  }
  return sw > 0 ? QPointF(sx / sw, sy / sw) : QPointF(-1, -1);
}

}  // namespace quorvel::test
