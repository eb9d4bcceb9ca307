// The camera pages of the optimisation dialog: parameter rows per model, the
// "Default", "Fixed" and enabled boxes, and the way from what the user enters
// or what a calibration holds to the cameras getCameras builds.
#include <gtest/gtest.h>

#include <QLocale>

#include "OptimizeDialogDriver.h"
#include "QtTestSupport.h"
#include "gui/optimize/CameraModelFactory.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

Camera makeCamera(const char* model, ImageSize size) {
  Camera camera;
  camera.model = createCameraModel(model, size);
  return camera;
}

class CameraPagesTest : public ::testing::Test {
 protected:
  // Choices and values pass through QSettings, which outlives a dialog, so each test starts with
  // the stored keys cleared.
  void SetUp() override { clearSettings(); }
  // The default locale belongs to the whole process. Without this reset, the German one set by
  // NumbersFollowTheLocaleOfTheFields would reach the tests that run after it.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // Two cameras with one page each, as after the user's click on
  // "Individual camera models".
  void showTwoIndividualPages() {
    // The two image sizes differ so that a mix-up of the cameras shows in the principal point:
    // 319.5 for the first, 399.5 for the second.
    dialog.setCameras({makeCamera("OpenCV", {640, 480}), makeCamera("OpenCV", {800, 600})});
    dialog.show();
    clickBox(dialog.findChild<QCheckBox*>("checkBoxIndividualCameraModels"));
    // A failed ASSERT leaves only this helper, not the test that called it. It still records the
    // failure before the test goes on to use the missing page.
    ASSERT_NE(pageOf(&dialog, 1), nullptr);
  }

  // Some tests call this several times. Showing the dialog first makes the button clickable again
  // if the last click closed it, and changes nothing if the dialog is still open.
  void clickOptimize() {
    dialog.show();
    clickButton(dialogButton(&dialog, "Optimize"));
  }

  OptimizeDialog dialog;
};

TEST_F(CameraPagesTest, AFreshPageShowsTheDefaultsOfItsModel) {
  QWidget* page = pageOf(&dialog, 0);
  // Only the descriptors are read from this model, not its values, so the image size does not
  // matter.
  const auto model = createCameraModel("OpenCV", ImageSize{1, 1});
  QStringList expectedNames;
  for (const ParameterInfo& info : model->parameterDescriptors()) {
    const QString name = QString::fromStdString(info.name);
    expectedNames << name;
    SCOPED_TRACE(info.name);
    QWidget* row = rowOf(page, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("groupName").toString(), "OpenCV");
    EXPECT_EQ(enabledBox(row)->isChecked(), info.enabledByDefault);
    EXPECT_EQ(enabledBox(row)->toolTip(), QString("Required: %1\nDefault: %2")
                                              .arg(info.required ? "yes" : "no")
                                              .arg(info.enabledByDefault ? "yes" : "no"));
    // The dialog is not shown in this test, and isVisible is false for every child of an unshown
    // window. isHidden tells whether the row itself hid the field.
    EXPECT_EQ(valueField(row)->isHidden(), !info.enabledByDefault);
    EXPECT_EQ(fixedBox(row)->isHidden(), !info.enabledByDefault);
    EXPECT_TRUE(valueField(row)->text().isEmpty());
    // An empty field with this placeholder means that the parameter keeps its start value; a later
    // test sees an untouched Cx reach the camera as 319.5.
    EXPECT_EQ(valueField(row)->placeholderText(), "initial");
    EXPECT_FALSE(fixedBox(row)->isChecked());
  }
  // The loop finds rows by name and would miss surplus or reordered ones; comparing the whole list
  // catches both.
  EXPECT_EQ(rowNames(page), expectedNames);
}

