// The tree of project images behind the window's image list: one row per pose
// (or per image when there is a single camera), one child per camera image,
// each image with its detection status, inclusion flag, detections, residuals
// and RMS residual.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QDataStream>
#include <QHash>
#include <QMetaType>
#include <QString>

#include "app/MetaTypes.h"
#include "model/Types.h"

// Detection state of one image; the values of FileInfo::status.
enum DetectionStatus : int {
  NotDetected = FileStatus::Unprocessed,
  DetectionSucceeded = FileStatus::Detected,  // shown "OK"
  DetectionFailed = FileStatus::NoDetection,  // shown "!!"
};
Q_DECLARE_METATYPE(DetectionStatus)

QDataStream& operator<<(QDataStream& stream, DetectionStatus status);
QDataStream& operator>>(QDataStream& stream, DetectionStatus& status);

// One node of the tree: the invisible root, a pose, or an image.
class DataModelItem {
 public:
  enum Kind : int { Root = 0, Pose = 1, Image = 2 };

  DataModelItem(Kind kind, int poseId, int cameraId, QString filePath = {},
                DetectionStatus status = NotDetected, bool included = true);
  DataModelItem(const DataModelItem&) = delete;
  DataModelItem& operator=(const DataModelItem&) = delete;

  // Null when i is out of range.
  DataModelItem* child(int i) const;
  int childCount() const { return static_cast<int>(children_.size()); }
  // Position among the parent's children; 0 for the root.
  int row() const { return row_; }
  DataModelItem* parent() const { return parent_; }

  // What the tree shows in `column` for the display role.
  QVariant itemDisplayData(int column) const;
  QString toolTip() const;

  Kind kind() const { return kind_; }
  bool isPose() const { return kind_ == Pose; }
  bool isImage() const { return kind_ == Image; }
  int poseId() const { return poseId_; }
  int cameraId() const { return cameraId_; }
  const QString& filePath() const { return filePath_; }
  DetectionStatus status() const { return status_; }
  bool included() const { return included_; }
  double rms() const { return rms_; }
  const std::vector<libQuorvel::Detection>& detections() const { return detections_; }
  const std::vector<libQuorvel::DetectionResiduals>& residuals() const { return residuals_; }
  // Why the image is not used (unreadable, of another size than its
  // camera's); empty for an image that is. Shown beside its failed status.
  const QString& refusal() const { return refusal_; }

  // The image items this item stands for: itself, or the images of a pose.
  std::vector<const DataModelItem*> images() const;

 private:
  // Items change only through their model, which tells the views.
  friend class DataModel;

  // Takes ownership; the child goes to the end.
  void appendChild(std::unique_ptr<DataModelItem> child);
  void setRefusal(QString refusal) { refusal_ = std::move(refusal); }
  // A pose passes the flag to its images; an image includes its pose, and
  // excludes it once no image of the pose is included any more.
  void setIncluded(bool included);
  // Status 2 excludes and status 1 includes, with the same propagation.
  void setStatus(DetectionStatus status);
  void setDetections(std::vector<libQuorvel::Detection> detections);
  // Also recomputes the RMS over every feature residual (NaN without any).
  void setResiduals(std::vector<libQuorvel::DetectionResiduals> residuals);

  DataModelItem* parent_ = nullptr;
  int row_ = 0;
  std::vector<std::unique_ptr<DataModelItem>> children_;
  Kind kind_;
  int poseId_;
  int cameraId_;
  QString filePath_;
  DetectionStatus status_;
  bool included_;
  std::vector<libQuorvel::Detection> detections_;
  std::vector<libQuorvel::DetectionResiduals> residuals_;
  double rms_;
  QString refusal_;
};

using DataItem = DataModelItem;

class DataModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Roles : int {
    DetectionsRole = Qt::UserRole + 1,  // std::vector<libQuorvel::Detection>
    StatusRole = Qt::UserRole + 2,      // DetectionStatus
    ResidualsRole = Qt::UserRole + 3,   // std::vector<libQuorvel::DetectionResiduals>
  };
  enum Column : int { PoseColumn = 0, CameraColumn, StatusColumn, FilePathColumn, ColumnCount = 5 };

  explicit DataModel(QObject* parent = nullptr);
  ~DataModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // The tree from a pose-major table: entry [p][c] is camera c at pose p.
  // The camera count is that of the first pose. The lookups by path and by
  // pose and camera are built with the rows.
  void rebuildRows(const std::vector<std::vector<FileInfo>>& fileInfos);
  std::vector<std::vector<FileInfo>> fileInfos() const;
  // In tree order: pose by pose, camera by camera.
  std::vector<libQuorvel::Detection> detections(bool includedOnly) const;
  std::vector<libQuorvel::DetectionResiduals> detectionResiduals(bool includedOnly) const;
  // Silent: for a caller that tells the views itself or replaces the values
  // at once.
  void clearDetections();
  // Also resets every RMS to NaN.
  void clearResiduals();

  // The edits below report every row they may change, in every column: a
  // status or inclusion changes the colours of the whole row.

  // Before a detection: no detections and no residuals; every item not
  // detected, except refused images, which stay failed.
  void restartDetections();
  // Why an image is not used; reported when it changed.
  void setRefusal(DataModelItem* image, QString refusal);
  // Replaces the residuals of every image by the records of its pose and
  // camera, in record order; records that name no image are skipped.
  void assignResiduals(const std::vector<libQuorvel::DetectionResiduals>& records);
  // Includes exactly the images `included` accepts; pose items follow their
  // images.
  void includeImagesWhere(const std::function<bool(const DataModelItem& image)>& included);

  int numCameras() const;
  int numPoses() const;
  int numImages() const;
  // Detection records of the included images.
  int numIncludedDetections() const;

  std::vector<DataModelItem*> items(bool withPoses, bool withImages) const;
  // Exact, case-sensitive path comparison; the first image in tree order
  // with that path; null when absent.
  DataModelItem* findImageItem(const QString& path) const;
  // The image of a pose and camera, or with camera -1 the pose item; null
  // when there is none.
  DataModelItem* findItem(int poseId, int cameraId) const;
  DataModelItem* itemFromIndex(const QModelIndex& index) const;
  // The item's row: in the path's column for an image, else the first;
  // invalid for the root, null and items of no tree of this model.
  QModelIndex indexOfItem(const DataModelItem* item) const;

  // Per image of the item (itself, or the images of a pose), in camera order.
  static std::vector<QString> filePathsOfItem(const DataModelItem* item);
  static std::vector<bool> includedOfItem(const DataModelItem* item);
  static std::vector<std::vector<libQuorvel::DetectionResiduals>> residualsOfItem(
      const DataModelItem* item);

  // The same operations under the names the window code uses.
  std::vector<std::vector<FileInfo>> fileInfoTable() const { return fileInfos(); }
  std::vector<libQuorvel::Detection> collectDetections(bool onlyIncluded) const {
    return detections(onlyIncluded);
  }
  std::vector<libQuorvel::DetectionResiduals> collectResiduals(bool onlyIncluded) const {
    return detectionResiduals(onlyIncluded);
  }
  int countImages() const { return numImages(); }
  int countCameras() const { return numCameras(); }
  int countPoses() const { return numPoses(); }
  int countDetections() const { return numIncludedDetections(); }
  DataModelItem* findImageByPath(const QString& path) const { return findImageItem(path); }

 public slots:
  void clearModel();

 private:
  // The rows of the item's group (its pose and the pose's images, or the
  // item alone at the top level) changed in every column.
  void reportGroupChanged(const QModelIndex& index);
  // Every row changed in every column: the top level, then the children of
  // every pose item.
  void reportAllRowsChanged();

  std::unique_ptr<DataModelItem> root_;
  // Built with the rows. The images by path (the first of a repeated path);
  // the images by (pose, camera) and the pose items by (pose, -1).
  QHash<QString, DataModelItem*> imagesByPath_;
  QHash<std::pair<int, int>, DataModelItem*> itemsByPlace_;
};
