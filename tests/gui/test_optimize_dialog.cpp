// The optimisation dialog's options: what a fresh dialog shows, which keys
// "Optimize" and "Cancel" store with which values, what Escape leaves, and
// how the camera count shapes the dialog.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QSpinBox>

#include "OptimizeDialogDriver.h"
#include "QtTestSupport.h"
#include "gui/optimize/CameraModelFactory.h"

using namespace quorvel::test;
using libQuorvel::Camera;
using libQuorvel::ImageSize;

namespace {

// Each element gets its own model object from a separate createCameraModel call, so changing one
// camera's parameters leaves the others alone. All of them share the 640 x 480 image size.
std::vector<Camera> openCvCameras(int count) {
  std::vector<Camera> cameras(count);
  for (Camera& camera : cameras) camera.model = createCameraModel("OpenCV", ImageSize{640, 480});
  return cameras;
}

// The dialog takes its options from QSettings, which outlive a single test, so every test starts
// from cleared settings. A test that needs stored values writes them before it constructs its
// dialog.
class OptimizeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { clearSettings(); }

  // The lookup matches both class and object name, so a widget that has the right name but another
  // type also comes back as null. The recorded failure carries the name that was looked for.
  template <class T>
  static T* widget(QWidget& dialog, const char* name) {
    T* found = dialog.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

TEST_F(OptimizeDialogTest, FreshSettingsShowTheDefaults) {
  OptimizeDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Optimize Camera(s)");
  EXPECT_EQ(dialog.width(), 1024);
  EXPECT_EQ(widget<QComboBox>(dialog, "comboBoxInitializationMethod")->currentText(),
            "Vanishing Points");
  EXPECT_EQ(widget<QComboBox>(dialog, "comboBoxTargetGeometry")->currentText(), "Static");
  EXPECT_FALSE(widget<QCheckBox>(dialog, "checkBoxIndividualCameraModels")->isChecked());
  // For spin boxes text() includes the suffix and the displayed decimals, so these checks pin unit
  // and precision as well as the number.
  EXPECT_EQ(widget<QSpinBox>(dialog, "spinBoxMaxIterations")->text(), "50");
  EXPECT_EQ(widget<QSpinBox>(dialog, "spinBoxMaxTime")->text(), "3600s");
  EXPECT_EQ(widget<QDoubleSpinBox>(dialog, "doubleSpinBoxFunTolerance")->text(), "0.0100%");
  EXPECT_TRUE(widget<QCheckBox>(dialog, "checkBoxRobustNorm")->isChecked());
  auto* threshold = widget<QDoubleSpinBox>(dialog, "doubleSpinBoxRobustNormThreshold");
  EXPECT_EQ(threshold->text(), "1.00px");
  EXPECT_TRUE(threshold->isEnabled());
  EXPECT_TRUE(widget<QCheckBox>(dialog, "checkBoxOnlyDecreasingSteps")->isChecked());
  EXPECT_TRUE(widget<QCheckBox>(dialog, "checkBoxEstimateCovariance")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>(dialog, "checkBoxEstimateProjectionError")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>(dialog, "checkBoxEstimateTriangulationError")->isChecked());
  EXPECT_NE(dialogButton(&dialog, "Optimize"), nullptr);
  EXPECT_NE(dialogButton(&dialog, "Cancel"), nullptr);

  // Without cameras: one page for camera 0, no tabs, and its model stored.
  EXPECT_EQ(intrinsicsGroup(&dialog)->findChild<QTabWidget*>(), nullptr);
  QWidget* page = pageOf(&dialog, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->findChild<QComboBox*>("comboBoxCameraModel")->currentText(), "OpenCV");
  // This key exists although no button was clicked: building the page already stores its model.
  EXPECT_EQ(QSettings().value("optimization/cameraModel/0").toString(), "OpenCV");
}

TEST_F(OptimizeDialogTest, ClosingStoresTheChosenOptions) {
  enum class Close { Optimize, Cancel, Escape };
  struct Case {
    const char* name;
    Close close;
    int result;
    bool stored;
  };
  const Case cases[] = {
      {"Optimize", Close::Optimize, QDialog::Accepted, true},
      {"Cancel", Close::Cancel, QDialog::Rejected, true},
      {"Escape", Close::Escape, QDialog::Rejected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    QSettings().setValue("optimization/OpenCV/0/f/value", 5.0);  // from an earlier run
    OptimizeDialog dialog;
    dialog.setCameras(openCvCameras(2));
    // Taken after construction and setCameras because building the pages writes settings by
    // itself, such as the camera model key. A snapshot from before that would make the Escape case
    // fail for keys the user's input never caused.
    const auto before = allSettings();
    // The lambda plays the user while the dialog is modal, and its last action must close the
    // dialog so that runModal can return the result code.
    const int result = runModal(dialog, [&c](QDialog& d) {
      chooseByTyping(d.findChild<QComboBox*>("comboBoxInitializationMethod"), "Zhang");
      // The start of an entry is enough to select it: "Best" picks "Best Fit", which is the text
      // expected in the settings.
      chooseByTyping(d.findChild<QComboBox*>("comboBoxTargetGeometry"), "Best");
      typeIntoSpinBox(d.findChild<QSpinBox*>("spinBoxMaxIterations"), "120");
      // Typed in per cent: 0.05 here must arrive in the settings as 0.05 / 100 = 0.0005.
      typeIntoSpinBox(d.findChild<QDoubleSpinBox*>("doubleSpinBoxFunTolerance"), "0.05");
      clickBox(d.findChild<QCheckBox*>("checkBoxEstimateTriangulationError"));
      QWidget* k1 = rowOf(pageOf(&d, 0), "k1");
      typeInto(valueField(k1), "-0.25");
      clickBox(fixedBox(k1));
      // A lone minus sign is not a number yet, but the field is not empty either. The table below
      // expects it to be stored as 0, whereas an empty field stores no value at all.
      typeInto(valueField(rowOf(pageOf(&d, 0), "cx")), "-");  // accepted only as a start
      // With true as the last argument the page holds the camera's pose, not its intrinsics: the
      // value is expected under optimization/rotation/1.
      typeInto(valueField(rowOf(pageOf(&d, 1, true), "ry")), "0.5");
      switch (c.close) {
        case Close::Optimize:
          clickButton(dialogButton(&d, "Optimize"));
          break;
        case Close::Cancel:
          clickButton(dialogButton(&d, "Cancel"));
          break;
        case Close::Escape:
          QTest::keyClick(&d, Qt::Key_Escape);
          break;
      }
    });
    EXPECT_EQ(result, c.result);
    if (!c.stored) {
      // Comparing the complete maps catches keys that were added, removed or altered.
      EXPECT_EQ(allSettings(), before);
      continue;
    }
    // A subset of what is stored: further keys do not fail the test, and keys that must be absent
    // are checked separately below. Options nobody touched are listed too, such as maxTime, since
    // closing stores them as well.
    const std::map<QString, QString> expected = {
        {"optimization/initializationMethod", "Zhang"},
        {"optimization/initializationMethodDefault", "Zhang"},
        {"optimization/targetGeometry", "Best Fit"},
        {"optimization/individualCameraModels", "false"},
        {"optimization/maxIterations", "120"},
        {"optimization/maxTime", "3600"},
        {"optimization/robustNormEnabled", "true"},
        {"optimization/robustNormThreshold", "1"},
        {"optimization/onlyDecreasingSteps", "true"},
        {"optimization/estimateCovariance", "true"},
        {"optimization/estimateProjectionError", "false"},
        {"optimization/estimateTriangulationError", "true"},
        {"optimization/cameraModel/0", "OpenCV"},
        {"optimization/OpenCV/0/f/state", "free"},
        {"optimization/OpenCV/0/ar/state", "disabled"},
        {"optimization/OpenCV/0/k1/state", "fixed"},
        {"optimization/OpenCV/0/k1/value", "-0.25"},
        {"optimization/OpenCV/0/cx/value", "0"},
        {"optimization/rotation/1/ry/state", "free"},
        {"optimization/rotation/1/ry/value", "0.5"},
        {"optimization/translation/1/z/state", "free"},
    };
    const auto stored = allSettings();
    for (const auto& [key, value] : expected) {
      const auto it = stored.find(key);
      ASSERT_NE(it, stored.end()) << key.toStdString();
      EXPECT_EQ(it->second, value) << key.toStdString();
    }
    // The box shows per cent; the setting holds the fraction.
    EXPECT_DOUBLE_EQ(QSettings().value("optimization/funTolerance").toDouble(), 0.0005);
    // An empty field removes the value an earlier run stored.
    EXPECT_EQ(stored.count("optimization/OpenCV/0/f/value"), 0u);
    // State and value are separate keys: an untouched pose field stores its state "free" but no
    // value.
    EXPECT_EQ(stored.count("optimization/translation/1/z/value"), 0u);
    // Camera 0 has no pose of its own to store; pose keys start at camera 1.
    EXPECT_EQ(stored.count("optimization/rotation/0/rx/state"), 0u);
  }
}

TEST_F(OptimizeDialogTest, NoneIsNeverTheDefaultOfTheNextDialog) {
  QSettings().setValue("optimization/initializationMethodDefault", "Fisheye");
  {
    // The inner scope destroys this dialog before the later one is built, so the later one can
    // learn the method only from the settings.
    OptimizeDialog dialog;
    runModal(dialog, [](QDialog& d) {
      auto* method = d.findChild<QComboBox*>("comboBoxInitializationMethod");
      EXPECT_EQ(method->currentText(), "Fisheye");
      chooseByTyping(method, "None");
      clickButton(dialogButton(&d, "Optimize"));
    });
  }
  // Two keys are involved: the first records the method just used, even "None", while the second
  // preselects the method in the next dialog. They differ here, so the last check shows which one
  // a new dialog reads.
  EXPECT_EQ(QSettings().value("optimization/initializationMethod").toString(), "None");
  EXPECT_EQ(QSettings().value("optimization/initializationMethodDefault").toString(), "Fisheye");
  OptimizeDialog later;
  EXPECT_EQ(later.findChild<QComboBox*>("comboBoxInitializationMethod")->currentText(), "Fisheye");
}

TEST_F(OptimizeDialogTest, StoredOptionsAreShownAtTheirSteps) {
  QSettings settings;
  // As a percentage this is 0.00001, which four decimals round to 0.0000. The box then holds
  // exactly 0, and that is what "Optimize" writes back at the end, although nothing was edited.
  settings.setValue("optimization/funTolerance", 1e-7);
  settings.setValue("optimization/robustNormEnabled", false);
  // Beyond the spin box's maximum, so it is clamped to 999.
  settings.setValue("optimization/maxIterations", 5000);
  // A name the combo box does not offer leaves the default, "Static", selected.
  settings.setValue("optimization/targetGeometry", "No such geometry");
  OptimizeDialog dialog;
  EXPECT_EQ(dialog.findChild<QDoubleSpinBox*>("doubleSpinBoxFunTolerance")->text(), "0.0000%");
  EXPECT_FALSE(dialog.findChild<QDoubleSpinBox*>("doubleSpinBoxRobustNormThreshold")->isEnabled());
  EXPECT_EQ(dialog.findChild<QSpinBox*>("spinBoxMaxIterations")->value(), 999);
  EXPECT_EQ(dialog.findChild<QComboBox*>("comboBoxTargetGeometry")->currentText(), "Static");
  runModal(dialog, [](QDialog& d) { clickButton(dialogButton(&d, "Optimize")); });
  EXPECT_EQ(QSettings().value("optimization/funTolerance").toDouble(), 0.0);
}

TEST_F(OptimizeDialogTest, CameraCountShapesTheDialog) {
  struct Case {
    int cameras;
    bool extrinsicsShown;
    int poseTabs;
    bool individualEnabled;
    bool triangulationEnabled;
  };
  // There is one pose tab fewer than cameras, because camera 0 gets none: three cameras give two
  // tabs.
  const Case cases[] = {
      {1, false, 0, false, false},
      {2, true, 1, true, true},
      {3, true, 2, true, true},
  };
  OptimizeDialog dialog;
  // isVisible() is false for any child of a window that is not shown, so without this the
  // extrinsics checks for two and three cameras would fail.
  dialog.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameras);
    // The same dialog is reused with a growing count, so each call has to replace the tabs of the
    // previous case instead of adding to them.
    dialog.setCameras(openCvCameras(c.cameras));
    EXPECT_EQ(dialog.findChild<QGroupBox*>("groupBoxExtrinsics")->isVisible(), c.extrinsicsShown);
    auto* poses = dialog.findChild<QTabWidget*>("tabWidgetExtrinsics");
    ASSERT_EQ(poses->count(), c.poseTabs);
    // Pose tabs are labelled from 1: index 0 reads "Camera 1". The intrinsics tabs at the end of
    // this test count from 0.
    for (int t = 0; t < c.poseTabs; ++t)
      EXPECT_EQ(poses->tabText(t), QString("Camera %1").arg(t + 1));
    EXPECT_EQ(dialog.findChild<QCheckBox*>("checkBoxIndividualCameraModels")->isEnabled(),
              c.individualEnabled);
    auto* triangulation = dialog.findChild<QCheckBox*>("checkBoxEstimateTriangulationError");
    EXPECT_EQ(triangulation->isEnabled(), c.triangulationEnabled);
    // Even three cameras share a single page without tabs as long as individual models are not
    // switched on.
    EXPECT_EQ(intrinsicsGroup(&dialog)->findChild<QTabWidget*>(), nullptr);
    EXPECT_EQ(dialog.getCameras().size(), static_cast<size_t>(c.cameras));
  }

  // Covariance off disables both estimates without unchecking them.
  auto* projection = dialog.findChild<QCheckBox*>("checkBoxEstimateProjectionError");
  auto* triangulation = dialog.findChild<QCheckBox*>("checkBoxEstimateTriangulationError");
  // Has to come before covariance is switched off, since a disabled check box ignores clicks. It
  // starts unchecked, so the click leaves it checked for the last expectation.
  clickBox(projection);
  clickBox(dialog.findChild<QCheckBox*>("checkBoxEstimateCovariance"));
  EXPECT_FALSE(projection->isEnabled());
  EXPECT_FALSE(triangulation->isEnabled());
  EXPECT_TRUE(projection->isChecked());

  // A user's click on individual models gives one tab per camera.
  clickBox(dialog.findChild<QCheckBox*>("checkBoxIndividualCameraModels"));
  auto* tabs = intrinsicsGroup(&dialog)->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  // The dialog still holds the three cameras of the last case.
  ASSERT_EQ(tabs->count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs->tabText(i), QString("Camera %1").arg(i));
}

// A fresh dialog shows a page for camera 0, but that page must not count as a camera in the
// result.
TEST_F(OptimizeDialogTest, GetCamerasBeforeAnyCamerasIsEmpty) {
  OptimizeDialog dialog;
  EXPECT_TRUE(dialog.getCameras().empty());
}

}  // namespace
