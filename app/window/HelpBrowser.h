// The application's help, shown in the external Qt Assistant: started as a
// child process with the help collection and steered through its
// remote-control commands on the process's standard input.
#pragma once

#include <QObject>
#include <QString>

#include "app/window/WindowPlatform.h"

class QProcess;

class HelpBrowser : public QObject {
  Q_OBJECT

 public:
  explicit HelpBrowser(QObject* parent = nullptr);
  HelpBrowser(HelpViewerLauncher launcher, QObject* parent);
  ~HelpBrowser() override;

 signals:
  // The viewer has ended, whoever ended it.
  void closed();

 public slots:
  // Starts the viewer unless it runs already; true when it runs. A missing
  // help collection is reported in `status` but the start is tried anyway;
  // a failed start sets `status` and gives false.
  bool show(QString& status);
  // Terminates a running viewer, waiting up to 3000 ms; false when it was
  // not running.
  bool close();
  void setSourceUrl(const QString& url);
  void activateIdentifier(const QString& identifier);
  void activateKeyword(const QString& keyword);

 private:
  // Commands to a viewer that does not run are dropped.
  void sendCommand(const QString& command);

  HelpViewerLauncher launcher;
  QProcess* process = nullptr;
};
