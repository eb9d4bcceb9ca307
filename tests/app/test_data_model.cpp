// The image tree: shapes over poses x cameras, check marks both ways, colours,
// RMS, the file table and the lookups, all under Qt's model tester.
#include <gtest/gtest.h>

#include <cmath>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>

#include "WorkerFixture.h"
#include "app/DataModel.h"

namespace {

std::vector<std::vector<FileInfo>> fileTable(int poses, int cameras) {
  std::vector<std::vector<FileInfo>> table(static_cast<std::size_t>(poses));
  for (int p = 0; p < poses; ++p) {
    for (int c = 0; c < cameras; ++c) {
      // Cycles through the three states along both axes: pose 0 camera 0 gets 0, pose 1 camera 0
      // gets 1, pose 1 camera 1 gets 2. Tests that need every image included must set the flags
      // themselves.
      const int status = (p + c) % 3;
      table[p].push_back({"/img/cam" + std::to_string(c) + "/p" + std::to_string(p) + ".png",
                          status, status != FileStatus::NoDetection});
    }
  }
  return table;
}

// Feature i lies at (i, 2i) and has id i, so three features give (0, 0), (1, 2) and (2, 4).
libQuorvel::Detection detection(int pose, int camera, int features) {
  libQuorvel::Detection d;
  d.poseId = pose;
  d.cameraId = camera;
  for (int i = 0; i < features; ++i)
    d.featurePoints.push_back({{1.0 * i, 2.0 * i}, libQuorvel::Id(i)});
  return d;
}

// Leaves poseId and cameraId at their defaults; a test that depends on them sets them on the
// result.
libQuorvel::DetectionResiduals residuals(std::vector<libQuorvel::Point2> errors) {
  libQuorvel::DetectionResiduals r;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    libQuorvel::FeatureResidual f;
    f.id = i;
    f.error = errors[i];
    r.residuals.push_back(f);
  }
  return r;
}

class DataModelTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::ensureApplication(); }

  DataModel model;
  // Listens to the model's signals and checks its consistency on each change; with Fatal a
  // violation aborts the run. Declared after the model, so it is destroyed before it.
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

  // Camera -1 asks for the pose row. The index is in the file path column for an image and in the
  // pose column for a pose row.
  QModelIndex imageIndex(int pose, int camera) {
    return model.indexOfItem(model.findItem(pose, camera));
  }
  // The check mark belongs to column 0, whichever column the given index is in.
  Qt::CheckState checkOf(const QModelIndex& index) {
    return static_cast<Qt::CheckState>(
        model.data(index.siblingAtColumn(0), Qt::CheckStateRole).toInt());
  }
  QColor colourOf(const QModelIndex& index) {
    return model.data(index, Qt::ForegroundRole).value<QColor>();
  }
};

struct Shape {
  int poses;
  int cameras;
};
// One camera gives a flat list of images; several give pose rows with the images as children. The
// last shape has a single pose.
const Shape kShapes[] = {{3, 1}, {2, 2}, {2, 3}, {1, 4}};

