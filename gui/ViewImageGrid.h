// The image area of the window: one image view per camera image of the
// selected tree item, laid out in a near-square grid, each with its
// detections, residuals, excluded look and failure mark.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

#include "app/DataModel.h"
#include "model/Types.h"

class QGridLayout;

class ViewImageGrid : public QWidget {
  Q_OBJECT

 public:
  explicit ViewImageGrid(QWidget* parent = nullptr);

  QGridLayout* gridLayout() const { return layout_; }

 signals:
  void selectionChange(int poseIdx, int cameraIdx, int targetIdx, int featureIdx);

 public slots:
  // Entry i of every list belongs to file path i. Views are rebuilt anew.
  void showImages(std::vector<QString> filePaths,
                  std::vector<std::vector<libQuorvel::Detection>> detections,
                  std::vector<bool> included, std::vector<DetectionStatus> status,
                  std::vector<std::vector<libQuorvel::DetectionResiduals>> residuals);
  // An image item shows its picture, a pose item those of its cameras; no
  // item (a selection naming nothing) empties the grid.
  void showItem(const DataItem* item);
  void update();
  void setSelection(int poseIdx, int cameraIdx, int targetIdx, int featureIdx);

 private:
  QGridLayout* layout_;
};
