// The image grid: where the camera images of a pose go, what a missing file
// leaves behind, and that a tree item (or none) decides what is shown.
#include <gtest/gtest.h>

#include <QFile>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ImageViewScenes.h"
#include "QtTestSupport.h"
#include "app/DataModel.h"
#include "gui/ViewImage.h"
#include "gui/ViewImageGrid.h"

using namespace quorvel::test;

namespace {

// qInstallMessageHandler takes a plain function that cannot capture, so the log is a file-level
// variable; the test clears it before use.
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  capturedLog << text;
}

// Shows a real grid of a fixed size and fills it in two ways: show() passes parallel lists
// straight to showImages(), while other tests build a DataModel and let showItem() pick from it.
// Results are read back through the child views, their layout cells and their pixels.
class ImageGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    grid.resize(900, 700);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }

  // n camera images of one pose, camera c rolled a little more than c - 1.
  std::vector<BoardImage> writeCameras(int n) {
    // File names depend on c alone, so a later call in the same test uses the names of an earlier
    // one again.
    std::vector<BoardImage> boards;
    for (int c = 0; c < n; ++c) {
      boards.push_back(writeBoardImage(dir.filePath(QString("cam%1.png").arg(c)),
                                       cv::Size(400, 300), 0.1 + 0.15 * c));
    }
    return boards;
  }

  std::vector<ViewImage*> views() const {
    const QList<ViewImage*> list =
        grid.findChildren<ViewImage*>(QString(), Qt::FindDirectChildrenOnly);
    return {list.begin(), list.end()};
  }

  std::pair<int, int> cellOf(ViewImage* view) const {
    // Starts at -1 so that a view outside the layout cannot pass for cell (0, 0).
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid.gridLayout()->getItemPosition(grid.gridLayout()->indexOf(view), &row, &column, &rowSpan,
                                       &columnSpan);
    return {row, column};
  }

  void show(const std::vector<BoardImage>& boards, int pose = 0) {
    std::vector<QString> paths;
    std::vector<std::vector<libQuorvel::Detection>> detections;
    std::vector<std::vector<libQuorvel::DetectionResiduals>> residuals;
    for (std::size_t c = 0; c < boards.size(); ++c) {
      paths.push_back(boards[c].path);
      detections.push_back({detectionOf(boards[c].corners, pose, c)});
      // The errors are all 0.8 pixels long and turn by 0.7 radians from one feature to the next;
      // feature 0 of camera 0 gets (0.8, 0).
      residuals.push_back({residualsOf(boards[c].corners, pose, c, 0, [c](std::size_t i) {
        return libQuorvel::Point2{0.8 * std::cos(0.7 * i + c), 0.8 * std::sin(0.7 * i + c)};
      })});
    }
    grid.showImages(paths, detections, std::vector<bool>(boards.size(), true),
                    std::vector<DetectionStatus>(boards.size(), DetectionSucceeded), residuals);
  }

  QTemporaryDir dir;
  ViewImageGrid grid;
};

TEST_F(ImageGridTest, ImagesFillTheGridRowByRow) {
  struct Case {
    int images;
    std::vector<std::pair<int, int>> cells;  // (row, column) of image i
  };
  // The column count is the square root of the image count rounded up: 3 images take 2 columns, 8
  // take 3. The cases share one grid, so the last one, with no images, also shows that the eight
  // views before it are gone.
  const Case cases[] = {
      {1, {{0, 0}}},
      {3, {{0, 0}, {0, 1}, {1, 0}}},
      {8, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images);
    const auto boards = writeCameras(c.images);
    show(boards);
    const auto shown = views();
    ASSERT_EQ(shown.size(), c.cells.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(cellOf(shown[i]), c.cells[i]) << i;
      EXPECT_TRUE(shown[i]->isVisible());
      // Each view holds its own camera's picture, fitted to its cell.
      EXPECT_EQ(shown[i]->sceneRect().toAlignedRect().size().width() >= 400, true);
      const QRectF picture = shown[i]->viewportTransform().mapRect(QRectF(0, 0, 400, 300));
      EXPECT_TRUE(QRectF(shown[i]->viewport()->rect()).contains(picture)) << i;
      // The check above catches a picture that is too large, this one a picture that is too small.
      // The fit leaves a border by a factor of 1.3 and may be bound by height, so only half the
      // width is asked for: about 154 pixels in a viewport 400 wide.
      EXPECT_GT(picture.width(), 0.5 * shown[i]->viewport()->width() / 1.3) << i;
    }
  }
}

