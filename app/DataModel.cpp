/*
 * Keeps the images of a project as a tree of owned items and serves it to Qt views. Each model
 * index carries a raw pointer to its item, and two hash lookups hold the same pointers, so
 * replacing the tree must clear the lookups and happen inside a model reset. Single edits enter
 * through setData, which changes the item, lets inclusion spread between a pose and its images,
 * and then signals the affected rows. Bulk edits walk the list from items() and signal all rows
 * once at the end. The detection and residual getters walk that same list, which fixes their
 * order.
 */
#include "app/DataModel.h"

#include <cmath>
#include <limits>
#include <map>

#include <QColor>

namespace {

// NaN keeps "no residuals" apart from an RMS of 0, which a perfect fit would give.
constexpr double kNoRms = std::numeric_limits<double>::quiet_NaN();

const QColor kExcludedColor(190, 190, 190);
const QColor kFailedColor(255, 0, 0);
const QColor kNormalColor(0, 0, 0);

// Takes a status stored as the enum itself or as a plain number, so callers of setData may pass
// either.
DetectionStatus toStatus(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<DetectionStatus>()) {
    return value.value<DetectionStatus>();
  }
  return static_cast<DetectionStatus>(value.toInt());
}

}  // namespace

// Written as a qint32 so that the stream format does not depend on the size of the enum; the
// reading operator must use the same type.
QDataStream& operator<<(QDataStream& stream, DetectionStatus status) {
  return stream << static_cast<qint32>(status);
}

QDataStream& operator>>(QDataStream& stream, DetectionStatus& status) {
  qint32 value = 0;
  stream >> value;
  status = static_cast<DetectionStatus>(value);
  return stream;
}

// ---------------------------------------------------------------------------

DataModelItem::DataModelItem(Kind kind, int poseId, int cameraId, QString filePath,
                             DetectionStatus status, bool included)
    : kind_(kind),
      poseId_(poseId),
      cameraId_(cameraId),
      filePath_(std::move(filePath)),
      status_(status),
      included_(included),
      rms_(kNoRms) {}

void DataModelItem::appendChild(std::unique_ptr<DataModelItem> child) {
  // The row is the child count before the insertion, which is the index the child gets. Children
  // are appended and never removed one by one, so stored rows stay valid for the life of the tree.
  child->parent_ = this;
  child->row_ = childCount();
  children_.push_back(std::move(child));
}

DataModelItem* DataModelItem::child(int i) const {
  if (i < 0 || i >= childCount()) return nullptr;
  return children_[static_cast<std::size_t>(i)].get();
}

QVariant DataModelItem::itemDisplayData(int column) const {
  switch (column) {
    case DataModel::PoseColumn:
      // Top-level rows show the pose number, whether they are poses or, with a single camera,
      // images. Images below a pose leave the cell empty because their parent row shows it.
      if (parent_ && parent_->kind_ == Root) return poseId_;
      break;
    case DataModel::CameraColumn:
      if (kind_ == Image) return cameraId_;
      break;
    case DataModel::StatusColumn:
      if (kind_ == Image) {
        if (status_ == DetectionSucceeded) return QStringLiteral("OK");
        if (status_ == DetectionFailed)
          return refusal_.isEmpty() ? QStringLiteral("!!") : QStringLiteral("!! ") + refusal_;
        // An image not yet detected has an empty status cell.
        return QString();
      }
      break;
    case DataModel::FilePathColumn:
      if (kind_ == Image) return filePath_;
      break;
    default:
      break;
  }
  return {};
}

QString DataModelItem::toolTip() const {
  if (kind_ != Image) return QString();
  return refusal_.isEmpty() ? filePath_ : filePath_ + "\nNot used: " + refusal_;
}

void DataModelItem::setIncluded(bool included) {
  // Set before the siblings are scanned below, so that this item already counts with its new
  // state.
  included_ = included;
  if (kind_ == Pose) {
    // The flags are written directly: calling setIncluded on each child would send the change back
    // up to this pose.
    for (auto& child : children_) child->included_ = included;
    return;
  }
  // An image directly under the root has no pose to keep in step.
  if (kind_ != Image || !parent_ || parent_->kind_ != Pose) return;
  if (included) {
    parent_->included_ = true;
    return;
  }
  bool anyIncluded = false;
  // With two images of which the first is already excluded, excluding the second finds none
  // included and clears the pose as well. While one sibling remains, the pose keeps its flag.
  for (const auto& sibling : parent_->children_) anyIncluded = anyIncluded || sibling->included_;
  if (!anyIncluded) parent_->included_ = false;
}