TEST_F(CameraPagesTest, HalconDivisionRowsAndTheRequiredFocus) {
  dialog.show();
  QWidget* page = pageOf(&dialog, 0);
  chooseByTyping(page->findChild<QComboBox*>("comboBoxCameraModel"), "Halcon");
  // The choice is stored at once, before the dialog is closed.
  EXPECT_EQ(QSettings().value("optimization/cameraModel/0").toString(), "Halcon Division");
  // The rows of the previous model must be gone, not just joined by the new ones. This is an
  // ASSERT because rowOf returns null for a missing row and the box helpers dereference it.
  ASSERT_EQ(rowNames(page), QStringList({"Focus", "Kappa", "Cx", "Cy"}));
  for (const char* name : {"Focus", "Kappa", "Cx", "Cy"}) {
    EXPECT_TRUE(enabledBox(rowOf(page, name))->isChecked()) << name;
  }
  QWidget* focus = rowOf(page, "Focus");
  EXPECT_EQ(enabledBox(focus)->toolTip(), "Required: yes\nDefault: yes");
  // Focus is required, so a click on its enabled box must leave the box checked and the value
  // field in view.
  clickBox(enabledBox(focus));
  EXPECT_TRUE(enabledBox(focus)->isChecked());
  EXPECT_TRUE(valueField(focus)->isVisible());

  QWidget* kappa = rowOf(page, "Kappa");
  // Kappa is optional, so the same click turns it off, greys the box and takes both the value
  // field and the fixed box out of view.
  clickBox(enabledBox(kappa));
  EXPECT_FALSE(enabledBox(kappa)->isChecked());
  EXPECT_EQ(enabledBox(kappa)->styleSheet(), "color: gray;");
  EXPECT_FALSE(valueField(kappa)->isVisible());
  EXPECT_FALSE(fixedBox(kappa)->isVisible());
}

TEST_F(CameraPagesTest, FixedHeaderAndDefaultActOnTheirPageOnly) {
  showTwoIndividualPages();
  QWidget* first = pageOf(&dialog, 0);
  QWidget* second = pageOf(&dialog, 1);
  chooseByTyping(first->findChild<QComboBox*>("comboBoxCameraModel"), "Matlab");
  // Rows are looked up only after the model is chosen, since the choice replaces them and a
  // pointer taken earlier would belong to the old model.
  QWidget* k1 = rowOf(first, "k1");
  clickBox(fixedBox(k1));
  // With the field still empty, the placeholder changes from "initial" to "fixed": the start value
  // is kept, but now held constant.
  EXPECT_EQ(valueField(k1)->placeholderText(), "fixed");
  typeInto(valueField(rowOf(first, "f")), "800");

  // The header box is found by its label; the loop keeps the last match.
  QCheckBox* fixedAll = nullptr;
  for (QCheckBox* box : first->findChildren<QCheckBox*>()) {
    if (box->text() == "Fixed") fixedAll = box;
  }
  ASSERT_NE(fixedAll, nullptr);
  // k1 is fixed already, so a header that toggled each row instead of setting it would free k1
  // here and fail the loop below.
  clickBox(fixedAll);
  for (QWidget* row : first->findChildren<QWidget*>("widgetParameter")) {
    EXPECT_TRUE(fixedBox(row)->isChecked()) << row->property("name").toString().toStdString();
  }
  for (QWidget* row : second->findChildren<QWidget*>("widgetParameter")) {
    EXPECT_FALSE(fixedBox(row)->isChecked()) << row->property("name").toString().toStdString();
  }

  clickBox(enabledBox(rowOf(first, "cx")));  // off, away from its default
  QPushButton* defaultButton = nullptr;
  for (QPushButton* button : first->findChildren<QPushButton*>()) {
    if (button->text() == "Default") defaultButton = button;
  }
  // By now the page differs from its defaults in three ways: a value in f, all rows fixed and cx
  // off. The button must undo all three but keep the chosen model, Matlab, rather than return to
  // OpenCV.
  clickButton(defaultButton);
  EXPECT_EQ(first->findChild<QComboBox*>("comboBoxCameraModel")->currentText(), "Matlab");
  const auto matlab = createCameraModel("Matlab", ImageSize{1, 1});
  for (const ParameterInfo& info : matlab->parameterDescriptors()) {
    QWidget* row = rowOf(first, QString::fromStdString(info.name));
    EXPECT_EQ(enabledBox(row)->isChecked(), info.enabledByDefault) << info.name;
    EXPECT_TRUE(valueField(row)->text().isEmpty()) << info.name;
    EXPECT_FALSE(fixedBox(row)->isChecked()) << info.name;
  }
}

