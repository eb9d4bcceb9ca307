// "Detect Features" as the user drives it: the fields each target type shows,
// linked counts, the start-id field, presets made, deleted and chosen, and
// what an accepted dialog leaves in the settings for the detection job.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "QtTestSupport.h"
#include "app/Worker.h"
#include "gui/dialogs/DialogDetectFeatures.h"

namespace {

// The built-in presets of tests/gui/data/presets.ini, copied beside the test.
const char kBuiltInCharuco[] = "ChAruCo boards";
const char kBuiltInCircles[] = "Circle grid";

class DetectFeaturesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::test::clearSettings();
    open();
  }

  void open() {
    dialog = std::make_unique<DialogDetectFeatures>();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }

  template <typename T>
  T* child(const QString& name) const {
    T* widget = dialog->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  QComboBox* presets() const { return child<QComboBox>("comboBoxPresets"); }
  QComboBox* methods() const { return child<QComboBox>("comboBoxMethod"); }
  QLineEdit* startIds() const { return child<QLineEdit>("lineEditStartid"); }

  // Radio buttons and check boxes take clicks on their mark and text only.
  static void clickMark(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  }
  void clickType(const QString& type) { clickMark(child<QRadioButton>("radioButton" + type)); }

  QStringList methodTexts() const {
    QStringList texts;
    for (int i = 0; i < methods()->count(); ++i) texts << methods()->itemText(i);
    return texts;
  }

  // Picks an entry of a closed combo box with the arrow keys, as a user does.
  void pick(QComboBox* box, const QString& text) {
    const int target = box->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    box->setFocus();
    while (box->currentIndex() != target) {
      const int before = box->currentIndex();
      QTest::keyClick(box, before < target ? Qt::Key_Down : Qt::Key_Up);
      ASSERT_NE(box->currentIndex(), before) << "stuck before " << text.toStdString();
    }
  }

  // Replaces a spin box's text by typing and finishes with Enter.
  void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
  }

  void makePreset(const QString& title) {
    QTimer::singleShot(0, [title] {
      auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->windowTitle(), "New preset");
      EXPECT_EQ(input->labelText(), "Preset name");
      EXPECT_TRUE(input->textValue().isEmpty());
      QLineEdit* field = input->findChild<QLineEdit*>();
      QTest::keyClicks(field, title);
      QTest::keyClick(field, Qt::Key_Return);
    });
    QTest::mouseClick(child<QPushButton>("pushButtonNewPreset"), Qt::LeftButton);
  }

  // Clicks Delete and answers the question with `answer`.
  void deleteCurrent(QMessageBox::StandardButton answer) {
    QTimer::singleShot(0, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), "Delete preset");
      EXPECT_EQ(box->text(), "Are you sure you want to delete the current preset?");
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
      box->button(answer)->click();
    });
    QTest::mouseClick(child<QPushButton>("pushButtonDelete"), Qt::LeftButton);
  }

  void accept() {
    QAbstractButton* detect = nullptr;
    for (QAbstractButton* button : child<QDialogButtonBox>("buttonBox")->buttons()) {
      if (button->text() == "Detect Features") detect = button;
    }
    ASSERT_NE(detect, nullptr);
    QTest::mouseClick(detect, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }

  std::unique_ptr<DialogDetectFeatures> dialog;
};