TEST_F(ImageGridTest, MissingOrUnreadableFilesLeaveTheirViewEmpty) {
  auto boards = writeCameras(3);
  boards[1].path = dir.filePath("absent.png");
  {
    // The inner scope closes the file, so its bytes are written out before the grid reads it.
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no picture");
  }
  boards[2].path = dir.filePath("junk.png");
  capturedLog.clear();
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  show(boards);
  // Restored before the first check, because a failing ASSERT would leave the test with the
  // handler still in place.
  qInstallMessageHandler(previous);

  for (int c : {1, 2}) {
    // contains() compares whole log entries, so the quotes and the doubled space must match
    // exactly.
    const QString expected = QString("Could not read image file  \"%1\"").arg(boards[c].path);
    EXPECT_TRUE(capturedLog.contains(expected)) << capturedLog.join("\n").toStdString();
  }
  const auto shown = views();
  ASSERT_EQ(shown.size(), 3u);
  const QImage first = shown[0]->viewport()->grab().toImage();
  const QImage missing = shown[1]->viewport()->grab().toImage();
  EXPECT_GT(countPixels(first, first.rect(), isGreen), 50);
  EXPECT_GT(countPixels(first, first.rect(), isRed), 50);
  EXPECT_EQ(countPixels(missing, missing.rect(), isGreen), 0);
  // Nothing at all is drawn for an absent file, although detections and residuals were passed for
  // it.
  EXPECT_TRUE(shown[1]->scene()->itemsBoundingRect().isEmpty());
  // The undecodable file still shows its overlays over an empty picture.
  const QImage junk = shown[2]->viewport()->grab().toImage();
  EXPECT_GT(countPixels(junk, junk.rect(), isGreen), 50);
}

TEST_F(ImageGridTest, TreeItemsDecideWhatIsShownAndResidualClicksPassThrough) {
  const auto boards = writeCameras(3);
  DataModel model;
  std::vector<std::vector<FileInfo>> table(2);
  for (const BoardImage& b : boards) {
    // Pose 0 gets names that were never written, so pictures can only come from pose 1.
    table[0].push_back({(b.path + ".pose0").toStdString(), 1, true});
    table[1].push_back({b.path.toStdString(), 1, true});
  }
  model.rebuildRows(table);
  for (int c = 0; c < 3; ++c) {
    const std::vector<libQuorvel::DetectionResiduals> r = {
        residualsOf(boards[c].corners, 1, c, 0, [](std::size_t) {
          return libQuorvel::Point2{1.0, 0.5};
        })};
    model.setData(model.indexOfItem(model.findItem(1, c)), QVariant::fromValue(r),
                  DataModel::ResidualsRole);
  }

  // Camera -1 stands for the whole pose. Showing it twice must replace the three views, not add
  // three more.
  grid.showItem(model.findItem(1, -1));
  grid.showItem(model.findItem(1, -1));
  ASSERT_EQ(views().size(), 3u);
  grid.showItem(model.findItem(1, 2));
  ASSERT_EQ(views().size(), 1u);
  grid.showItem(model.findItem(1, -1));
  ASSERT_EQ(views().size(), 3u);

  // A click on a residual of camera 2 leaves the grid as its selection.
  QSignalSpy spy(&grid, &ViewImageGrid::selectionChange);
  ViewImage* camera2 = views()[2];
  camera2->setTransform(QTransform::fromScale(3, 3));
  const auto& p = boards[2].corners[7];
  // Corner plus error (1.0, 0.5) plus half a pixel to reach the pixel centre: a corner at (120,
  // 80) has its circle at (121.5, 81).
  const QPointF circle(p.x + 1.0 + 0.5, p.y + 0.5 + 0.5);
  // Scrolls the circle into the viewport; mapFromScene() has to come after, as its result depends
  // on the scroll position.
  camera2->centerOn(circle);
  QTest::mouseClick(camera2->viewport(), Qt::LeftButton, {}, camera2->mapFromScene(circle));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 1);
  EXPECT_EQ(spy[0][1].toInt(), 2);
  EXPECT_EQ(spy[0][3].toInt(), 7);

  // The grid passes a selection on to every view.
  grid.setSelection(1, 2, 0, 7);
  const QImage shot = camera2->viewport()->grab().toImage();
  const QPoint at = camera2->mapFromScene(circle);
  EXPECT_GT(countPixels(shot, QRect(at - QPoint(7, 7), QSize(15, 15)), isBlue), 10);
  EXPECT_EQ(views().size(), 3u);

  // A selection naming no item empties the grid instead of failing.
  grid.showItem(model.findItem(7, 0));
  EXPECT_TRUE(views().empty());
}

