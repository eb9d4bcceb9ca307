// Project files and calibration-parameter files through the window's File
// and Calibration menus, as a user opens, saves, exports and imports them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include "ProjectFixture.h"
#include "QtTestSupport.h"
#include "app/DataModel.h"
#include "app/window/MainWindow.h"
#include "model/CameraModelBase.h"
#include "model/ProjectFile.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// The window is a member and therefore already built when SetUp() clears the settings. Settings
// that a test writes here reach a running window, not one that is starting.
class ProjectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  Ui::MainWindow* ui() const { return window.form(); }
  // back() needs at least one message. The checks below compare from the level word or the first
  // word of the text on, without the time.
  QString lastLog() const { return logMessages(ui()->textEditLog).back(); }

  // The script supplies the answers for the file dialogs in the order given and has to live while
  // the action runs. trigger() returns after the action has been handled, so callers can check the
  // log and the tree directly.
  void open(const QString& path) {
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
  }

  // Saves through the menu; the text of the written file.
  std::string saveAndRead(const QString& path) {
    // The path has to end in ".json". Save appends that suffix to any other name, and the text
    // would then be read from a file that was not written.
    DialogScript dialogs({path});
    ui()->actionSave_Calibration_Project->trigger();
    return readText(path).toStdString();
  }

  // Declared before the window and so destroyed after it: the folder is removed only when the
  // window is gone.
  QTemporaryDir dir;
  MainWindow window;
};

// Uses the program's own writer to make the expected text, so the comparisons below check which
// calibration the window holds and not the details of the format.
std::string calibrationDocument(const Calibration& calibration) {
  std::ostringstream out;
  writeCalibrationParameters(out, calibration);
  return out.str();
}

TEST_F(ProjectFilesTest, OpenRestoresTheTreeAndSaveWritesTheSameDocument) {
  // Two cameras and three poses, as the row counts below confirm.
  const SyntheticProject project = makeProject(2, 3, false);
  const QString path = dir.filePath("rig.json");
  ASSERT_TRUE(project.write(path));
  // This file is never created. The path only serves to show where the dialog starts.
  QSettings().setValue("savePath", dir.filePath("earlier.json"));

  DialogScript dialogs({path});
  ui()->actionOpen_Calibration_Project->trigger();
  // Stops the test if no dialog was asked for, since asked[0] is read next.
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, FileDialogs::Request::Kind::Open);
  EXPECT_EQ(dialogs.asked[0].caption, "Open Calibration Project");
  EXPECT_EQ(dialogs.asked[0].directory, dir.filePath("earlier.json"));
  EXPECT_EQ(dialogs.asked[0].filters, "*.json");
  EXPECT_EQ(dialogs.asked[0].parent, &window);
  EXPECT_TRUE(logMessages(ui()->textEditLog).contains("Opened calibration project " + path));
  EXPECT_EQ(QSettings().value("savePath").toString(), path);

  // The tree: a row per pose, a child per camera, the file's paths, states
  // and flags; each image holds its detections and the RMS of its residuals.
  DataModel* model = window.imageModel();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_FALSE(ui()->treeView->isColumnHidden(DataModel::CameraColumn));
  for (int p = 0; p < 3; ++p) {
    const QModelIndex pose = model->index(p, 0);
    ASSERT_EQ(model->rowCount(pose), 2);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(testing::Message() << "pose " << p << " camera " << c);
      const FileInfo& info = project.files[p][c];
      EXPECT_EQ(model->index(c, DataModel::FilePathColumn, pose).data().toString().toStdString(),
                info.filePath);
      // Any status other than Detected has to be shown as "!!".
      EXPECT_EQ(model->index(c, DataModel::StatusColumn, pose).data().toString(),
                info.status == FileStatus::Detected ? "OK" : "!!");
      const DataModelItem* item = model->findItem(p, c);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->included(), info.included);
      // The result is NaN for an image without residuals, and in this project such an image must
      // have no detections either. NaN differs even from itself, so the two cases need different
      // checks.
      const double rms = residualRms(project, p, c);
      if (std::isnan(rms)) {
        EXPECT_TRUE(std::isnan(item->rms()));
        EXPECT_TRUE(item->detections().empty());
      } else {
        // The tolerance leaves room for rounding, in case the two sides add up the squares in a
        // different way.
        EXPECT_NEAR(item->rms(), rms, 1e-12);
        ASSERT_EQ(item->detections().size(), 1u);
        EXPECT_EQ(item->detections()[0].featurePoints.size(), 20u);
      }
    }
  }
  // Opening a project selects its first pose.
  EXPECT_EQ(ui()->treeView->currentIndex(), model->index(0, 0));
  EXPECT_TRUE(ui()->actionDetect_Features->isEnabled());
  EXPECT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
  // The calibration is initialised: the optimisation continues from it.
  EXPECT_EQ(window.findChild<QComboBox*>("comboBoxInitializationMethod")->currentText(), "None");

  // Saved again, the document is the one written from the records.
  EXPECT_EQ(saveAndRead(dir.filePath("again.json")), project.document());
  EXPECT_EQ(lastLog(), "Saved calibration project " + dir.filePath("again.json"));
}

