/*
 * Asks an external maintenance program whether updates exist and can launch it detached as an
 * updater. Both paths look the program up afresh, and the check turns its exit state and printed
 * text into one of three answers.
 */
#include "app/window/UpdateTool.h"

#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Bounds how long check() blocks its calling thread before it kills the tool.
constexpr int kCheckTimeoutMs = 3000;

const QString kToolName = "maintenance.exe";

}  // namespace

UpdateTool::UpdateTool(QString program, QString fallbackProgram)
    : program_(std::move(program)), fallbackProgram_(std::move(fallbackProgram)) {}

UpdateTool UpdateTool::besideApplication(const QString& applicationDir) {
  return UpdateTool(applicationDir + QDir::separator() + kToolName, QString());
}

UpdateTool UpdateTool::defaults() {
  return besideApplication(QCoreApplication::applicationDirPath());
}

QString UpdateTool::program() const {
  // The first candidate that is an existing file wins; an empty path or a directory is passed
  // over.
  for (const QString& candidate : {program_, fallbackProgram_})
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) return candidate;
  return QString();
}

UpdateTool::Answer UpdateTool::check() const {
  const QString tool = program();
  if (tool.isEmpty()) return Answer::Failed;
  QProcess process;
  process.start(tool, {"check-updates"});
  const bool finished = process.waitForFinished(kCheckTimeoutMs);
  if (!finished) {
    // Waiting again after the kill lets the process end before its QProcess is destroyed.
    process.kill();
    process.waitForFinished();
    return Answer::Failed;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return Answer::Failed;
  return readAnswer(QString::fromLocal8Bit(process.readAllStandardOutput()));
}

bool UpdateTool::startUpdater() const {
  const QString tool = program();
  return !tool.isEmpty() && QProcess::startDetached(tool, {"--start-updater"});
}

UpdateTool::Answer UpdateTool::readAnswer(const QString& output) {
  if (output.contains("no updates")) return Answer::NoUpdates;
  // <update followed by a blank, "/" or ">": an element of the list, not
  // the list's own <updates>.
  static const QRegularExpression updateElement("<update[\\s/>]");
  if (updateElement.match(output).hasMatch()) return Answer::UpdateAvailable;
  // Output with neither sign, even empty output, counts as a failed check, not as being up to
  // date.
  return Answer::Failed;
}