TEST_F(ImageGridTest, AClickedResidualMayRebuildTheGridFromItsOwnPress) {
  // The window answers a residual click by showing the clicked image's item
  // again and selecting the residual: the view that is delivering the press
  // is replaced while it does so.
  const auto boards = writeCameras(2);
  DataModel model;
  model.rebuildRows(
      {{{boards[0].path.toStdString(), 1, true}, {boards[1].path.toStdString(), 1, true}}});
  const std::vector<libQuorvel::DetectionResiduals> r = {
      residualsOf(boards[1].corners, 0, 1, 0, [](std::size_t) {
        return libQuorvel::Point2{1.0, 0.5};
      })};
  model.setData(model.indexOfItem(model.findItem(0, 1)), QVariant::fromValue(r),
                DataModel::ResidualsRole);
  int answered = 0;
  QObject::connect(&grid, &ViewImageGrid::selectionChange,
                   [&](int pose, int camera, int target, int feature) {
                     // Runs inside the old view's mouse press. Deleting that view on the spot
                     // would leave the press working on a dead object, so it has to outlive the
                     // call even though it has left the grid.
                     grid.showItem(model.findItem(pose, camera));
                     grid.setSelection(pose, camera, target, feature);
                     ++answered;
                   });
  grid.showItem(model.findItem(0, -1));
  for (int click = 0; click < 2; ++click) {
    // The last view is camera 1 in both rounds: second of two before the first click, the only one
    // after it.
    ViewImage* view = views().back();
    view->setTransform(QTransform::fromScale(3, 3));
    const auto& p = boards[1].corners[5];
    const QPointF circle(p.x + 1.5, p.y + 1.0);
    view->centerOn(circle);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(circle));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(answered, 2);
  ASSERT_EQ(views().size(), 1u);
  // Searches at every depth, unlike views(), so a replaced view still held below the grid would be
  // counted.
  EXPECT_EQ(grid.findChildren<ViewImage*>().size(), 1);
}

TEST_F(ImageGridTest, ScreenshotOfThreeCamerasWithOverlays) {
  const auto boards = writeCameras(3);
  grid.resize(1000, 760);
  show(boards);
  // Feature -1 matches the whole record, so the residuals of camera 1 turn blue together.
  grid.setSelection(0, 1, 0, -1);
  const QImage shot = grid.grab().toImage();
  ASSERT_TRUE(saveScreenshot(shot, "image_grid_three_cameras"));
  EXPECT_GT(countPixels(shot, shot.rect(), isBlue), 100);
}

}  // namespace
