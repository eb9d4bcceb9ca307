// Pieces of the tests of the window's help, update and announcement
// commands: a fake browser, the stand-in external program and a hand that
// answers modal boxes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "QtTestSupport.h"
#include "app/window/WindowPlatform.h"

namespace quorvel::test {

// Keeps the addresses the window asks the browser to open.
class RecordingUrlOpener : public UrlOpener {
 public:
  void open(const QUrl& url) override { urls << url; }
  QList<QUrl> urls;
};

// The platform of a window under test: the recording browser, a help viewer
// and collection nowhere, no update tool, no announcement.
inline WindowPlatform testPlatform(const std::shared_ptr<RecordingUrlOpener>& browser) {
  WindowPlatform platform;
  platform.urlOpener = browser;
  platform.helpViewer = {"/nonexistent/application", "/nonexistent/qt", "assistant"};
  platform.makerSite = QUrl("https://maker.example");
  return platform;
}

// What the stand-in program (tests/window/programs) records while this
// lives: one line per start ("program: "), argument ("arg: ") and command
// received ("command: ").
class FakeProgramRecord {
 public:
  FakeProgramRecord() { qputenv("QUORVEL_FAKE_RECORD", path().toLocal8Bit()); }
  ~FakeProgramRecord() { qunsetenv("QUORVEL_FAKE_RECORD"); }
  QString path() const { return dir.filePath("record.txt"); }
  QStringList lines() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    lines.removeAll(QString());
    return lines;
  }
  bool contains(const QString& line) const { return lines().contains(line); }

 private:
  QTemporaryDir dir;
};

// Puts a copy of the stand-in program at `path`.
inline bool installFakeProgram(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  return QFile::copy(QUORVEL_FAKE_PROGRAM, path);
}

// What a message box showed.
struct BoxSeen {
  QString title;
  QString text;
  QString informativeText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString checkBox;  // empty when it has none
  bool checked = false;
};

inline BoxSeen describe(const QMessageBox* box) {
  BoxSeen seen{box->windowTitle(), box->text(), box->informativeText(), box->icon(), {}, {}, false};
  for (const QAbstractButton* button : box->buttons()) seen.buttons << button->text().remove('&');
  seen.buttons.sort();
  if (box->checkBox()) {
    seen.checkBox = box->checkBox()->text();
    seen.checked = box->checkBox()->isChecked();
  }
  return seen;
}

inline QAbstractButton* buttonWithText(const QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text().remove('&') == text) return button;
  return nullptr;
}

// Answers every modal widget that appears while it lives, once each, from a
// polling timer: that timer runs inside the modal's own event loop.
class ModalHand {
 public:
  explicit ModalHand(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal->property("answeredByTest").toBool()) return;
      modal->setProperty("answeredByTest", true);
      ++count_;
      act_(modal);
    });
    timer_.start(10);
  }
  int count() const { return count_; }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  int count_ = 0;
};

}  // namespace quorvel::test