// NotDetected leaves the inclusion as it was, so resetting a status does not bring back an image
// that was excluded.
void DataModelItem::setStatus(DetectionStatus status) {
  status_ = status;
  if (status == DetectionFailed) setIncluded(false);
  if (status == DetectionSucceeded) setIncluded(true);
}

void DataModelItem::setDetections(std::vector<libQuorvel::Detection> detections) {
  detections_ = std::move(detections);
}

void DataModelItem::setResiduals(std::vector<libQuorvel::DetectionResiduals> residuals) {
  residuals_ = std::move(residuals);
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& record : residuals_) {
    for (const auto& feature : record.residuals) {
      // The squared length of the error vector counts once per feature, not once per coordinate:
      // errors (3, 4) and (0, 0) give sqrt(25 / 2), about 3.54.
      sum += feature.error.x * feature.error.x + feature.error.y * feature.error.y;
      ++count;
    }
  }
  rms_ = count == 0 ? kNoRms : std::sqrt(sum / static_cast<double>(count));
}

// The root yields an empty list; it does not stand for the images of the whole tree.
std::vector<const DataModelItem*> DataModelItem::images() const {
  std::vector<const DataModelItem*> result;
  if (kind_ == Image) {
    result.push_back(this);
  } else if (kind_ == Pose) {
    for (const auto& child : children_) result.push_back(child.get());
  }
  return result;
}

// ---------------------------------------------------------------------------

DataModel::DataModel(QObject* parent)
    : QAbstractItemModel(parent),
      root_(std::make_unique<DataModelItem>(DataModelItem::Root, 0, 0)) {
  // Makes the type known by name at run time, which queued signal connections need for their
  // arguments.
  qRegisterMetaType<DetectionStatus>("DetectionStatus");
}

DataModel::~DataModel() = default;

QModelIndex DataModel::index(int row, int column, const QModelIndex& parent) const {
  // Rejects rows and columns outside rowCount and columnCount, so the views cannot obtain an index
  // for an item that does not exist.
  if (!hasIndex(row, column, parent)) return {};
  const DataModelItem* parentItem = parent.isValid() ? itemFromIndex(parent) : root_.get();
  DataModelItem* child = parentItem ? parentItem->child(row) : nullptr;
  return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DataModel::parent(const QModelIndex& index) const {
  const DataModelItem* item = itemFromIndex(index);
  if (!item) return {};
  DataModelItem* parentItem = item->parent();
  // The root is never exposed: its children report an invalid parent, which is how Qt marks
  // top-level rows.
  if (!parentItem || parentItem == root_.get()) return {};
  return createIndex(parentItem->row(), 0, parentItem);
}

int DataModel::rowCount(const QModelIndex& parent) const {
  // By Qt convention only the first column has children; parent() accordingly builds its indexes
  // in column 0.
  if (parent.column() > 0) return 0;
  const DataModelItem* item = parent.isValid() ? itemFromIndex(parent) : root_.get();
  return item ? item->childCount() : 0;
}

int DataModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant DataModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case PoseColumn:
      return tr("Pose #");
    case CameraColumn:
      return tr("Camera #");
    case StatusColumn:
      return tr("Status");
    case FilePathColumn:
      return tr("File path");
    default:
      return {};
  }
}

Qt::ItemFlags DataModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Each cell is checkable by its flags, but data() returns a check state for the first column
  // alone, so the box appears there.
  return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QVariant DataModel::data(const QModelIndex& index, int role) const {
  const DataModelItem* item = itemFromIndex(index);
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
      return item->itemDisplayData(index.column());
    case Qt::ToolTipRole:
      return item->toolTip();
    case Qt::ForegroundRole:
      // Exclusion is tested first, so a failed image is grey while excluded and red once it is
      // included again.
      if (!item->included()) return kExcludedColor;
      return item->status() == DetectionFailed ? kFailedColor : kNormalColor;
    case Qt::CheckStateRole: {
      if (index.column() != PoseColumn) return {};
      // The mark is counted from the images, not read from the pose's own flag, which cannot
      // express a mixture: 1 of 3 included gives a partial check.
      if (item->isPose() && item->childCount() > 0) {
        int included = 0;
        for (int i = 0; i < item->childCount(); ++i) included += item->child(i)->included() ? 1 : 0;
        if (included == 0) return Qt::Unchecked;
        return included == item->childCount() ? Qt::Checked : Qt::PartiallyChecked;
      }
      if (item->isImage()) return item->included() ? Qt::Checked : Qt::Unchecked;
      return Qt::Unchecked;
    }
    default:
      return {};
  }
}

