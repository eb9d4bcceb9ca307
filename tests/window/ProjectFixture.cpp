/*
 * Builds projects with known contents and gives window tests the means to run them and read the
 * results. One synthetic rig supplies calibration, targets and detections, and the same residual
 * records feed both the written document and the expected RMS, so the window's figures can be
 * compared with values computed here. File dialogs are answered by a handler that lives as long as
 * its script object. The optimisation dialog is answered from the event loop: the click is queued
 * before the action is triggered, because its outcome is read as soon as that call returns.
 */
#include "ProjectFixture.h"

#include <cmath>
#include <sstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>

#include "app/window/MainWindow.h"
#include "support/SyntheticRig.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;

namespace quorvel::test {

SyntheticProject makeProject(int cameras, int poses, bool optimized) {
  SyntheticRigSettings settings;
  // Rigs of more than two cameras stand closer together, so that every
  // camera keeps the small target in view.
  const double baseline = cameras > 2 ? 0.03 : 0.1;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera({320, 240}, 260.0), baseline);
  settings.targets = {planarTarget(4, 5, 0.03)};
  settings.poses = poses;
  const SyntheticRig rig = makeSyntheticRig(settings);

  SyntheticProject project;
  project.calibration = rig.truth;
  project.calibration.isOptimized = optimized;
  project.targets = rig.truth.targets;
  const int lastPose = poses - 1, lastCamera = cameras - 1;
  for (int p = 0; p < poses; ++p) {
    std::vector<FileInfo> row;
    for (int c = 0; c < cameras; ++c) {
      FileInfo info;
      info.filePath = "/data/camera" + std::to_string(c) + "/image" + std::to_string(p) + ".png";
      // With 2 cameras and 3 poses, image (2, 1) gets NoDetection and image (1, 0) is Detected but
      // not included, so one project holds all three states.
      const bool found = !(p == lastPose && c == lastCamera);
      info.status = found ? FileStatus::Detected : FileStatus::NoDetection;
      info.included = found && !(p == 1 && c == 0);
      row.push_back(info);
    }
    project.files.push_back(row);
  }
  for (const Detection& detection : rig.detections) {
    // The image marked NoDetection must have neither a detection nor residuals; the excluded image
    // keeps both.
    if (static_cast<int>(detection.poseId) == lastPose &&
        static_cast<int>(detection.cameraId) == lastCamera)
      continue;
    project.detections.push_back(detection);
    DetectionResiduals record;
    record.cameraId = detection.cameraId;
    record.poseId = detection.poseId;
    record.targetId = detection.targetId;
    for (const FeaturePoint& feature : detection.featurePoints) {
      FeatureResidual residual;
      residual.id = feature.id;
      residual.point = feature.point;
      // Errors follow from the ids alone and stay within 0.03 in x and 0.04 in y. Feature 5 of
      // pose 1, camera 1 gives k = 5 + 3 + 1 = 9, so x = 0.01 * 2 - 0.03 = -0.01 and y = 0.02 * 4
      // - 0.04 = 0.04.
      const double k = static_cast<double>(feature.id + 3 * detection.poseId + detection.cameraId);
      residual.error = {0.01 * std::fmod(k, 7.0) - 0.03, 0.02 * std::fmod(k, 5.0) - 0.04};
      record.residuals.push_back(residual);
    }
    project.residuals.push_back(record);
  }
  return project;
}

std::string SyntheticProject::document() const {
  std::ostringstream out;
  writeProject(out, files, detections, residuals, calibration, CovarianceResult{}, targets);
  return out.str();
}

bool SyntheticProject::write(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::string text = document();
  return file.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
}

double residualRms(const SyntheticProject& project, int pose, int camera) {
  double sum = 0.0;
  int count = 0;
  for (const DetectionResiduals& record : project.residuals) {
    if (static_cast<int>(record.poseId) != pose || static_cast<int>(record.cameraId) != camera)
      continue;
    for (const FeatureResidual& r : record.residuals) {
      sum += r.error.x * r.error.x + r.error.y * r.error.y;
      ++count;
    }
  }
  // The divisor counts points, not coordinates: two errors of (0.03, 0.04) give sqrt(0.005 / 2) =
  // 0.05. An image without residuals gives NaN, which equals nothing and so cannot pass for a
  // perfect fit.
  return count == 0 ? std::nan("") : std::sqrt(sum / count);
}

DialogScript::DialogScript(std::vector<QString> answers)
    : answers_(answers.begin(), answers.end()) {
  FileDialogs::setHandler([this](const FileDialogs::Request& request) {
    // Recorded before the script is consulted, so requests that end in a cancel appear in asked
    // too.
    asked.push_back(request);
    FileDialogs::Answer answer;
    if (!answers_.empty()) {
      answer.fileName = answers_.front();
      answers_.pop_front();
      answer.selectedFilter = request.filters.section(";;", 0, 0);
    }
    return answer;
  });
}

// The handler captures this, so it has to be withdrawn before the object goes.
DialogScript::~DialogScript() { FileDialogs::setHandler({}); }

QStringList logMessages(const QTextEdit* pane) {
  QStringList lines;
  // "12:34:56 Done" becomes "Done"; the nine characters are cut without checking that they are a
  // time stamp.
  for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
    // "HH:mm:ss" and the blank after it.
    if (!block.text().isEmpty()) lines << block.text().mid(9);
  }
  return lines;
}

int countLogLinesEndingWith(const QTextEdit* pane, const QString& text) {
  int count = 0;
  for (const QString& line : logMessages(pane)) count += line.endsWith(text) ? 1 : 0;
  return count;
}

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

bool acceptActiveDialog() {
  QWidget* dialog = QApplication::activeModalWidget();
  auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>("buttonBox") : nullptr;
  if (!buttons) return false;
  for (QAbstractButton* button : buttons->buttons()) {
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
      button->click();
      return true;
    }
  }
  return false;
}

bool optimizeInWindow(MainWindow& window, int timeoutMs) {
  bool clicked = false;
  QTimer::singleShot(0, [&clicked] { clicked = acceptActiveDialog(); });
  window.form()->actionOptimize_Camera_s->trigger();
  if (!clicked) return false;
  QAction* report = window.form()->actionExport_Calibration_Report;
  return waitUntil([&] { return report->isEnabled() && !window.isJobRunning(); }, timeoutMs);
}

}  // namespace quorvel::test