TEST_F(DataModelTest, ShapesAndFileTableFollowThePoseMajorInput) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.poses << " poses x " << s.cameras << " cameras");
    const auto table = fileTable(s.poses, s.cameras);
    // The same model is rebuilt for each shape, so rows left over from the previous one would be
    // noticed.
    model.rebuildRows(table);
    EXPECT_EQ(model.numPoses(), s.poses);
    EXPECT_EQ(model.numCameras(), s.cameras);
    EXPECT_EQ(model.numImages(), s.poses * s.cameras);
    EXPECT_EQ(model.rowCount(), s.poses);
    EXPECT_EQ(model.columnCount(), 5);
    for (int p = 0; p < s.poses; ++p) {
      const QModelIndex row = model.index(p, 0);
      EXPECT_EQ(model.data(row).toInt(), p);
      // With one camera the top-level row is the image itself and has no children.
      EXPECT_EQ(model.rowCount(row), s.cameras > 1 ? s.cameras : 0);
      for (int c = 0; c < s.cameras; ++c) {
        const QModelIndex image = imageIndex(p, c);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.column(), DataModel::FilePathColumn);
        EXPECT_EQ(image.data().toString().toStdString(), table[p][c].filePath);
        EXPECT_EQ(image.siblingAtColumn(1).data().toInt(), c);
        // Column 0 holds the pose number, which an image below a pose row leaves empty.
        EXPECT_EQ(image.siblingAtColumn(0).data().isValid(), s.cameras == 1);  // only top rows
        const char* statusText[] = {"", "OK", "!!"};
        EXPECT_EQ(image.siblingAtColumn(2).data().toString(), statusText[table[p][c].status]);
        EXPECT_EQ(image.data(Qt::ToolTipRole).toString().toStdString(), table[p][c].filePath);
      }
    }
    // The table read back must equal the one put in, including images that are not included.
    const auto back = model.fileInfos();
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t p = 0; p < table.size(); ++p) {
      ASSERT_EQ(back[p].size(), table[p].size());
      for (std::size_t c = 0; c < table[p].size(); ++c) {
        EXPECT_EQ(back[p][c].filePath, table[p][c].filePath);
        EXPECT_EQ(back[p][c].status, table[p][c].status);
        EXPECT_EQ(back[p][c].included, table[p][c].included);
      }
    }
    // A pose item exists only where poses have rows of their own, that is with more than one
    // camera.
    EXPECT_EQ(model.findItem(0, -1) != nullptr, s.cameras > 1);
    EXPECT_EQ(model.findItem(s.poses, 0), nullptr);
    EXPECT_EQ(model.findImageItem("/img/cam0/P0.png"), nullptr);  // case counts
    EXPECT_EQ(model.findImageItem("/img/cam0/p0.png"), model.findItem(0, 0));
    if (s.cameras > 1) {
      // The remainder picks pose 1 where there is one and pose 0 for the shape with a single pose.
      const QModelIndex pose = model.indexOfItem(model.findItem(1 % s.poses, -1));
      EXPECT_EQ(pose, model.index(1 % s.poses, 0));
    }
  }
  model.rebuildRows({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.numCameras(), 0);
  EXPECT_FALSE(model.indexOfItem(nullptr).isValid());
  // The fifth column has no title, so its header is an invalid QVariant.
  const QVariant headers[] = {"Pose #", "Camera #", "Status", "File path", QVariant()};
  for (int section = 0; section < 5; ++section) {
    EXPECT_EQ(model.headerData(section, Qt::Horizontal), headers[section]);
  }
}

TEST_F(DataModelTest, CheckMarksPropagateBothWays) {
  // Each step unchecks (0) or checks (2) one image or a pose; afterwards the
  // included flags of the pose's images and the pose's mark are as listed.
  struct Step {
    int camera;  // -1: the pose row
    int check;
    std::vector<bool> included;
    Qt::CheckState poseMark;
  };
  // The steps build on each other and must stay in this order. After the third no image is left
  // and the pose is unchecked; the fourth brings back camera 1 alone, which makes the pose partial
  // again. The last two act on the pose row and overwrite the marks of all three images.
  const Step steps[] = {
      {0, Qt::Unchecked, {false, true, true}, Qt::PartiallyChecked},
      {1, Qt::Unchecked, {false, false, true}, Qt::PartiallyChecked},
      {2, Qt::Unchecked, {false, false, false}, Qt::Unchecked},
      {1, Qt::Checked, {false, true, false}, Qt::PartiallyChecked},
      {-1, Qt::Checked, {true, true, true}, Qt::Checked},
      {-1, Qt::Unchecked, {false, false, false}, Qt::Unchecked},
  };
  auto table = fileTable(2, 3);
  // fileTable would leave camera 2 of pose 1 excluded, as its status is (1 + 2) % 3 = 0, and the
  // first step expects all three included.
  for (auto& pose : table)
    for (auto& info : pose) info.included = true;
  model.rebuildRows(table);
  // Attached after the rebuild and emptied before each step, so the count below covers one edit
  // only.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "camera " << step.camera << " check " << step.check);
    changed.clear();
    ASSERT_TRUE(model.setData(imageIndex(1, step.camera), step.check, Qt::CheckStateRole));
    const DataModelItem* pose = model.findItem(1, -1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(pose->child(c)->included(), step.included[c]) << c;
      EXPECT_EQ(checkOf(imageIndex(1, c)), step.included[c] ? Qt::Checked : Qt::Unchecked);
    }
    EXPECT_EQ(checkOf(model.index(1, 0)), step.poseMark);
    // A partly checked pose still counts as included and is drawn black; it turns grey only when
    // its last image goes.
    EXPECT_EQ(pose->included(), step.poseMark != Qt::Unchecked);
    EXPECT_EQ(colourOf(model.index(1, 0)),
              pose->included() ? QColor(0, 0, 0) : QColor(190, 190, 190));
    // The pose row and its whole group are reported changed.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    // The second argument of dataChanged is the bottom right cell, here row 2, column 4: the last
    // image and last column of the group.
    EXPECT_EQ(changed[1][1].value<QModelIndex>(), model.index(2, 4, model.index(1, 0)));
    EXPECT_TRUE(model.findItem(0, -1)->included());  // the other pose keeps its flags
  }
  // Included images without detections contribute no entry.
  EXPECT_EQ(model.detections(true).size(), 0u);
}

