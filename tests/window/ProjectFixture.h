// Synthetic projects for the window's file commands, the file dialogs
// answered from a script, and what the user reads in the log pane.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "model/ProjectFile.h"

class MainWindow;
class QTextEdit;

namespace quorvel::test {

// A project as a detection and an optimisation would leave it: per pose
// and camera one image, its detection of the one target and residual records
// with known errors. The image of pose 1, camera 0 is excluded; the image of
// the last pose and camera found nothing.
struct SyntheticProject {
  libQuorvel::FileLists files;
  std::vector<libQuorvel::Detection> detections;
  std::vector<libQuorvel::DetectionResiduals> residuals;
  libQuorvel::Calibration calibration;
  std::vector<libQuorvel::Target> targets;

  // The project document with an empty covariance result, as text.
  std::string document() const;
  // Writes document() to path; false when that failed.
  bool write(const QString& path) const;
};

SyntheticProject makeProject(int cameras, int poses, bool optimized);

// RMS of the residual records of one image: sqrt(sum |e|^2 / n).
double residualRms(const SyntheticProject& project, int pose, int camera);

// Answers the window's file dialogs in order and records what they asked.
// An exhausted script answers "cancel".
class DialogScript {
 public:
  explicit DialogScript(std::vector<QString> answers = {});
  ~DialogScript();
  void answer(const QString& fileName) { answers_.push_back(fileName); }

  std::vector<FileDialogs::Request> asked;

 private:
  std::deque<QString> answers_;
};

// The paragraphs of the log pane, without time stamps ("WARNING: text"
// keeps its level word).
QStringList logMessages(const QTextEdit* pane);
// The number of log paragraphs that end with text.
int countLogLinesEndingWith(const QTextEdit* pane, const QString& text);

QString readText(const QString& path);

// Clicks the accept button of the open modal dialog's "buttonBox"; false
// when there is no such dialog or button.
bool acceptActiveDialog();

// Optimises the open project as a user does: "Optimize Camera(s)", then the
// dialog's "Optimize". True once the statistics report has arrived and the
// job has ended.
bool optimizeInWindow(MainWindow& window, int timeoutMs = 240000);

}  // namespace quorvel::test