bool DataModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  DataModelItem* item = itemFromIndex(index);
  if (!item) return false;
  switch (role) {
    case Qt::CheckStateRole:
      // A partial check also counts as included; Unchecked is the one value that excludes.
      item->setIncluded(value.toInt() != Qt::Unchecked);
      // The pose row and all rows of its group change their check marks.
      reportGroupChanged(index);
      return true;
    case DetectionsRole:
      item->setDetections(value.value<std::vector<libQuorvel::Detection>>());
      break;
    case StatusRole:
      // The status text, and through the inclusion it changes the check
      // marks and colours of the whole group.
      item->setStatus(toStatus(value));
      // An image at the top level has no pose or siblings to update, so the single-row signal
      // below is enough. Going through reportGroupChanged would signal all top-level rows for one
      // status.
      if (item->isImage() && !index.parent().isValid()) break;  // a group of its own
      reportGroupChanged(index);
      return true;
    case ResidualsRole:
      item->setResiduals(value.value<std::vector<libQuorvel::DetectionResiduals>>());
      break;
    default:
      return false;
  }
  // The index may be any column of the row (the path's, from indexOfItem).
  emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(ColumnCount - 1), {});
  return true;
}

void DataModel::reportGroupChanged(const QModelIndex& index) {
  const DataModelItem* item = itemFromIndex(index);
  // For an image this is its pose row, for a pose the row itself. A top-level image has an invalid
  // parent: the first signal is then skipped, and the second spans all top-level rows.
  const QModelIndex group = item && item->isImage() ? index.parent() : index.siblingAtColumn(0);
  if (group.isValid()) {
    emit dataChanged(group.siblingAtColumn(0), group.siblingAtColumn(ColumnCount - 1), {});
  }
  const int rows = rowCount(group);
  if (rows > 0) {
    emit dataChanged(this->index(0, 0, group), this->index(rows - 1, ColumnCount - 1, group), {});
  }
}

void DataModel::reportAllRowsChanged() {
  const int rows = rowCount();
  if (rows == 0) return;
  const int lastColumn = ColumnCount - 1;
  emit dataChanged(index(0, 0), index(rows - 1, lastColumn));
  // One dataChanged range must lie under a single parent, so the children of each pose need a
  // signal of their own.
  for (int row = 0; row < rows; ++row) {
    const QModelIndex parent = index(row, 0);
    const int children = rowCount(parent);
    if (children > 0)
      emit dataChanged(index(0, 0, parent), index(children - 1, lastColumn, parent));
  }
}

// Replacing the root destroys all items. The lookups are emptied before the reset ends, since
// views may query the model again as soon as it does.
void DataModel::clearModel() {
  beginResetModel();
  root_ = std::make_unique<DataModelItem>(DataModelItem::Root, 0, 0);
  imagesByPath_.clear();
  itemsByPlace_.clear();
  endResetModel();
}