TEST_F(DetectFeaturesDialogTest, EachTargetTypeShowsItsFields) {
  const QStringList fiveMethods = {"Polynomial fit", "Homography symmetry",
                                   QString::fromUtf8("F\xc3\xb6rstner operator"), "Edge crossing",
                                   "None"};
  const QStringList circleMethods = {"Ellipse fit", "None"};
  struct Case {
    const char* type;
    bool featureCount, checkerCount, dictionary, startId;
    QStringList methods;
    bool perspectiveBias;
  };
  const Case cases[] = {
      {"Checkerboard", true, true, false, false, fiveMethods, false},
      {"Checkerboard Marker", true, true, false, false, fiveMethods, false},
      {"ChAruCo", true, true, true, true, fiveMethods, false},
      {"Kalibr", true, false, false, true, fiveMethods, false},
      {"Symmetric Circles", true, false, false, false, circleMethods, true},
      {"Asymmetric Circles", true, false, false, false, circleMethods, true},
      {"AruCo Targets", false, false, true, false, fiveMethods, false},
      {"AruCo Markers", false, false, true, false, fiveMethods, false},
  };
  const QList<QRadioButton*> buttons =
      child<QWidget>("groupBoxTargetType")->findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 8);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.type);
    EXPECT_EQ(buttons[i]->text(), c.type);
    clickType(c.type);
    EXPECT_TRUE(buttons[i]->isChecked());
    EXPECT_EQ(child<QWidget>("widgetFeatureCount")->isVisible(), c.featureCount);
    EXPECT_EQ(child<QWidget>("widgetCheckerCount")->isVisible(), c.checkerCount);
    EXPECT_EQ(child<QWidget>("comboBoxDictionary")->isEnabled(), c.dictionary);
    EXPECT_EQ(child<QWidget>("labelDictionary")->isEnabled(), c.dictionary);
    EXPECT_EQ(startIds()->isEnabled(), c.startId);
    EXPECT_EQ(child<QWidget>("labelStartid")->isEnabled(), c.startId);
    EXPECT_TRUE(child<QWidget>("doubleSpinBoxSpacing")->isEnabled());
    EXPECT_EQ(methodTexts(), c.methods);
    EXPECT_EQ(methods()->currentIndex(), 0);
    EXPECT_EQ(child<QWidget>("checkBoxPerspectiveBiasCorrection")->isEnabled(), c.perspectiveBias);
    EXPECT_EQ(child<QWidget>("labelPerspectiveBiasCorrection")->isEnabled(), c.perspectiveBias);
  }

  // Circles: the method "None" switches the correction off without unticking it.
  clickType("Symmetric Circles");
  auto* bias = child<QCheckBox>("checkBoxPerspectiveBiasCorrection");
  clickMark(bias);
  ASSERT_TRUE(bias->isChecked());
  pick(methods(), "None");
  EXPECT_FALSE(bias->isEnabled());
  EXPECT_TRUE(bias->isChecked());
  pick(methods(), "Ellipse fit");
  EXPECT_TRUE(bias->isEnabled());
}

TEST_F(DetectFeaturesDialogTest, FeatureAndCheckerCountsFollowEachOther) {
  clickType("Checkerboard");
  typeInto(child<QSpinBox>("spinBoxColumns"), "9");
  EXPECT_EQ(child<QSpinBox>("spinBoxCheckerColumns")->value(), 10);
  typeInto(child<QSpinBox>("spinBoxCheckerRows"), "6");
  EXPECT_EQ(child<QSpinBox>("spinBoxRows")->value(), 5);
}

