/*
 * Runs the help viewer as a single child process and steers it with lines of text. show() starts
 * it, and the three command slots go through sendCommand(), which writes only while the process
 * runs. The end of the process is passed on as closed() until the destructor cuts that connection.
 */
#include "app/window/HelpBrowser.h"

#include <utility>

#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kCloseTimeoutMs = 3000;

}  // namespace

HelpBrowser::HelpBrowser(QObject* parent) : HelpBrowser(HelpViewerLauncher::defaults(), parent) {}

HelpBrowser::HelpBrowser(HelpViewerLauncher viewer, QObject* parent)
    : QObject(parent), launcher(std::move(viewer)), process(new QProcess(this)) {
  connect(process, &QProcess::finished, this, &HelpBrowser::closed);
}

HelpBrowser::~HelpBrowser() {
  // The viewer does not outlive the program; its end is no longer news.
  process->disconnect(this);
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished();
  }
}

bool HelpBrowser::show(QString& status) {
  if (process->state() == QProcess::Running) return true;
  const QString program = launcher.program();
  const QString collection = launcher.collection();
  if (!QFileInfo::exists(collection)) status = "Could not find help file " + collection;
  process->start(program, HelpViewerLauncher::arguments(collection), QIODevice::ReadWrite);
  // Waiting here means the process is running once true is returned, so a command sent right after
  // show() is written and not dropped.
  if (!process->waitForStarted(kStartTimeoutMs)) {
    status = "Could not start process " + program;
    return false;
  }
  return true;
}

bool HelpBrowser::close() {
  if (process->state() != QProcess::Running) return false;
  // True says only that a running viewer was asked to end; it may still be running when the wait
  // is over.
  process->terminate();
  process->waitForFinished(kCloseTimeoutMs);
  return true;
}

void HelpBrowser::setSourceUrl(const QString& url) { sendCommand("SetSource " + url); }

void HelpBrowser::activateIdentifier(const QString& identifier) {
  sendCommand("ActivateIdentifier " + identifier);
}

void HelpBrowser::activateKeyword(const QString& keyword) {
  sendCommand("ActivateKeyword " + keyword);
}

void HelpBrowser::sendCommand(const QString& command) {
  if (process->state() != QProcess::Running) return;
  // The newline ends the command, so each call sends one complete line.
  QByteArray line = command.toLocal8Bit();
  line.append('\n');
  process->write(line);
}
