// "Import" on a camera page: a calibration-parameters file written by the
// exporter's writer gives the page one camera's model, states and values;
// the file dialog and the camera question are answered as a user does.
#include <gtest/gtest.h>

#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>

#include "OptimizeDialogDriver.h"
#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/optimize/CameraModelFactory.h"
#include "model/ProjectFile.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

Camera makeCamera(const char* model, ImageSize size) {
  Camera camera;
  camera.model = createCameraModel(model, size);
  return camera;
}

// Three cameras of different models, each with one distinctive value.
Calibration threeCameras() {
  Calibration calibration;
  calibration.cameras = {makeCamera("OpenCV", {640, 480}),
                         makeCamera("Halcon Division", {800, 600}), makeCamera("FOV", {320, 240})};
  calibration.cameras[0].model->setParameter("f", 500.25);
  calibration.cameras[1].model->setParameter("Focus", 0.0123456789);
  calibration.cameras[1].model->setParameterState("Kappa", ParameterState::Fixed);
  calibration.cameras[1].model->setParameter("Kappa", -1234.5);
  calibration.cameras[1].model->setParameterState("Cy", ParameterState::Disabled);
  calibration.cameras[2].model->setParameter("f", 77.0);
  return calibration;
}

// What the camera question showed, and the answer given.
struct Question {
  bool asked = false;
  QString title;
  QString label;
  QStringList items;
};

class IntrinsicsImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    QSettings().setValue("exportPath", "/earlier/place.json");
    dialog.setCameras({makeCamera("OpenCV", {640, 480}), makeCamera("OpenCV", {1280, 960})});
    dialog.show();
  }
  void TearDown() override { FileDialogs::setHandler({}); }

  QString writeFile(const QString& name, const Calibration& calibration) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(saveCalibrationParameters(path.toStdString(), calibration).ok);
    return path;
  }
  QString writeText(const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }

  // Clicks "Import" on page 0 with fileName as the file dialog's answer; a
  // camera question is answered with choice ("" cancels it).
  Question importFile(const QString& fileName, const QString& choice = "Camera 1") {
    FileDialogs::setHandler([this, fileName](const FileDialogs::Request& request) {
      lastRequest = request;
      return FileDialogs::Answer{fileName, "*.json"};
    });
    Question question;
    // Polls for the question: it opens inside the click below.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, [poll, &question, choice] {
      auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!input) return;
      poll->stop();
      question = {true, input->windowTitle(), input->labelText(), input->comboBoxItems()};
      if (choice.isEmpty()) {
        input->reject();
        return;
      }
      // Down from the preselected first item, as a keyboard user does.
      auto* box = input->findChild<QComboBox*>();
      box->setFocus();
      for (int i = 0; i < question.items.indexOf(choice); ++i) QTest::keyClick(box, Qt::Key_Down);
      clickButton(input->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    });
    poll->start(10);
    QPushButton* import = nullptr;
    for (QPushButton* button : pageOf(&dialog, 0)->findChildren<QPushButton*>()) {
      if (button->text() == "Import") import = button;
    }
    clickButton(import);
    delete poll;
    return question;
  }

  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QString pageModel() {
    return pageOf(&dialog, 0)->findChild<QComboBox*>("comboBoxCameraModel")->currentText();
  }

  QTemporaryDir dir;
  OptimizeDialog dialog;
  FileDialogs::Request lastRequest;
};

