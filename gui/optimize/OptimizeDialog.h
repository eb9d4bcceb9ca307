// The modal dialog "Optimize Camera(s)": initialisation method, target
// geometry, camera model and parameter states per camera, start poses of the
// further cameras, solver limits and the error estimates that follow a run.
// It reaches the rest of the program only through the settings group
// "optimization": "Optimize" and "Cancel" write every choice there, the
// optimisation job reads its options from it and getCameras builds the
// cameras from it.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>

#include "app/MetaTypes.h"
#include "model/Types.h"

namespace Ui {
class OptimizeDialog;
}

class OptimizeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit OptimizeDialog(QWidget* parent = nullptr);
  ~OptimizeDialog() override;

 public slots:
  // One camera per camera given to setCameras, built from the settings: the
  // stored model for that camera's image size with the stored states and
  // start values, and the stored start pose.
  std::vector<libQuorvel::Camera> getCameras();
  // Takes the project's cameras and rebuilds the pages; an initialised
  // calibration shows its models, states, values and poses and selects the
  // method "None".
  void setCameras(std::vector<libQuorvel::Camera> cameras, bool isInitialized = false);
  // For a calibration that is not initialised, whatever values the pages
  // show: "None" would optimise from values that are no solution and only
  // fail, so the last method used other than "None" takes its place.
  void avoidNoInitialization();

 private slots:
  void on_buttonBox_accepted();
  void on_buttonBox_rejected();
  void on_checkBoxIndividualCameraModels_clicked();
  void on_checkBoxEstimateCovariance_toggled(bool checked);

 private:
  void loadOptions();
  void saveOptimizationSettings();
  void rebuildIntrinsicsPages();
  void updateEstimateOptions();

  std::unique_ptr<Ui::OptimizeDialog> ui;
  std::vector<libQuorvel::ImageSize> imageSizes;
};