TEST_F(DetectFeaturesDialogTest, StartIdFieldTakesDigitsAndCommas) {
  clickType("ChAruCo");
  EXPECT_EQ(startIds()->text(), "0");
  startIds()->setFocus();
  QTest::keyClick(startIds(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(startIds(), Qt::Key_Backspace);
  QTest::keyClicks(startIds(), "1,2a");
  EXPECT_EQ(startIds()->text(), "1,2");
  QTest::keyClick(startIds(), Qt::Key_Backspace);
  QTest::keyClicks(startIds(), ",2");
  EXPECT_EQ(startIds()->text(), "1,,2");
  accept();
  EXPECT_EQ(QSettings().value("detectFeatures/startId").toString(), "1, 2");
}

TEST_F(DetectFeaturesDialogTest, BuiltInPresetsComeFromTheFileBesideTheProgram) {
  // No user presets: the separator comes first, then the file's presets.
  ASSERT_EQ(presets()->count(), 3);
  EXPECT_EQ(presets()->itemText(1), kBuiltInCharuco);
  EXPECT_EQ(presets()->itemText(2), kBuiltInCircles);

  pick(presets(), kBuiltInCharuco);
  EXPECT_TRUE(child<QRadioButton>("radioButtonChAruCo")->isChecked());
  EXPECT_EQ(child<QSpinBox>("spinBoxColumns")->value(), 10);
  EXPECT_EQ(child<QSpinBox>("spinBoxCheckerRows")->value(), 8);
  EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("doubleSpinBoxSpacing")->value(), 30.0);
  EXPECT_EQ(child<QComboBox>("comboBoxDictionary")->currentText(), "DICT_5X5");
  // The file holds the ids as an unquoted list; all three arrive.
  EXPECT_EQ(startIds()->text(), "0, 50, 100");
  EXPECT_EQ(methods()->currentText(), "Homography symmetry");
  EXPECT_EQ(child<QPlainTextEdit>("plainTextEditOptionalSettings")->toPlainText(),
            "relMarkerSize=0.75");
  EXPECT_FALSE(child<QPushButton>("pushButtonDelete")->isEnabled());

  pick(presets(), kBuiltInCircles);
  EXPECT_TRUE(child<QRadioButton>("radioButtonSymmetric Circles")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("checkBoxPerspectiveBiasCorrection")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("checkBoxPerspectiveBiasCorrection")->isEnabled());

  // What the detection job reads after the dialog is accepted.
  pick(presets(), kBuiltInCharuco);
  accept();
  const QSettings settings;
  EXPECT_EQ(settings.value("detectFeatures/preset").toString(), kBuiltInCharuco);
  EXPECT_EQ(settings.value("detectFeatures/type").toString(), "ChAruCo");
  EXPECT_EQ(settings.value("detectFeatures/columns").toInt(), 10);
  EXPECT_EQ(settings.value("detectFeatures/rows").toInt(), 7);
  EXPECT_DOUBLE_EQ(settings.value("detectFeatures/featureSpacing").toDouble(), 0.03);
  EXPECT_EQ(settings.value("detectFeatures/dictionary").toString(), "DICT_5X5");
  EXPECT_EQ(parseStartIds(settings.value("detectFeatures/startId").toString()),
            (std::vector<int>{0, 50, 100}));
  EXPECT_EQ(settings.value("detectFeatures/subpixelMethod").toString(), "Homography symmetry");
  EXPECT_EQ(settings.value("detectFeatures/optionalSettings").toString(), "relMarkerSize=0.75");
  // Built-in presets are never written to the user's settings.
  EXPECT_EQ(settings.value("detectFeatures/presets/size").toInt(), 0);
}

TEST_F(DetectFeaturesDialogTest, NewPresetIsKeptAndRememberedAcrossOpenings) {
  pick(presets(), kBuiltInCircles);
  typeInto(child<QSpinBox>("spinBoxColumns"), "9");
  makePreset("Mine");
  EXPECT_EQ(presets()->currentIndex(), 0);
  EXPECT_EQ(presets()->currentText(), "Mine");
  EXPECT_TRUE(child<QPushButton>("pushButtonDelete")->isEnabled());
  accept();

  open();
  ASSERT_EQ(presets()->count(), 4);
  EXPECT_EQ(presets()->itemText(0), "Mine");
  EXPECT_EQ(presets()->currentIndex(), 0);
  EXPECT_TRUE(child<QRadioButton>("radioButtonSymmetric Circles")->isChecked());
  EXPECT_EQ(child<QSpinBox>("spinBoxColumns")->value(), 9);
  EXPECT_EQ(methods()->currentText(), "Ellipse fit");
  EXPECT_TRUE(child<QPushButton>("pushButtonDelete")->isEnabled());

  // The remembered title picks its entry, not the first one.
  makePreset("Other");
  pick(presets(), "Mine");
  accept();
  open();
  ASSERT_EQ(presets()->count(), 5);
  EXPECT_EQ(presets()->currentIndex(), 1);
  EXPECT_EQ(presets()->currentText(), "Mine");

  // A cancelled run keeps nothing of its edits.
  makePreset("Discarded");
  dialog->reject();
  open();
  EXPECT_EQ(presets()->count(), 5);

  // A remembered title that names no entry leaves the first one current.
  QSettings().setValue("detectFeatures/preset", "Gone");
  open();
  EXPECT_EQ(presets()->currentText(), "Other");
}

TEST_F(DetectFeaturesDialogTest, PresetWithAMethodForeignToItsTypeShowsNoMethod) {
  QSettings settings;
  settings.setValue("detectFeatures/presets/size", 1);
  settings.setValue("detectFeatures/presets/1/title", "Odd");
  settings.setValue("detectFeatures/presets/1/type", "Symmetric Circles");
  settings.setValue("detectFeatures/presets/1/subpixelMethod", "Polynomial");
  settings.setValue("detectFeatures/preset", "Odd");
  open();
  ASSERT_EQ(presets()->currentText(), "Odd");
  EXPECT_EQ(methodTexts(), (QStringList{"Ellipse fit", "None"}));
  EXPECT_EQ(methods()->currentIndex(), -1);
  accept();
  EXPECT_EQ(QSettings().value("detectFeatures/subpixelMethod").toString(),
            QString::fromUtf8("F\xc3\xb6rstner operator"));
  EXPECT_EQ(QSettings().value("detectFeatures/presets/1/subpixelMethod").toString(),
            QString::fromUtf8("F\xc3\xb6rstner operator"));
}

TEST_F(DetectFeaturesDialogTest, DeleteAsksFirstAndRemovesOnlyOnOk) {
  makePreset("First");
  makePreset("Second");
  ASSERT_EQ(presets()->currentText(), "Second");
  deleteCurrent(QMessageBox::Cancel);
  EXPECT_EQ(presets()->count(), 5);
  deleteCurrent(QMessageBox::Ok);
  ASSERT_EQ(presets()->count(), 4);
  EXPECT_EQ(presets()->currentText(), "First");
  accept();

  const QSettings settings;
  EXPECT_EQ(settings.value("detectFeatures/presets/size").toInt(), 1);
  EXPECT_EQ(settings.value("detectFeatures/presets/1/title").toString(), "First");
}

// The separator between user and built-in presets holds no record. Edits made
// while it is current, and accepting then, must not turn it into a preset.
TEST_F(DetectFeaturesDialogTest, SeparatorNeverBecomesAPreset) {
  ASSERT_EQ(presets()->currentIndex(), 0);
  ASSERT_TRUE(presets()->itemText(0).isEmpty());
  EXPECT_FALSE(child<QPushButton>("pushButtonDelete")->isEnabled());
  // A new record shows, with the counts clamped to the boxes' ranges.
  EXPECT_TRUE(child<QRadioButton>("radioButtonCheckerboard")->isChecked());
  EXPECT_EQ(child<QSpinBox>("spinBoxColumns")->value(), 2);
  EXPECT_EQ(child<QSpinBox>("spinBoxCheckerColumns")->value(), 3);

  clickType("Kalibr");
  typeInto(child<QDoubleSpinBox>("doubleSpinBoxSpacing"), "25");
  QTest::keyClicks(child<QPlainTextEdit>("plainTextEditOptionalSettings"), "minTags=3");
  EXPECT_FALSE(child<QPushButton>("pushButtonDelete")->isEnabled());
  accept();

  const QSettings settings;
  EXPECT_EQ(settings.value("detectFeatures/presets/size").toInt(), 0);
  EXPECT_FALSE(settings.contains("detectFeatures/presets/1/title"));
  // The shown values are still the current record.
  EXPECT_EQ(settings.value("detectFeatures/type").toString(), "Kalibr");
  EXPECT_DOUBLE_EQ(settings.value("detectFeatures/featureSpacing").toDouble(), 0.025);
  EXPECT_EQ(settings.value("detectFeatures/optionalSettings").toString(), "minTags=3");

  open();
  EXPECT_EQ(presets()->count(), 3);
}

TEST_F(DetectFeaturesDialogTest, ScreenshotsOfTwoTargetTypes) {
  pick(presets(), kBuiltInCharuco);
  EXPECT_TRUE(quorvel::test::saveScreenshot(dialog->grab().toImage(), "detect_features_charuco"));
  pick(presets(), kBuiltInCircles);
  EXPECT_TRUE(quorvel::test::saveScreenshot(dialog->grab().toImage(), "detect_features_circles"));
  EXPECT_EQ(dialog->size(), QSize(780, 540));
  EXPECT_EQ(dialog->windowTitle(), "Detect Features");
}

}  // namespace
