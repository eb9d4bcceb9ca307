// Drives the window's calibration run as a user does: rendered images of a
// two-camera rig on disk, the run dialogs filled in and accepted from
// timers, what the window shows read back.
#pragma once

#include <functional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include "QtTestSupport.h"
#include "app/window/MainWindow.h"
#include "gui/views3d/Widget3D.h"

namespace quorvel::test {

// The rendered rig: a 9 x 6 inner-corner checkerboard of 30 mm squares seen
// by two 640 x 480 pinhole cameras (f = 600 px, centred principal point, no
// distortion) 60 mm apart, the second turned 0.05 rad about y.
struct RenderedRig {
  static constexpr int kRows = 6, kColumns = 9, kPoses = 6;
  static constexpr double kSquare = 30.0, kFocal = 600.0;
  static constexpr int kWidth = 640, kHeight = 480;
  // Rendered in millimetres; the project holds metres.
  static constexpr double kCameraRy = 0.05, kCameraX = -60.0;

  QTemporaryDir dir;
  // "<dir>/cam<c>/*"
  QString pattern(int camera) const;
};

// Renders the images once per process.
const RenderedRig& renderedRig();

// Runs act on the next modal dialog (or popup menu) once it is open.
void whenModal(std::function<void(QWidget*)> act);
void whenPopup(std::function<void(QMenu*)> act);

// User input on widgets: clicks where a user aims, typing over a field.
void clickMark(QAbstractButton* button);
void typeOver(QWidget* field, const QString& text);
void clickButton(QDialogButtonBox* box, const QString& text);

// Answers every "Save changes?" box that opens while it lives with
// `button`, and counts them.
class SaveChangesAnswer {
 public:
  explicit SaveChangesAnswer(QMessageBox::StandardButton button);
  int count() const { return count_; }
  // The texts of the last box answered.
  QString title, text;
  QStringList buttons;

 private:
  QTimer timer_;
  int count_ = 0;
};

// Set Images with one pattern per camera row (rows added or removed first);
// accepted, or cancelled when accept is false. Unsaved changes of the
// project before are discarded.
void setImages(MainWindow& window, const QStringList& patterns, bool accept = true);
// Detect Features for a checkerboard of rows x columns inner corners with
// the rig's square size; by default the rig's own board.
void detectFeatures(MainWindow& window, int rows = RenderedRig::kRows,
                    int columns = RenderedRig::kColumns);
// Optimize with the given method (empty: keep the dialog's choice) and
// every estimate on.
void optimize(MainWindow& window, const QString& method);

// The window as seen: widgets grabbed, 3D views from captured frames.
QImage windowShot(MainWindow& window);

QStringList logLines(const QTextEdit* pane);

}  // namespace quorvel::test
