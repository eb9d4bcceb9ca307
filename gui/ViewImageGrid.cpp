#include "gui/ViewImageGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <QGridLayout>

#include "gui/ViewImage.h"

namespace {

// Decoding dominates showing a pose of large images; the files are
// independent, so they are read side by side and shown in order.
std::vector<ViewImage::Picture> readPictures(const std::vector<QString>& paths) {
  std::vector<ViewImage::Picture> pictures(paths.size());
  std::atomic<std::size_t> next{0};
  auto read = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      pictures[i] = ViewImage::readPicture(paths[i]);
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> readers;
  for (std::size_t w = 1; w < workers; ++w) readers.emplace_back(read);
  read();
  for (std::thread& reader : readers) reader.join();
  return pictures;
}

template <typename T>
T entryOr(const std::vector<T>& list, std::size_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

}  // namespace

ViewImageGrid::ViewImageGrid(QWidget* parent) : QWidget(parent), layout_(new QGridLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
}

void ViewImageGrid::showImages(std::vector<QString> filePaths,
                               std::vector<std::vector<libQuorvel::Detection>> detections,
                               std::vector<bool> included, std::vector<DetectionStatus> status,
                               std::vector<std::vector<libQuorvel::DetectionResiduals>> residuals) {
  // The old views leave the grid at once, but are destroyed only once control
  // is back in the event loop: a residual click that selects its own image
  // rebuilds the grid from inside the press of one of these views.
  for (ViewImage* old : findChildren<ViewImage*>(QString(), Qt::FindDirectChildrenOnly)) {
    disconnect(old, nullptr, this, nullptr);
    layout_->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }

  const int n = static_cast<int>(filePaths.size());
  const int columns = static_cast<int>(std::sqrt(static_cast<double>(n + 1)));
  std::vector<ViewImage*> views;
  for (int i = 0; i < n; ++i) {
    auto* view = new ViewImage(this);
    view->setAttribute(Qt::WA_AcceptTouchEvents, false);
    layout_->addWidget(view, i / columns, i % columns);
    view->show();
    connect(view, &ViewImage::selectionChange, this, &ViewImageGrid::selectionChange);
    views.push_back(view);
  }
  // Each view fits its first picture: give it its place in the grid first.
  layout_->activate();

  const std::vector<ViewImage::Picture> pictures = readPictures(filePaths);
  for (std::size_t i = 0; i < views.size(); ++i) {
    // Lists shorter than the paths leave the missing entries empty.
    const std::vector<libQuorvel::DetectionResiduals> residualCopy =
        entryOr(residuals, i, std::vector<libQuorvel::DetectionResiduals>{});
    views[i]->showPicture(
        filePaths[i], pictures[i], entryOr(detections, i, std::vector<libQuorvel::Detection>{}),
        entryOr(included, i, true), entryOr(status, i, NotDetected), residualCopy);
  }
}

void ViewImageGrid::showItem(const DataItem* item) {
  std::vector<QString> paths;
  std::vector<std::vector<libQuorvel::Detection>> detections;
  std::vector<bool> included;
  std::vector<DetectionStatus> status;
  std::vector<std::vector<libQuorvel::DetectionResiduals>> residuals;
  if (item) {
    for (const DataItem* image : item->images()) {
      paths.push_back(image->filePath());
      detections.push_back(image->detections());
      included.push_back(image->included());
      status.push_back(image->status());
      residuals.push_back(image->residuals());
    }
  }
  showImages(std::move(paths), std::move(detections), std::move(included), std::move(status),
             std::move(residuals));
}

void ViewImageGrid::update() {
  QWidget::update();
  for (ViewImage* view : findChildren<ViewImage*>()) view->viewport()->update();
}

void ViewImageGrid::setSelection(int poseIdx, int cameraIdx, int targetIdx, int featureIdx) {
  for (ViewImage* view : findChildren<ViewImage*>()) {
    view->setSelection(poseIdx, cameraIdx, targetIdx, featureIdx);
  }
}
