/*
 * Renders the images of a known two-camera rig and plays the user who feeds them through the
 * window's dialogs. Each run step arms a polling timer first and triggers its menu action second,
 * since the timer can only find the dialog while an event loop runs. The armed callback fills the
 * fields with simulated mouse and key input and presses the closing button. None of the steps
 * waits for work that goes on after its dialog has closed; that is left to the caller. Screenshots
 * and log lines are then read back from the same window.
 */
#include "RunDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDoubleSpinBox>
#include <QToolButton>
#include <QThread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/Render.h"
#include "ui_MainWindow.h"

namespace quorvel::test {

namespace {

using Rig = RenderedRig;

// Homography of the target plane into camera c at pose (Rp, tp).
cv::Matx33d viewOf(int camera, const cv::Matx33d& Rp, const cv::Vec3d& tp) {
  cv::Matx33d Rc = cv::Matx33d::eye();
  cv::Vec3d tc(0, 0, 0);
  if (camera == 1) {
    cv::Rodrigues(cv::Vec3d(0, Rig::kCameraRy, 0), Rc);
    tc = cv::Vec3d(Rig::kCameraX, 0, 0);
  }
  // A board point X maps to Rc * (Rp * X + tp) + tc, which multiplies out to this R and t. Camera
  // 0 keeps the identity, so poses are given in its frame.
  const cv::Matx33d R = Rc * Rp;
  const cv::Vec3d t = Rc * tp + tc;
  // Integer coordinates are pixel centres, so the image centre lies at (319.5, 239.5) rather than
  // (320, 240).
  const cv::Matx33d K(Rig::kFocal, 0, (Rig::kWidth - 1) * 0.5, 0, Rig::kFocal,
                      (Rig::kHeight - 1) * 0.5, 0, 0, 1);
  // The board lies in its own plane z = 0, so the third column of R drops out and K * [r1 r2 t] is
  // the whole mapping.
  return K * cv::Matx33d(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
}

void render(const RenderedRig& rig) {
  const double tilts[Rig::kPoses][3] = {{0.35, 0.0, 0.0}, {-0.35, 0.1, 0.2}, {0.0, 0.4, -0.1},
                                        {0.1, -0.4, 0.3}, {0.3, 0.3, 0.0},   {-0.25, -0.3, -0.2}};
  RenderSettings settings;
  settings.width = Rig::kWidth;
  settings.height = Rig::kHeight;
  settings.blurSigma = 0.7;
  settings.noiseSigma = 1.0;
  // 9 x 6 inner corners mean 10 x 7 squares, so the centre is at (150, 105, 0) mm.
  const cv::Vec3d centre((Rig::kColumns + 1) * Rig::kSquare * 0.5,
                         (Rig::kRows + 1) * Rig::kSquare * 0.5, 0);
  const Pattern board = checkerboardPattern(Rig::kRows, Rig::kColumns, Rig::kSquare);
  // cv::imwrite does not create missing directories.
  for (int c = 0; c < 2; ++c) QDir(rig.dir.path()).mkpath(QString("cam%1").arg(c));
  for (int p = 0; p < Rig::kPoses; ++p) {
    cv::Matx33d Rp;
    cv::Rodrigues(cv::Vec3d(tilts[p][0], tilts[p][1], tilts[p][2]), Rp);
    // Chosen so that Rp * centre + tp is (-25, 0, 650) for every tilt: the board turns about its
    // own centre and stays in view. In camera 0 that centre lands at x = 319.5 - 600 * 25 / 650,
    // about 296.4.
    const cv::Vec3d tp = cv::Vec3d(-25.0, 0, 650.0) - Rp * centre;
    for (int c = 0; c < 2; ++c) {
      const QString path = rig.dir.filePath(QString("cam%1/img%2.png").arg(c).arg(p));
      cv::imwrite(path.toStdString(), renderPlane(board, viewOf(c, Rp, tp), settings));
    }
  }
}

}  // namespace

QString RenderedRig::pattern(int camera) const {
  return QDir::toNativeSeparators(dir.filePath(QString("cam%1").arg(camera))) + QDir::separator() +
         "*";
}

const RenderedRig& renderedRig() {
  // Made on the first call and never destroyed, so the temporary directory outlasts every test
  // that uses the paths.
  static const RenderedRig* rig = [] {
    auto* made = new RenderedRig;
    render(*made);
    return made;
  }();
  return *rig;
}

namespace {

template <typename Find, typename Act>
void whenOpen(Find find, Act act) {
  // There is no time limit: an act whose widget does not open stays armed and runs on the next one
  // that does.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
    auto* widget = find();
    if (!widget) return;
    // Stopped before act runs, because act may spin the event loop and a second tick would run it
    // again. The timer is inside its own signal here, hence deleteLater rather than delete.
    timer->stop();
    timer->deleteLater();
    act(widget);
  });
  timer->start();
}

}  // namespace

void whenModal(std::function<void(QWidget*)> act) {
  whenOpen([] { return QApplication::activeModalWidget(); }, std::move(act));
}