TEST_F(DataModelTest, StatusSetsColourTextAndInclusion) {
  struct Case {
    int status;
    bool includedBefore;
    bool includedAfter;
    QColor colour;
    const char* text;
  };
  // A failure excludes the image and a success includes it, whatever the mark was before. Going
  // back to NotDetected keeps the mark, which is why that status appears with both starting
  // values.
  const Case cases[] = {
      {DetectionFailed, true, false, QColor(190, 190, 190), "!!"},
      {DetectionSucceeded, false, true, QColor(0, 0, 0), "OK"},
      {NotDetected, false, false, QColor(190, 190, 190), ""},
      {NotDetected, true, true, QColor(0, 0, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto table = fileTable(1, 1);
    table[0][0].included = c.includedBefore;
    table[0][0].status = 0;
    model.rebuildRows(table);
    const QModelIndex index = model.index(0, DataModel::StatusColumn);
    // The status is passed as the enum here and as a plain int further down; the model has to
    // accept both.
    ASSERT_TRUE(model.setData(index, QVariant::fromValue(static_cast<DetectionStatus>(c.status)),
                              DataModel::StatusRole));
    EXPECT_EQ(model.itemFromIndex(index)->included(), c.includedAfter);
    EXPECT_EQ(colourOf(index), c.colour);
    EXPECT_EQ(index.data().toString(), c.text);
  }
  // Red shows only while a failed image is included.
  model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
  // The failure itself removes the mark, so the row is grey at first. Only checking it again by
  // hand gives an included failed image, and with it the red.
  model.setData(model.index(0, 0), int(DetectionFailed), DataModel::StatusRole);
  EXPECT_EQ(colourOf(model.index(0, 0)), QColor(190, 190, 190));
  model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(colourOf(model.index(0, 0)), QColor(255, 0, 0));

  // A failed image of a pose takes the pose with it once no image is left.
  model.rebuildRows(fileTable(1, 2));
  // Camera 0 starts excluded and camera 1 included. The success brings camera 0 in, so the pose
  // survives the failure of camera 1 and drops out only when camera 0 fails too.
  model.setData(imageIndex(0, 0), int(DetectionSucceeded), DataModel::StatusRole);
  model.setData(imageIndex(0, 1), int(DetectionFailed), DataModel::StatusRole);
  EXPECT_TRUE(model.findItem(0, -1)->included());
  model.setData(imageIndex(0, 0), int(DetectionFailed), DataModel::StatusRole);
  EXPECT_FALSE(model.findItem(0, -1)->included());
  // Works upwards as well: one success is enough to include the pose again.
  model.setData(imageIndex(0, 1), int(DetectionSucceeded), DataModel::StatusRole);
  EXPECT_TRUE(model.findItem(0, -1)->included());

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // An unsupported role or an invalid index must return false and emit nothing, or views would
  // redraw for edits that never took place.
  EXPECT_FALSE(model.setData(imageIndex(0, 0), 1, Qt::EditRole));
  EXPECT_FALSE(model.setData(imageIndex(0, 0), 1, Qt::UserRole + 4));
  EXPECT_FALSE(model.setData(QModelIndex(), 1, DataModel::StatusRole));
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(DataModelTest, DetectionsResidualsAndRmsInTreeOrder) {
  auto table = fileTable(2, 2);
  for (auto& pose : table)
    for (auto& info : pose) info.included = true;
  model.rebuildRows(table);
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 2; ++c) {
      // The role takes a vector even for a single detection; the QVariant has to hold exactly that
      // type.
      std::vector<libQuorvel::Detection> list = {detection(p, c, 3)};
      model.setData(imageIndex(p, c), QVariant::fromValue(list), DataModel::DetectionsRole);
    }
  }
  // Residual vectors (3, 4) and (0, 0): sqrt(25 / 2).
  std::vector<libQuorvel::DetectionResiduals> r = {residuals({{3, 4}}), residuals({{0, 0}})};
  // The records are handed to the image at pose 1, camera 0 directly through its index.
  r[0].poseId = 1;
  model.setData(imageIndex(1, 0), QVariant::fromValue(r), DataModel::ResidualsRole);
  // Both records are pooled and the sum of squares is divided by the number of features, not of
  // coordinates: 25 / 2 = 12.5, where four coordinates would give 6.25.
  EXPECT_NEAR(model.findItem(1, 0)->rms(), std::sqrt(12.5), 1e-12);
  std::vector<libQuorvel::DetectionResiduals> empty = {residuals({})};
  model.setData(imageIndex(0, 1), QVariant::fromValue(empty), DataModel::ResidualsRole);
  // No features means no RMS: the result is NaN and not 0, which would read as a perfect fit. An
  // image that never got a record gives the same.
  EXPECT_TRUE(std::isnan(model.findItem(0, 1)->rms()));
  EXPECT_TRUE(std::isnan(model.findItem(0, 0)->rms()));

  // The argument selects whether only included images count; false returns all of them.
  const auto all = model.detections(false);
  ASSERT_EQ(all.size(), 4u);
  const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].poseId, libQuorvel::Id(order[i].first));
    EXPECT_EQ(all[i].cameraId, libQuorvel::Id(order[i].second));
  }
  EXPECT_EQ(model.numIncludedDetections(), 4);
  model.setData(imageIndex(1, 1), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(model.detections(true).size(), 3u);
  EXPECT_EQ(model.numIncludedDetections(), 3);
  // One empty record from pose 0 and two from pose 1. The order is that of the tree, although pose
  // 1 was filled first.
  EXPECT_EQ(model.detectionResiduals(false).size(), 3u);
  EXPECT_EQ(model.detectionResiduals(false)[0].residuals.size(), 0u);  // pose 0 camera 1 first
  // A pose item gathers the records of its images; both of these come from camera 0.
  EXPECT_EQ(model.residualsOfItem(model.findItem(1, -1)).size(), 2u);
  EXPECT_EQ(model.includedOfItem(model.findItem(1, -1)), (std::vector<bool>{true, false}));
  EXPECT_EQ(model.filePathsOfItem(model.findItem(0, 1)),
            (std::vector<QString>{"/img/cam1/p0.png"}));

  model.clearResiduals();
  EXPECT_TRUE(std::isnan(model.findItem(1, 0)->rms()));
  EXPECT_TRUE(model.detectionResiduals(false).empty());
  model.clearDetections();
  EXPECT_EQ(model.numIncludedDetections(), 0);

  // Rebuilding drops detections, residuals and RMS but keeps status and inclusion.
  model.setData(imageIndex(0, 0),
                QVariant::fromValue(std::vector<libQuorvel::Detection>{detection(0, 0, 1)}),
                DataModel::DetectionsRole);
  // Residuals are put back as well, so that the rebuild has both kinds of data to drop.
  model.setData(imageIndex(0, 0), QVariant::fromValue(r), DataModel::ResidualsRole);
  // The table carries path, status and inclusion only, which is why these survive the rebuild.
  // Pose 1 camera 1, unchecked earlier, must still be excluded afterwards.
  const auto saved = model.fileInfos();
  model.rebuildRows(saved);
  EXPECT_TRUE(model.detections(false).empty());
  EXPECT_TRUE(std::isnan(model.findItem(0, 0)->rms()));
  EXPECT_FALSE(model.findItem(1, 1)->included());
  model.clearModel();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(DataModelTest, LookupsNameEveryItemAndFollowARebuild) {
  // A repeated path (a hand-edited project) and a rebuild to another shape.
  auto table = fileTable(3, 2);
  // Pose 2 camera 1 now has the path of pose 0 camera 1, so a lookup by path has two candidates.
  table[2][1].filePath = table[0][1].filePath;
  model.rebuildRows(table);
  for (int p = 0; p < 3; ++p) {
    // Starts at -1 to take in the pose row itself.
    for (int c = -1; c < 2; ++c) {
      SCOPED_TRACE(testing::Message() << "pose " << p << " camera " << c);
      const DataModelItem* item = model.findItem(p, c);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->poseId(), p);
      EXPECT_EQ(item->cameraId(), c);
      const QModelIndex index = model.indexOfItem(item);
      EXPECT_EQ(model.itemFromIndex(index), item);
      EXPECT_EQ(index.column(),
                c < 0 ? int(DataModel::PoseColumn) : int(DataModel::FilePathColumn));
      // A pose's row is its number; an image's row below it is its camera.
      EXPECT_EQ(index.row(), c < 0 ? p : c);
    }
  }
  // One past the last camera and a negative pose are answered with null.
  EXPECT_EQ(model.findItem(0, 2), nullptr);
  EXPECT_EQ(model.findItem(-1, -1), nullptr);
  // The first image of a repeated path, in tree order.
  EXPECT_EQ(model.findImageItem(QString::fromStdString(table[0][1].filePath)),
            model.findItem(0, 1));

  // From two levels to a flat list: entries of the old shape, such as pose rows, pose 2 and camera
  // 1, must not be found any more.
  model.rebuildRows(fileTable(2, 1));
  EXPECT_EQ(model.findItem(1, -1), nullptr);  // one camera: images at the top level
  EXPECT_EQ(model.findItem(2, 0), nullptr);
  EXPECT_EQ(model.findImageItem("/img/cam1/p0.png"), nullptr);
  ASSERT_NE(model.findItem(1, 0), nullptr);
  EXPECT_EQ(model.findImageItem("/img/cam0/p1.png"), model.findItem(1, 0));
  // Without pose rows the image's own row is the pose number.
  EXPECT_EQ(model.indexOfItem(model.findItem(1, 0)), model.index(1, DataModel::FilePathColumn));
  model.clearModel();
  EXPECT_EQ(model.findItem(0, 0), nullptr);
  EXPECT_EQ(model.findImageItem("/img/cam0/p0.png"), nullptr);
}