TEST_F(ProjectFilesTest, OneCameraHidesTheCameraColumn) {
  const SyntheticProject project = makeProject(1, 2, false);
  ASSERT_TRUE(project.write(dir.filePath("one.json")));
  open(dir.filePath("one.json"));
  EXPECT_TRUE(ui()->treeView->isColumnHidden(DataModel::CameraColumn));
  EXPECT_EQ(window.imageModel()->rowCount(), 2);
  // With one camera a pose has no child rows and its own row stands for the image. Saving must
  // still give the same document, which the last check makes sure of.
  EXPECT_EQ(window.imageModel()->rowCount(window.imageModel()->index(0, 0)), 0);
  EXPECT_EQ(saveAndRead(dir.filePath("again.json")), project.document());
}

// Without detections of included images Optimize stays off.
TEST_F(ProjectFilesTest, OptimizeNeedsDetectionsOfIncludedImages) {
  SyntheticProject project = makeProject(2, 2, false);
  // The residuals go together with the detections they belong to, so that the file stays
  // consistent and is opened and not refused.
  project.detections.clear();
  project.residuals.clear();
  ASSERT_TRUE(project.write(dir.filePath("bare.json")));
  open(dir.filePath("bare.json"));
  EXPECT_TRUE(ui()->actionDetect_Features->isEnabled());
  EXPECT_FALSE(ui()->actionOptimize_Camera_s->isEnabled());

  // The second case is the reverse: the detections are there, but no image is included, so none of
  // them counts.
  project = makeProject(2, 2, false);
  for (auto& row : project.files)
    for (FileInfo& info : row) info.included = false;
  ASSERT_TRUE(project.write(dir.filePath("excluded.json")));
  open(dir.filePath("excluded.json"));
  EXPECT_FALSE(ui()->actionOptimize_Camera_s->isEnabled());
}

