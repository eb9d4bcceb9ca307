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
  label.reserve(lines.size() + 40);
  label += QLatin1String("x: ");
  label += QString::number(entry.error.x, 'f', 3);
  label += QLatin1String("px\ny: ");
  label += QString::number(entry.error.y, 'f', 3);
  label += QLatin1String("px\n");
  label += lines;
  label += QString::number(entry.id);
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
  if (selection.feature != -1) strings << QString("feature: %1\r").arg(selection.feature);
  return strings;
}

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
    const QString lines = recordLines(record);
    for (const FeatureResidual& entry : record.residuals)
      points.emplace_back(entry.error, pointLabel(lines, entry));
  }
  return points;
}

std::vector<std::vector<std::pair<int, double>>> perPoseRms(
    const std::vector<DetectionResiduals>& records, int cameraCount, int poseCount) {
  const std::size_t cameras = static_cast<std::size_t>(std::max(0, cameraCount));
  const std::size_t poses = static_cast<std::size_t>(std::max(0, poseCount));
  std::vector<double> sums(cameras * poses, 0.0);
  std::vector<std::size_t> counts(cameras * poses, 0);
  for (const DetectionResiduals& record : records) {
    if (record.cameraId >= cameras || record.poseId >= poses) continue;
    const std::size_t cell = record.cameraId * poses + record.poseId;
    for (const FeatureResidual& entry : record.residuals) {
      sums[cell] += entry.error.x * entry.error.x + entry.error.y * entry.error.y;
      ++counts[cell];
    }
  }
  std::vector<std::vector<std::pair<int, double>>> series(cameras);
  for (std::size_t c = 0; c < cameras; ++c) {
    series[c].reserve(poses);
    for (std::size_t p = 0; p < poses; ++p) {
      const std::size_t cell = c * poses + p;
      series[c].emplace_back(static_cast<int>(p), counts[cell]
                                                      ? std::sqrt(sums[cell] / counts[cell])
                                                      : std::numeric_limits<double>::quiet_NaN());
    }
  }
  return series;
}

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
  if (pose > limit || camera > limit) return nullptr;
  DataModelItem* item = model.findItem(static_cast<int>(pose), static_cast<int>(camera));
  return item && item->isImage() ? item : nullptr;
}

void assignResidualsToImages(DataModel& model, const std::vector<DetectionResiduals>& records) {
  model.clearResiduals();
  // One pass over the tree instead of a search per record: results of
  // hundreds of poses arrive at once.
  const std::vector<DataModelItem*> images = model.items(false, true);
  const std::size_t cameras = static_cast<std::size_t>(std::max(1, model.countCameras()));
  const std::size_t poses = static_cast<std::size_t>(model.countPoses());
  std::vector<DataModelItem*> byPlace(cameras * poses, nullptr);
  for (DataModelItem* image : images) {
    const auto pose = static_cast<std::size_t>(image->poseId());
    const auto camera = static_cast<std::size_t>(image->cameraId());
    if (image->poseId() >= 0 && image->cameraId() >= 0 && pose < poses && camera < cameras)
      byPlace[pose * cameras + camera] = image;
  }
  std::vector<std::vector<DetectionResiduals>> assigned(byPlace.size());
  for (const DetectionResiduals& record : records) {
    if (record.poseId >= poses || record.cameraId >= cameras) continue;
    const std::size_t place = record.poseId * cameras + record.cameraId;
    if (byPlace[place]) assigned[place].push_back(record);
  }
  for (std::size_t place = 0; place < byPlace.size(); ++place) {
    if (byPlace[place] && !assigned[place].empty())
      byPlace[place]->setResiduals(std::move(assigned[place]));
  }
  reportAllRowsChanged(model);
}

void applyResidualThreshold(DataModel& model, double threshold) {
  for (DataModelItem* image : model.items(false, true)) {
    image->setIncluded(std::isfinite(image->rms()) && image->rms() <= threshold);
  }
  reportAllRowsChanged(model);
}

void includeAllImages(DataModel& model) {
  for (DataModelItem* image : model.items(false, true)) image->setIncluded(true);
  reportAllRowsChanged(model);
}

void reportAllRowsChanged(DataModel& model) {
  const int rows = model.rowCount();
  if (rows == 0) return;
  const int lastColumn = model.columnCount() - 1;
  emit model.dataChanged(model.index(0, 0), model.index(rows - 1, lastColumn));
  for (int row = 0; row < rows; ++row) {
    const QModelIndex parent = model.index(row, 0);
    const int children = model.rowCount(parent);
    if (children > 0)
      emit model.dataChanged(model.index(0, 0, parent),
                             model.index(children - 1, lastColumn, parent));
  }
}
