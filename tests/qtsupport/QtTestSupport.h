// Shared pieces of the Qt test suites: the application object, isolated
// settings and where screenshots go.
#pragma once

#include <functional>
#include <ostream>

#include <QImage>
#include <QString>

namespace quorvel::test {

// The folder of the per-user settings of this test process (a temporary
// folder; organisation "Dentrave", application "pravonel", INI format).
QString settingsFolder();

// Removes every per-user setting, so a test starts from fresh settings.
void clearSettings();

// Where a test writes a screenshot named `name` (".png" appended when
// missing): <build>/screenshots/<name>. The folder is created.
QString screenshotPath(const QString& name);

// Writes `image` as a screenshot; false when it could not be written.
bool saveScreenshot(const QImage& image, const QString& name);

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

}  // namespace quorvel::test

// GoogleTest prints texts (and lists of them) as text in failure messages.
// Every test file of a suite that compares texts must see this declaration,
// or the linker may keep a byte-wise printer instantiated without it.
void PrintTo(const QString& text, std::ostream* os);