// Damaged files are refused as a whole and change nothing; records whose
// ids name no image are dropped, also ids that would wrap to a valid index.
TEST_F(ProjectFilesTest, DamagedProjectsAreRefusedAndForeignRecordsDropped) {
  const SyntheticProject good = makeProject(2, 2, false);
  ASSERT_TRUE(good.write(dir.filePath("good.json")));
  open(dir.filePath("good.json"));
  // This text stands for the whole state of the project. Each refused file below must leave a
  // project that saves to exactly the same text.
  const std::string before = saveAndRead(dir.filePath("before.json"));

  struct Case {
    const char* name;
    // Either changes the records before they are written or is left empty, when the text function
    // alone makes the bad document.
    std::function<void(SyntheticProject&)> damage;
    std::function<std::string(const SyntheticProject&)> text;  // replaces the document
  };
  const auto asText = [](const SyntheticProject& p) { return p.document(); };
  // The ids are chosen just past the valid range. A target has 20 features, counted from 0, so 20
  // is the first id beyond it.
  const std::vector<Case> refused = {
      {"not JSON", {}, [](const SyntheticProject&) { return std::string("{\"fileInfo\": ["); }},
      {"no targets",
       {},
       [](const SyntheticProject& p) {
         std::string text = p.document();
         // Searches from the end, takes away everything from the "targets" key on and puts a
         // closing brace in its place.
         const std::size_t at = text.rfind(",\n    \"targets\"");
         return text.substr(0, at) + "\n}\n";
       }},
      {"detection of a missing target", [](SyntheticProject& p) { p.detections[0].targetId = 5; },
       asText},
      {"feature beyond the target",
       [](SyntheticProject& p) { p.detections[1].featurePoints[0].id = 20; }, asText},
      {"residual of a missing target", [](SyntheticProject& p) { p.residuals[0].targetId = 1; },
       asText},
      {"pose listing one image of two", [](SyntheticProject& p) { p.files[1].pop_back(); }, asText},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so that the damage of one does not carry over into the
    // next.
    SyntheticProject project = good;
    // Calling an empty std::function throws, and the first two cases have no damage function.
    if (c.damage) c.damage(project);
    const QString path = dir.filePath(QString("%1.json").arg(c.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(c.text(project)));
    // Closed by hand, because the object still exists while the window reads the file and the text
    // might otherwise not be on disk yet.
    file.close();
    open(path);
    // Taken before the project is saved again, since saving adds a line of its own to the log.
    const QStringList log = logMessages(ui()->textEditLog);
    ASSERT_GE(log.size(), 2);
    // The reason is the last line but one, because a refused project logs one more message after
    // it.
    EXPECT_EQ(log[log.size() - 2],
              "CRITICAL: Could not open " + path + ". File may have incompatible version.");
    EXPECT_EQ(saveAndRead(dir.filePath("after.json")), before);
  }

  // Accepted, with the records that name no image dropped: 2^32 would wrap
  // to pose 0 as an int.
  SyntheticProject foreign = good;
  Detection stray = foreign.detections[0];
  // The good project has poses 0 and 1 and cameras 0 and 1. Cut to 32 bits, 2^32 becomes 0 and
  // would name the first image; camera 7 and pose 2 are simply out of range.
  for (auto [pose, camera] : {std::pair<Id, Id>{Id(1) << 32, 0}, {0, 7}, {2, 0}}) {
    stray.poseId = pose;
    stray.cameraId = camera;
    foreign.detections.push_back(stray);
    DetectionResiduals residual = foreign.residuals[0];
    residual.poseId = pose;
    residual.cameraId = camera;
    // An error of 50 in each direction, about 70.7 in length, would change the RMS of the first
    // image clearly if the stray residual were counted there.
    residual.residuals[0].error = {50.0, 50.0};
    foreign.residuals.push_back(residual);
  }
  ASSERT_TRUE(foreign.write(dir.filePath("foreign.json")));
  open(dir.filePath("foreign.json"));
  EXPECT_TRUE(logMessages(ui()->textEditLog)
                  .contains("Opened calibration project " + dir.filePath("foreign.json")));
  const DataModelItem* first = window.imageModel()->findItem(0, 0);
  // A wrapped pose id would have made this 2.
  EXPECT_EQ(first->detections().size(), 1u);
  EXPECT_NEAR(first->rms(), residualRms(good, 0, 0), 1e-12);
  // The dropped records are gone for good: they are not written back when the project is saved.
  EXPECT_EQ(saveAndRead(dir.filePath("foreign-saved.json")), good.document());
}

TEST_F(ProjectFilesTest, SaveNamesAndFailures) {
  const SyntheticProject project = makeProject(2, 2, false);
  ASSERT_TRUE(project.write(dir.filePath("p.json")));
  open(dir.filePath("p.json"));

  struct Case {
    // The suffix is added unless the name ends in exactly ".json". Upper case does not count, so
    // "c.JSON" becomes "c.JSON.json", and neither does a ".json" in the middle of the name.
    const char* answer;
    const char* written;
  };
  const Case cases[] = {{"a", "a.json"},
                        {"b.json", "b.json"},
                        {"c.JSON", "c.JSON.json"},
                        {"d.json.txt", "d.json.txt.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    DialogScript dialogs({dir.filePath(c.answer)});
    ui()->actionSave_Calibration_Project->trigger();
    EXPECT_EQ(readText(dir.filePath(c.written)).toStdString(), project.document());
    EXPECT_EQ(lastLog(), "Saved calibration project " + dir.filePath(c.written));
    // What is remembered is the file that was written, suffix included, and not the name typed
    // into the dialog.
    EXPECT_EQ(QSettings().value("savePath").toString(), dir.filePath(c.written));
  }
  // Cancel and a one-character answer write nothing.
  const QStringList before = QDir(dir.path()).entryList(QDir::Files);
  for (const QString& answer : {QString(), QString("x")}) {
    DialogScript dialogs({answer});
    ui()->actionSave_Calibration_Project->trigger();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);

  // A folder that does not exist: a warning, no file.
  DialogScript missing({dir.filePath("missing/p.json")});
  ui()->actionSave_Calibration_Project->trigger();
  // Only the beginning is compared, because the reason behind the colon comes from the system.
  EXPECT_TRUE(lastLog().startsWith("WARNING: Could not save calibration project " +
                                   dir.filePath("missing/p.json") + ": "));

  // A failed save keeps the earlier file whole.
  if (geteuid() != 0) {
    // Root is not held back by permission bits, hence the condition. The folder loses its write
    // permission, not b.json: overwriting the file in place would still work, so the expected
    // warning shows that a save has to create a new file in the folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    DialogScript readOnly({dir.filePath("b.json")});
    ui()->actionSave_Calibration_Project->trigger();
    // Given back before the checks, so that the temporary folder can be emptied and removed even
    // if one of them fails.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(lastLog().startsWith("WARNING: Could not save calibration project"));
    EXPECT_EQ(readText(dir.filePath("b.json")).toStdString(), project.document());
  }
}

TEST_F(ProjectFilesTest, ParametersExportAndImport) {
  const SyntheticProject project = makeProject(2, 3, false);
  ASSERT_TRUE(project.write(dir.filePath("p.json")));
  open(dir.filePath("p.json"));

  {
    DialogScript dialogs({dir.filePath("parameters")});
    ui()->actionExport_Calibration_Parameters->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, FileDialogs::Request::Kind::Save);
    EXPECT_EQ(dialogs.asked[0].caption, "Export Calibration Parameters");
    EXPECT_EQ(dialogs.asked[0].filters, "*.json");
  }
  const QString exported = dir.filePath("parameters.json");
  EXPECT_EQ(readText(exported).toStdString(), calibrationDocument(project.calibration));
  // Exporting remembers the folder only, whereas opening and saving a project remember the full
  // path of the file.
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());
  EXPECT_EQ(lastLog(), "Exported calibration parameters " + exported);

  // Variants of the calibration, each written as a parameters file.
  auto variant = [&](const char* name, const std::function<void(Calibration&)>& change) {
    // The change is made to a copy, so that the project's calibration remains the reference for
    // all cases.
    Calibration calibration = project.calibration;
    change(calibration);
    const QString path = dir.filePath(name);
    // The function takes the path as plain bytes, and encodeName() turns the QString into the
    // encoding used for file names.
    EXPECT_TRUE(saveCalibrationParameters(QFile::encodeName(path).toStdString(), calibration).ok);
    return path;
  };
  const QString threeCameras =
      variant("three.json", [](Calibration& c) { c.cameras.push_back(c.cameras[0]); });
  const QString twoTargets =
      variant("targets.json", [](Calibration& c) { c.targets.push_back(c.targets[0]); });
  const QString fewerPoses = variant("poses.json", [](Calibration& c) {
    c.poses.pop_back();
    c.cameras[1].model->setParameter("f", 270.0);
  });
  const QString noModel =
      variant("nomodel.json", [](Calibration& c) { c.cameras[1].model.reset(); });
  QFile truncated(dir.filePath("truncated.json"));
  ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
  // Half of the text breaks off in the middle of the document, so it cannot be parsed.
  truncated.write(readText(exported).left(readText(exported).size() / 2).toUtf8());
  truncated.close();

  struct Case {
    const char* name;
    QString path;
    // Compared as a beginning only. For the truncated file it stops at the colon, behind which the
    // reader's own reason follows.
    QString expectedLog;
    const Calibration* expected;  // the calibration afterwards (re-exported)
  };
  // A file with two poses for a project of three is accepted for its cameras, but afterwards the
  // calibration has no poses at all, neither the two from the file nor the old three. The value
  // 270 for "f" shows that the camera parameters did arrive.
  Calibration noPoses = project.calibration;
  noPoses.poses.clear();
  noPoses.cameras[1].model->setParameter("f", 270.0);
  // The order matters, because all cases share one window. The four refused files come first and
  // must leave the original calibration in place; "fewer poses" then changes it, and the last case
  // has to bring back everything, poses included.
  const std::vector<Case> cases = {
      {"three cameras", threeCameras,
       "WARNING: Cannot import calibration parameters. Number of cameras in " + threeCameras +
           " does not match current project.",
       &project.calibration},
      {"two targets", twoTargets,
       "WARNING: Cannot import calibration parameters. Number of targets in " + twoTargets +
           " does not match current project. ",
       &project.calibration},
      {"truncated", truncated.fileName(),
       "WARNING: Cannot import calibration parameters. " + truncated.fileName() +
           " could not be read: ",
       &project.calibration},
      {"a camera without model", noModel,
       "WARNING: Cannot import calibration parameters. " + noModel +
           " could not be read: camera 1 has no camera model.",
       &project.calibration},
      {"fewer poses", fewerPoses,
       "Imported calibration parameters " + fewerPoses + ". Please run optimization.", &noPoses},
      {"its own export", exported,
       "Imported calibration parameters " + exported + ". Please run optimization.",
       &project.calibration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One script serves two dialogs: the first answer goes to the import and the second to the
    // export that makes the result visible.
    DialogScript dialogs({c.path, dir.filePath("check.json")});
    ui()->actionImport_Calibration_Parameters->trigger();
    EXPECT_EQ(dialogs.asked[0].caption, "Import Calibration Parameters");
    EXPECT_TRUE(lastLog().startsWith(c.expectedLog)) << lastLog().toStdString();
    ui()->actionExport_Calibration_Parameters->trigger();
    EXPECT_EQ(readText(dir.filePath("check.json")).toStdString(), calibrationDocument(*c.expected));
  }
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());
}