TEST_F(IntrinsicsImportTest, TheChosenCameraOfSeveralIsImported) {
  const QString path = writeFile("three.json", threeCameras());
  const Question question = importFile(path, "Camera 1");
  EXPECT_EQ(lastRequest.kind, FileDialogs::Request::Kind::Open);
  EXPECT_EQ(lastRequest.caption, "Import camera intrinsic parameters");
  EXPECT_EQ(lastRequest.directory, "/earlier/place.json");
  EXPECT_EQ(lastRequest.filters, "*.json");
  EXPECT_EQ(QSettings().value("exportPath").toString(), path);

  ASSERT_TRUE(question.asked);
  EXPECT_EQ(question.title, "Choose Camera ID");
  EXPECT_EQ(question.label,
            "The chosen file contains more than one camera. \n\nWhich camera intrinsics would you "
            "like to import?");
  EXPECT_EQ(question.items, QStringList({"Camera 0", "Camera 1", "Camera 2"}));

  EXPECT_EQ(pageModel(), "Halcon Division");
  EXPECT_EQ(QSettings().value("optimization/cameraModel/0").toString(), "Halcon Division");
  clickButton(dialogButton(&dialog, "Optimize"));
  const std::vector<Camera> cameras = dialog.getCameras();
  ASSERT_EQ(cameras.size(), 2u);
  // The shared page gives both cameras the imported intrinsics, each for its
  // own image size.
  const Calibration file = threeCameras();
  const CameraModelBase& source = *file.cameras[1].model;
  for (const Camera& camera : cameras) {
    ASSERT_EQ(camera.model->modelName(), "Halcon Division");
    for (const char* name : {"Focus", "Kappa", "Cx", "Cy"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(camera.model->parameterState(name), source.parameterState(name));
      if (source.parameterState(name) != ParameterState::Disabled) {
        EXPECT_EQ(camera.model->parameter(name), source.parameter(name));
      }
    }
  }
  EXPECT_EQ(cameras[1].model->imageSize.width, 1280);
}

TEST_F(IntrinsicsImportTest, FilesThatGiveNothingChangeNothing) {
  Calibration one;
  one.cameras = {makeCamera("FOV", {10, 10})};
  one.cameras[0].model->setParameter("f", 42.0);
  Calibration none;
  struct Case {
    const char* name;
    QString file;  // empty: the file dialog is cancelled
    QString choice;
    bool asked;
    const char* model;  // the page's model afterwards
    QString exportPath;
  };
  const QString three = writeFile("three.json", threeCameras());
  const QString single = writeFile("one.json", one);
  const QString empty = writeFile("none.json", none);
  const QString array = writeText("array.json", "{\"Calibration\": [1, 2, 3]}");
  const QString broken = writeText("broken.json", "{\"Calibration\": {\"cameras\": [");
  const QString missing = dir.filePath("missing.json");
  // The second of three cameras cut off inside its model.
  const QByteArray threeText = readFile(three);
  const QString cutInList =
      writeText("cut-in-list.json", threeText.left(threeText.indexOf("Halcon") + 10));
  const Case cases[] = {
      {"dialog cancelled", "", "", false, "OpenCV", "/earlier/place.json"},
      {"question cancelled", three, "", true, "OpenCV", three},
      {"no cameras", empty, "", false, "OpenCV", empty},
      {"not a calibration", array, "", false, "OpenCV", array},
      {"cut short", broken, "", false, "OpenCV", broken},
      {"cut inside the camera list", cutInList, "", false, "OpenCV", cutInList},
      {"no such file", missing, "", false, "OpenCV", missing},
      {"one camera, no question", single, "", false, "FOV", single},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Question question = importFile(c.file, c.choice);
    EXPECT_EQ(question.asked, c.asked);
    EXPECT_EQ(pageModel(), c.model);
    EXPECT_EQ(QSettings().value("exportPath").toString(), c.exportPath);
  }
  EXPECT_EQ(valueField(rowOf(pageOf(&dialog, 0), "f"))->text(), "42");
}

// The cameras are all the import needs: a record that ends after them, or
// whose later members are damaged, still gives them.
TEST_F(IntrinsicsImportTest, CamerasAreImportedWhatEverFollowsThem) {
  Calibration one;
  one.cameras = {makeCamera("FOV", {10, 10})};
  one.cameras[0].model->setParameter("f", 42.0);
  const QByteArray text = readFile(writeFile("one.json", one));
  // Everything from the comma before "poses" on is replaced.
  const qsizetype poses = text.indexOf("\"poses\"");
  ASSERT_GT(poses, 0);
  const QByteArray cameras = text.left(text.lastIndexOf(',', poses));
  struct Case {
    const char* name;
    QByteArray tail;
  };
  // (A document cut short is no JSON at all, and gives nothing.)
  for (const Case& c : {Case{"only cameras", "}}"}, Case{"damaged after them", ", \"poses\": 7}}"},
                        Case{"a target of the wrong type", ", \"poses\": [], \"targets\": {}}}"}}) {
    SCOPED_TRACE(c.name);
    pageOf(&dialog, 0)->findChild<QComboBox*>("comboBoxCameraModel")->setCurrentText("OpenCV");
    ASSERT_EQ(pageModel(), "OpenCV");
    const Question question = importFile(writeText(QString(c.name) + ".json", cameras + c.tail));
    EXPECT_FALSE(question.asked);
    EXPECT_EQ(pageModel(), "FOV");
    EXPECT_EQ(valueField(rowOf(pageOf(&dialog, 0), "f"))->text(), "42");
  }
}

TEST_F(IntrinsicsImportTest, AModelThePageDoesNotOfferKeepsThePageModel) {
  Calibration calibration;
  calibration.cameras = {makeCamera("OCamCalib [Experimental]", {640, 480})};
  importFile(writeFile("ocam.json", calibration));
  EXPECT_EQ(pageModel(), "OpenCV");
  // The file's model has none of the page's parameters: it reports them
  // disabled with value 0, and the required "f" stays enabled.
  QWidget* page = pageOf(&dialog, 0);
  EXPECT_TRUE(enabledBox(rowOf(page, "f"))->isChecked());
  EXPECT_EQ(valueField(rowOf(page, "f"))->text(), "0");
  EXPECT_FALSE(enabledBox(rowOf(page, "k1"))->isChecked());
}

}  // namespace
