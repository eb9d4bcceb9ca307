// The installer's maintenance tool, which knows whether an update of the
// program exists and installs it.
//
// Asked with the single argument "check-updates", the tool writes its answer
// to standard output and exits with code 0. The answer is read thus:
//   - a text containing "no updates": there is no update;
//   - a list of pending updates in the form of the Qt Installer Framework,
//     one element <update name="..." version="..." .../> per update: an
//     update exists;
//   - anything else, an empty output, an error text or an empty list
//     included: the check failed, just as when the tool does not start, does
//     not finish in time or exits with another code.
// Only the list counts as "update found", so a tool that is broken or
// answers in an unknown way never invites the user to close the program.
#pragma once

#include <QString>

class UpdateTool {
 public:
  enum class Answer { UpdateAvailable, NoUpdates, Failed };

  // No tool: every check fails.
  UpdateTool() = default;
  // The tool at `program`; when no file is there, the one at
  // `fallbackProgram` (a development machine's build of the installer).
  UpdateTool(QString program, QString fallbackProgram);

  // "maintenance.exe" in `applicationDir`, the installer's place for it. No
  // fallback: a program outside the installation is never started on its
  // own (a development machine names its build of the tool through the
  // constructor).
  static UpdateTool besideApplication(const QString& applicationDir);
  // The tool beside the executable. On Debian the program comes from the
  // distribution's packages and has none, so every check fails.
  static UpdateTool defaults();

  // The tool that would be started; empty when neither file exists.
  QString program() const;

  // Runs "check-updates", waiting at most 3000 ms (the GUI thread blocks
  // meanwhile); a tool still running then is stopped.
  Answer check() const;

  // Starts the tool detached with "--start-updater"; false when it could
  // not be started.
  bool startUpdater() const;

  // The answer an output of a successful run stands for (see above).
  static Answer readAnswer(const QString& output);

 private:
  QString program_;
  QString fallbackProgram_;
};