void DataModel::rebuildRows(const std::vector<std::vector<FileInfo>>& fileInfos) {
  beginResetModel();
  root_ = std::make_unique<DataModelItem>(DataModelItem::Root, 0, 0);
  imagesByPath_.clear();
  itemsByPlace_.clear();
  // The first pose decides the layout for all: if it has 3 images, a later pose with 5 contributes
  // its first 3 and one with 2 contributes both. If the first is empty, no rows are made.
  const std::size_t cameras = fileInfos.empty() ? 0 : fileInfos.front().size();
  for (std::size_t p = 0; p < fileInfos.size(); ++p) {
    const int poseId = static_cast<int>(p);
    auto pose = std::make_unique<DataModelItem>(DataModelItem::Pose, poseId, -1);
    // A damaged table may list fewer images for a later pose: take those there are.
    const std::size_t available = std::min(cameras, fileInfos[p].size());
    for (std::size_t c = 0; c < available; ++c) {
      const FileInfo& info = fileInfos[p][c];
      auto image = std::make_unique<DataModelItem>(
          DataModelItem::Image, poseId, static_cast<int>(c), QString::fromStdString(info.filePath),
          static_cast<DetectionStatus>(info.status), info.included);
      // A repeated path keeps its first image; a plain insert would replace it with the later one.
      if (!imagesByPath_.contains(image->filePath()))
        imagesByPath_.insert(image->filePath(), image.get());
      // The pointer is taken before ownership moves into the tree below. The item stays at the
      // same address, so the lookup remains valid.
      itemsByPlace_.insert({poseId, static_cast<int>(c)}, image.get());
      // With one camera the image becomes a top-level row, and the prepared pose item is dropped
      // at the end of the loop pass.
      if (cameras < 2) {
        root_->appendChild(std::move(image));
      } else {
        pose->appendChild(std::move(image));
      }
    }
    if (cameras > 1) {
      // Camera -1 cannot clash with an image, whose camera numbers start at 0. With a single
      // camera there are no such entries.
      itemsByPlace_.insert({poseId, -1}, pose.get());
      root_->appendChild(std::move(pose));
    }
  }
  endResetModel();
}

// Reverses rebuildRows: each top-level row becomes one pose, and a top-level image gives a pose
// with a single entry because images() returns the image itself.
std::vector<std::vector<FileInfo>> DataModel::fileInfos() const {
  std::vector<std::vector<FileInfo>> table;
  for (int r = 0; r < root_->childCount(); ++r) {
    std::vector<FileInfo> pose;
    for (const DataModelItem* image : root_->child(r)->images()) {
      pose.push_back(
          {image->filePath().toStdString(), static_cast<int>(image->status()), image->included()});
    }
    table.push_back(std::move(pose));
  }
  return table;
}

std::vector<libQuorvel::Detection> DataModel::detections(bool includedOnly) const {
  std::vector<libQuorvel::Detection> result;
  for (const DataModelItem* image : items(false, true)) {
    // The image's own flag decides here; the flag of its pose is not consulted.
    if (includedOnly && !image->included()) continue;
    result.insert(result.end(), image->detections().begin(), image->detections().end());
  }
  return result;
}

std::vector<libQuorvel::DetectionResiduals> DataModel::detectionResiduals(bool includedOnly) const {
  std::vector<libQuorvel::DetectionResiduals> result;
  for (const DataModelItem* image : items(false, true)) {
    if (includedOnly && !image->included()) continue;
    result.insert(result.end(), image->residuals().begin(), image->residuals().end());
  }
  return result;
}

void DataModel::clearDetections() {
  for (DataModelItem* image : items(false, true)) image->setDetections({});
}

void DataModel::clearResiduals() {
  for (DataModelItem* image : items(false, true)) image->setResiduals({});
}

void DataModel::restartDetections() {
  clearDetections();
  // Refused images are set to failed, which also excludes them. The detection job recognises a
  // refused image by exactly this pair of failed and excluded. Pose items have no refusal and
  // become NotDetected.
  for (DataModelItem* item : items(true, true))
    item->setStatus(item->refusal().isEmpty() ? NotDetected : DetectionFailed);
  clearResiduals();
  reportAllRowsChanged();
}

void DataModel::setRefusal(DataModelItem* image, QString refusal) {
  // An unchanged reason sends no signal. The status and inclusion are not touched here;
  // restartDetections applies a refusal to them.
  if (!image || image->refusal() == refusal) return;
  image->setRefusal(std::move(refusal));
  const QModelIndex row = indexOfItem(image);
  if (row.isValid())
    emit dataChanged(row.siblingAtColumn(0), row.siblingAtColumn(ColumnCount - 1), {});
}