void whenPopup(std::function<void(QMenu*)> act) {
  whenOpen([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, std::move(act));
}

void clickMark(QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
  // A button can be stretched well past its label, where a click in the middle of the widget would
  // miss; the style knows where the mark is drawn.
  const QRect mark = button->style()->subElementRect(
      radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
  QTest::mouseClick(button, Qt::LeftButton, {}, mark.center());
}

void typeOver(QWidget* field, const QString& text) {
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
  // Leaving the field makes it commit the typed text, as it does for a user.
  QTest::keyClick(field, Qt::Key_Tab);
}

void clickButton(QDialogButtonBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString();
}

SaveChangesAnswer::SaveChangesAnswer(QMessageBox::StandardButton button) {
  QObject::connect(&timer_, &QTimer::timeout, [this, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != "saveChangesBox" || box->property("answered").toBool()) return;
    // The timer keeps ticking while the click is handled, so the mark keeps one box from being
    // answered and counted twice. The texts are read before the click because that closes the box.
    box->setProperty("answered", true);
    ++count_;
    title = box->windowTitle();
    text = box->text();
    buttons.clear();
    for (QAbstractButton* b : box->buttons()) buttons << b->text().remove('&');
    QTest::mouseClick(box->button(button), Qt::LeftButton);
  });
  timer_.start(10);
}

void setImages(MainWindow& window, const QStringList& patterns, bool accept) {
  const SaveChangesAnswer discard(QMessageBox::Discard);
  whenModal([patterns, accept](QWidget* dialog) {
    QWidget* rows = dialog->findChild<QWidget*>("scrollAreaWidgetContents");
    // Looked up afresh on each use, since adding or removing a row changes the list. With 3 rows
    // and 2 patterns the "-" of the last row is clicked once.
    auto fields = [rows] { return rows->findChildren<QLineEdit*>("lineEditFolderPath"); };
    while (fields().size() < patterns.size())
      QTest::mouseClick(dialog->findChild<QPushButton*>("pushButtonAddCamera"), Qt::LeftButton);
    while (fields().size() > patterns.size()) {
      QWidget* row = fields().last()->parentWidget();
      for (QToolButton* button : row->findChildren<QToolButton*>())
        if (button->text() == "-") QTest::mouseClick(button, Qt::LeftButton);
    }
    for (int i = 0; i < patterns.size(); ++i) typeOver(fields()[i], patterns[i]);
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    QTest::mouseClick(box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                      Qt::LeftButton);
  });
  window.form()->actionSet_Images->trigger();
}

void detectFeatures(MainWindow& window, int rows, int columns) {
  whenModal([rows, columns](QWidget* dialog) {
    clickMark(dialog->findChild<QRadioButton*>("radioButtonCheckerboard"));
    typeOver(dialog->findChild<QSpinBox*>("spinBoxRows"), QString::number(rows));
    typeOver(dialog->findChild<QSpinBox*>("spinBoxColumns"), QString::number(columns));
    typeOver(dialog->findChild<QDoubleSpinBox*>("doubleSpinBoxSpacing"),
             QString::number(RenderedRig::kSquare));
    dialog->findChild<QComboBox*>("comboBoxMethod")->setCurrentText("Polynomial");
    clickButton(dialog->findChild<QDialogButtonBox*>("buttonBox"), "Detect Features");
  });
  window.form()->actionDetect_Features->trigger();
}

void optimize(MainWindow& window, const QString& method) {
  whenModal([method](QWidget* dialog) {
    if (!method.isEmpty())
      dialog->findChild<QComboBox*>("comboBoxInitializationMethod")->setCurrentText(method);
    typeOver(dialog->findChild<QSpinBox*>("spinBoxMaxIterations"), "100");
    for (const char* name : {"checkBoxEstimateCovariance", "checkBoxEstimateProjectionError",
                             "checkBoxEstimateTriangulationError"}) {
      auto* box = dialog->findChild<QCheckBox*>(name);
      // A click toggles, so boxes that are already on must be left alone.
      if (!box->isChecked()) clickMark(box);
    }
    clickButton(dialog->findChild<QDialogButtonBox*>("buttonBox"), "Optimize");
  });
  window.form()->actionOptimize_Camera_s->trigger();
}

QImage windowShot(MainWindow& window) {
  QImage shot = window.grab().toImage();
  QPainter painter(&shot);
  for (Widget3D* view : window.findChildren<Widget3D*>()) {
    if (!view->isVisible()) continue;
    // Meshes arrive a few frames after the first: wait until two agree.
    QImage frame = view->renderImage();
    for (int attempt = 0; attempt < 30 && !frame.isNull(); ++attempt) {
      QTest::qWait(100);
      QImage next = view->renderImage();
      if (next == frame) break;
      frame = next;
    }
    if (frame.isNull()) continue;
    const QWidget* area = view->container();
    painter.drawImage(QRect(area->mapTo(&window, QPoint(0, 0)), area->size()), frame);
  }
  return shot;
}

QStringList logLines(const QTextEdit* pane) {
  QStringList lines;
  // Unlike logMessages, this keeps the time stamps.
  for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
    if (!block.text().isEmpty()) lines << block.text();
  return lines;
}

}  // namespace quorvel::test