// One expected parameter; camera is the index into the vector that getCameras returns.
struct ExpectedParameter {
  int camera;
  const char* name;
  ParameterState state;
  double value;
};

void expectParameters(const std::vector<Camera>& cameras,
                      std::initializer_list<ExpectedParameter> expected) {
  for (const ExpectedParameter& e : expected) {
    SCOPED_TRACE(::testing::Message() << "camera " << e.camera << " " << e.name);
    // at() throws on an index past the end, which the test framework reports as a failure, where
    // operator[] would read out of range.
    const CameraModelBase& model = *cameras.at(e.camera).model;
    EXPECT_EQ(model.parameterState(e.name), e.state);
    // Compared exactly: the typed text has to give the same double as the literal in the test.
    EXPECT_EQ(model.parameter(e.name), e.value);
  }
}

// Covers the ways a row can end up: value typed or left empty, and free, fixed or disabled, on two
// pages with different models. It then repeats the check with one page shared by both cameras.
TEST_F(CameraPagesTest, WhatTheUserEntersReachesTheCameras) {
  showTwoIndividualPages();
  QWidget* first = pageOf(&dialog, 0);
  chooseByTyping(first->findChild<QComboBox*>("comboBoxCameraModel"), "Halcon");
  typeInto(valueField(rowOf(first, "Focus")), "1234.56789");
  QWidget* kappa = rowOf(first, "Kappa");
  typeInto(valueField(kappa), "-0.5");
  clickBox(fixedBox(kappa));
  QWidget* cy = rowOf(first, "Cy");
  typeInto(valueField(cy), "7");
  // Turned off after a value was typed: the 7 must not reach the camera, which gets the start
  // value (480 - 1) / 2 = 239.5 as a disabled parameter.
  clickBox(enabledBox(cy));

  QWidget* second = pageOf(&dialog, 1);
  // ar is off by default in the OpenCV model, so this click enables it and brings up its value
  // field for the next line.
  clickBox(enabledBox(rowOf(second, "ar")));
  typeInto(valueField(rowOf(second, "ar")), "1.5");
  typeInto(valueField(rowOf(second, "k1")), "1e-3");
  // Fixed without a typed value: the camera must hold its own start value, (800 - 1) / 2 = 399.5.
  clickBox(fixedBox(rowOf(second, "cx")));
  QWidget* pose = pageOf(&dialog, 1, true);
  typeInto(valueField(rowOf(pose, "rx")), "0.1");
  typeInto(valueField(rowOf(pose, "z")), "-2.5");
  clickOptimize();

  std::vector<Camera> cameras = dialog.getCameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].model->modelName(), "Halcon Division");
  EXPECT_EQ(cameras[1].model->modelName(), "OpenCV");
  EXPECT_EQ(cameras[1].model->imageSize.width, 800);
  expectParameters(cameras, {
                                {0, "Focus", ParameterState::Free, 1234.56789},
                                {0, "Kappa", ParameterState::Fixed, -0.5},
                                {0, "Cx", ParameterState::Free, 319.5},
                                {0, "Cy", ParameterState::Disabled, 239.5},
                                {1, "ar", ParameterState::Free, 1.5},
                                {1, "k1", ParameterState::Free, 1e-3},
                                {1, "cx", ParameterState::Fixed, 399.5},
                                {1, "k3", ParameterState::Disabled, 0.0},
                            });
  // Nothing was typed for the first camera's pose, so the second camera's values must not leak
  // into it.
  EXPECT_EQ(cameras[0].transform.rotation.rx, 0.0);
  EXPECT_EQ(cameras[1].transform.rotation.rx, 0.1);
  EXPECT_EQ(cameras[1].transform.translation.z, -2.5);

  // One shared page: its model, states and values for every camera, each for
  // its own image size.
  clickBox(dialog.findChild<QCheckBox*>("checkBoxIndividualCameraModels"));
  // Looked up again, since the pointers above belong to the individual pages. The shared page
  // takes over the first camera's model, so the second camera changes from OpenCV to Halcon
  // Division.
  QWidget* shared = pageOf(&dialog, 0);
  EXPECT_EQ(shared->findChild<QComboBox*>("comboBoxCameraModel")->currentText(), "Halcon Division");
  typeInto(valueField(rowOf(shared, "Focus")), "2");
  clickOptimize();
  cameras = dialog.getCameras();
  ASSERT_EQ(cameras.size(), 2u);
  expectParameters(cameras, {
                                {0, "Focus", ParameterState::Free, 2.0},
                                {1, "Focus", ParameterState::Free, 2.0},
                                {0, "Cx", ParameterState::Free, 319.5},
                                {1, "Cx", ParameterState::Free, 399.5},
                            });
}