void DataModel::assignResiduals(const std::vector<libQuorvel::DetectionResiduals>& records) {
  clearResiduals();
  // Gathered per image first, so that each image's RMS is computed once:
  // results of hundreds of poses arrive at once.
  const auto limit = static_cast<libQuorvel::Id>(std::numeric_limits<int>::max());
  std::map<DataModelItem*, std::vector<libQuorvel::DetectionResiduals>> assigned;
  for (const libQuorvel::DetectionResiduals& record : records) {
    if (record.poseId > limit || record.cameraId > limit) continue;
    DataModelItem* image =
        findItem(static_cast<int>(record.poseId), static_cast<int>(record.cameraId));
    // Pose items share the lookup with images, so the kind is checked before residuals are
    // attached.
    if (image && image->isImage()) assigned[image].push_back(record);
  }
  // Images without a record are not visited and keep the empty list and NaN from clearResiduals.
  for (auto& [image, list] : assigned) image->setResiduals(std::move(list));
  reportAllRowsChanged();
}

void DataModel::includeImagesWhere(const std::function<bool(const DataModelItem&)>& included) {
  // Going through setIncluded keeps the poses in step: a pose is switched on by its first accepted
  // image and off when its last included image is rejected.
  for (DataModelItem* image : items(false, true)) image->setIncluded(included(*image));
  reportAllRowsChanged();
}

int DataModel::numCameras() const {
  const DataModelItem* first = root_->child(0);
  if (!first) return 0;
  // The first row speaks for the whole tree; an image at the top level means a single camera. An
  // empty tree was handled above.
  return first->isPose() ? first->childCount() : 1;
}

int DataModel::numPoses() const { return root_->childCount(); }

int DataModel::numImages() const { return static_cast<int>(items(false, true).size()); }

int DataModel::numIncludedDetections() const {
  int count = 0;
  for (const DataModelItem* image : items(false, true)) {
    // Counts detection records, not images: one image with three detected targets adds 3.
    if (image->included()) count += static_cast<int>(image->detections().size());
  }
  return count;
}

std::vector<DataModelItem*> DataModel::items(bool withPoses, bool withImages) const {
  std::vector<DataModelItem*> result;
  for (int r = 0; r < root_->childCount(); ++r) {
    DataModelItem* top = root_->child(r);
    // A top-level image is listed as an image and never as a pose, so asking for poses alone gives
    // an empty list with a single camera.
    if (top->isImage()) {
      if (withImages) result.push_back(top);
      continue;
    }
    if (withPoses) result.push_back(top);
    if (!withImages) continue;
    for (int c = 0; c < top->childCount(); ++c) result.push_back(top->child(c));
  }
  return result;
}

DataModelItem* DataModel::findImageItem(const QString& path) const {
  return imagesByPath_.value(path, nullptr);
}

DataModelItem* DataModel::findItem(int poseId, int cameraId) const {
  return itemsByPlace_.value({poseId, cameraId}, nullptr);
}

DataModelItem* DataModel::itemFromIndex(const QModelIndex& index) const {
  // The internal pointer of an index from another model, such as a proxy, would not point to an
  // item of this tree.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<DataModelItem*>(index.internalPointer());
}

QModelIndex DataModel::indexOfItem(const DataModelItem* item) const {
  if (!item || item->kind() == DataModelItem::Root) return {};
  const DataModelItem* top = item;
  while (top->parent() && top->parent()->kind() != DataModelItem::Root) top = top->parent();
  // Climbing to the top and comparing with the current root rejects items that belong to another
  // tree.
  if (top->parent() != root_.get()) return {};
  // The const is dropped because itemFromIndex later hands the same pointer out for editing.
  return createIndex(item->row(), item->isImage() ? FilePathColumn : PoseColumn,
                     const_cast<DataModelItem*>(item));
}

// This and the two functions below walk images() in the same order, so entry i describes the same
// image in all three results. A null item gives an empty list.
std::vector<QString> DataModel::filePathsOfItem(const DataModelItem* item) {
  std::vector<QString> result;
  if (item) {
    for (const DataModelItem* image : item->images()) result.push_back(image->filePath());
  }
  return result;
}

std::vector<bool> DataModel::includedOfItem(const DataModelItem* item) {
  std::vector<bool> result;
  if (item) {
    for (const DataModelItem* image : item->images()) result.push_back(image->included());
  }
  return result;
}

std::vector<std::vector<libQuorvel::DetectionResiduals>> DataModel::residualsOfItem(
    const DataModelItem* item) {
  std::vector<std::vector<libQuorvel::DetectionResiduals>> result;
  if (item) {
    for (const DataModelItem* image : item->images()) result.push_back(image->residuals());
  }
  return result;
}
