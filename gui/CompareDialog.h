// "Compare Calibrations": per camera, the magnitude and the direction of the
// projection difference between two calibrations, each in its own view.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>

#include "engine/CameraComparison.h"

namespace Ui {
class CompareDialog;
}

class CompareDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CompareDialog(QWidget* parent = nullptr);
  ~CompareDialog() override;

  // Replaces every page by one page "Camera i" per record, each with the
  // pages "Magnitude" and "Directions". The views keep copies of the maps.
  void compareCalibrations(const std::vector<libQuorvel::CameraComparison>& comparisons);

 private slots:
  void on_buttonBox_accepted();

 private:
  std::unique_ptr<Ui::CompareDialog> ui;
};