// A fresh window has no cameras and no targets: only a file that reads
// completely may pass, never the empty calibration of a failed read, and a
// calibration without cameras holds nothing to import.
TEST_F(ProjectFilesTest, EmptyProjectRefusesAnUnreadableOrEmptyCalibration) {
  const QString broken = dir.filePath("broken.json");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Well-formed JSON, but its calibration consists of an empty camera list and nothing more. It
  // must count as unreadable and not as a calibration without cameras.
  file.write("{\"Calibration\": {\"cameras\": []}}");
  file.close();
  const QString empty = dir.filePath("empty.json");
  {
    // The fresh window writes this file itself, so it is complete and can be read. Only the rule
    // that there must be a camera turns it away.
    DialogScript dialogs({empty});
    ui()->actionExport_Calibration_Parameters->trigger();
  }
  ASSERT_EQ(lastLog(), "Exported calibration parameters " + empty);
  struct Case {
    QString path;
    QString warning;
  };
  const Case cases[] = {
      {broken, "WARNING: Cannot import calibration parameters. " + broken + " could not be read: "},
      {empty, "WARNING: Cannot import calibration parameters. " + empty + " holds no camera."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    DialogScript dialogs({c.path});
    ui()->actionImport_Calibration_Parameters->trigger();
    EXPECT_TRUE(lastLog().startsWith(c.warning)) << lastLog().toStdString();
  }
  // Looks at the whole log, so a success message before or after the warning would be found too.
  EXPECT_EQ(countLogLinesEndingWith(ui()->textEditLog, "Please run optimization."), 0);
}

// A file that cannot be opened is not blamed on its version: the log gives
// the system's reason, and the project stays as it was.
TEST_F(ProjectFilesTest, MissingProjectFileGivesTheSystemsReason) {
  const SyntheticProject good = makeProject(2, 2, false);
  ASSERT_TRUE(good.write(dir.filePath("good.json")));
  open(dir.filePath("good.json"));
  const std::string before = saveAndRead(dir.filePath("before.json"));
  const QString missing = dir.filePath("missing.json");
  open(missing);
  const QStringList log = logMessages(ui()->textEditLog);
  ASSERT_FALSE(log.isEmpty());
  // Here the reason is the last message, and nothing is said about an incompatible version, unlike
  // for a damaged file.
  EXPECT_EQ(log.back(), "CRITICAL: Could not read " + missing + ": No such file or directory");
  // The failed attempt must not have cleared the project that was open before.
  EXPECT_EQ(saveAndRead(dir.filePath("after.json")), before);
}

}  // namespace
