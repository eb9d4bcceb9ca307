// What the window derives from a run's residual records for its views, and
// the selection texts that tie the residual scatter plots to the other
// views. Pure functions (and three edits of the image tree, which tells its
// views itself), so that they can be checked without a window.
#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "model/Types.h"

class DataModel;

// The four indices of a selection; -1 means none.
struct SelectionIndices {
  int pose = -1;
  int camera = -1;
  int target = -1;
  int feature = -1;
};

// The label of one residual point of a scatter plot:
// "x: %1px\ny: %2px\ncamera: %3\npose: %4\ntarget: %5\nfeature: %6\r".
QString residualPointLabel(const libQuorvel::DetectionResiduals& record,
                           const libQuorvel::FeatureResidual& entry);

// The label pieces ("camera: %1\n", "pose: %1\n", "target: %1\n",
// "feature: %1\r") of the indices that are not -1, in that order. A label
// holds a piece only when it names the same whole number.
QStringList selectionStrings(const SelectionIndices& selection);

// The indices a point label names; an index the text does not name is 0.
SelectionIndices parseSelectionText(const QString& text);

// The residual scatter of one camera: every entry of its records, in order.
std::vector<std::pair<libQuorvel::Point2, QString>> scatterPoints(
    const std::vector<libQuorvel::DetectionResiduals>& records, libQuorvel::Id camera);

// Per camera, (pose, RMS of the residuals of that camera at that pose) for
// every pose; NaN where the camera has no residual at a pose. Records naming
// a camera or pose outside the counts are left out.
std::vector<std::vector<std::pair<int, double>>> perPoseRms(
    const std::vector<libQuorvel::DetectionResiduals>& records, int cameraCount, int poseCount);

// The residual vectors of target `target`, one list per feature point;
// entries whose feature id has no point are left out.
std::vector<std::vector<libQuorvel::Point2>> featureResiduals(
    const std::vector<libQuorvel::DetectionResiduals>& records, libQuorvel::Id target,
    std::size_t pointCount);

// The image item of a record's pose and camera; null when either id names
// no image of the tree (an id beyond int range never wraps onto another item).
class DataModelItem;
DataModelItem* imageItemOf(const DataModel& model, libQuorvel::Id pose, libQuorvel::Id camera);

// Replaces the residuals of every image by the records of its pose and
// camera, in record order; records that name no image are skipped.
void assignResidualsToImages(DataModel& model,
                             const std::vector<libQuorvel::DetectionResiduals>& records);

// Includes exactly the images whose RMS residual is finite and not above
// threshold; pose items follow their images. Reports every row changed.
void applyResidualThreshold(DataModel& model, double threshold);

// Includes every image and its pose item.
void includeAllImages(DataModel& model);
