#include "gui/CompareDialog.h"

#include <QTabWidget>

#include <opencv2/core.hpp>

#include "gui/ViewImage.h"
#include "ui_CompareDialog.h"

namespace {

// A copy of the map as a matrix; an empty one when the pixels do not fill
// the stated size, so a damaged record cannot be read past its end.
template <typename Pixel>
cv::Mat mapToMat(const libQuorvel::Image<Pixel>& map, int type) {
  const auto& size = map.size;
  if (size.width <= 0 || size.height <= 0 ||
      map.pixels.size() != static_cast<std::size_t>(size.width) * size.height) {
    return {};
  }
  return cv::Mat(size.height, size.width, type, const_cast<Pixel*>(map.pixels.data())).clone();
}

}  // namespace

CompareDialog::CompareDialog(QWidget* parent) : QDialog(parent), ui(new Ui::CompareDialog) {
  ui->setupUi(this);
}

CompareDialog::~CompareDialog() = default;

void CompareDialog::compareCalibrations(
    const std::vector<libQuorvel::CameraComparison>& comparisons) {
  ui->tabWidget->clear();
  // The removed pages are still children of the tab widget's stack.
  qDeleteAll(ui->tabWidget->findChildren<QTabWidget*>());

  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    const libQuorvel::CameraComparison& comparison = comparisons[i];
    auto* cameraTabs = new QTabWidget;
    auto* magnitude = new ViewImage;
    magnitude->showImage(mapToMat(comparison.magnitude, CV_32FC1));
    cameraTabs->addTab(magnitude, tr("Magnitude"));
    auto* directions = new ViewImage;
    directions->showImage(mapToMat(comparison.directions, CV_8UC3));
    cameraTabs->addTab(directions, tr("Directions"));
    ui->tabWidget->addTab(cameraTabs, tr("Camera %1").arg(i));
  }
}

void CompareDialog::on_buttonBox_accepted() { accept(); }