TEST_F(DataModelTest, EditsOfManyRowsTellTheViews) {
  model.rebuildRows(fileTable(2, 2));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Every row of both levels: the two pose rows, then the images of each.
  const auto expectAllRowsReported = [&] {
    // A dataChanged range covers rows of one parent only, so a full update takes three signals:
    // one for the pose rows and one for the images of each pose.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(1, 4));
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(changed[1 + p][0].value<QModelIndex>(), model.index(0, 0, model.index(p, 0)));
      EXPECT_EQ(changed[1 + p][1].value<QModelIndex>(), model.index(1, 4, model.index(p, 0)));
    }
    // Leaves the spy empty, so each following operation is counted from zero.
    changed.clear();
  };
  std::vector<libQuorvel::DetectionResiduals> records = {residuals({{3, 4}})};
  // assignResiduals finds the image by these two ids, unlike setData, which is given an index. The
  // single vector (3, 4) makes the RMS 5.
  records[0].poseId = 1;
  records[0].cameraId = 1;
  model.assignResiduals(records);
  EXPECT_DOUBLE_EQ(model.findItem(1, 1)->rms(), 5.0);
  expectAllRowsReported();
  // The predicate decides the mark of each image: camera 0 goes out and camera 1 in. Pose 0 stays
  // included through its camera 1.
  model.includeImagesWhere([](const DataModelItem& image) { return image.cameraId() == 1; });
  EXPECT_FALSE(model.findItem(0, 0)->included());
  EXPECT_TRUE(model.findItem(0, -1)->included());
  expectAllRowsReported();

  model.setRefusal(model.findItem(0, 1), "unreadable");
  // A restart resets statuses and residuals but keeps a refused image as failed; pose 1 camera 1,
  // which also started as failed but was not refused, returns to NotDetected.
  model.restartDetections();
  EXPECT_EQ(model.findItem(0, 1)->status(), DetectionFailed);
  EXPECT_EQ(model.findItem(1, 1)->status(), NotDetected);
  EXPECT_TRUE(std::isnan(model.findItem(1, 1)->rms()));
  ASSERT_EQ(changed.count(), 4);  // the refused row, then every row
  EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0, model.index(0, 0)));
  EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(1, 4, model.index(0, 0)));
  // Drops the signal of the refused row, which leaves the three that the helper expects.
  changed.removeFirst();
  expectAllRowsReported();
  model.setRefusal(model.findItem(0, 1), "unreadable");  // no change, nothing told
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(DataModelTest, ShortPoseListsOfADamagedTableAreTolerated) {
  auto table = fileTable(3, 2);
  // Pose 1 is left with one image and pose 2 gets a third, while pose 0 keeps the regular two.
  table[1].pop_back();
  table[2].push_back({"/extra.png", 0, true});
  model.rebuildRows(table);
  EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);
  // The surplus image is dropped and not shown as a third camera, and the lookup by path does not
  // know it either.
  EXPECT_EQ(model.rowCount(model.index(2, 0)), 2);
  EXPECT_EQ(model.findImageItem("/extra.png"), nullptr);
}

}  // namespace
