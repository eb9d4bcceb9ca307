/*
 * Turns the residual records of a run into labelled scatter points, RMS series and per-feature
 * lists, and sets which images of the tree are included. Point labels double as search keys:
 * pointLabel writes them, selectionStrings builds pieces to look for in them, and
 * parseSelectionText reads the indices back. The wording and line endings in these functions
 * therefore have to change together.
 */
#include "app/ResultTables.h"

#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "app/DataModel.h"

using namespace libQuorvel;

namespace {

// The label's lines that name the record: "camera: %1\npose: %2\ntarget: %3\nfeature: ".
QString recordLines(const DetectionResiduals& record) {
  return QString("camera: %1\npose: %2\ntarget: %3\nfeature: ")
      .arg(record.cameraId)
      .arg(record.poseId)
      .arg(record.targetId);
}

// Tens of thousands of labels arrive with one result: appended piece by
// piece into one buffer, not through a chain of arg() copies.
QString pointLabel(const QString& lines, const FeatureResidual& entry) {
  QString label;
  // The fixed text outside lines takes 13 characters, which leaves 27 for the two errors and the
  // id; longer numbers merely make the buffer grow.
  label.reserve(lines.size() + 40);
  label += QLatin1String("x: ");
  label += QString::number(entry.error.x, 'f', 3);
  label += QLatin1String("px\ny: ");
  label += QString::number(entry.error.y, 'f', 3);
  label += QLatin1String("px\n");
  label += lines;
  label += QString::number(entry.id);
  // The carriage return closes the feature number, as the line feeds close the other ids.
  label += QLatin1Char('\r');
  return label;
}

}  // namespace

QString residualPointLabel(const DetectionResiduals& record, const FeatureResidual& entry) {
  return pointLabel(recordLines(record), entry);
}

QStringList selectionStrings(const SelectionIndices& selection) {
  QStringList strings;
  if (selection.camera != -1) strings << QString("camera: %1\n").arg(selection.camera);
  if (selection.pose != -1) strings << QString("pose: %1\n").arg(selection.pose);
  if (selection.target != -1) strings << QString("target: %1\n").arg(selection.target);
  // The end character is part of the piece, so "feature: 1\r" is not found in a label ending in
  // "feature: 12\r". Without it, 1 would also match 10 to 19.
  if (selection.feature != -1) strings << QString("feature: %1\r").arg(selection.feature);
  return strings;
}

// Each pattern is searched on its own, so the order of the lines does not matter. This is no exact
// inverse of selectionStrings: "pose: 3\n" gives pose 3 and 0 for the rest, not -1.
SelectionIndices parseSelectionText(const QString& text) {
  const auto number = [&text](const char* pattern) {
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    // A number too large for an index reads as 0, like a missing one.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  };
  SelectionIndices indices;
  indices.camera = number("camera: (\\d+)");
  indices.pose = number("pose: (\\d+)");
  indices.target = number("target: (\\d+)");
  indices.feature = number("feature: (\\d+)");
  return indices;
}

std::vector<std::pair<Point2, QString>> scatterPoints(
    const std::vector<DetectionResiduals>& records, Id camera) {
  std::vector<std::pair<Point2, QString>> points;
  for (const DetectionResiduals& record : records) {
    if (record.cameraId != camera) continue;
    // Built once per record, because all its entries share these lines.
    const QString lines = recordLines(record);
    for (const FeatureResidual& entry : record.residuals)
      points.emplace_back(entry.error, pointLabel(lines, entry));
  }
  return points;
}

std::vector<std::vector<std::pair<int, double>>> perPoseRms(
    const std::vector<DetectionResiduals>& records, int cameraCount, int poseCount) {
  // Negative counts become 0 before the cast, which would otherwise turn them into huge sizes.
  const std::size_t cameras = static_cast<std::size_t>(std::max(0, cameraCount));
  const std::size_t poses = static_cast<std::size_t>(std::max(0, poseCount));
  std::vector<double> sums(cameras * poses, 0.0);
  std::vector<std::size_t> counts(cameras * poses, 0);
  for (const DetectionResiduals& record : records) {
    // Both ids need checking, not just the cell: with 4 poses, camera 0 at pose 5 would land in
    // cell 5, which belongs to camera 1 at pose 1.
    if (record.cameraId >= cameras || record.poseId >= poses) continue;
    const std::size_t cell = record.cameraId * poses + record.poseId;
    for (const FeatureResidual& entry : record.residuals) {
      // Adds the squared length of the vector and counts it once, so a single residual (3, 4)
      // gives an RMS of 5. Records of different targets at the same camera and pose share a cell.
      sums[cell] += entry.error.x * entry.error.x + entry.error.y * entry.error.y;
      ++counts[cell];
    }
  }
  std::vector<std::vector<std::pair<int, double>>> series(cameras);
  for (std::size_t c = 0; c < cameras; ++c) {
    series[c].reserve(poses);
    for (std::size_t p = 0; p < poses; ++p) {
      const std::size_t cell = c * poses + p;
      // A pose without residuals still gets its entry, so index p in a series is pose p.
      series[c].emplace_back(static_cast<int>(p), counts[cell]
                                                      ? std::sqrt(sums[cell] / counts[cell])
                                                      : std::numeric_limits<double>::quiet_NaN());
    }
  }
  return series;
}

// Pools the residuals of all cameras and poses; a point nobody observed keeps an empty list, so
// list index and feature id agree.
std::vector<std::vector<Point2>> featureResiduals(const std::vector<DetectionResiduals>& records,
                                                  Id target, std::size_t pointCount) {
  std::vector<std::vector<Point2>> lists(pointCount);
  for (const DetectionResiduals& record : records) {
    if (record.targetId != target) continue;
    for (const FeatureResidual& entry : record.residuals) {
      if (entry.id < pointCount) lists[entry.id].push_back(entry.error);
    }
  }
  return lists;
}

DataModelItem* imageItemOf(const DataModel& model, Id pose, Id camera) {
  const auto limit = static_cast<Id>(std::numeric_limits<int>::max());
  // The range check has to come before the casts to int below.
  if (pose > limit || camera > limit) return nullptr;
  DataModelItem* item = model.findItem(static_cast<int>(pose), static_cast<int>(camera));
  return item && item->isImage() ? item : nullptr;
}

void assignResidualsToImages(DataModel& model, const std::vector<DetectionResiduals>& records) {
  model.assignResiduals(records);
}

void applyResidualThreshold(DataModel& model, double threshold) {
  model.includeImagesWhere([threshold](const DataModelItem& image) {
    // The limit is inclusive: at threshold 0.5 an RMS of 0.5 stays in. NaN would fail the
    // comparison anyway; isfinite also rejects an infinite RMS under an infinite threshold.
    return std::isfinite(image.rms()) && image.rms() <= threshold;
  });
}

void includeAllImages(DataModel& model) {
  // The RMS is not consulted, so images without a finite one are included too.
  model.includeImagesWhere([](const DataModelItem&) { return true; });
}