// Two initialised cameras with values that six significant digits would
// change, and a pose for the second one.
std::vector<Camera> initialisedCameras() {
  // At six significant digits this would come back as 1234.57 and fail the exact comparison in
  // expectSameCameras.
  Camera first = makeCamera("OpenCV", {640, 480});
  first.model->setParameter("f", 1234.56789);
  first.model->setParameter("cx", 321.123456789);
  first.model->setParameterState("cx", ParameterState::Fixed);
  first.model->setParameter("k1", -0.123456789012345);
  // k3 is disabled by default and freed here, while k2 is disabled below, so states as well as
  // values have to survive the way through the dialog.
  first.model->setParameterState("k3", ParameterState::Free);
  first.model->setParameter("k3", 1e-9);
  first.model->setParameterState("k2", ParameterState::Disabled);
  Camera second = makeCamera("Double Sphere", {800, 600});
  second.model->setParameter("f", 456.000001);
  second.model->setParameterState("cy", ParameterState::Fixed);
  second.transform.rotation = {0.0123456789, -0.5, 3.14159265358979};
  second.transform.translation = {-0.25, 1e-7, 1234.5678901};
  return {first, second};
}

// Compares without a tolerance, walking the parameters of the expected model. The two ASSERTs
// guard the indexing and the lookup by name: a camera count or model that differs would make the
// rest meaningless.
void expectSameCameras(const std::vector<Camera>& actual, const std::vector<Camera>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t c = 0; c < expected.size(); ++c) {
    const CameraModelBase& want = *expected[c].model;
    const CameraModelBase& got = *actual[c].model;
    ASSERT_EQ(got.modelName(), want.modelName());
    for (const ParameterInfo& info : want.parameterDescriptors()) {
      SCOPED_TRACE(::testing::Message() << "camera " << c << " " << info.name);
      EXPECT_EQ(got.parameterState(info.name), want.parameterState(info.name));
      // A disabled parameter keeps the start value of its model.
      if (want.parameterState(info.name) != ParameterState::Disabled) {
        EXPECT_EQ(got.parameter(info.name), want.parameter(info.name));
      }
    }
    const RotoTranslation& a = actual[c].transform;
    const RotoTranslation& e = expected[c].transform;
    EXPECT_EQ(a.rotation.rx, e.rotation.rx);
    EXPECT_EQ(a.rotation.ry, e.rotation.ry);
    EXPECT_EQ(a.rotation.rz, e.rotation.rz);
    EXPECT_EQ(a.translation.x, e.translation.x);
    EXPECT_EQ(a.translation.y, e.translation.y);
    EXPECT_EQ(a.translation.z, e.translation.z);
  }
}

TEST_F(CameraPagesTest, AnInitialisedCalibrationComesBackUnchanged) {
  const std::vector<Camera> cameras = initialisedCameras();
  // The second argument marks the cameras as initialised. The dialog then shows their own values
  // instead of empty fields, ticks the individual models box and sets the initialisation method to
  // "None", which would otherwise replace those values.
  dialog.setCameras(cameras, true);
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkBoxIndividualCameraModels")->isChecked());
  EXPECT_EQ(dialog.findChild<QComboBox*>("comboBoxInitializationMethod")->currentText(), "None");
  auto* tabs = intrinsicsGroup(&dialog)->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "Camera 0");
  EXPECT_EQ(tabs->tabText(1), "Camera 1");
  EXPECT_EQ(pageOf(&dialog, 1)->findChild<QComboBox*>("comboBoxCameraModel")->currentText(),
            "Double Sphere");
  // Every digit a value needs to read back as itself.
  EXPECT_EQ(valueField(rowOf(pageOf(&dialog, 0), "f"))->text(), "1234.56789");
  EXPECT_EQ(valueField(rowOf(pageOf(&dialog, 1, true), "z"))->text(), "1234.5678901");
  EXPECT_TRUE(fixedBox(rowOf(pageOf(&dialog, 0), "cx"))->isChecked());
  EXPECT_FALSE(enabledBox(rowOf(pageOf(&dialog, 0), "k2"))->isChecked());

  // Reloading as often as the user reopens the dialog changes nothing.
  for (int reload = 0; reload < 3; ++reload) {
    SCOPED_TRACE(reload);
    clickOptimize();
    const std::vector<Camera> result = dialog.getCameras();
    // Each round feeds the last result back in but compares it with the original cameras, so a
    // small loss per reload cannot build up unseen.
    expectSameCameras(result, cameras);
    dialog.setCameras(result, true);
  }
}

TEST_F(CameraPagesTest, NumbersFollowTheLocaleOfTheFields) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The fixture's dialog was built before the default locale changed, and a widget takes its
  // locale when it is created, so this test needs a dialog of its own.
  OptimizeDialog german;
  german.setCameras(initialisedCameras(), true);
  german.show();
  EXPECT_EQ(valueField(rowOf(pageOf(&german, 0), "f"))->text(), "1234,56789");
  typeInto(valueField(rowOf(pageOf(&german, 1), "f")), "1,5");
  clickButton(dialogButton(&german, "Optimize"));
  // Read back without the German locale: QVariant converts text to a number by C rules, so a
  // stored "1,5" would give 0 here.
  EXPECT_EQ(QSettings().value("optimization/Double Sphere/1/f/value").toDouble(), 1.5);
  const std::vector<Camera> cameras = german.getCameras();
  // This field was not touched, so its displayed "1234,56789" must be read with the same locale
  // that wrote it.
  EXPECT_EQ(cameras.at(0).model->parameter("f"), 1234.56789);
  EXPECT_EQ(cameras.at(1).model->parameter("f"), 1.5);
}

TEST_F(CameraPagesTest, AnUnknownStoredModelFallsBackToOpenCvWithAWarning) {
  dialog.setCameras({makeCamera("FOV", {640, 480})});
  // Written after setCameras, so it replaces the stored choice of FOV. getCameras must go by what
  // is stored when it is called.
  QSettings().setValue("optimization/cameraModel/0", "Pinhole 3000");
  // Static because the message handler is a plain function pointer: its lambda cannot capture, so
  // it cannot reach an ordinary local. Being static, the list outlives a run and is cleared for a
  // repeated one.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) warnings << text;
      });
  const std::vector<Camera> cameras = dialog.getCameras();
  // The handler applies to the whole process, so it is put back before the first ASSERT, which
  // could leave the test early.
  qInstallMessageHandler(previous);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].model->modelName(), "OpenCV");
  // The fallback model is still built for the camera's own image size: (640 - 1) / 2 = 319.5.
  EXPECT_EQ(cameras[0].model->parameter("cx"), 319.5);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains("Pinhole 3000"));
}

TEST_F(CameraPagesTest, ScreenshotOfTwoCameras) {
  dialog.setCameras(initialisedCameras(), true);
  dialog.show();
  // Waits until the window system has shown the window, so that the picture is taken of a finished
  // layout.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QImage image = dialog.grab().toImage();
  EXPECT_EQ(image.width(), 1024);
  EXPECT_TRUE(saveScreenshot(image, "optimize_dialog_two_cameras"));

  dialog.setCameras({makeCamera("CentralBSpline", {1280, 960})}, true);
  // The dialog is already open, and new rows of a shown page appear only once the event loop runs.
  QCoreApplication::processEvents();
  // The spline model fills the page with hundreds of rows, so the second picture shows how the
  // dialog copes with a very long page.
  EXPECT_EQ(rowNames(pageOf(&dialog, 0)).size(), 384);
  EXPECT_TRUE(saveScreenshot(dialog.grab().toImage(), "optimize_dialog_spline_camera"));
}

}  // namespace
